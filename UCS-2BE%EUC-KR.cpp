// The module's binding: UCS-2BE is the source, EUC-KR the target.
//
// Besides opening, the binding gives the engine a loop specialised for this
// pair, with both descriptors known at compile time so that their slots are
// inlined, and a run converter for the characters that need none of the
// loop's special cases: ASCII, and BMP characters with an EUC-KR code. The
// run itself is the kernel this process chose (kernels/euckr/encode.h).
#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "kernels/resolver.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

ICV_RUN_KERNEL(ucs2be_to_euckr, ucs2be_to_euckr_run)

namespace {

struct ucs2be_euckr_pair {
    static constexpr const encoding_desc &from(const iconv_state *) {
        return icv::ucs2::ucs2be_desc_value;
    }
    static constexpr const encoding_desc &to(const iconv_state *) {
        return icv::euckr::euckr_desc_value;
    }
    static constexpr bool from_wchar(const iconv_state *) { return false; }
    static constexpr bool to_wchar(const iconv_state *) { return false; }
    static constexpr bool same_desc(const iconv_state *) { return false; }
    static constexpr const comp_item *comp_table(const iconv_state *) { return nullptr; }
    static constexpr inc_to_inc_fn inc_to_inc(const iconv_state *) { return nullptr; }

    static void plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
};

// Converts characters while each is ASCII or a BMP character with an EUC-KR
// code, commits each one whole, and stops before the first other character
// (NUL, a byte-order mark, a surrogate half, a character that EUC-KR lacks)
// or the first one that does not fit; the loop takes that one.
void ucs2be_euckr_pair::plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    if (*inbytesleft < 2) return;
    // Reading the first character settles the byte order, as a read would.
    auto *ud = static_cast<icv::unicode_udata *>(st->from_enc_udata);
    if (ud != nullptr && !ud->endian_known) icv::set_endianness(ud, *inbuf);

    const auto *const in = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out = reinterpret_cast<unsigned char *>(*outbuf);
    const icv::kernels::run_end end = icv::kernels::ucs2be_to_euckr_run(
        in, in + (*inbytesleft & ~size_t(1)), out, out + *outbytesleft);
    const size_t consumed = size_t(end.in - in);
    if (consumed != 0) st->held_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbytesleft -= size_t(end.out - out);
    *outbuf = reinterpret_cast<char *>(end.out);
}

size_t ucs2be_euckr_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    return icv::conversion_call<ucs2be_euckr_pair>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

icv::conversion_loop specialised_loop(const iconv_state *st) {
    const bool plain_pair = st->from_enc == &ucs2be_desc && st->to_enc == &euckr_desc &&
                            !st->from_wchar && !st->to_wchar && st->comp_table == nullptr &&
                            st->inc_to_inc == nullptr;
    return plain_pair ? ucs2be_euckr_loop : nullptr;
}

}  // namespace

const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, specialised_loop};
