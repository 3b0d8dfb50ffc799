// What the decoding kernels share: their index and how they store a
// character.
#ifndef KERNELS_EUCKR_DECODE_STEPS_H
#define KERNELS_EUCKR_DECODE_STEPS_H

#include <string.h>

#include "encodings/EUC-KR_decoding.h"
#include "encodings/hangul_makeup.h"
#include "kernels/euckr/decode.h"

namespace icv::kernels::decode {

// Writes a UCS-2 value as two bytes, most significant first, in one store.
inline void store_be16(unsigned char *out, uint32_t u) {
    const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(u));
    memcpy(out, &be, sizeof be);
}

inline const uint16_t *index_table() {
    return icv::euckr::euc2uni_index.data();
}

}  // namespace icv::kernels::decode

#endif
