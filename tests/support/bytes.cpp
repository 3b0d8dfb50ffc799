/*
 * Converts between written byte notation and byte vectors, and assembles larger inputs from
 * smaller pieces. Both notation readers share one parser and differ only in how quoted text is
 * widened. Malformed notation records a test failure and yields the bytes read so far.
 */
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace icv_test {

namespace {

int hex_value(char c) {
    // Needs a character that already passed isxdigit; OR with 0x20 folds case, so 'B' becomes 'b'
    // and gives 11.
    return std::isdigit(uint8_t(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
}

Bytes parse(std::string_view s, bool wide) {
    Bytes b;
    for (size_t i = 0; i < s.size();) {
        const char ch = s[i];
        if (ch == ' ') {
            ++i;
        } else if (ch == '\'') {
            // Quoted text has no escapes, so it cannot contain a quote itself.
            const size_t j = s.find('\'', i + 1);
            if (j == std::string_view::npos) {
                ADD_FAILURE() << "unterminated text in \"" << s << "\"";
                break;
            }
            for (size_t k = i + 1; k < j; ++k) {
                if (wide) b.push_back(0);
                b.push_back(uint8_t(s[k]));
            }
            i = j + 1;
        } else if (i + 1 < s.size() && std::isxdigit(uint8_t(ch)) &&
                   std::isxdigit(uint8_t(s[i + 1]))) {
            b.push_back(uint8_t(hex_value(ch) << 4 | hex_value(s[i + 1])));
            i += 2;
        } else {
            // The two digits of a pair must be adjacent: "4 1" fails at index 0.
            ADD_FAILURE() << "bad byte notation \"" << s << "\" at " << i;
            break;
        }
    }
    return b;
}

}  // namespace

Bytes bytes(std::string_view notation) {
    return parse(notation, false);
}
Bytes ucs2(std::string_view notation) {
    return parse(notation, true);
}

std::string hex_of(const Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t byte : b) {
        if (!s.empty()) s += ' ';
        s += digits[byte >> 4];
        s += digits[byte & 15];
    }
    return s;
}

Bytes units(const std::vector<uint16_t> &list) {
    Bytes b;
    b.reserve(2 * list.size());
    for (uint16_t u : list) {
        // High byte first whatever the host's order: 0xAC00 gives AC 00.
        b.push_back(uint8_t(u >> 8));
        b.push_back(uint8_t(u));
    }
    return b;
}

Bytes wide(std::initializer_list<uint32_t> chars) {
    Bytes out(chars.size() * sizeof(uint32_t));
    size_t at = 0;
    for (uint32_t wc : chars) {
        std::memcpy(&out[at], &wc, sizeof wc);
        at += sizeof wc;
    }
    return out;
}

Bytes repeat(uint8_t byte, size_t count) {
    // Parentheses matter: braces would select the initializer-list constructor.
    return Bytes(count, byte);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace icv_test
