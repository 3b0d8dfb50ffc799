#include "convert.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "describe.h"
#include "hangul.h"

namespace icv {
namespace {

// Input is read in chunks of IN_SIZE bytes. The output buffer is large enough
// for the common expansions (EUC-KR never writes more bytes than UCS-2BE
// reads, hex strings six times as many); when it fills, it is written out and
// the conversion goes on.
constexpr size_t IN_SIZE = 64 * 1024;
constexpr size_t OUT_SIZE = 256 * 1024;
// The probe descriptor discards unmappable characters, so what it writes for
// a range never exceeds a few bytes per character.
constexpr size_t SCRATCH_SIZE = 4 * IN_SIZE;
// Per-character messages shown for one input during a conversion.
constexpr unsigned MESSAGES_PER_INPUT = 100;

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint32_t be16(const char *p) {
    return uint32_t(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1]);
}

int illegal_flags(IllegalPolicy p) {
    switch (p) {
        case IllegalPolicy::Stop:
            return 0;
        case IllegalPolicy::Discard:
            return ICV_HOST_BEHAV_ILLEGAL_DISCARD;
        case IllegalPolicy::Replace:
            return ICV_HOST_STRFLAG_SUBSTITUTE;
        case IllegalPolicy::Hex:
            return ICV_HOST_BEHAV_ILLEGAL_HEX;
    }
    return 0;
}

int unmappable_flags(UnmappablePolicy p) {
    switch (p) {
        case UnmappablePolicy::Replace:
            return 0;
        case UnmappablePolicy::Discard:
            return ICV_HOST_BEHAV_NON_ID_DISCARD;
        case UnmappablePolicy::Hex:
            return ICV_HOST_BEHAV_NON_ID_HEX;
        case UnmappablePolicy::Translit:
            return ICV_HOST_BEHAV_NON_ID_TRANSLIT;
    }
    return 0;
}

// The hex replacement string the module writes for the given bytes.
std::string hex_string(const char *prefix, const unsigned char *p, size_t n) {
    std::string out;
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%s%02X", prefix, p[i]);
        out += buf;
    }
    return out;
}

}  // namespace

Converter::Converter(icv_host_module *module, const Settings &settings, Output &output)
    : module_(module), settings_(settings), output_(output) {
    // The main descriptor carries the restore and unmappable policies. Illegal
    // input always stops it, so the converter sees every illegal character;
    // the chosen illegal policy is then applied to that character alone.
    main_flags_ = settings.restore_flags | unmappable_flags(settings.unmappable);
    policy_flags_ = main_flags_ | illegal_flags(settings.illegal);
    locate_ = settings.check || (settings.verbose && !settings.silent);
}

Converter::~Converter() {
    icv_host_close(main_);
    icv_host_close(probe_);
}

bool Converter::open() {
    icv_host_error err;
    main_ = icv_host_open_flags(module_, main_flags_, &err);
    if (main_ != nullptr)
        probe_ = icv_host_open_flags(module_, ICV_HOST_BEHAV_NON_ID_DISCARD, &err);
    if (main_ == nullptr || probe_ == nullptr) {
        error_ = err.message;
        return false;
    }
    in_.reset(new char[IN_SIZE]);
    out_.reset(new char[OUT_SIZE]);
    scratch_.reset(new char[SCRATCH_SIZE]);
    out_ptr_ = out_.get();
    out_left_ = OUT_SIZE;
    return true;
}

Outcome Converter::convert(const std::string &name, int fd) {
    name_ = name;
    eof_ = false;
    buf_off_ = cursor_ = line_start_ = 0;
    line_ = 1;
    pair_low_ = UINT64_MAX;
    file_ = Counts{};
    messages_ = 0;
    started_ = last_progress_ = now_seconds();
    struct stat st;
    size_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;

    if (settings_.unmappable == UnmappablePolicy::Translit && !settings_.translit_available)
        warn_once(warned_translit_, "transliteration library " + settings_.translit_path +
                                        " is not installed; unmappable characters become \"?\"");

    Outcome outcome = Outcome::Ok;
    size_t carry = 0;  // unconverted bytes kept at the front of in_
    while (!eof_) {
        ssize_t n = read(fd, in_.get() + carry, IN_SIZE - carry);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = "cannot read " + name_ + ": " + strerror(errno);
            outcome = Outcome::Failed;
            break;
        }
        if (n == 0) eof_ = true;
        if (buf_off_ == 0 && file_.bytes == 0 && n > 0)
            check_byte_order(reinterpret_cast<unsigned char *>(in_.get()), size_t(n));
        file_.bytes += uint64_t(n);
        const size_t len = carry + size_t(n);
        // A character is two bytes: until the end of the input, an odd last
        // byte waits for the next read rather than failing a call.
        const size_t pass = eof_ ? len : len & ~size_t(1);
        size_t consumed = 0;
        const Step step = convert_buffer(pass, consumed);
        advance_to(buf_off_ + consumed);
        if (!flush_output()) {
            outcome = Outcome::Failed;
            break;
        }
        if (step != Step::Done) {
            outcome = step == Step::Stop ? Outcome::Stopped : Outcome::Failed;
            break;
        }
        carry = len - consumed;
        memmove(in_.get(), in_.get() + consumed, carry);
        buf_off_ += consumed;
        if (settings_.progress) progress(false);
    }
    if (outcome == Outcome::Ok && !(flush_reset() && flush_output())) outcome = Outcome::Failed;
    if (outcome != Outcome::Ok) icv_host_reset(main_, nullptr, nullptr);
    if (settings_.progress) progress(true);
    totals_.add(file_);
    return outcome;
}

// Converts in_[0, len) as far as it goes. Done: everything usable was
// converted (consumed may stop short of len at an incomplete character);
// NeedMore is folded into Done; Stop and Fail end the input.
Converter::Step Converter::convert_buffer(size_t len, size_t &consumed) {
    char *in = in_.get();
    size_t left = len;
    Step step = Step::Done;
    while (left > 0) {
        char *start = in;
        const size_t r = icv_host_convert(main_, &in, &left, &out_ptr_, &out_left_);
        const int e = errno;
        if (r != ICV_HOST_FAILED) {
            account(start, in, r);
            break;
        }
        // A failed call does not report its count; find it out for what it
        // consumed before the failure.
        if (in != start) account(start, in, probe_count(start, in));
        if (e == E2BIG) {
            if (!make_room()) {
                step = Step::Fail;
                break;
            }
        } else if (e == EINVAL) {
            if (eof_) step = handle_truncated(in, left);
            break;  // otherwise the tail is carried into the next read
        } else if (e == EILSEQ) {
            step = handle_illegal(in, left);
            if (step == Step::NeedMore) {
                step = Step::Done;
                break;
            }
            if (step != Step::Done) break;
        } else {
            error_ = name_ + ": conversion failed: " + strerror(e);
            step = Step::Fail;
            break;
        }
    }
    consumed = size_t(in - in_.get());
    return step;
}

// The module stopped at illegal input at in. Reports it and applies the
// illegal policy to that character alone.
Converter::Step Converter::handle_illegal(char *&in, size_t &left) {
    const uint32_t unit = be16(in);
    // Keep a high surrogate until the next read shows whether a low one
    // follows, so that a pair is recognised across a chunk boundary.
    if (is_high_surrogate(unit) && left < 4 && !eof_) return Step::NeedMore;
    report_illegal(in, left);
    if (settings_.illegal == IllegalPolicy::Stop) {
        if (!settings_.check) return Step::Stop;
        in += 2;  // --check goes on to find every problem
        left -= 2;
        return Step::Done;
    }
    int flags = policy_flags_;
    icv_host_ctl(main_, ICV_HOST_CTL_SET_FLAGS, &flags);
    char *p = in;
    size_t n = 2;
    Step step = Step::Done;
    while (icv_host_convert(main_, &p, &n, &out_ptr_, &out_left_) == ICV_HOST_FAILED) {
        if (errno != E2BIG || !make_room()) {
            error_ = name_ + ": conversion failed: " + strerror(errno);
            step = Step::Fail;
            break;
        }
    }
    flags = main_flags_;
    icv_host_ctl(main_, ICV_HOST_CTL_SET_FLAGS, &flags);
    left -= size_t(p - in);
    in = p;
    return step;
}

// The input ended inside a character: the bytes in [in, in + left) can never
// be completed.
Converter::Step Converter::handle_truncated(char *&in, size_t &left) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(in);
    const uint64_t off = offset_of(in);
    ++file_.illegal;
    std::string what = where(off) + "input ends inside a character at byte " + std::to_string(off) +
                       ": " + std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
                       " left over (" + hex_bytes(bytes, left) + ")";
    Step step = Step::Done;
    switch (settings_.illegal) {
        case IllegalPolicy::Stop:
            what += settings_.check ? "; the conversion would stop here" : "; conversion stopped";
            step = settings_.check ? Step::Done : Step::Stop;
            break;
        case IllegalPolicy::Discard:
            what += "; discarded";
            break;
        case IllegalPolicy::Replace: {
            // The module's one-shot call substitutes a truncated tail.
            size_t n = left, room = out_left_;
            if (room < 16 && !make_room()) return Step::Fail;
            room = out_left_;
            const size_t r = icv_host_convert_string(module_, in, &n, out_ptr_, &room,
                                                     ICV_HOST_STRFLAG_SUBSTITUTE);
            if (r != ICV_HOST_FAILED) {
                out_ptr_ += out_left_ - room;
                out_left_ = room;
            }
            what += "; replaced";
            break;
        }
        case IllegalPolicy::Hex: {
            const std::string hex = hex_string("IL--", bytes, left);
            if (out_left_ < hex.size() && !make_room()) return Step::Fail;
            memcpy(out_ptr_, hex.data(), hex.size());
            out_ptr_ += hex.size();
            out_left_ -= hex.size();
            what += "; written as " + hex;
            break;
        }
    }
    if (step == Step::Stop || (!settings_.silent && message_allowed()))
        emit(what, step == Step::Stop);
    in += left;
    left = 0;
    return step;
}

bool Converter::make_room() {
    if (out_left_ == OUT_SIZE) {
        error_ = name_ + ": the output of one character does not fit the output buffer";
        return false;
    }
    return flush_output();
}

bool Converter::flush_output() {
    const size_t used = OUT_SIZE - out_left_;
    out_ptr_ = out_.get();
    out_left_ = OUT_SIZE;
    if (settings_.check || used == 0) return true;
    if (!output_.write(out_.get(), used)) {
        error_ = output_.error();
        return false;
    }
    return true;
}

bool Converter::flush_reset() {
    while (icv_host_reset(main_, &out_ptr_, &out_left_) == ICV_HOST_FAILED) {
        if (errno != E2BIG || !make_room()) {
            error_ = name_ + ": final reset failed: " + strerror(errno);
            return false;
        }
    }
    return true;
}

// [start, end) was converted and result bytes of it were unmappable.
void Converter::account(const char *start, const char *end, size_t result) {
    if (result == 0) return;
    file_.unmappable_bytes += result;
    file_.unmappable += result / 2;
    // --verbose stops looking once its messages are capped; --check needs
    // every character for its table.
    if (settings_.check || (locate_ && messages_ <= MESSAGES_PER_INPUT))
        locate_unmappable(start, end, result);
}

// Finds the unmappable characters of [start, end), which hold `bytes` bytes
// of them: where they are dense, one character at a time; otherwise by
// halving the range with the probe descriptor's counts.
void Converter::locate_unmappable(const char *start, const char *end, uint64_t bytes) {
    const auto len = uint64_t(end - start);
    if (len <= 2 || bytes * 8 >= len) {
        for (const char *p = start; end - p >= 2 && bytes > 0; p += 2) {
            const size_t r = probe_one(p);
            if (r > 0) {
                report_unmappable(p);
                bytes -= std::min<uint64_t>(bytes, r);
            }
        }
        return;
    }
    const char *mid = start + ((end - start) / 2 & ~ptrdiff_t(1));
    const uint64_t left = probe_count(start, mid);
    if (left > 0) locate_unmappable(start, mid, left);
    if (bytes > left) locate_unmappable(mid, end, bytes - left);
}

// The number of unmappable input bytes in [start, end), through the probe
// descriptor; one character at a time if the range cannot go in one call.
uint64_t Converter::probe_count(const char *start, const char *end) {
    char *in = const_cast<char *>(start);
    size_t left = size_t(end - start);
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const size_t r = icv_host_convert(probe_, &in, &left, &out, &room);
    if (r != ICV_HOST_FAILED && left == 0) return r;
    icv_host_reset(probe_, nullptr, nullptr);
    uint64_t total = 0;
    for (const char *p = start; end - p >= 2; p += 2) total += probe_one(p);
    return total;
}

size_t Converter::probe_one(const char *unit) {
    char *in = const_cast<char *>(unit);
    size_t left = 2;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const size_t r = icv_host_convert(probe_, &in, &left, &out, &room);
    if (r == ICV_HOST_FAILED) {
        icv_host_reset(probe_, nullptr, nullptr);
        return 0;
    }
    return r;
}

// The target's bytes for a sequence of UCS-2 units converted exactly; empty
// when the target has none for one of them.
std::string Converter::exact_bytes(const char32_t *units, size_t n) {
    char in_units[16];
    for (size_t i = 0; i < n; ++i) {
        in_units[2 * i] = char(units[i] >> 8);
        in_units[2 * i + 1] = char(units[i] & 0xFF);
    }
    char *in = in_units;
    size_t left = 2 * n;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    if (icv_host_convert(probe_, &in, &left, &out, &room) != 0) {
        icv_host_reset(probe_, nullptr, nullptr);
        return {};
    }
    return std::string(scratch_.get(), out);
}

// The target's bytes for one character; empty when it has none.
std::string Converter::target_bytes(char32_t c) {
    return exact_bytes(&c, 1);
}

// The target's bytes for the make-up sequence of a syllable, in hex; empty
// when the target cannot write it.
std::string Converter::makeup_bytes(char32_t syllable) {
    const auto seq = makeup_sequence(syllable);
    const std::string b = exact_bytes(seq.data(), seq.size());
    return hex_bytes(reinterpret_cast<const unsigned char *>(b.data()), b.size());
}

// What a CP949 encoder writes for a syllable that KS X 1001 lacks, in hex.
// The syllables of KS X 1001 are those the target writes in its hangul rows
// 0xB0 to 0xC8; empty when there are not exactly 2,350 of them.
std::string Converter::uhc_bytes(char32_t syllable) {
    if (uhc_index_.empty()) {
        uhc_index_.assign(HANGUL_COUNT, -1);
        int16_t next = 0;
        for (unsigned i = 0; i < HANGUL_COUNT; ++i) {
            const std::string b = target_bytes(HANGUL_FIRST + i);
            const bool in_ksx1001 = b.size() == 2 && static_cast<unsigned char>(b[0]) >= 0xB0 &&
                                    static_cast<unsigned char>(b[0]) <= 0xC8;
            if (!in_ksx1001) uhc_index_[i] = next++;
        }
        if (next != int16_t(UHC_EXTRA_COUNT)) uhc_index_.assign(HANGUL_COUNT, -1);
    }
    const int16_t index = uhc_index_[syllable - HANGUL_FIRST];
    if (index < 0) return {};
    const TwoBytes code = uhc_extra_syllable(unsigned(index));
    const unsigned char b[2] = {code.lead, code.trail};
    return hex_bytes(b, 2);
}

void Converter::report_unmappable(const char *p) {
    const uint32_t unit = be16(p);
    ++frequency_[uint64_t(Unmappable) << 32 | unit];
    if (settings_.silent || !message_allowed()) return;
    const uint64_t off = offset_of(p);
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    const std::string target = icv_host_module_to(module_);
    std::string line = where(off) + "unmappable character at byte " + std::to_string(off) +
                       " (character " + std::to_string(off / 2) + "): " + hex_bytes(bytes, 2) +
                       ", " + code_point_name(unit);
    const std::string shown = quoted_char(unit);
    if (!shown.empty()) line += " " + shown;
    line += " has no " + target + " code";
    switch (settings_.unmappable) {
        case UnmappablePolicy::Replace:
            line += "; written as \"?\"";
            break;
        case UnmappablePolicy::Discard:
            line += "; discarded";
            break;
        case UnmappablePolicy::Hex:
            line += "; written as " + hex_string("NI--", bytes, 2);
            break;
        case UnmappablePolicy::Translit:
            line += settings_.translit_available ? "; transliterated" : "; written as \"?\"";
            break;
    }
    if (is_hangul_syllable(unit) && target == "EUC-KR") {
        line += ". It is a hangul syllable that KS X 1001 lacks";
        const std::string makeup = makeup_bytes(unit);
        if (settings_.unmappable != UnmappablePolicy::Translit && !makeup.empty())
            line += "; --unmappable=translit writes its eight-byte make-up form " + makeup;
        else if (!makeup.empty())
            line += "; its eight-byte make-up form is " + makeup;
        if (!settings_.translit_available)
            line += " (needs the transliteration library " + settings_.translit_path +
                    ", not installed)";
        const std::string uhc = uhc_bytes(unit);
        if (!uhc.empty())
            line += "; a CP949 (UHC) encoder would write " + uhc + " instead, which is not EUC-KR";
    }
    emit(line);
}

void Converter::report_illegal(const char *p, size_t left) {
    const uint64_t off = offset_of(p);
    if (off == pair_low_) return;  // already reported as the second half of a pair
    ++file_.illegal;
    const uint32_t unit = be16(p);
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    std::string line = where(off) + "illegal input at byte " + std::to_string(off) +
                       " (character " + std::to_string(off / 2) + "): ";
    size_t len = 2;
    if (is_high_surrogate(unit) && left >= 4 && is_low_surrogate(be16(p + 2))) {
        const char32_t c = combine_surrogates(unit, be16(p + 2));
        ++frequency_[uint64_t(Illegal) << 32 | c];
        pair_low_ = off + 2;
        len = 4;
        line += hex_bytes(bytes, 4) + ", a UTF-16 surrogate pair for " + code_point_name(c);
        const std::string shown = quoted_char(c);
        if (!shown.empty()) line += " " + shown;
        line += "; UCS-2 has no characters above U+FFFF";
        warn_once(warned_utf16_,
                  "the input contains UTF-16 surrogate pairs: it is probably UTF-16, not "
                  "UCS-2; characters above U+FFFF cannot be converted");
    } else {
        ++frequency_[uint64_t(Illegal) << 32 | unit];
        line += hex_bytes(bytes, 2) + ", " + code_point_name(unit);
        if (is_high_surrogate(unit) || is_low_surrogate(unit))
            line += " is a lone surrogate half, not a character";
        else
            line += " is not a character";
    }
    switch (settings_.illegal) {
        case IllegalPolicy::Stop:
            line += settings_.check ? "; the conversion would stop here"
                                    : "; conversion stopped (--illegal=discard, replace or hex "
                                      "goes on)";
            break;
        case IllegalPolicy::Discard:
            line += "; discarded";
            break;
        case IllegalPolicy::Replace:
            line += len == 4 ? "; each half written as \"?\"" : "; written as \"?\"";
            break;
        case IllegalPolicy::Hex:
            line += "; written as " + hex_string("IL--", bytes, len);
            break;
    }
    const bool stops = settings_.illegal == IllegalPolicy::Stop && !settings_.check;
    if (stops || (!settings_.silent && message_allowed())) emit(line, stops);
}

// Warns once for input that looks little-endian: a leading FF FE, or text
// whose first byte of each pair is mostly non-zero while the second is zero.
void Converter::check_byte_order(const unsigned char *p, size_t n) {
    if (warned_little_endian_ || n < 2) return;
    if (p[0] == 0xFF && p[1] == 0xFE) {
        warn_once(warned_little_endian_,
                  name_ +
                      " starts with FF FE, the byte-order mark of little-endian UTF-16: "
                      "the input is probably UCS-2LE; convert it to UCS-2BE first");
        return;
    }
    size_t le = 0, be = 0, units = std::min(n, size_t(4096)) / 2;
    for (size_t i = 0; i < units; ++i) {
        const unsigned char hi = p[2 * i], lo = p[2 * i + 1];
        le += hi != 0 && lo == 0;
        be += hi == 0 && lo != 0;
    }
    if (units >= 4 && le * 2 >= units && be * 4 < le)
        warn_once(warned_little_endian_,
                  name_ +
                      ": most characters have a zero second byte: the input is probably "
                      "UCS-2LE (little-endian); convert it to UCS-2BE first");
}

void Converter::warn_once(bool &done, const std::string &text) {
    if (done) return;
    done = true;
    if (!settings_.silent) {
        if (progress_shown_) fputc('\n', stderr);
        progress_shown_ = false;
        fprintf(stderr, "icv: warning: %s\n", text.c_str());
    }
}

// Counts lines up to offset (an even offset within in_'s current contents).
void Converter::advance_to(uint64_t offset) {
    if (offset <= cursor_) return;
    const char *base = in_.get();
    const char *p = base + (cursor_ - buf_off_);
    const char *end = base + (offset - buf_off_);
    while (p < end) {
        const void *hit = memchr(p, 0x0A, size_t(end - p));
        if (hit == nullptr) break;
        const char *q = static_cast<const char *>(hit);
        const uint64_t o = buf_off_ + uint64_t(q - base);
        if ((o & 1) && q[-1] == 0) {
            ++line_;
            line_start_ = o + 1;
        }
        p = q + 1;
    }
    cursor_ = offset;
}

std::string Converter::where(uint64_t offset) {
    advance_to(offset);
    return name_ + ":" + std::to_string(line_) + ":" +
           std::to_string((offset - line_start_) / 2 + 1) + ": ";
}

// Whether one more per-character message may be shown for this input. A
// badly mislabelled input would otherwise bury the terminal; --check lists
// everything.
bool Converter::message_allowed() {
    if (settings_.check) return true;
    if (messages_ < MESSAGES_PER_INPUT) {
        ++messages_;
        return true;
    }
    if (messages_ == MESSAGES_PER_INPUT) {
        ++messages_;
        if (!settings_.silent)
            fprintf(stderr,
                    "icv: %s: more than %u messages, the rest are not shown; "
                    "--check lists them all\n",
                    name_.c_str(), MESSAGES_PER_INPUT);
    }
    return false;
}

void Converter::emit(const std::string &line, bool always) {
    if (settings_.check) {
        if (!settings_.silent) fprintf(stdout, "%s\n", line.c_str());
        return;
    }
    if (settings_.silent && !always) return;
    if (progress_shown_) fputc('\n', stderr);
    progress_shown_ = false;
    fprintf(stderr, "icv: %s\n", line.c_str());
}

void Converter::progress(bool final) {
    const double t = now_seconds();
    if (!final && t - last_progress_ < 0.2) return;
    last_progress_ = t;
    const double done = double(file_.bytes);
    const double rate = done / std::max(t - started_, 1e-6);
    std::string line = "icv: " + name_ + ": " + human_size(done);
    if (size_ > 0) {
        char pct[16];
        snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * done / double(size_));
        line += " of " + human_size(double(size_)) + pct;
    }
    line += ", " + human_size(rate) + "/s";
    fprintf(stderr, "\r%s\033[K", line.c_str());
    progress_shown_ = !final;
    if (final) fputc('\n', stderr);
}

void Converter::print_frequency_table(FILE *to) const {
    std::vector<std::pair<uint64_t, uint64_t>> rows(frequency_.begin(), frequency_.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (rows.empty()) return;
    fprintf(to, "  count  kind        character\n");
    for (const auto &[key, count] : rows) {
        const auto c = char32_t(key & 0xFFFFFFFF);
        const bool illegal = (key >> 32) == Illegal;
        std::string name = code_point_name(c);
        const std::string shown = quoted_char(c);
        if (!shown.empty()) name += " " + shown;
        fprintf(to, "%7llu  %-10s  %s\n", static_cast<unsigned long long>(count),
                illegal ? "illegal" : "unmappable", name.c_str());
    }
}

}  // namespace icv
