// The AVX2 kernel: sixteen characters per step. All-ASCII steps narrow the
// lanes to bytes; other steps look up the sixteen characters in the kernels'
// index, four entries joined in a 64-bit register as in the AVX-512 kernel.
// A step whose codes all have two bytes is stored as it stands. Otherwise
// AVX2, which has no byte compress, drops the zero byte after each one-byte
// code with a byte shuffle per eight characters, chosen by which of them
// have two-byte codes, and stores each half with a 16-byte store; the second
// store may write up to eight bytes past the step's last code.
//
// Those bytes lie inside the output buffer, and the next step's codes cover
// them. When the steps end after such a step, the bytes are put back as they
// were, so that the kernel, like the others, leaves the output past where it
// stopped untouched. The scalar kernel takes the tail.
#include "kernels/euckr/encode_steps.h"

#ifdef ICV_KERNELS_X86
#include <immintrin.h>

#include <array>

namespace icv::kernels {
namespace {

using encode::four_entries;

// For each set of eight characters, bit i set when character i has a two-byte
// code: the byte shuffle that takes the code bytes of their 16-bit entries in
// order and leaves out the zero byte after each one-byte code.
using shuffle = std::array<unsigned char, 16>;
constexpr std::array<shuffle, 256> make_drop_zero_bytes() {
    std::array<shuffle, 256> table{};
    for (unsigned two_byte = 0; two_byte < 256; ++two_byte) {
        shuffle s{};
        size_t n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            s[n++] = static_cast<unsigned char>(2 * i);
            if (two_byte & (1u << i)) s[n++] = static_cast<unsigned char>(2 * i + 1);
        }
        while (n < 16) s[n++] = 0x80;  // a zero byte
        table[two_byte] = s;
    }
    return table;
}
alignas(16) constexpr std::array<shuffle, 256> drop_zero_bytes = make_drop_zero_bytes();

// The codes of eight entries, at the front of the result (the rest of it is
// zero): 8 bytes and one more for each two-byte code.
__attribute__((target("avx2"))) inline __m128i codes_of(__m128i entries, unsigned two_byte) {
    return _mm_shuffle_epi8(
        entries,
        _mm_load_si128(reinterpret_cast<const __m128i *>(drop_zero_bytes[two_byte].data())));
}

// The 16 bytes at base as they were before a step wrote into them, to put
// back those at end and after.
__attribute__((target("avx2"))) inline void put_back(unsigned char *base, __m128i before,
                                                     const unsigned char *end) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i past = _mm_cmpgt_epi8(index, _mm_set1_epi8(char(end - base - 1)));
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(base), _mm_blendv_epi8(now, before, past));
}

// Whether the sixteen characters of keys are all ASCII without NUL.
__attribute__((target("avx2"))) inline bool all_ascii(__m256i keys) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ascii = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(keys, zero),
        _mm256_cmpeq_epi16(_mm256_and_si256(keys, _mm256_set1_epi16(int16_t(0x80FF))), zero));
    return _mm256_movemask_epi8(ascii) == -1;
}

}  // namespace

__attribute__((target("avx2,popcnt"))) run_end ucs2be_to_euckr_avx2(const unsigned char *in,
                                                                    const unsigned char *in_end,
                                                                    unsigned char *out,
                                                                    unsigned char *out_end) {
    const __m256i zero = _mm256_setzero_si256();
    // The last step that wrote past its codes: where its output began, and
    // what the 16 bytes from 16 bytes on held before it. Its codes fill at
    // least the first 16 bytes, so what it wrote past them lies there.
    unsigned char *shuffled = nullptr;
    __m128i before = _mm_setzero_si128();
    // Steps in a row that were ASCII, counting the step of one-byte codes
    // that began them; only after such a step is the ASCII path tried.
    unsigned ascii_steps = 0;

    while (in_end - in >= 32 && out_end - out >= 32) {
        // Loaded little-endian, each 16-bit lane holds the high byte in bits
        // 0-7 and the low byte in bits 8-15: the key of the kernels' index.
        const __m256i keys = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        if (ascii_steps != 0 && all_ascii(keys)) {
            const __m256i low = _mm256_srli_epi16(keys, 8);
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(out),
                _mm_packus_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
            in += 32;
            out += 16;
            shuffled = nullptr;
            // After two ASCII steps in a row, a stretch of ASCII: 32
            // characters a turn while they last. Korean text seldom has
            // that many, so the test is seldom taken and does not mispredict.
            if (++ascii_steps < 3) continue;
            while (in_end - in >= 64 && out_end - out >= 32) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
                if (!all_ascii(a) || !all_ascii(b)) break;
                // The pack works within 128-bit lanes; the permute puts the
                // four 8-byte pieces back in order.
                const __m256i packed =
                    _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                    _mm256_permute4x64_epi64(packed, 0xD8));
                in += 64;
                out += 32;
            }
            continue;
        }
        __builtin_prefetch(in + 1024);
        const __m256i entries = _mm256_set_epi64x(four_entries(in + 24), four_entries(in + 16),
                                                  four_entries(in + 8), four_entries(in));
        const unsigned stop =
            unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(entries, zero))) & 0x55555555u;
        const __m128i first = _mm256_castsi256_si128(entries);
        const __m128i second = _mm256_extracti128_si256(entries, 1);
        // Bit 15 of an entry is set exactly for a two-byte code; signed
        // saturation keeps it as the top bit of a byte.
        const unsigned two_byte = unsigned(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
        // A step of one-byte codes alone is ASCII: the next step tries the
        // ASCII path first.
        ascii_steps = two_byte == 0;
        if (stop == 0 && two_byte == 0xFFFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), entries);
            in += 32;
            out += 32;
            shuffled = nullptr;
            continue;
        }
        // A step that stops is left to the scalar kernel, which converts the
        // characters before the stop exactly.
        if (stop != 0) break;
        // The snapshot skips the first 16 bytes, which the step before may
        // have just written: a load across those stores would wait for them.
        before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + 16));
        shuffled = out;
        const size_t first_len = 8 + unsigned(_mm_popcnt_u32(two_byte & 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), codes_of(first, two_byte & 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + first_len),
                         codes_of(second, two_byte >> 8));
        in += 32;
        out += 16 + unsigned(_mm_popcnt_u32(two_byte));
    }
    // The last step wrote at most eight bytes past its codes, all within its
    // snapshot, which no earlier step had written.
    if (shuffled != nullptr) put_back(shuffled + 16, before, out);
    return ucs2be_to_euckr_scalar(in, in_end, out, out_end);
}

}  // namespace icv::kernels

#endif
