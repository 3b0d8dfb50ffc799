/*
 * Works out where in the input a problem lies and writes the messages, warnings and frequency
 * table about it. begin_input resets the state of one input, set_window then names the buffer, and
 * cursor_ moves only forward through it as lines are counted. A report on a character counts it in
 * frequency_, lets where() bring line and column up to its offset, and passes the finished line
 * through the cap in message_allowed to emit. Where the input can be read again, counting is put
 * off until a message needs the position. Per-character lines go to standard error, or with
 * --check to standard output.
 */
#include "report.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "describe.h"
#include "hangul.h"
#include "legacy.h"
#include "sniff.h"

namespace icv {
namespace {

// Per-character messages shown for one input during a conversion.
constexpr unsigned MESSAGES_PER_INPUT = 100;

const unsigned char *bytes_of(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}

std::string hex_of(const std::string &b) {
    return hex_bytes(bytes_of(b.data()), b.size());
}

// An empty result from quoted_char leaves the code point name alone, without a trailing space.
std::string character(char32_t c) {
    const std::string shown = quoted_char(c);
    return code_point_name(c) + (shown.empty() ? "" : " " + shown);
}

}  // namespace

// settings and probe are kept by reference and must outlive the reporter. The source name is only
// compared: with anything but EUC-KR, the text is counted in two-byte units.
Reporter::Reporter(const Settings &settings, Probe &probe, std::string source, std::string target)
    : settings_(settings),
      probe_(probe),
      target_(std::move(target)),
      euckr_input_(source == "EUC-KR"),
      progress_(settings.progress) {}

// Also forgets the window and the descriptor to read again, so set_window and set_rereadable have
// to follow this call. frequency_ is kept, which makes the table a sum over the inputs.
void Reporter::begin_input(const std::string &name, uint64_t size) {
    name_ = name;
    base_ = nullptr;
    base_off_ = cursor_ = line_start_ = 0;
    line_ = 1;
    line_chars_.restart();
    chars_at_ = 0;
    reread_fd_ = -1;
    lines_left_ = false;
    // A value no character's offset takes, so that illegal() does not skip a character before a
    // surrogate pair has been reported.
    pair_low_ = UINT64_MAX;
    pairs_.clear();
    messages_ = 0;
    legacy_count_ = 0;
    first_legacy_.clear();
    misread_ = false;
    progress_.begin(name, size);
}

void Reporter::first_bytes(const unsigned char *p, size_t n) {
    const InputGuess guess = guess_input(p, n);
    // Codes in input read in the wrong code set mean nothing.
    misread_ = guess != InputGuess::Fine;
    // The cases share one flag, so a second guess adds no further warning. misread_ is set even
    // when the warning is not shown, because end_input depends on it.
    switch (guess) {
        case InputGuess::Fine:
            break;
        case InputGuess::LittleEndianMark:
            warn_once(warned_input_,
                      name_ +
                          " starts with FF FE, the byte-order mark of little-endian "
                          "UTF-16: the input is probably UTF-16 or UCS-2LE; icv -f UTF-16 "
                          "reads it");
            break;
        case InputGuess::LittleEndianLatin:
            warn_once(warned_input_, name_ +
                                         ": most characters have a zero second byte: the input is "
                                         "probably UCS-2LE (little-endian); icv -f UCS-2LE reads "
                                         "it");
            break;
        case InputGuess::LittleEndian:
            warn_once(warned_input_, name_ +
                                         ": the text reads as little-endian: the input is probably "
                                         "UCS-2LE; icv -f UCS-2LE reads it");
            break;
        case InputGuess::Utf8:
            warn_once(warned_input_, name_ +
                                         " is valid UTF-8 with multi-byte characters, not UCS-2BE; "
                                         "icv -f UTF-8 reads it");
            break;
    }
}

// A frequency-table key that holds two input bytes rather than a character,
// or one with ONE_BYTE_KEY.
constexpr uint64_t BYTES_KEY = uint64_t(1) << 31;
// Bits 30 and 31 lie above the highest code point, 0x10FFFF, and below the kind at bit 32, so byte
// keys and character keys cannot collide. The illegal bytes B0 41 get the low half 0x8000B041; the
// single byte B0 gets 0xC00000B0.
constexpr uint64_t ONE_BYTE_KEY = uint64_t(1) << 30;

// A one-byte key has its byte in the low place, so it comes out as the second element;
// print_frequency_table skips the first for it.
static std::array<unsigned char, 2> two_bytes(uint32_t key) {
    return {static_cast<unsigned char>(key >> 8), static_cast<unsigned char>(key)};
}

// Why the EUC-KR bytes at which the module stopped are illegal input.
static std::string euckr_illegal_reason(const unsigned char *b, size_t len) {
    const auto in_range = [](unsigned char c) { return ksx1001::is_code_byte(c); };
    // The order of the tests keeps b[1] from being read when len is 1: such a call returns here or
    // on the next line, whichever way b[0] falls.
    if (len == 1 && in_range(b[0])) return ", a first byte followed by an ASCII byte";
    if (!in_range(b[0])) return ", which does not begin a character: a first byte is 0xA1-0xFE";
    if (!in_range(b[1])) return ", a first byte followed by a byte outside 0xA1-0xFE";
    return ", a code without a character in KS X 1001";
}

// Lines before offset must already be counted or handed to lines_left, because advance_to looks
// for cursor_ inside the new window.
void Reporter::set_window(const char *base, uint64_t offset) {
    base_ = base;
    base_off_ = offset;
}

// Counts lines up to offset (a character boundary within the window), from
// where they were last counted. In EUC-KR every byte 0x0A is a line feed (no
// byte of a two-byte character is below 0xA1); in UCS-2BE the unit 00 0A.
void Reporter::advance_to(uint64_t offset) {
    // An offset already passed changes nothing: line_ stays that of cursor_, not of the earlier
    // offset.
    if (offset <= cursor_ || base_ == nullptr) return;
    if (lines_left_) {
        count_left_lines(offset);
        if (offset <= cursor_) return;
    }
    // Input offsets become buffer addresses by taking off base_off_. With base_off_ 1000, cursor_
    // 1200 and offset 1300, bytes 200 to 300 of the buffer are scanned.
    const char *p = base_ + (cursor_ - base_off_);
    const char *end = base_ + (offset - base_off_);
    utf::LineFeeds lf;
    if (euckr_input_)
        utf::count_byte_feeds(p, end, lf);
    else
        utf::count_unit_feeds(p, end, lf);
    counted(p, end, lf);
}

// Takes over a finished scan only if it starts exactly at cursor_. One that starts later would
// lose the line feeds in the gap, one that starts earlier would count some twice; both are
// ignored, and advance_to catches up when a position is needed.
void Reporter::counted(const char *from, const char *to, const utf::LineFeeds &lf) {
    if (base_ == nullptr) return;
    if (lines_left_) count_left_lines(offset_of(from));
    if (offset_of(from) != cursor_ || to <= from) return;
    if (lf.count > 0) {
        line_ += lf.count;
        // Only the last line feed matters for columns: the character count starts again right
        // after it, and characters of the lines before are not counted at all.
        line_start_ = chars_at_ = offset_of(lf.after_last);
        line_chars_.restart();
    }
    cursor_ = offset_of(to);
    // Input that cannot be read again has its characters counted before
    // the window moves on.
    if (euckr_input_ && reread_fd_ < 0) count_chars_to(cursor_);
}

// start is where the input's offset 0 lies in the file. The reads use pread, which leaves the
// descriptor's file position alone, so the normal reading of the input is not disturbed.
void Reporter::set_rereadable(int fd, off_t start) {
    reread_fd_ = fd;
    reread_start_ = start;
}

// Records a stretch without reading it. There is room for one delta only, so a stretch with
// another delta is first counted to its end, which clears lines_left_ and lets the new delta be
// stored. With the same delta just the end of the stretch moves.
void Reporter::lines_left(uint64_t offset, uint64_t delta) {
    if (offset <= cursor_) return;
    if (lines_left_ && delta != left_delta_) count_left_lines(left_to_);
    if (!lines_left_) {
        lines_left_ = true;
        left_delta_ = delta;
    }
    left_to_ = offset;
}

// Reads the stretch again in blocks and counts its line feeds. The text at cursor_ lies in the
// file at reread_start_ + cursor_ + left_delta_. Only two-byte units are looked for, and
// line_chars_ is not touched, since UCS-2BE columns come from line_start_ alone.
void Reporter::count_left_lines(uint64_t offset) {
    const uint64_t to = std::min(offset, left_to_);
    char buf[16384];
    uint64_t feeds = 0, after_last = 0;
    while (cursor_ < to) {
        const size_t want = size_t(std::min<uint64_t>(sizeof buf, to - cursor_));
        const ssize_t n =
            pread(reread_fd_, buf, want, reread_start_ + off_t(cursor_ + left_delta_));
        // A read that fails leaves the lines as far as they were counted.
        if (n <= 0) break;
        // Whole units: a unit cut by the read is read again with the next.
        const size_t got = size_t(n) < want ? size_t(n) & ~size_t(1) : size_t(n);
        // A read of a single byte holds no whole unit; without this exit cursor_ would stand still
        // and the loop would not end.
        if (got == 0) break;
        utf::LineFeeds lf;
        utf::count_unit_feeds(buf, buf + got, lf);
        if (lf.count > 0) {
            feeds += lf.count;
            after_last = cursor_ + uint64_t(lf.after_last - buf);
        }
        cursor_ += got;
    }
    // line_start_ moves only if a line feed was found; otherwise the current line began before
    // this stretch and its start still holds.
    if (feeds > 0) {
        line_ += feeds;
        line_start_ = after_last;
    }
    // Even after a failed read the cursor goes to the end of the stretch. Left behind, it could
    // lie before the window, and advance_to would form an address in front of the buffer.
    cursor_ = std::max(cursor_, to);
    if (cursor_ >= left_to_) lines_left_ = false;
}

// Brings line_chars_ up to offset in two steps, first from the file and then from the window. With
// chars_at_ 100, base_off_ 5000 and offset 5200, 4900 bytes are read again and the last 200 come
// from the buffer.
void Reporter::count_chars_to(uint64_t offset) {
    if (offset <= chars_at_) return;
    // What lies before the window is read again from the input.
    if (chars_at_ < base_off_) {
        char buf[16384];
        while (chars_at_ < std::min(offset, base_off_)) {
            const size_t want = size_t(std::min<uint64_t>(sizeof buf, base_off_ - chars_at_));
            const ssize_t n = pread(reread_fd_, buf, want, reread_start_ + off_t(chars_at_));
            if (n <= 0) return;  // the column stays as far as it was counted
            line_chars_.count_bytes(reinterpret_cast<const unsigned char *>(buf), size_t(n));
            chars_at_ += uint64_t(n);
        }
    }
    if (base_ == nullptr) return;
    line_chars_.count_bytes(
        reinterpret_cast<const unsigned char *>(base_ + (chars_at_ - base_off_)),
        size_t(offset - chars_at_));
    chars_at_ = offset;
}

// What the illegal-input policy does with the bytes, as a message ends;
// pair: a surrogate pair, whose halves are replaced one by one.
std::string Reporter::illegal_policy_text(const char *bytes, size_t len, bool pair) const {
    // The text must match what the policy really writes. Under --check the Stop policy is worded
    // as a condition, because the run goes on past the character.
    switch (settings_.illegal) {
        case IllegalPolicy::Stop:
            return settings_.check
                       ? "; the conversion would stop here"
                       : "; conversion stopped (--illegal=discard, replace or hex goes on)";
        case IllegalPolicy::Discard:
            return "; discarded";
        case IllegalPolicy::Replace:
            return pair ? "; each half written as \"?\"" : "; written as \"?\"";
        case IllegalPolicy::Hex:
            return "; written as " + hex_string(HEX_ILLEGAL_PREFIX, bytes_of(bytes), len);
    }
    return {};
}

// A message about illegal input: the one that stops a run is always shown.
void Reporter::emit_illegal(const std::string &line) {
    // A message that stops the run is decided before message_allowed is called, so it neither uses
    // up the allowance nor sets off the notice about the cap, and --silent does not hold it back.
    const bool stops = settings_.illegal == IllegalPolicy::Stop && !settings_.check;
    if (stops || (!settings_.silent && message_allowed())) emit(line, stops);
}

// The order matters: advance_to may start a new line and with it a new character count, so the
// characters are counted after it, and column() only reads what the two have left.
std::string Reporter::where(uint64_t offset) {
    advance_to(offset);
    if (euckr_input_) count_chars_to(offset);
    return name_ + ":" + std::to_string(line_) + ":" + std::to_string(column(offset)) + ": ";
}

// The column of the character at offset (up to which lines are counted),
// counted in characters from 1: in EUC-KR as a reader sees them.
uint64_t Reporter::column(uint64_t offset) const {
    // Two bytes make one column, and a character above U+FFFF takes two units but one column. With
    // line_start_ 106, offset 114 and one such character between, the column is 8 / 2 + 1 - 1 = 4.
    if (!euckr_input_) return (offset - line_start_) / 2 + 1 - pairs_before(offset);
    return line_chars_.count() + 1;
}

// " at byte 12 (character 6): ", the place of p as it follows the kind of
// problem in a message that starts with where().
std::string Reporter::at(const char *p) {
    // Unlike the line and column, byte and character numbers count from 0. The offset in the text
    // is turned into one in the input if an input stage is set.
    uint64_t off = offset_of(p);
    if (source_ != nullptr) {
        const uint64_t byte = source_->position(off).offset;
        // Half the text offset is a character number that fits the input only when the input
        // itself has two bytes to a character; other code sets get the byte alone.
        if (strcmp(source_->name(), "UCS-2BE") != 0)
            return " at byte " + std::to_string(byte) + ": ";
        return " at byte " + std::to_string(byte) + " (character " + std::to_string(off / 2) +
               "): ";
    }
    if (euckr_input_) return " at byte " + std::to_string(off) + ": ";
    return " at byte " + std::to_string(off) + " (character " + std::to_string(off / 2) + "): ";
}

void Reporter::end_input() {
    if (legacy_count_ == 0 || misread_ || settings_.standard_codes || settings_.check) return;
    // A fresh flag lets the warning appear for each input that has legacy characters, while
    // warn_once still applies --silent and ends the progress line.
    bool once = false;
    warn_once(once, name_ + ": " + std::to_string(legacy_count_) +
                        (legacy_count_ == 1 ? " character was" : " characters were") +
                        " given codes that other EUC-KR decoders do not read back as written "
                        "(--standard-codes treats them as unmappable); the first: " +
                        first_legacy_);
}

// The result begins with a full stop because it is appended to a finished message. Empty bytes
// from the probe mean that there is no such form, and the clause is then left out.
std::string Reporter::hangul_hints(uint32_t unit) {
    std::string line = ". It is a hangul syllable that KS X 1001 lacks";
    const std::string makeup = hex_of(probe_.makeup_bytes(unit));
    if (settings_.unmappable != UnmappablePolicy::Translit && !makeup.empty())
        line += "; --unmappable=translit writes its eight-byte make-up form " + makeup;
    else if (!makeup.empty())
        line += "; its eight-byte make-up form is " + makeup;
    if (!translit_loaded_)
        line += " (needs the transliteration library " + settings_.translit_path + ", not loaded)";
    const std::string uhc = hex_of(probe_.uhc_bytes(unit));
    if (!uhc.empty())
        line += "; a CP949 (UHC) encoder would write " + uhc + " instead, which is not EUC-KR";
    return line;
}

void Reporter::unmappable(const char *p) {
    const uint32_t unit = be16(p);
    // Counted before the message can be dropped, so the table stays complete under --silent and
    // past the cap. The costlier search for line and column comes after that test.
    ++frequency_[uint64_t(Unmappable) << 32 | unit];
    if (settings_.silent || !message_allowed()) return;
    const uint64_t off = offset_of(p);
    std::string line = where(off) + "unmappable character" + at(p) + input_bytes(p, 2) + ", " +
                       character(unit) + " has no " + target_ + " code";
    switch (settings_.unmappable) {
        case UnmappablePolicy::Replace:
            line += "; written as \"?\"";
            break;
        case UnmappablePolicy::Discard:
            line += "; discarded";
            break;
        case UnmappablePolicy::Hex:
            line += "; written as " + hex_string_at(p);
            break;
        case UnmappablePolicy::Translit:
            // Without its library, transliteration falls back to a question mark, and the message
            // has to say so.
            line += translit_loaded_ ? "; transliterated" : "; written as \"?\"";
            break;
    }
    if (is_hangul_syllable(unit) && target_ == "EUC-KR") line += hangul_hints(unit);
    emit(line);
}

// Describes the bytes at p by one of three routes: EUC-KR bytes, a surrogate pair, or a single
// unit. Each route adds to frequency_ under its own sort of key and sets len, which tells the
// policy text how many bytes are concerned.
bool Reporter::illegal(const char *p, size_t left) {
    const uint64_t off = offset_of(p);
    if (off == pair_low_) return false;  // already reported as the second half of a pair
    // An illegal EUC-KR byte alone may be the last one read: the byte after
    // it is read only for a pair.
    const uint32_t unit = euckr_input_ ? 0 : be16(p);
    std::string line = where(off) + "illegal input" + at(p);
    size_t len = 2;
    if (euckr_input_) {
        len = euckr_illegal_length(p);
        const uint32_t first = static_cast<unsigned char>(p[0]);
        // be16 reads two bytes, so it is used only when the illegal sequence is longer than one;
        // the single byte may be the last in the buffer.
        ++frequency_[uint64_t(Illegal) << 32 | BYTES_KEY |
                     (len == 1 ? ONE_BYTE_KEY | first : be16(p))];
        line += hex_bytes(bytes_of(p), len) + euckr_illegal_reason(bytes_of(p), len);
        euckr_hint(p, left);
    } else if (is_high_surrogate(unit) && left >= 4 && is_low_surrogate(be16(p + 2))) {
        // The units D83D DE00 combine to U+1F600. The pair is counted once, under that code point,
        // rather than as two halves.
        const char32_t c = combine_surrogates(unit, be16(p + 2));
        ++frequency_[uint64_t(Illegal) << 32 | c];
        // The low half may be handed in by a call of its own; remembering its offset makes that
        // call return false instead of reporting it as a lone half.
        pair_low_ = off + 2;
        len = 4;
        line += hex_bytes(bytes_of(p), 4) + ", a UTF-16 surrogate pair for " + character(c) +
                "; UCS-2 has no characters above U+FFFF";
        warn_once(warned_utf16_,
                  "the input contains UTF-16 surrogate pairs: it is probably UTF-16, not "
                  "UCS-2 (-f UTF-16BE reads it); characters above U+FFFF cannot be converted");
    } else {
        ++frequency_[uint64_t(Illegal) << 32 | unit];
        line += hex_bytes(bytes_of(p), 2) + ", " + code_point_name(unit);
        if (is_high_surrogate(unit) || is_low_surrogate(unit))
            line += " is a lone surrogate half, not a character";
        else
            line += " is not a character";
    }
    line += illegal_policy_text(p, len, len == 4);
    emit_illegal(line);
    return true;
}

// Here the module reads the input as it is, so the offset in the text and the one in the input are
// the same number.
void Reporter::truncated(const char *p, size_t left) {
    count_illegal_bytes(p, left);
    const uint64_t off = offset_of(p);
    cut_short(off, off, p, left);
}

// The line and column come from the offset in the text, the byte number from the offset in the
// input; the two differ when an input stage has changed the encoding. A message that stops the run
// is shown despite --silent and the cap.
void Reporter::cut_short(uint64_t text_offset, uint64_t offset, const char *p, size_t left) {
    std::string line = where(text_offset) + "input ends inside a character at byte " +
                       std::to_string(offset) + ": " + std::to_string(left) + " byte" +
                       (left == 1 ? "" : "s") + " left over (" + hex_bytes(bytes_of(p), left) + ")";
    bool stops = false;
    switch (settings_.illegal) {
        case IllegalPolicy::Stop:
            stops = !settings_.check;
            line += stops ? "; conversion stopped" : "; the conversion would stop here";
            break;
        case IllegalPolicy::Discard:
            line += "; discarded";
            break;
        case IllegalPolicy::Replace:
            line += "; replaced";
            break;
        case IllegalPolicy::Hex:
            line += "; written as " + hex_string(HEX_ILLEGAL_PREFIX, bytes_of(p), left);
            break;
    }
    if (stops || (!settings_.silent && message_allowed())) emit(line, stops);
}

// Tells three kinds of unit apart, and what is neither private-use nor a user-row syllable is
// taken for a Unicode 1.1 hangul syllable. Callers must therefore pass only units of these kinds:
// one below UNICODE11_HANGUL_FIRST would make the subtraction further down wrap around.
std::string Reporter::legacy_reason(uint32_t unit, const std::string &code) {
    if (is_user_defined_area(unit)) {
        std::string why = character(unit) +
                          " is a private-use character whose code lies in a user-defined row, "
                          "which the C library's and Python's EUC-KR decoders refuse";
        const uint32_t index = unit - ksx1001::USER_DEFINED_UCS4_MIN;
        constexpr uint32_t FIRST_SYLLABLE_CODE = 0xFA - 0xA1;  // 0xC9FA
        // Index 0 stands for the code 0xC9A1, so 0xC9FA has index 0xFA - 0xA1 = 89. Index 90, the
        // code 0xC9FB, then picks entry 1 of USER_ROW_SYLLABLES; indexes outside the table get no
        // such clause.
        if (index >= FIRST_SYLLABLE_CODE && index < FIRST_SYLLABLE_CODE + USER_ROW_SYLLABLES.size())
            why += "; the EUC-KR decoder of this converter reads " + code + " back as " +
                   character(USER_ROW_SYLLABLES[index - FIRST_SYLLABLE_CODE]);
        return why;
    }
    if (is_user_row_syllable(unit))
        return code +
               " lies in the user-defined row 0xC9, which the C library's and Python's "
               "EUC-KR decoders refuse";
    std::string why =
        "U+3400 to U+3D2D were hangul syllables in Unicode 1.1 and are CJK "
        "Extension A ideographs since Unicode 3.0";
    // A zero from the probe means that there is no syllable to name, and the clause is dropped.
    if (const char32_t s = probe_.ksx1001_syllable(unit - UNICODE11_HANGUL_FIRST))
        why += "; other decoders read " + code + " back as " + character(s);
    return why;
}

void Reporter::legacy(const char *p, const std::string &written) {
    const uint32_t unit = be16(p);
    ++legacy_count_;
    ++frequency_[uint64_t(Legacy) << 32 | unit];
    // --check lists every one; --standard-codes reports them as unmappable
    // characters are reported (with --verbose); otherwise the first is kept
    // for the warning at the end of the input.
    const bool shown = settings_.check            ? true
                       : settings_.standard_codes ? settings_.verbose
                                                  : first_legacy_.empty();
    // The counts above are already made, so end_input still has the full number. Under --silent
    // first_legacy_ stays empty, which does no harm because the warning that quotes it is not
    // printed either.
    if (!shown || settings_.silent) return;
    const uint64_t off = offset_of(p);
    const std::string code = hex_of(probe_.target_bytes(unit));
    std::string line = where(off) + "legacy code" + at(p) + input_bytes(p, 2) + ", " +
                       character(unit) + " has the " + target_ + " code " + code;
    line += settings_.standard_codes ? "; treated as unmappable, " + written : "; written as is";
    line += ": " + legacy_reason(unit, code);
    // The first message is kept for end_input instead of being shown, so it does not use up the
    // allowance of message_allowed.
    if (!settings_.check && !settings_.standard_codes) {
        first_legacy_ = line;
        return;
    }
    if (message_allowed()) emit(line);
}

// The comparison includes the limit itself: with 100 messages shown, one more character must still
// reach message_allowed, which prints the notice about the cap and raises the count to 101. After
// that the search can end.
bool Reporter::wants_unmappable() const {
    return settings_.check ||
           (settings_.verbose && !settings_.silent && messages_ <= MESSAGES_PER_INPUT);
}

void Reporter::translit_missing(bool installed) {
    warn_once(warned_translit_, "transliteration was asked for, but the transliteration library " +
                                    settings_.translit_path +
                                    (installed ? " could not be loaded" : " is not installed") +
                                    "; unmappable characters become \"?\"");
}

// The flag is set even under --silent. The progress line is ended first, or the warning would be
// written onto the end of it.
void Reporter::warn_once(bool &done, const std::string &text) {
    if (done) return;
    done = true;
    if (settings_.silent) return;
    progress_.interrupt();
    fprintf(stderr, "icv: warning: %s\n", text.c_str());
}

// Whether one more per-character message may be shown for this input. A
// badly mislabelled input would otherwise bury the terminal; --check lists
// everything.
bool Reporter::message_allowed() {
    // A true result outside --check uses up one of the allowance, so ask once for each message and
    // only when it will be shown. Counts 0 to 99 let a message through, 100 prints the notice, and
    // 101 refuses without a word.
    if (settings_.check) return true;
    if (messages_ < MESSAGES_PER_INPUT) {
        ++messages_;
        return true;
    }
    if (messages_ == MESSAGES_PER_INPUT) {
        ++messages_;
        if (!settings_.silent) {
            progress_.interrupt();
            fprintf(stderr,
                    "icv: %s: more than %u messages, the rest are not shown; "
                    "--check lists them all\n",
                    name_.c_str(), MESSAGES_PER_INPUT);
        }
    }
    return false;
}

// Under --check the lines are the result of the run and go to standard output without a prefix;
// there --silent drops them whatever always says. Otherwise always overrides --silent.
void Reporter::emit(const std::string &line, bool always) {
    if (settings_.check) {
        if (!settings_.silent) fprintf(stdout, "%s\n", line.c_str());
        return;
    }
    if (settings_.silent && !always) return;
    progress_.interrupt();
    fprintf(stderr, "icv: %s\n", line.c_str());
}

void Reporter::print_frequency_table(FILE *to) const {
    // Indexed by the kind in the key, so the order must be that of the enum Kind.
    static const char *const kinds[] = {"unmappable", "illegal", "legacy"};
    std::vector<std::pair<uint64_t, uint64_t>> rows(frequency_.begin(), frequency_.end());
    // The rows come from a map in key order, and the stable sort keeps that order among equal
    // counts, so the same counts give the same table.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (rows.empty()) return;
    fprintf(to, "  count  kind        character\n");
    for (const auto &[key, count] : rows) {
        const size_t sequence = size_t(key >> SEQUENCE_SHIFT);
        unsigned char bytes[4];
        // Unpacks the first byte from the highest place: three bytes packed as 0xE38081 are
        // shifted by 16, 8 and 0 and give E3, 80, 81. bytes has room for four, the most such a key
        // may hold.
        for (size_t i = 0; i < sequence; ++i)
            bytes[i] = static_cast<unsigned char>(key >> (8 * (sequence - 1 - i)));
        // The order of the tests matters. Packed bytes can have bits 30 and 31 set, so a sequence
        // is recognised first, and a one-byte key also carries BYTES_KEY, so ONE_BYTE_KEY is
        // tested before it. The temporary strings live until fprintf returns.
        fprintf(to, "%7llu  %-10s  %s\n", static_cast<unsigned long long>(count),
                kinds[(key >> 32) & 0xFF],
                sequence > 0         ? hex_bytes(bytes, sequence).c_str()
                : key & ONE_BYTE_KEY ? hex_bytes(two_bytes(uint32_t(key)).data() + 1, 1).c_str()
                : key & BYTES_KEY    ? hex_bytes(two_bytes(uint32_t(key)).data(), 2).c_str()
                                     : character(char32_t(key & 0xFFFFFFFF)).c_str());
    }
}

}  // namespace icv
