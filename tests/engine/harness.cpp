/*
 * Turns test-table notation into bytes and drives a module's conversion entry with them, checking
 * pointers, counts and errno around the calls. Input is copied into a heap block of its exact
 * size, the module moves the pointers through it, and the bytes it wrote come back in a Call for
 * the test to compare. A Descriptor holds the state these calls run on and keeps only a reference
 * to its Module, so the Module must outlive it; the cache in load_module ensures that by never
 * dropping an entry.
 */
#include "engine/harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace enginetest {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    ADD_FAILURE() << "bad hex digit '" << c << "' in a test table";
    return 0;
}

Bytes parse(std::string_view notation, bool text_as_ucs2) {
    Bytes out;
    // The first digit of a pair waits here, and -1 means none is waiting. For B0A1, B waits until
    // 0 makes 0xB0, then A and 1 make 0xA1.
    int high = -1;
    for (size_t i = 0; i < notation.size(); ++i) {
        const char c = notation[i];
        if (c == ' ') continue;
        if (c == '\'') {
            const size_t end = notation.find('\'', i + 1);
            EXPECT_NE(end, std::string_view::npos) << "unterminated text in " << notation;
            // The expectation above records a failure but does not return, so the loop must be
            // left here before end is used as an index.
            if (end == std::string_view::npos) break;
            for (size_t j = i + 1; j < end; ++j) {
                if (text_as_ucs2) out.push_back(0);
                out.push_back(uint8_t(notation[j]));
            }
            i = end;
            continue;
        }
        const int v = hex_value(c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    EXPECT_LT(high, 0) << "odd number of hex digits in " << notation;
    return out;
}

}  // namespace

const Module &load_module(const std::string &path) {
    static std::map<std::string, Module> loaded;
    auto it = loaded.find(path);
    // Map entries stay in place when others are added, so references handed out earlier remain
    // valid.
    if (it == loaded.end()) it = loaded.emplace(path, icv_test::load_module_api(path)).first;
    return it->second;
}

Bytes bytes(std::string_view notation) {
    return parse(notation, false);
}
Bytes ucs2(std::string_view notation) {
    return parse(notation, true);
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
    return Bytes(count, byte);
}

std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i != 0) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 0xF];
    }
    return s.empty() ? "(nothing)" : s;
}

Descriptor::Descriptor(const Module &m, const char *config, uint32_t flags)
    : m_(m), st_(m.open(config, nullptr)) {
    if (ok() && flags != 0) set_flags(flags);
}

Descriptor::~Descriptor() {
    if (ok()) m_.close(st_);
}

void Descriptor::set_flags(uint32_t flags) {
    int32_t value = int32_t(flags);
    // A failed assertion returns from this function only; the constructor that called it still
    // completes.
    ASSERT_EQ(m_.iconvctl(st_, int(CTL_SET_FLAGS), &value), 0);
}

namespace {

// Checks what every conversion entry call must keep, whatever its result.
void check_protocol(const iconv_state *st, size_t result, int err) {
    if (result == kFailed) {
        EXPECT_NE(err, 0) << "a failed call sets errno";
        EXPECT_EQ(st->error, err) << "errno and the state's error agree";
    } else {
        EXPECT_EQ(err, 0) << "a successful call leaves errno 0";
    }
}

}  // namespace

Call convert(const Module &m, iconv_state *st, const Bytes &in, size_t room) {
    auto in_buf = std::make_unique<char[]>(in.size());
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!in.empty()) std::memcpy(in_buf.get(), in.data(), in.size());
    auto out_buf = std::make_unique<char[]>(room);
    char *ip = in_buf.get();
    size_t il = in.size();
    char *op = out_buf.get();
    size_t ol = room;

    errno = kErrnoBefore;
    Call c;
    c.result = m.iconv(st, &ip, &il, &op, &ol);
    // Saved before the expectations run, since they could change errno themselves.
    c.err = errno;
    c.left = il;
    // With 6 bytes given and 2 left, the pointer must have advanced by 4.
    EXPECT_EQ(size_t(ip - in_buf.get()), in.size() - il) << "input pointer and count agree";
    EXPECT_EQ(size_t(op - out_buf.get()), room - ol) << "output pointer and count agree";
    c.out.assign(out_buf.get(), op);
    check_protocol(st, c.result, c.err);
    return c;
}

Call reset(const Module &m, iconv_state *st, size_t room) {
    auto out_buf = std::make_unique<char[]>(room);
    char *op = out_buf.get();
    size_t ol = room;
    errno = kErrnoBefore;
    Call c;
    c.result = m.iconv(st, nullptr, nullptr, &op, &ol);
    c.err = errno;
    EXPECT_EQ(size_t(op - out_buf.get()), room - ol) << "output pointer and count agree";
    c.out.assign(out_buf.get(), op);
    // The protocol check of convert does not fit here: a successful reset must keep the preset
    // errno, where a successful conversion must set it to 0.
    if (c.result == kFailed) {
        EXPECT_NE(c.err, kErrnoBefore) << "a failed reset sets errno";
    } else {
        EXPECT_EQ(c.err, kErrnoBefore) << "a successful reset leaves errno alone";
    }
    return c;
}

Call reset_without_buffer(const Module &m, iconv_state *st) {
    errno = kErrnoBefore;
    Call c;
    c.result = m.iconv(st, nullptr, nullptr, nullptr, nullptr);
    c.err = errno;
    EXPECT_EQ(c.err, kErrnoBefore) << "a successful reset leaves errno alone";
    return c;
}

std::string literal(std::string_view text) {
    std::string re;
    for (char c : text) {
        // Operators of the pattern syntax get a backslash, so "a.b" becomes "a\.b" and the dot
        // matches only itself.
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
        re += c;
    }
    return re;
}

}  // namespace enginetest
