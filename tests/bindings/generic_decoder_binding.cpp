// A binding of EUC-KR to UCS-2BE, with the make-up composition table, that
// registers no specialised loop, so that the decoding module built with it
// runs every conversion through the generic loop.
#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "encodings/hangul_makeup.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

const icv::binding icv::module_binding = {&euckr_desc,
                                          &ucs2be_desc,
                                          nullptr,
                                          icv::hangul::makeup_table.data(),
                                          icv::hangul::makeup_table.size(),
                                          0};
