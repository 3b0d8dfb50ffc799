// The scalar kernel: one index probe per character, each code written one
// character late, when the next character is known to be plain, so that one
// 16-bit store serves every code.
//
// ASCII takes the same path as every other character. A separate path for
// stretches of ASCII (four characters at a time in a 64-bit register) made
// pure ASCII 1.8 times faster but mixed Korean text 1.4 times slower, as
// entering and leaving it mispredicts at ASCII words.
#include "encodings/EUC-KR_kernel_scalar.h"

namespace icv::euckr {

run_end ucs2be_to_euckr_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end) {
    using namespace kernel;
    if (in == in_end) return {in, out};
    // The pending code: read, plain, known to fit, not yet written.
    uint32_t pending = entry_at(in);
    if (pending == 0 || size_t(out_end - out) < code_length(pending)) return {in, out};
    in += 2;
    // Four characters per step while there is room for the pending code
    // and four more, so that no code in the step needs a room check.
    while (in_end - in >= 8 && out_end - out >= 10) {
        const uint32_t e0 = entry_at(in);
        if (e0 == 0) goto flush;
        out += put_code_then_more(out, pending);
        const uint32_t e1 = entry_at(in + 2);
        if (e1 == 0) {
            pending = e0;
            in += 2;
            goto flush;
        }
        out += put_code_then_more(out, e0);
        const uint32_t e2 = entry_at(in + 4);
        if (e2 == 0) {
            pending = e1;
            in += 4;
            goto flush;
        }
        out += put_code_then_more(out, e1);
        const uint32_t e3 = entry_at(in + 6);
        if (e3 == 0) {
            pending = e2;
            in += 6;
            goto flush;
        }
        out += put_code_then_more(out, e2);
        pending = e3;
        in += 8;
    }
    // Near the end of either buffer: one character at a time, each taken
    // on only when it fits after the pending code.
    while (in != in_end) {
        const uint32_t e = entry_at(in);
        if (e == 0 || size_t(out_end - out) < code_length(pending) + code_length(e)) break;
        out += put_code_then_more(out, pending);
        pending = e;
        in += 2;
    }
flush:
    out += put_code(out, pending);
    return {in, out};
}

}  // namespace icv::euckr
