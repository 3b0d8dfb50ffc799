// A binding of UCS-2BE to EUC-KR that registers no specialised loop, so that
// the module built with it runs every conversion through the generic loop.
#include "generic_iconv.h"
#include "generic_iconv_loop.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(const char *,
                                                                         const char *) {
    return icv::open_state(icv::state_use::stream);
}

const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, nullptr};
