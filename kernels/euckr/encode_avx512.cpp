// The AVX-512 kernel: 32 characters per step. All-ASCII steps narrow the
// lanes to bytes; other steps look up all 32 characters in the kernels' index
// and a byte compress drops the zero byte after every one-byte code, unless
// every code of the step has two bytes, when the entries are the output as
// they stand. The scalar kernel takes the tail.
//
// The lookups are ordinary loads, four entries joined in a 64-bit register and
// eight registers moved into the vector. Measured on an AMD EPYC (Zen 4), in
// clock ticks per character on hangul: two 16-lane gathers 2.9, 32 stores to a
// stack buffer read back as one vector 2.2 (the read waits for the stores),
// joined registers 1.6. Each step's input advance is fixed unless it stops,
// so the next step's loads never wait for this step's lookups.
#include "kernels/euckr/encode_steps.h"

#ifdef ICV_KERNELS_X86
#include <immintrin.h>

namespace icv::kernels {
namespace {

using encode::four_entries;

// Writes the bytes of entries that keep selects, in order, and returns how
// many.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi,bmi2"))) inline size_t put_codes(
    unsigned char *out, __m512i entries, __mmask64 keep) {
    const size_t n = size_t(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ull, unsigned(n)),
                            _mm512_maskz_compress_epi8(keep, entries));
    return n;
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi,bmi2"))) run_end
ucs2be_to_euckr_avx512(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                       unsigned char *out_end) {
    const __m512i not_ascii_bits = _mm512_set1_epi16(int16_t(0x80FF));

    while (in_end - in >= 64 && out_end - out >= 64) {
        // Loaded little-endian, each 16-bit lane holds the high byte in bits
        // 0-7 and the low byte in bits 8-15: the key of the kernels' index.
        const __m512i keys = _mm512_loadu_si512(in);
        const __mmask32 ascii =
            _mm512_testn_epi16_mask(keys, not_ascii_bits) & _mm512_test_epi16_mask(keys, keys);
        if (ascii == 0xFFFFFFFFu) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(out),
                _mm512_maskz_cvtepi16_epi8(~__mmask32(0), _mm512_srli_epi16(keys, 8)));
            in += 64;
            out += 32;
            continue;
        }
        // The lookups keep the processor's own prefetching from running far
        // enough ahead of the input: asking for the line 1 KiB ahead made
        // hangul from memory 1.15 times faster.
        __builtin_prefetch(in + 1024);
        const __m512i entries =
            _mm512_set_epi64(four_entries(in + 56), four_entries(in + 48), four_entries(in + 40),
                             four_entries(in + 32), four_entries(in + 24), four_entries(in + 16),
                             four_entries(in + 8), four_entries(in));
        const __mmask32 stop = _mm512_testn_epi16_mask(entries, entries);
        // Every byte of a code is nonzero, so the zero bytes are exactly the
        // ones after one-byte codes.
        const __mmask64 nonzero = _mm512_test_epi8_mask(entries, entries);
        if (stop) {
            const unsigned run_len = unsigned(_tzcnt_u32(stop));
            return {in + 2 * run_len,
                    out + put_codes(out, entries, _bzhi_u64(nonzero, 2 * run_len))};
        }
        if (nonzero == ~__mmask64(0)) {
            _mm512_storeu_si512(out, entries);
            out += 64;
        } else {
            out += put_codes(out, entries, nonzero);
        }
        in += 64;
    }
    return ucs2be_to_euckr_scalar(in, in_end, out, out_end);
}

}  // namespace icv::kernels

#endif
