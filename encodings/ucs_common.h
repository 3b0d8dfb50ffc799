// Private data shared by the UCS encodings: the byte order of one conversion
// state and whether a byte-order mark is still to be written.
#ifndef UCS_COMMON_H
#define UCS_COMMON_H

#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"

namespace icv {

struct unicode_udata {
    unsigned endian_known : 4;   // 0 until the byte order is settled
    unsigned little_endian : 4;  // 0: most significant byte first
    unsigned bom_written : 4;    // nonzero: no mark left to write
};

// Creates the record if *udata is null (malloc, freed by the engine at close)
// and puts it in its initial state: order unsettled, no mark written.
inline int32_t init_unicode_udata(void **udata) {
    if (*udata == NULL) {
        void *p = malloc(sizeof(unicode_udata));
        if (p == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *udata = p;
    }
    unicode_udata *ud = static_cast<unicode_udata *>(*udata);
    ud->endian_known = 0;
    ud->little_endian = 0;
    ud->bom_written = 0;
    return 1;
}

// Big-endian is the only order: settled, and no mark ever written.
inline void assign_endianness(unicode_udata *ud) {
    ud->endian_known = 1;
    ud->little_endian = 0;
    ud->bom_written = 1;
}

// The input never decides the byte order of a big-endian encoding.
inline void detect_endianness(unicode_udata *, const char *) {}

inline void set_endianness(unicode_udata *ud, const char *inbuf) {
    assign_endianness(ud);
    detect_endianness(ud, inbuf);
}

}  // namespace icv

#endif
