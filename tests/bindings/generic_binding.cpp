// A binding of UCS-2BE to EUC-KR that registers no specialised loop, so that
// the module built with it runs every conversion through the generic loop.
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv.h"
#include "generic_iconv_loop.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(const char *,
                                                                          const char *) {
    auto *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    st->from_enc = &ucs2be_desc;
    st->to_enc = &euckr_desc;
    if (_generic_iconv_open(st) == 0) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_OPEN_FAILED;
    }
    return st;
}

icv::conversion_loop icv::binding_specialised_loop(const iconv_state *) { return nullptr; }
