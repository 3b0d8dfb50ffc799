// The run kernels of the registry, both directions, on arbitrary text and
// output room: every kernel this CPU can run, and the one a module prefers,
// must stop at the same place and write the same bytes as its direction's
// scalar kernel, and the scalar kernel must stop where the direction's run
// rule says (before the first character without a code, or the first whose
// output does not fit whole).
//
// From UCS-2BE:
// Input: two bytes of output room (little-endian, taken modulo twice the
// characters plus two), then characters of two bytes each, chosen by the top
// two bits of the first byte, the other 14 bits picking among them:
//   11  one of the two-byte characters of the index;
//   10  an ASCII character (NUL included);
//   01  a value with a rule of its own: NUL, the byte-order mark, surrogate
//       halves, the non-characters, the ends of the user-defined rows, a
//       hangul syllable EUC-KR lacks;
//   00  U+0000-U+3FFF as it stands.
// From EUC-KR: the same bytes after the room as they stand, with an even room
// (the loop gives the decoding kernels two bytes a character).
#include <vector>

#include "encodings/EUC-KR_decoding.h"
#include "encodings/KS_X_1001.h"
#include "encodings/hangul_makeup.h"
#include "fuzz_support.h"
#include "kernels/registry.h"

namespace {

using namespace icv::kernels;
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
              std::vector<unsigned char> &out, bool check_untouched) {
    icv_fuzz::exact_buffer in(text, in_len);
    icv_fuzz::exact_buffer o(room);
    memset(o.data(), 0xEE, room);
    const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
    auto *op = reinterpret_cast<unsigned char *>(o.data());
    const run_end end = k(ip, ip + in_len, op, op + room);
    FUZZ_CHECK(end.in >= ip && end.in <= ip + in_len);
    FUZZ_CHECK(end.out >= op && end.out <= op + room);
    // Only the encoding kernels leave the output past their end untouched
    // (kernels/kernel.h).
    if (check_untouched)
        for (const unsigned char *p = end.out; p < op + room; ++p) FUZZ_CHECK(*p == 0xEE);
    out.assign(op, end.out);
    return {size_t(end.in - ip), size_t(end.out - op)};
}

// Every runnable kernel of d, and the preferred one, against `want`.
void all_agree(direction d, const unsigned char *text, size_t len, size_t room, const ran &r,
               const std::vector<unsigned char> &want) {
    std::vector<unsigned char> got;
    for (size_t i = 0; i <= registry_size; ++i) {
        if (i < registry_size && (registry[i].dir != d || !runnable(registry[i]))) continue;
        const run_kernel k = i < registry_size ? registry[i].run : preferred(d);
        const ran s = run_exact(k, text, len, room, got, d == direction::ucs2be_to_euckr);
        FUZZ_CHECK(s.consumed == r.consumed);
        FUZZ_CHECK(got == want);
    }
}

// The EUC-KR bytes at p (n of them) decoded as the run rule says: the
// character's length, its UCS-2 value in *u, 0 when it ends a run.
size_t decode_one(const unsigned char *p, size_t n, uint32_t *u) {
    if (p[0] < 0x80) {
        *u = p[0];
        return p[0] == 0 ? 0 : 1;
    }
    if (n < 2) return 0;
    const uint32_t code = uint32_t(p[0]) << 8 | p[1];
    if (code == icv::hangul::FILLER_CODE || p[0] < 0xA1 || p[0] > 0xFE || p[1] < 0xA1 ||
        p[1] > 0xFE)
        return 0;
    *u = icv::euckr::euckr_code_to_ucs4_by_search(code);
    return *u == 0 ? 0 : 2;
}

void decoding(const uint8_t *data, size_t size) {
    const unsigned char *text = data + 2;
    const size_t len = size - 2;
    const size_t room = ((size_t(data[0]) | size_t(data[1]) << 8) % (2 * len + 2)) & ~size_t(1);
    std::vector<unsigned char> want;
    const ran r = run_exact(kernel_of<direction::euckr_to_ucs2be, isa::scalar>(), text, len, room,
                            want, false);
    size_t w = 0, i = 0;
    while (i < r.consumed) {
        uint32_t u = 0;
        const size_t n = decode_one(text + i, len - i, &u);
        FUZZ_CHECK(n != 0 && w + 2 <= want.size());
        FUZZ_CHECK(want[w] == (u >> 8) && want[w + 1] == (u & 0xFF));
        w += 2;
        i += n;
    }
    FUZZ_CHECK(i == r.consumed && w == want.size());
    if (r.consumed < len) {
        uint32_t u = 0;
        FUZZ_CHECK(decode_one(text + i, len - i, &u) == 0 || r.written + 2 > room);
    }
    all_agree(direction::euckr_to_ucs2be, text, len, room, r, want);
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

    decoding(data, size);

    std::vector<unsigned char> want;
    const ran r = run_exact(kernel_of<direction::ucs2be_to_euckr, isa::scalar>(), text.data(),
                            text.size(), room, want, true);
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

    FUZZ_CHECK(r.consumed % 2 == 0);
    all_agree(direction::ucs2be_to_euckr, text.data(), text.size(), room, r, want);
    return 0;
}
