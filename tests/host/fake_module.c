/* A stand-in conversion module for the loader's failure paths. Each build
 * leaves out or changes one thing the loader checks:
 *   FAKE_VERSION       value of _lib_version (default 1)
 *   FAKE_NO_VERSION    no _lib_version at all
 *   FAKE_NO_ICONVSTR   no _icv_iconvstr
 *   FAKE_OPEN_FAILS    the open entries fail with ENOMEM
 * Otherwise it copies input bytes to output unchanged. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifndef FAKE_VERSION
#define FAKE_VERSION 1
#endif

#define EXPORT __attribute__((visibility("default")))

#ifndef FAKE_NO_VERSION
EXPORT const int _lib_version = FAKE_VERSION;
#endif

typedef struct fake_state {
    int flags;
} fake_state;

EXPORT void *_icv_open(const char *tocode, const char *fromcode) {
    (void)tocode;
    (void)fromcode;
#ifdef FAKE_OPEN_FAILS
    errno = ENOMEM;
    return (void *)~(uintptr_t)0;
#else
    return calloc(1, sizeof(fake_state));
#endif
}

EXPORT void *_icv_open_attr(int flag, void *reserved) {
    (void)reserved;
    fake_state *st = _icv_open(NULL, NULL);
    if (st != (void *)~(uintptr_t)0) st->flags = flag;
    return st;
}

EXPORT size_t _icv_iconv(void *cd, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    (void)cd;
    if (inbuf == NULL || *inbuf == NULL) return 0;
    size_t n = *inleft < *outleft ? *inleft : *outleft;
    memcpy(*outbuf, *inbuf, n);
    *inbuf += n;
    *inleft -= n;
    *outbuf += n;
    *outleft -= n;
    if (*inleft != 0) {
        errno = E2BIG;
        return (size_t)-1;
    }
    return 0;
}

EXPORT void _icv_close(void *cd) {
    free(cd);
}

EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
    fake_state *st = cd;
    if (request == 1) {
        *(int *)arg = st->flags;
        return 0;
    }
    errno = ENOTSUP;
    return -1;
}

#ifndef FAKE_NO_ICONVSTR
EXPORT size_t _icv_iconvstr(char *in, size_t *inlen, char *out, size_t *outlen, int flag) {
    (void)flag;
    return _icv_iconv(NULL, &in, inlen, &out, outlen);
}
#endif
