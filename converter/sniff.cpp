#include "sniff.h"

#include <algorithm>
#include <cstdint>

namespace icv {
namespace {

constexpr size_t SAMPLE = 4096;

// Whether a UCS-2 unit is common in Korean or Latin text: ASCII text
// characters, Latin-1 letters, hangul syllables and jamo, CJK punctuation and
// full-width forms. Hanja are left out: common in neither byte order alone.
bool common_in_text(uint32_t u) {
    if (u == 0x09 || u == 0x0A || u == 0x0D) return true;
    return (u >= 0x20 && u <= 0x7E) || (u >= 0xC0 && u <= 0xFF) || (u >= 0xAC00 && u <= 0xD7A3) ||
           (u >= 0x3000 && u <= 0x303F) || (u >= 0x3130 && u <= 0x318F) ||
           (u >= 0xFF01 && u <= 0xFF5E);
}

// The length of the UTF-8 sequence at p (1 to 4), 0 when it is not valid
// UTF-8, or -1 when the sample ends inside it.
int utf8_length(const unsigned char *p, size_t n) {
    const unsigned char b = p[0];
    int len;
    uint32_t min;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < size_t(len)) return -1;
    uint32_t c = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

// Valid UTF-8 with multi-byte sequences and (almost) no NUL bytes: UCS-2BE
// text with ASCII in it is full of NUL bytes, and UCS-2BE hangul or Latin-1
// letters are not valid UTF-8.
bool looks_like_utf8(const unsigned char *p, size_t n) {
    size_t multi = 0, nul = 0;
    for (size_t i = 0; i < n;) {
        const int len = utf8_length(p + i, n - i);
        if (len < 0) break;  // cut by the sample's end
        if (len == 0) return false;
        multi += len > 1;
        nul += p[i] == 0;
        i += size_t(len);
    }
    return multi > 0 && nul * 16 < n;
}

}  // namespace

InputGuess guess_input(const unsigned char *p, size_t n) {
    if (n < 2) return InputGuess::Fine;
    if (p[0] == 0xFF && p[1] == 0xFE) return InputGuess::LittleEndianMark;
    if (p[0] == 0xFE && p[1] == 0xFF) return InputGuess::Fine;
    n = std::min(n, SAMPLE);
    size_t be = 0, le = 0, zero_first = 0, zero_second = 0;
    const size_t units = n / 2;
    for (size_t i = 0; i < units; ++i) {
        const unsigned char a = p[2 * i], b = p[2 * i + 1];
        be += common_in_text(uint32_t(a) << 8 | b);
        le += common_in_text(uint32_t(b) << 8 | a);
        zero_second += a != 0 && b == 0;
        zero_first += a == 0 && b != 0;
    }
    if (units >= 4 && zero_second * 2 >= units && zero_first * 4 < zero_second)
        return InputGuess::LittleEndianLatin;
    // A swapped hangul syllable falls in the hangul block again whenever its
    // low byte is 0xAC-0xD7, so Korean UCS-2LE scores up to about half as
    // well in big-endian order; real UCS-2BE text scores the other way round.
    if (units >= 4 && le * 2 >= units && be * 3 < le * 2) return InputGuess::LittleEndian;
    if (be * 2 < units && looks_like_utf8(p, n)) return InputGuess::Utf8;
    return InputGuess::Fine;
}

}  // namespace icv
