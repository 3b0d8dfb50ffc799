// The call contract of a transliteration library's entry "transliterate",
// shared by the engine that calls it and the library that implements it.
#ifndef ICV_TRANSLIT_H
#define ICV_TRANSLIT_H

#include <stddef.h>
#include <stdint.h>

// The transliteration area holds this many UCS-4 values: the longest answer a
// library may give for one character. The call passes no capacity, so a
// library must never write more; the engine treats a longer stated length as
// no answer.
#define TRANSLIT_AREA_LEN 32u

#ifdef __cplusplus
extern "C" {
#endif

// transliterate(out, out_len, in, in_len): writes the substitute for the UCS-4
// form in[0 .. in_len/4) to out as UCS-4 values, stores its byte length in
// *out_len (4 per value, 0 allowed) and returns nonzero; returns 0 when it has
// no substitute.
typedef int32_t (*translit_entry_fn)(uint32_t *out, size_t *out_len, const uint32_t *in,
                                     size_t in_len);

#ifdef __cplusplus
}
#endif

#endif
