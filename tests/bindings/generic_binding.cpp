// A binding of UCS-2BE to EUC-KR that registers no specialised loop, so that
// the module built with it runs every conversion through the generic loop.
#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, nullptr};
