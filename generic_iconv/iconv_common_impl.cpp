// iconv_common_impl.cpp keeps the name the module's layout gives the entry
// points, as the host iconv framework calls them: open with flags, convert,
// close, control requests and one-shot string conversion. Opening itself
// (_icv_open) belongs to the binding, which names the encodings.
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

ICV_EXPORT const int _lib_version = 1;

iconv_state *icv::open_state(const iconv_state &bound) {
    auto *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    *st = bound;
    if (_generic_iconv_open(st) == 0) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_OPEN_FAILED;
    }
    return st;
}

iconv_state *icv::open_state(state_use use) {
    iconv_state bound{};
    bound.from_enc = module_binding.from;
    bound.to_enc = module_binding.to;
    bound.comp_table = module_binding.comp_table;
    bound.comp_len = module_binding.comp_len;
    bound.comp_mode = module_binding.comp_mode;
    bound.via_iconvstr = use == state_use::one_shot;
    return open_state(bound);
}

ICV_EXPORT iconv_state *_icv_open_attr(int flag, void * /*reserved*/) {
    iconv_state *st = _icv_open(nullptr, nullptr);
    if (st == ICV_OPEN_FAILED) return st;
    st->flags = uint32_t(flag);
    return st;
}

ICV_EXPORT size_t _icv_iconv(iconv_state *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft) {
    return _generic_iconv(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _icv_close(iconv_state *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close(cd);
    free(cd);
}

// A null descriptor or argument is the caller's mistake: it is refused with an
// error rather than stopping the host program.
ICV_EXPORT int _icv_iconvctl(iconv_state *cd, int request, void *arg) {
    if (cd == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int32_t *value = static_cast<int32_t *>(arg);
    switch (static_cast<unsigned>(request)) {
        case CTL_GET_FLAGS:
            *value = int32_t(cd->flags);
            return 0;
        case CTL_GET_DISCARD:
            *value = (cd->flags & BEHAV_DISCARD_ANY) != 0;
            return 0;
        case CTL_GET_TRANSLIT:
            *value = (cd->flags & BEHAV_NON_ID_TRANSLIT) != 0;
            return 0;
        case CTL_SET_FLAGS:
            cd->flags = uint32_t(*value);
            return 0;
        case CTL_SET_DISCARD:
            cd->flags = *value ? cd->flags | BEHAV_DISCARD_ANY : cd->flags & ~BEHAV_DISCARD_ANY;
            return 0;
        case CTL_SET_TRANSLIT:
            cd->flags =
                *value ? cd->flags | BEHAV_NON_ID_TRANSLIT : cd->flags & ~BEHAV_NON_ID_TRANSLIT;
            return 0;
        case CTL_GET_STATUS:
            *value = cd->ctl_status;
            return 0;
        default:
            errno = ENOTSUP;
            return -1;
    }
}

// Converts one whole string: open in string mode, one conversion call, at most
// one flush, close.
ICV_EXPORT size_t _icv_iconvstr(char *inarray, size_t *inlen, char *outarray, size_t *outlen,
                                int flag) {
    iconv_state *st = icv::open_state(icv::state_use::one_shot);
    if (st == ICV_OPEN_FAILED) return ICV_CONV_FAILED;
    st->flags = uint32_t(flag) & (STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE);

    char *in = inarray;
    char *out = outarray;
    size_t r = _icv_iconv(st, &in, inlen, &out, outlen);
    const int32_t error = st->error;
    if (error == 0) {
        if (_icv_iconv(st, nullptr, inlen, &out, outlen) == ICV_CONV_FAILED) r = ICV_CONV_FAILED;
    } else if (error == EILSEQ || error == EINVAL) {
        _icv_iconv(st, nullptr, inlen, &out, outlen);
        errno = error;
    }
    const int saved_errno = errno;
    _icv_close(st);
    errno = saved_errno;
    return r;
}
