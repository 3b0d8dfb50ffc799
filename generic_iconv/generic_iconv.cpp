// generic_iconv.cpp keeps the name the module's layout gives the engine; it
// holds the engine's exported functions: open and close (the encodings'
// private data, the transliteration library), and the conversion call, which
// is a reset or runs the binding's loop (generic_iconv_loop.h).
#include <string.h>
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/translit_load.h"

namespace {

using icv::dynamic_pair;
using icv::write_held;

// A call with a null input: write out what earlier calls held back (with an
// output buffer), then bring both encodings back to their initial state.
size_t generic_iconv_reset(iconv_state *st, char **outbuf, size_t *outbytesleft) {
    const encoding_desc &from = *st->from_enc;
    const encoding_desc &to = *st->to_enc;
    if (outbuf != nullptr && *outbuf != nullptr && outbytesleft != nullptr) {
        st->error = 0;
        if (from.restore_udata) from.restore_udata(st->from_enc_udata);
        if (st->comp_buf_len != 0) ICV_ASSERT(st->from_enc != st->to_enc);
        // Usually nothing is held; the calls are skipped then.
        if (st->restore_len != 0)
            write_held<dynamic_pair>(st, st->restore_buf, &st->restore_len, outbuf, outbytesleft);
        if (st->error == 0 && st->comp_buf_len != 0)
            write_held<dynamic_pair>(st, st->comp_buf, &st->comp_buf_len, outbuf, outbytesleft);
        if (st->error == 0 && to.output_reset) {
            const int32_t w = to.output_reset(st, *outbuf, *outbytesleft);
            if (st->error == 0 && w > 0) {
                *outbuf += w;
                *outbytesleft -= size_t(w);
            }
        }
        if (st->error != 0) {
            errno = st->error;
            return ICV_CONV_FAILED;
        }
    }
    st->error = 0;
    if (from.init_udata) from.init_udata(&st->from_enc_udata);
    if (to.init_udata) to.init_udata(&st->to_enc_udata);
    return 0;
}

}  // namespace

ICV_EXPORT int _generic_iconv_open(iconv_state *st) {
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    // The conditions are written as the checks report them.
    // clang-format off
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    // clang-format on

    int result = 1;
    if (st->from_enc->init_udata)
        result = st->from_enc->init_udata(&st->from_enc_udata) > 0 ? 1 : 0;
    if (st->to_enc->init_udata && result == 1)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0 ? 1 : 0;

    // Loaded whatever the result: a half-opened state is closed like any other.
    // A state for a one-shot string never transliterates (its flags hold only
    // the string bits), so it goes without.
    if (st->via_iconvstr) return result;
    const int saved_errno = errno;
    const icv::translit_library lib = icv::process_translit_library();
    st->translit_lib = lib.handle;
    st->translit_fn = lib.entry;
    errno = saved_errno;
    return result;
}

ICV_EXPORT size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft) {
    if (st == nullptr) {
        errno = EBADF;
        return ICV_CONV_FAILED;
    }
    if (inbuf == nullptr || *inbuf == nullptr) return generic_iconv_reset(st, outbuf, outbytesleft);
    if (icv::module_binding.specialised_loop != nullptr)
        if (icv::conversion_loop loop = icv::module_binding.specialised_loop(st))
            return loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return icv::conversion_call<dynamic_pair>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _generic_iconv_close(iconv_state *st) {
    if (st == nullptr) return;
    if (st->from_enc_udata != nullptr) {
        free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    // The library stays loaded for the process (translit_load.h).
    st->translit_lib = nullptr;
    st->translit_fn = nullptr;
}
