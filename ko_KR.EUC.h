// The EUC-KR wide-character conversions, exported by the module. A wide
// character is ASCII as itself, or for a two-byte character
// 0x30000000 + (lead - 0x80) * 128 + (trail - 0x80): bits 28 and 29 mark it,
// bits 7-13 and 0-6 hold the two bytes' low seven bits.
#ifndef KO_KR_EUC_H
#define KO_KR_EUC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Converts the character at s (n bytes available) into *pwc (when pwc is not
// null). Result: its byte count, 0 for NUL or a null s (no shift state), -1
// for an incomplete character (errno untouched) or an invalid one (EILSEQ).
int __mbtowc_euc_euckr(void *handle, uint32_t *pwc, const char *s, size_t n);

// Writes the bytes of wc to s. Result: their count, 0 for a null s, -1 when wc
// is not an EUC-KR wide character.
int __wctomb_euc_euckr(void *handle, char *s, uint32_t wc);

#ifdef __cplusplus
}
#endif

#endif
