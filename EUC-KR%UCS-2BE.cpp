// The decoding module's binding: EUC-KR is the source, UCS-2BE the target, and
// the hangul make-up form (hangul_makeup.h) is read as one syllable through
// the engine's composition table.
//
// Besides opening, the binding gives the engine a loop specialised for this
// pair, with both descriptors known at compile time so that their slots are
// inlined, and a run converter for the characters that need none of the
// loop's special cases: ASCII, and two-byte codes with a character other than
// the filler that opens a make-up form. The run itself is the kernel this
// process chose (kernels/euckr/decode.h).
#include "encodings/EUC-KR_decoding.h"
#include "encodings/UCS-2.h"
#include "encodings/hangul_makeup.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "kernels/resolver.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

namespace {

struct euckr_ucs2be_pair {
    static constexpr const encoding_desc &from(const iconv_state *) {
        return icv::euckr::euckr_decoding_desc_value;
    }
    static constexpr const encoding_desc &to(const iconv_state *) {
        return icv::ucs2::ucs2be_desc_value;
    }
    static constexpr bool from_wchar(const iconv_state *) { return false; }
    static constexpr bool to_wchar(const iconv_state *) { return false; }
    static constexpr bool same_desc(const iconv_state *) { return false; }
    static constexpr const comp_item *comp_table(const iconv_state *) {
        return icv::hangul::makeup_table.data();
    }
    static constexpr inc_to_inc_fn inc_to_inc(const iconv_state *) { return nullptr; }
    // The make-up table follows a rule: matching by it costs a few tests
    // where the engine's scan of 11,172 entries would cost thousands.
    static int32_t compose_match(const uint32_t *buf, size_t len, uint32_t *key) {
        return icv::hangul::makeup_match(buf, len, key);
    }

    static void plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
};

}  // namespace

ICV_RUN_KERNEL(euckr_to_ucs2be, euckr_to_ucs2be_run)

namespace {

// Converts the plain characters at the input, commits each one whole, and
// stops before the first that the loop has to take; a composition held from
// the previous call goes first, so the run starts only when none is held.
void euckr_ucs2be_pair::plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    if (st->comp_buf_len != 0 || *inbytesleft == 0 || *outbytesleft < 2) return;
    // Writing the first character settles the byte order, as a write would.
    auto *ud = static_cast<icv::unicode_udata *>(st->to_enc_udata);
    if (ud != nullptr && !ud->endian_known) icv::assign_endianness(ud);
    const auto *const in = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out = reinterpret_cast<unsigned char *>(*outbuf);
    const icv::kernels::run_end e = icv::kernels::euckr_to_ucs2be_run(
        in, in + *inbytesleft, out, out + (*outbytesleft & ~size_t(1)));
    const size_t consumed = size_t(e.in - in);
    if (consumed != 0) st->held_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbytesleft -= size_t(e.out - out);
    *outbuf = reinterpret_cast<char *>(e.out);
}

size_t euckr_ucs2be_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    return icv::conversion_call<euckr_ucs2be_pair>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

icv::conversion_loop specialised_loop(const iconv_state *st) {
    const bool plain_pair = st->from_enc == &euckr_desc && st->to_enc == &ucs2be_desc &&
                            !st->from_wchar && !st->to_wchar &&
                            st->comp_table == icv::hangul::makeup_table.data() &&
                            st->comp_len == icv::hangul::makeup_table.size() &&
                            st->comp_mode == 0 && st->inc_to_inc == nullptr;
    return plain_pair ? euckr_ucs2be_loop : nullptr;
}

}  // namespace

const icv::binding icv::module_binding = {&euckr_desc,
                                          &ucs2be_desc,
                                          specialised_loop,
                                          icv::hangul::makeup_table.data(),
                                          icv::hangul::makeup_table.size(),
                                          0};
