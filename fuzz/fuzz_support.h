// Shared by the fuzz targets and their replay driver: loading a conversion
// module, drawing choices from the front of an input, an independent model of
// the UCS-2BE characters and their EUC-KR codes, and one conversion call with
// the checks every caller relies on.
#ifndef ICV_FUZZ_SUPPORT_H
#define ICV_FUZZ_SUPPORT_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "encodings/KS_X_1001_uni2euc_table.h"
#include "generic_iconv/generic_iconv.h"
#include "tests/support/module.h"

namespace icv_fuzz {

// A broken invariant: report it and abort, which the fuzzer records as a crash.
[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    fflush(stderr);
    abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::icv_fuzz::fail(#cond, __FILE__, __LINE__))

// ---- modules ---------------------------------------------------------------

// The exported interface of one loaded module; a module that does not load
// stops the run.
using module = icv_test::Module;

// The shipped module and the one whose binding registers no specialised loop,
// for each direction. fuzz_init.cpp loads all four before the first input.
inline const module &fast_module() {
    static const module &m = icv_test::required_module(ICV_FUZZ_MODULE_FAST);
    return m;
}
inline const module &generic_module() {
    static const module &m = icv_test::required_module(ICV_FUZZ_MODULE_GENERIC);
    return m;
}
inline const module &fast_decoder() {
    static const module &m = icv_test::required_module(ICV_FUZZ_DECODER_FAST);
    return m;
}
inline const module &generic_decoder() {
    static const module &m = icv_test::required_module(ICV_FUZZ_DECODER_GENERIC);
    return m;
}

// ---- choices ---------------------------------------------------------------

// Reads the fixed header of an input; missing bytes read as zero.
struct header_reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t(byte()) << (8 * i);
        return w;
    }
};

// A small deterministic generator for split points and output room, seeded
// from the input so that the fuzzer steers the splits by mutating the seed.
struct split_rng {
    uint64_t s;
    explicit split_rng(uint32_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // A value in [lo, hi].
    size_t in(size_t lo, size_t hi) { return lo + next() % (hi - lo + 1); }
};

// ---- model of the encodings ------------------------------------------------

inline uint32_t be16(const unsigned char *p) {
    return uint32_t(p[0]) << 8 | p[1];
}

// Code units that UCS-2BE cannot read: the surrogate halves and U+FFFE/U+FFFF.
inline bool ucs2_illegal(uint32_t u) {
    return (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE;
}

// The EUC-KR code of a BMP character, by the mapping rules: ASCII as itself,
// the user-defined rows by position, everything else from the table. 0 when
// EUC-KR lacks it (and for U+0000, whose code is the byte 0).
inline uint32_t euckr_code(uint32_t u) {
    if (u < 0x80) return u;
    if (u >= 0xF700 && u <= 0xF7BB) {
        const uint32_t i = u - 0xF700;
        return i < 94 ? 0xC9A1 + i : 0xFEA1 + (i - 94);
    }
    const auto *first = std::begin(icv::uni2euc_tbl);
    const auto *last = std::end(icv::uni2euc_tbl);
    const auto *e = std::lower_bound(
        first, last, u, [](const uint32_t(&row)[2], uint32_t v) { return row[0] < v; });
    return e != last && (*e)[0] == u ? (*e)[1] : 0;
}

// A readable character that the target cannot represent.
inline bool non_identical(uint32_t u) {
    return u != 0 && u != 0xFEFF && !ucs2_illegal(u) && euckr_code(u) == 0;
}

// Bytes of non-identical characters among the whole characters of [p, p+n).
inline size_t non_identical_bytes(const unsigned char *p, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        if (non_identical(be16(p + i))) count += 2;
    return count;
}

// True when [p, p+n) is ASCII and two-byte characters with both bytes in
// 0xA1-0xFE, which is all a conversion writes unless restoring is on.
inline bool valid_euckr(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) continue;
        if (i + 1 == n || p[i] < 0xA1 || p[i] > 0xFE || p[i + 1] < 0xA1 || p[i + 1] > 0xFE)
            return false;
        ++i;
    }
    return true;
}

// ---- buffers ---------------------------------------------------------------

// A heap block of exactly n bytes (at least one is allocated, so the pointer
// is never null), so that AddressSanitizer sees a read or write past it.
struct exact_buffer {
    std::unique_ptr<char[]> block;
    size_t n;
    explicit exact_buffer(size_t size) : block(new char[size ? size : 1]), n(size) {}
    exact_buffer(const void *src, size_t size) : exact_buffer(size) {
        if (size) memcpy(block.get(), src, size);
    }
    char *data() { return block.get(); }
};

// ---- one checked conversion call -------------------------------------------

struct call_result {
    size_t result;
    int error;        // errno after the call
    size_t consumed;  // input bytes
    size_t written;   // output bytes
};

inline constexpr int ERRNO_SENTINEL = 0x7777;

// Calls _icv_iconv with input [in, in+inlen) and room [out, out+room), and
// checks what holds for every call: both pointers move forward and stay in
// their buffers, each count falls by exactly what its pointer moved, a
// success returns the bytes of non-identical characters it consumed, a
// failure names a reason that matches where the input stands, and the held
// buffers stay within their sizes.
inline call_result checked_call(const module &m, iconv_state *st, char *in, size_t inlen, char *out,
                                size_t room) {
    char *ip = in, *op = out;
    size_t il = inlen, ol = room;
    const uint32_t flags = st->flags;
    errno = ERRNO_SENTINEL;
    const size_t r = m.iconv(st, &ip, &il, &op, &ol);
    const int e = errno;

    FUZZ_CHECK(ip >= in && ip <= in + inlen);
    FUZZ_CHECK(size_t(ip - in) == inlen - il);
    FUZZ_CHECK(op >= out && op <= out + room);
    FUZZ_CHECK(size_t(op - out) == room - ol);
    FUZZ_CHECK(st->restore_len < icv::HEX_GROUP_LEN);
    FUZZ_CHECK(st->comp_buf_len <= 4);
    FUZZ_CHECK(st->held_len <= GENERIC_HELD_BYTES_MAX);

    const auto *consumed = reinterpret_cast<const unsigned char *>(in);
    const size_t n = size_t(ip - in);
    if (r != ICV_CONV_FAILED) {
        FUZZ_CHECK(e == 0);
        FUZZ_CHECK(st->error == 0);
        FUZZ_CHECK(r == non_identical_bytes(consumed, n));
        // Only string mode ends successfully with input left: at a NUL.
        if (!st->via_iconvstr)
            FUZZ_CHECK(il == 0);
        else if (il != 0)
            FUZZ_CHECK(il >= 2 && be16(reinterpret_cast<unsigned char *>(ip)) == 0);
    } else {
        FUZZ_CHECK(e == E2BIG || e == EILSEQ || e == EINVAL);
        FUZZ_CHECK(st->error == e);
        if (e == E2BIG) {
            FUZZ_CHECK(il != 0);
            // Without transliteration the longest output of one step is a
            // hex replacement string of twelve bytes.
            if (!(flags & BEHAV_NON_ID_TRANSLIT)) FUZZ_CHECK(ol < 12);
        } else if (e == EILSEQ) {
            FUZZ_CHECK(!(flags & (BEHAV_ILLEGAL_DISCARD | STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_HEX)));
            FUZZ_CHECK(il >= 2 && ucs2_illegal(be16(reinterpret_cast<unsigned char *>(ip))));
        } else {
            FUZZ_CHECK(il == 1);
        }
    }
    if (!st->via_iconvstr) FUZZ_CHECK(n % 2 == 0);
    if (!(flags & BEHAV_RESTORE_ANY))
        FUZZ_CHECK(valid_euckr(reinterpret_cast<unsigned char *>(out), size_t(op - out)));
    return {r, e, n, size_t(op - out)};
}

// A reset with an output buffer of `room` bytes; its output is appended.
inline size_t flush(const module &m, iconv_state *st, size_t room, std::vector<char> &sink) {
    exact_buffer buf(room);
    char *op = buf.data();
    size_t ol = room;
    const size_t r = m.iconv(st, nullptr, nullptr, &op, &ol);
    FUZZ_CHECK(op >= buf.data() && size_t(op - buf.data()) == room - ol);
    sink.insert(sink.end(), buf.data(), op);
    return r;
}

}  // namespace icv_fuzz

#endif
