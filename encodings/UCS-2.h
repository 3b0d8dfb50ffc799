// UCS-2 in big-endian byte order (UCS-2BE): two bytes per character, the
// Basic Multilingual Plane without the surrogate halves and U+FFFE/U+FFFF.
//
// The inc of a character is its 16-bit value, which is also its Unicode
// scalar value. A byte-order mark U+FEFF, wherever it stands, is consumed and
// yields NO_CHAR_INC. The operations are defined here, in descriptor-slot
// order, so that a binding can build a loop with them inlined; UCS-2.cpp
// exports the descriptor.
#ifndef ENCODING_UCS2_H
#define ENCODING_UCS2_H

#include <errno.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

extern "C" {
// The exported descriptor, a copy of icv::ucs2::ucs2be_desc_value.
extern const encoding_desc ucs2be_desc;
}

namespace icv::ucs2 {

// init_udata: the byte-order record (ucs_common.h).

inline int32_t read_ucs2_char(iconv_state *st, const char *inbuf, size_t inbytesleft,
                              uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 2) {
        st->error = EINVAL;
        return 0;
    }
    auto *ud = static_cast<unicode_udata *>(st->from_enc_udata);
    if (ud != NULL && !ud->endian_known) set_endianness(ud, inbuf);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    const uint32_t u = uint32_t(b[0]) << 8 | b[1];
    if (u == 0xFEFF) {
        *inc = NO_CHAR_INC;
        return 2;
    }
    if (u >= 0xFFFE || (u >= 0xD800 && u <= 0xDFFF)) {
        st->error = EILSEQ;
        return 2;
    }
    if (st->error == 0) *inc = u;
    return 2;
}

inline int32_t output_ucs2_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
    auto *ud = static_cast<unicode_udata *>(st->to_enc_udata);
    if (ud != NULL && !ud->endian_known) assign_endianness(ud);
    if (outbytesleft < 2) {
        st->error = E2BIG;
        return 0;
    }
    outbuf[0] = char((inc >> 8) & 0xFF);
    outbuf[1] = char(inc & 0xFF);
    return 2;
}

inline int32_t ucs2_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == NO_CHAR_INC) return -1;
    ucs4[0] = inc;
    *ucs4_len = sizeof(uint32_t);
    return sizeof(uint32_t);
}

inline int32_t ucs4_to_ucs2_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    const uint32_t u = ucs4[0];
    if (u >= 0xFFFE || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    *inc = u;
    return sizeof(uint32_t);
}

inline constexpr encoding_desc ucs2be_desc_value = {
    .non_id_chars = ascii_non_id_chars,
    .non_id_chars_len = sizeof ascii_non_id_chars,
    .non_id_prefix = HEX_NON_ID_PREFIX,
    .non_id_prefix_len = sizeof HEX_NON_ID_PREFIX,
    .illegal_prefix = HEX_ILLEGAL_PREFIX,
    .illegal_prefix_len = sizeof HEX_ILLEGAL_PREFIX,
    .hex_to_int = hex_digit_value,
    .init_udata = init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_ucs2_char,
    .read_wchar = nullptr,
    .output_char = output_ucs2_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = ucs2_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_ucs2_inc,
};

// UCS-2BE as a binding names it.
using ucs2be_descriptor = descriptor<ucs2be_desc_value, ucs2be_desc>;

// Which side of a pair UCS-2BE is.
enum class side { source, target };

// A binding's run (declared_pair's Run) through a run kernel (kernels/kernel.h)
// that reads or writes UCS-2BE on side S: whole characters of the UCS-2 side
// only, the byte order settled first as a read or write of the first
// character would, and what the kernel converted committed, each character
// whole.
template <auto Kernel, side S>
struct kernel_run {
    static void run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft) {
        const size_t in_len = S == side::source ? *inbytesleft & ~size_t(1) : *inbytesleft;
        const size_t out_len = S == side::target ? *outbytesleft & ~size_t(1) : *outbytesleft;
        if (in_len == 0 || out_len == 0) return;
        if (S == side::source) {
            auto *ud = static_cast<unicode_udata *>(st->from_enc_udata);
            if (ud != nullptr && !ud->endian_known) set_endianness(ud, *inbuf);
        } else {
            auto *ud = static_cast<unicode_udata *>(st->to_enc_udata);
            if (ud != nullptr && !ud->endian_known) assign_endianness(ud);
        }
        const auto *const in = reinterpret_cast<const unsigned char *>(*inbuf);
        auto *const out = reinterpret_cast<unsigned char *>(*outbuf);
        const auto end = Kernel(in, in + in_len, out, out + out_len);
        commit_input(st, inbuf, inbytesleft, size_t(end.in - in));
        *outbytesleft -= size_t(end.out - out);
        *outbuf = reinterpret_cast<char *>(end.out);
    }
};

}  // namespace icv::ucs2

#endif
