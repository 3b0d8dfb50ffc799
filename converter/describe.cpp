/*
 * Turns code points, bytes and sizes into short strings, for messages and for the hex text put in
 * place of characters. The UTF-8 encoder checks nothing itself: quoted_char runs the printable
 * test first and returns early when it fails. No state is kept between calls.
 */
#include "describe.h"

#include <cstdio>

namespace icv {
namespace {

bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0 and C1 controls
    if (c >= 0xD800 && c <= 0xDFFF) return false;            // surrogate halves have no UTF-8 form
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF))
        return false;  // invisible format and bidirectional controls, specials
    // The mask drops the lowest bit, so the last two code points of each plane match: 0x1FFFE and
    // 0x1FFFF both give 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE || c > 0x10FFFF) return false;
    return true;
}

void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        // For U+00E9, 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string code_point_name(char32_t c) {
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

std::string quoted_char(char32_t c) {
    if (!printable(c)) return {};
    std::string out = "\"";
    append_utf8(out, c);
    out += '"';
    return out;
}

std::string hex_bytes(const unsigned char *p, size_t n) {
    std::string out;
    // A space, two digits and the terminator fill it exactly.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
        out += buf;
    }
    return out;
}

std::string hex_string(const uint32_t *prefix, const unsigned char *p, size_t n) {
    char text_prefix[HEX_PREFIX_LEN];
    for (size_t i = 0; i < HEX_PREFIX_LEN; ++i) text_prefix[i] = char(prefix[i]);
    // Sized beforehand, because write_hex_string fills the string in place.
    std::string out(HEX_GROUP_LEN * n, '\0');
    write_hex_string(out.data(), text_prefix, p, n, [](unsigned v) { return char(hex_digit(v)); });
    return out;
}

std::string human_size(double bytes) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    unsigned u = 0;
    // 1536 becomes 1.5 KiB after one division; the index test keeps larger values in TiB.
    while (bytes >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

}  // namespace icv
