// Messages about what the input and output stages found: illegal units and
// characters above U+FFFF in the input as the user has it, and characters the
// output code set lacks.
#include <string.h>

#include <algorithm>

#include "describe.h"
#include "report.h"

namespace icv {
namespace {

const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// When quoted_char() gives nothing to show for c, the result is the code point name alone, with no
// trailing space.
std::string character(char32_t c) {
    const std::string shown = quoted_char(c);
    return code_point_name(c) + (shown.empty() ? "" : " " + shown);
}

// Whether [p, end) is UTF-8 with multi-byte characters. It may begin inside
// a character (the buffer holds the input from any offset) and end inside one.
bool looks_like_utf8(const unsigned char *p, const unsigned char *end) {
    // A UTF-8 character has at most three bytes after its first, so no more are skipped; a fourth
    // is left for the loop, which rejects it as a first byte.
    for (int i = 0; i < 3 && p < end && (*p & 0xC0) == 0x80; ++i) ++p;
    size_t multi = 0;
    while (p < end) {
        const unsigned char b = *p;
        // The length a first byte announces, 0 where none can start: 0x80-0xBF continue a
        // character, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 up would pass
        // U+10FFFF. So 0xEC gives 3.
        const size_t n = b < 0x80   ? 1
                         : b < 0xC2 ? 0
                         : b < 0xE0 ? 2
                         : b < 0xF0 ? 3
                         : b < 0xF5 ? 4
                                    : 0;
        if (n == 0) return false;
        // A character cut off by the end is neither checked nor counted, so it alone cannot make
        // the answer true.
        if (size_t(end - p) < n) break;
        for (size_t k = 1; k < n; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        multi += n > 1;
        p += n;
    }
    // Plain ASCII is valid in either code set and proves nothing, hence the need for one whole
    // multi-byte character.
    return multi > 0;
}

// A two-byte code of CP949 that EUC-KR lacks: a first byte 0x81-0xFE and a
// second 0x41-0x5A, 0x61-0x7A or 0x81-0xFE, one of them below 0xA1.
bool is_cp949_extension(const unsigned char *b, size_t left) {
    if (left < 2 || b[0] < 0x81 || b[0] == 0xFF) return false;
    const unsigned char t = b[1];
    const bool trail =
        (t >= 0x41 && t <= 0x5A) || (t >= 0x61 && t <= 0x7A) || (t >= 0x81 && t <= 0xFE);
    // With both bytes from 0xA1 up the code lies in EUC-KR's own range. So B0 A1 is no extension,
    // while 81 41 and B0 41 are.
    return trail && (b[0] < 0xA1 || t < 0xA1);
}

}  // namespace

// The UTF-8 test reads all of the buffer from base_, not just from p, and comes first because
// UTF-8 bytes can pass for CP949: EC 95, the start of a three-byte character, satisfies
// is_cp949_extension(). Both hints share warned_input_, so once it is set neither is given.
void Reporter::euckr_hint(const char *p, size_t left) {
    if (warned_input_ || base_ == nullptr) return;
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    if (looks_like_utf8(reinterpret_cast<const unsigned char *>(base_), b + left))
        warn_once(warned_input_,
                  name_ + (is_utf8(target_)
                               ? " looks like UTF-8 already, not EUC-KR: it needs no conversion "
                                 "to UTF-8 (icv -f UTF-8 -t EUC-KR would make EUC-KR of it)"
                               : " looks like UTF-8, not EUC-KR: icv -f UTF-8 -t EUC-KR "
                                 "reads it as UTF-8"));
    else if (is_cp949_extension(b, left))
        warn_once(warned_input_,
                  name_ +
                      " looks like CP949 (Unified Hangul Code), the Windows superset of "
                      "EUC-KR: " +
                      hex_bytes(b, 2) +
                      " is one of its codes for the hangul syllables KS X 1001 lacks; "
                      "icv -f CP949 -t UTF-8 reads it, icv -f CP949 -t EUC-KR "
                      "--unmappable=translit writes it as EUC-KR with make-up forms");
}

// Without a source stage p points at the bytes to show; with one, its offset is traced back
// through position() to the bytes the user has, which may differ in number from n.
std::string Reporter::input_bytes(const char *p, size_t n) {
    if (source_ == nullptr) return hex_bytes(reinterpret_cast<const unsigned char *>(p), n);
    // Kept in a local because bytes_of() returns a pointer into the string, which must outlive the
    // call below.
    const std::string b = source_->position(offset_of(p)).bytes;
    return hex_bytes(bytes_of(b), b.size());
}

std::string Reporter::hex_string_at(const char *p) {
    if (source_ == nullptr)
        return hex_string(HEX_NON_ID_PREFIX, reinterpret_cast<const unsigned char *>(p), 2);
    const std::string b = source_->position(offset_of(p)).bytes;
    return hex_string(HEX_NON_ID_PREFIX, bytes_of(b), b.size());
}

// Why a unit of UCS-2LE input is illegal, as for UCS-2BE input; empty for
// other inputs.
std::string Reporter::ucs2le_reason(const std::string &b) {
    if (source_ == nullptr || strcmp(source_->name(), "UCS-2LE") != 0) return {};
    // Keeps the indexing below in range; the empty answer makes source_illegal() fall back on its
    // general reasons.
    if (b.size() != 2 && b.size() != 4) return {};
    // Low byte first: 3D D8 is 0xD83D.
    const uint32_t unit = uint32_t(uint8_t(b[1])) << 8 | uint8_t(b[0]);
    // Four bytes are taken to be a surrogate pair without a check here: 3D D8 00 DE gives 0xD83D
    // and 0xDE00, which is U+1F600.
    if (b.size() == 4) {
        const uint32_t low = uint32_t(uint8_t(b[3])) << 8 | uint8_t(b[2]);
        warn_once(warned_utf16_,
                  "the input contains UTF-16 surrogate pairs: it is probably UTF-16LE, not "
                  "UCS-2LE (-f UTF-16LE reads it); characters above U+FFFF cannot be converted");
        return ", a UTF-16 surrogate pair for " + character(combine_surrogates(unit, low)) +
               "; UCS-2 has no characters above U+FFFF";
    }
    return ", " + code_point_name(unit) +
           (unit >= 0xD800 && unit <= 0xDFFF ? " is a lone surrogate half, not a character"
                                             : " is not a character");
}

// The key holds the number of bytes kept, the kind from bit 32 and the bytes in the low 32 bits.
// The number keeps 00 41 apart from a lone 41, both of which pack to 0x41. Sequences longer than
// four bytes are counted together when their first four agree.
void Reporter::count_illegal_bytes(const char *bytes, size_t n) {
    const size_t shown = std::min<size_t>(n, 4);
    uint64_t packed = 0;
    for (size_t i = 0; i < shown; ++i) packed = packed << 8 | uint8_t(bytes[i]);
    ++frequency_[uint64_t(shown) << SEQUENCE_SHIFT | uint64_t(Illegal) << 32 | packed];
}

void Reporter::source_illegal(const SourceEvent &e) {
    count_illegal_bytes(e.bytes.data(), e.bytes.size());
    // A unit cut off by the end of the input is already counted above, but gets its message from
    // cut_short() and no reason.
    if (e.cut) return cut_short(e.text_offset, e.offset, e.bytes.data(), e.bytes.size());
    std::string line = where(e.text_offset) + "illegal input at byte " + std::to_string(e.offset) +
                       ": " + hex_bytes(bytes_of(e.bytes), e.bytes.size());
    // Asked first as the most specific reason; the call may also give the one-time UTF-16 warning.
    const std::string reason = ucs2le_reason(e.bytes);
    if (!reason.empty())
        line += reason;
    else if (e.code_point != 0)
        line += ", " + code_point_name(e.code_point) + " is not a character";
    else
        line +=
            std::string(", not ") + (source_ != nullptr ? source_->name() : "the input's code set");
    line += illegal_policy_text(e.bytes.data(), e.bytes.size(), false);
    emit_illegal(line);
}

// Translit reads like Replace because the sink transliterates single UCS-2 units, which a
// character above U+FFFF is not. Hex names every input byte of the character.
std::string Reporter::policy_text(const std::string &bytes) const {
    switch (settings_.unmappable) {
        case UnmappablePolicy::Replace:
        case UnmappablePolicy::Translit:
            return "; written as \"?\"";
        case UnmappablePolicy::Discard:
            return "; discarded";
        case UnmappablePolicy::Hex:
            return "; written as " + hex_string(HEX_NON_ID_PREFIX, bytes_of(bytes), bytes.size());
    }
    return {};
}

// Counts only pairs on the current line and strictly before offset: with line_start_ 100 and pairs
// at 90, 104 and 110, offset 110 gives 1.
uint64_t Reporter::pairs_before(uint64_t offset) const {
    uint64_t n = 0;
    for (const uint64_t p : pairs_) n += p >= line_start_ && p < offset;
    return n;
}

// The position, pairs_ and the frequency are updated before the test for silence, so they stay
// right when no message is printed.
void Reporter::astral(const SourceEvent &e) {
    advance_to(e.text_offset);
    while (!pairs_.empty() && pairs_.front() < line_start_) pairs_.pop_front();
    // Dropping old pairs from the front relies on events arriving in text order.
    pairs_.push_back(e.text_offset);
    ++frequency_[uint64_t(Unmappable) << 32 | e.code_point];
    // message_allowed() stands last so that it is asked only about a message that would otherwise
    // be printed.
    if (settings_.silent || !(settings_.check || settings_.verbose) || !message_allowed()) return;
    emit(where(e.text_offset) + "unmappable character at byte " + std::to_string(e.offset) + ": " +
         hex_bytes(bytes_of(e.bytes), e.bytes.size()) + ", " + character(e.code_point) +
         " has no " + target_ + " code (none above U+FFFF)" + policy_text(e.bytes));
}

// Line and column come from the caller, not from where(). An offset of UINT64_MAX means the input
// position is unknown, and the message then leaves out both offset and bytes. The text in written
// is appended as it is, so it must bring its own separator.
void Reporter::sink_unmappable(char32_t c, const std::string &written, uint64_t line,
                               uint64_t column, uint64_t offset, const std::string &bytes) {
    ++frequency_[uint64_t(Unmappable) << 32 | c];
    if (settings_.silent || !(settings_.check || settings_.verbose) || !message_allowed()) return;
    const std::string at = offset == UINT64_MAX
                               ? " "
                               : " at byte " + std::to_string(offset) + ": " +
                                     hex_bytes(bytes_of(bytes), bytes.size()) + ", ";
    emit(name_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": unmappable character" + at + character(c) + " has no " + target_ + " code" + written);
}

// Prints nothing for zero. The cast is needed because uint64_t is not unsigned long long on every
// platform, and %llu requires that type.
void Reporter::print_composed(uint64_t n, FILE *to) {
    if (n > 0)
        fprintf(to, "  %llu conjoining-jamo sequence%s composed into syllables\n",
                static_cast<unsigned long long>(n), n == 1 ? "" : "s");
}

}  // namespace icv
