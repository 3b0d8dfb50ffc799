// The EUC-KR wide-character slots; the other operations are in EUC-KR.h. The
// exported descriptor is in EUC-KR_desc.cpp, or in EUC-KR_decoding.cpp for a
// module that decodes EUC-KR.
#include "encodings/EUC-KR.h"

#include <string.h>

namespace icv::euckr {

// The wide-character form of a multibyte character, or the exported
// conversion's failure (-1).
static int32_t euckr_to_wc(uint32_t *wc, const char *mb, size_t len) {
    return __mbtowc_euc_euckr(NULL, wc, mb, len);
}

static int32_t wc_to_euckr(char *mb, uint32_t wc) {
    return __wctomb_euc_euckr(NULL, mb, wc);
}

// Reads one 4-byte wide character in native byte order.
int32_t read_euckr_wchar(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < sizeof(uint32_t)) {
        st->error = EINVAL;
        return 0;
    }
    uint32_t wc;
    memcpy(&wc, inbuf, sizeof wc);
    if (wc == 0) {
        *inc = 0;
        return sizeof wc;
    }
    char mb[4];
    const int32_t len = wc_to_euckr(mb, wc);
    if (len <= 0) {
        st->error = EILSEQ;
        return sizeof wc;
    }
    *inc = mb_to_inc(reinterpret_cast<const unsigned char *>(mb), size_t(len));
    return sizeof wc;
}

// Writes one inc as a 4-byte wide character in native byte order.
int32_t output_euckr_wchar(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
    if (outbytesleft < sizeof(uint32_t)) {
        st->error = E2BIG;
        return 0;
    }
    char mb[4];
    const size_t n = inc_byte_count(inc);
    for (size_t i = 0; i < n; ++i) mb[i] = char(inc >> (8 * (n - 1 - i)));
    uint32_t wc = 0;
    if (euckr_to_wc(&wc, mb, n) < 0) {
        // Not an EUC-KR inc: nothing the engine hands over, refused rather
        // than written as garbage.
        st->error = EILSEQ;
        return 0;
    }
    memcpy(outbuf, &wc, sizeof wc);
    return sizeof wc;
}

}  // namespace icv::euckr
