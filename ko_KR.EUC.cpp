// The EUC-KR wide-character conversions (the form is described in
// encodings/EUC-KR.h, which declares them).

#include <errno.h>

#include "encodings/EUC-KR.h"

namespace {

constexpr uint32_t WC_MARKER = 0x30000000;

using icv::euckr::is_euckr_byte;

}  // namespace

ICV_EXPORT int __mbtowc_euc_euckr(void * /*handle*/, uint32_t *pwc, const char *s, size_t n) {
    if (s == NULL) return 0;  // no shift state
    if (n == 0) return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    if (b[0] < 0x80) {
        if (pwc != NULL) *pwc = b[0];
        return b[0] != 0;
    }
    // The lead is checked before the length, so a lone invalid byte reports EILSEQ, while a lone
    // valid lead returns -1 with errno as it was.
    if (!is_euckr_byte(b[0])) {
        errno = EILSEQ;
        return -1;
    }
    if (n < 2) return -1;  // incomplete; errno untouched
    if (!is_euckr_byte(b[1])) {
        errno = EILSEQ;
        return -1;
    }
    // Bytes 0xB0 0xA1 give 0x30000000 + 0x30 * 128 + 0x21 = 0x30001821.
    if (pwc != NULL) *pwc = WC_MARKER + (uint32_t(b[0]) - 0x80) * 128 + (uint32_t(b[1]) - 0x80);
    return 2;
}

ICV_EXPORT int __wctomb_euc_euckr(void * /*handle*/, char *s, uint32_t wc) {
    if (s == NULL) return 0;
    // This value has both marker bits set, so the mask test below would let it through.
    if (wc == 0xFFFFFFFF) return -1;
    if (wc <= 0x7F) {
        s[0] = char(wc);
        return 1;
    }
    if ((wc & WC_MARKER) != WC_MARKER) return -1;
    const unsigned char lead = (unsigned char)(0x80 + ((wc >> 7) & 0x7F));
    s[0] = char(lead);
    // Each byte is stored before its check, so a -1 from here on leaves s[0], and for a bad trail
    // s[1] too, overwritten.
    if (!is_euckr_byte(lead)) return -1;
    const unsigned char trail = (unsigned char)(0x80 + (wc & 0x7F));
    s[1] = char(trail);
    if (!is_euckr_byte(trail)) return -1;
    return 2;
}
