// One-shot string conversion with any flag word on any input and any output
// length, against a model of its outcome: the result, errno, both lengths
// and the output bytes, through both the shipped module and the generic-path
// module. The caller's input array must be left as it was, and nothing may
// be written past the output that the lengths report.
//
// Input: flag word (4 bytes, little-endian), output length selector
// (2 bytes, little-endian; 0xFFFF is room for any output, other values are
// taken modulo the input length plus 5), then the UCS-2BE input.
#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

struct outcome {
    size_t result;
    int error;
    size_t inlen;   // input bytes left
    size_t outlen;  // output room left
    std::vector<unsigned char> out;
};

// String mode with only the two string bits: a NUL ends the string unless it
// is skipped, illegal input and a cut-off last byte stop the call or become
// "?", a character EUC-KR lacks becomes "?" and is counted, and a character
// whose bytes do not fit stops the call with E2BIG, as does running out of
// room with input left.
outcome model(const unsigned char *in, size_t n, size_t room, int flag) {
    const bool skip_nul = flag & int(STRFLAG_SKIP_NUL);
    const bool substitute = flag & int(STRFLAG_SUBSTITUTE);
    outcome o{0, 0, n, room, {}};
    size_t non_id = 0;
    auto fail = [&](int e) {
        o.result = ICV_CONV_FAILED;
        o.error = e;
        return o;
    };
    if (n != 0 && room == 0) return fail(E2BIG);
    while (o.inlen != 0) {
        const unsigned char *p = in + (n - o.inlen);
        std::vector<unsigned char> bytes;
        size_t take = 2;
        if (o.inlen == 1) {
            if (!substitute) return fail(EINVAL);
            bytes = {'?'};
            take = 1;
        } else {
            const uint32_t u = be16(p);
            if (u == 0 && !skip_nul) break;
            if (ucs2_illegal(u)) {
                if (!substitute) return fail(EILSEQ);
                bytes = {'?'};
            } else if (u == 0xFEFF || u == 0) {
                // nothing written
            } else if (const uint32_t code = euckr_code(u); code == 0) {
                bytes = {'?'};
                non_id += 2;
            } else if (code < 0x80) {
                bytes = {static_cast<unsigned char>(code)};
            } else {
                bytes = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
            }
        }
        if (bytes.size() > o.outlen) return fail(E2BIG);
        o.out.insert(o.out.end(), bytes.begin(), bytes.end());
        o.outlen -= bytes.size();
        o.inlen -= take;
        if (o.inlen != 0 && o.outlen == 0) return fail(E2BIG);
    }
    o.result = non_id;
    return o;
}

void check(const module &m, const uint8_t *data, size_t n, size_t room, int flag,
           const outcome &want) {
    exact_buffer in(data, n), out(room);
    memset(out.data(), 0xA5, room);
    size_t inlen = n, outlen = room;
    errno = ERRNO_SENTINEL;
    const size_t r = m.iconvstr(in.data(), &inlen, out.data(), &outlen, flag);
    const int e = errno;
    FUZZ_CHECK(r == want.result);
    FUZZ_CHECK(e == want.error);
    FUZZ_CHECK(inlen == want.inlen);
    FUZZ_CHECK(outlen == want.outlen);
    FUZZ_CHECK(std::equal(want.out.begin(), want.out.end(),
                          reinterpret_cast<const unsigned char *>(out.data())));
    for (size_t i = want.out.size(); i < room; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(out.data()[i]) == 0xA5);
    FUZZ_CHECK(n == 0 || memcmp(in.data(), data, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    header_reader h{data, size};
    const int flag = int(h.word());
    const size_t selector = size_t(h.byte()) | size_t(h.byte()) << 8;
    const size_t room = selector == 0xFFFF ? h.n + 4 : selector % (h.n + 5);
    const outcome want = model(h.p, h.n, room, flag);
    check(fast_module(), h.p, h.n, room, flag, want);
    check(generic_module(), h.p, h.n, room, flag, want);
    return 0;
}
