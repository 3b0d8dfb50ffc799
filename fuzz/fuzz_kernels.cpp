// The run kernels on arbitrary text and output room: every kernel this CPU
// can run, and the one a module prefers, must stop at the same place and
// write the same bytes as the scalar kernel, and the scalar kernel must stop
// where the plain-run rule says (before the first character without a code,
// or the first whose code does not fit whole).
//
// Input: two bytes of output room (little-endian, taken modulo twice the
// characters plus two), then characters of two bytes each, chosen by the top
// two bits of the first byte, the other 14 bits picking among them:
//   11  one of the two-byte characters of the index;
//   10  an ASCII character (NUL included);
//   01  a value with a rule of its own: NUL, the byte-order mark, surrogate
//       halves, the non-characters, the ends of the user-defined rows, a
//       hangul syllable EUC-KR lacks;
//   00  U+0000-U+3FFF as it stands.
#include <vector>

#include "encodings/KS_X_1001.h"
#include "encodings/EUC-KR_kernels.h"
#include "fuzz_support.h"

namespace {

using namespace icv::euckr;
using icv::ksx1001::uni2euc_index;

constexpr uint16_t SPECIAL[] = {0x0000, 0xFEFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
                                0xFFFE, 0xFFFF, 0xF700, 0xF7BB, 0xF7BC, 0xAC02};

const std::vector<uint16_t> &two_byte_chars() {
    static const std::vector<uint16_t> v = [] {
        std::vector<uint16_t> r;
        for (uint32_t u = 0x80; u < 0x10000; ++u)
            if (uni2euc_index[u] != 0) r.push_back(uint16_t(u));
        return r;
    }();
    return v;
}

struct ran {
    size_t consumed, written;
};

ran run_exact(run_kernel k, const unsigned char *text, size_t in_len, size_t room,
              std::vector<unsigned char> &out) {
    icv_fuzz::exact_buffer in(text, in_len);
    icv_fuzz::exact_buffer o(room);
    memset(o.data(), 0xEE, room);
    const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
    auto *op = reinterpret_cast<unsigned char *>(o.data());
    const run_end end = k(ip, ip + in_len, op, op + room);
    FUZZ_CHECK(end.in >= ip && end.in <= ip + in_len && (end.in - ip) % 2 == 0);
    FUZZ_CHECK(end.out >= op && end.out <= op + room);
    for (const unsigned char *p = end.out; p < op + room; ++p) FUZZ_CHECK(*p == 0xEE);
    out.assign(op, end.out);
    return {size_t(end.in - ip), size_t(end.out - op)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t chars = (size - 2) / 2;
    const size_t room = (size_t(data[0]) | size_t(data[1]) << 8) % (2 * chars + 2);
    std::vector<unsigned char> text(2 * chars);
    const std::vector<uint16_t> &two = two_byte_chars();
    for (size_t i = 0; i < chars; ++i) {
        const uint8_t b0 = data[2 + 2 * i], b1 = data[3 + 2 * i];
        uint16_t u = uint16_t(b0 << 8 | b1);
        const size_t pick = size_t(b0 & 0x3F) << 8 | b1;
        if ((b0 & 0xC0) == 0xC0)
            u = two[pick % two.size()];
        else if ((b0 & 0xC0) == 0x80)
            u = uint16_t(pick & 0x7F);
        else if ((b0 & 0xC0) == 0x40)
            u = SPECIAL[pick % (sizeof SPECIAL / sizeof SPECIAL[0])];
        text[2 * i] = uint8_t(u >> 8);
        text[2 * i + 1] = uint8_t(u);
    }

    std::vector<unsigned char> want, got;
    const ran r = run_exact(ucs2be_to_euckr_scalar, text.data(), text.size(), room, want);
    // The rule: what the scalar kernel did is each character's code in turn,
    // and the character after the last one has no code or does not fit.
    size_t w = 0;
    for (size_t i = 0; i < r.consumed; i += 2) {
        const uint32_t code = uni2euc_index[uint32_t(text[i]) << 8 | text[i + 1]];
        FUZZ_CHECK(code != 0);
        if (code > 0xFF) FUZZ_CHECK(w < want.size() && want[w++] == (code >> 8));
        FUZZ_CHECK(w < want.size() && want[w++] == (code & 0xFF));
    }
    FUZZ_CHECK(w == want.size());
    if (r.consumed < text.size()) {
        const uint32_t code = uni2euc_index[uint32_t(text[r.consumed]) << 8 | text[r.consumed + 1]];
        FUZZ_CHECK(code == 0 || r.written + (code > 0xFF ? 2 : 1) > room);
    }

    for (size_t i = 0; i <= run_kernel_count; ++i) {
        const run_kernel k = i < run_kernel_count ? run_kernels[i].run : preferred_run_kernel();
        if (i < run_kernel_count && !run_kernels[i].supported()) continue;
        const ran s = run_exact(k, text.data(), text.size(), room, got);
        FUZZ_CHECK(s.consumed == r.consumed);
        FUZZ_CHECK(got == want);
    }
    return 0;
}
