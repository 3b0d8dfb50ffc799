// The CPU features the kernels need, and the one table that says which
// kernel needs which.
#ifndef KERNELS_CPU_FEATURES_H
#define KERNELS_CPU_FEATURES_H

#include "kernels/kernel.h"

namespace icv::kernels {

// One bit per feature a kernel may need.
enum feature : uint32_t {
    SSE2 = 1u << 0,
    AVX2 = 1u << 1,
    POPCNT = 1u << 2,
    BMI = 1u << 3,
    BMI2 = 1u << 4,
    AVX512F = 1u << 5,
    AVX512BW = 1u << 6,
    AVX512VL = 1u << 7,
    AVX512VBMI = 1u << 8,
    AVX512VBMI2 = 1u << 9,
};

// What the kernel of each direction and instruction set needs (which kernels
// exist is kernels/registry.h's kernel_of).
struct kernel_needs {
    direction dir;
    isa set;
    uint32_t features;
};
inline constexpr kernel_needs KERNEL_NEEDS[] = {
    {direction::ucs2be_to_euckr, isa::scalar, 0},
#ifdef ICV_KERNELS_X86
    {direction::ucs2be_to_euckr, isa::sse2, SSE2},
    {direction::ucs2be_to_euckr, isa::avx2, AVX2 | POPCNT},
    {direction::ucs2be_to_euckr, isa::avx512,
     AVX512F | AVX512BW | AVX512VBMI2 | POPCNT | BMI | BMI2},
#endif
    {direction::euckr_to_ucs2be, isa::scalar, 0},
#ifdef ICV_KERNELS_X86_64
    {direction::euckr_to_ucs2be, isa::avx512,
     AVX512F | AVX512BW | AVX512VL | AVX512VBMI | AVX512VBMI2 | BMI2 | POPCNT},
#endif
};

// The features the kernel of d for s needs (0 when there is none).
constexpr uint32_t needs_of(direction d, isa s) {
    for (const kernel_needs &k : KERNEL_NEEDS)
        if (k.dir == d && k.set == s) return k.features;
    return 0;
}

// Whether this CPU, and the operating system's saving of its registers, has
// every feature of `features`. Reads no relocated data, so an indirect
// function's resolver may call it.
inline bool cpu_has(uint32_t features) {
#ifdef ICV_KERNELS_X86
    __builtin_cpu_init();
    bool ok = true;
    if (features & SSE2) ok = ok && __builtin_cpu_supports("sse2");
    if (features & AVX2) ok = ok && __builtin_cpu_supports("avx2");
    if (features & POPCNT) ok = ok && __builtin_cpu_supports("popcnt");
    if (features & BMI) ok = ok && __builtin_cpu_supports("bmi");
    if (features & BMI2) ok = ok && __builtin_cpu_supports("bmi2");
    if (features & AVX512F) ok = ok && __builtin_cpu_supports("avx512f");
    if (features & AVX512BW) ok = ok && __builtin_cpu_supports("avx512bw");
    if (features & AVX512VL) ok = ok && __builtin_cpu_supports("avx512vl");
    if (features & AVX512VBMI) ok = ok && __builtin_cpu_supports("avx512vbmi");
    if (features & AVX512VBMI2) ok = ok && __builtin_cpu_supports("avx512vbmi2");
    return ok;
#else
    return features == 0;
#endif
}

}  // namespace icv::kernels

#endif
