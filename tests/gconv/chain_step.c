/*
 * A gconv step for the tests, registered after EUC-KR-KSX1001 so that the
 * adapter runs in the middle of a chain: it copies EUC-KR characters whole
 * (one byte below 0x80, two from 0x80 up) and stops when the next one does
 * not fit, so a small output buffer makes it take only part of what the
 * adapter hands it.
 */
#include <gconv.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int gconv_init(struct __gconv_step *step) {
    step->__min_needed_from = 1;
    step->__max_needed_from = 2;
    step->__min_needed_to = 1;
    step->__max_needed_to = 2;
    step->__stateful = 0;
    return __GCONV_OK;
}

EXPORT void gconv_end(struct __gconv_step *step) {
    (void)step;
}

EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                 const unsigned char **inptrp, const unsigned char *inend,
                 unsigned char **outbufstart, size_t *irreversible, int do_flush,
                 int consume_incomplete) {
    (void)step;
    (void)irreversible;
    (void)consume_incomplete;
    if (do_flush) {
        memset(data->__statep, 0, sizeof *data->__statep);
        return __GCONV_OK;
    }
    const unsigned char *in = *inptrp;
    unsigned char *out = outbufstart != NULL ? *outbufstart : data->__outbuf;
    unsigned char *const end = data->__outbufend;
    int status = __GCONV_EMPTY_INPUT;
    while (in < inend) {
        const size_t n = in[0] < 0x80 ? 1 : 2;
        if ((size_t)(inend - in) < n) {
            status = __GCONV_INCOMPLETE_INPUT;
            break;
        }
        if ((size_t)(end - out) < n) {
            status = __GCONV_FULL_OUTPUT;
            break;
        }
        memcpy(out, in, n);
        in += n;
        out += n;
    }
    *inptrp = in;
    if (outbufstart != NULL)
        *outbufstart = out;
    else
        data->__outbuf = out;
    ++data->__invocation_counter;
    return status;
}
