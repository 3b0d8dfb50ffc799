// Dropping a buffer from the caches, so that a timed run starts from memory.
#ifndef ICV_BENCH_CACHE_H
#define ICV_BENCH_CACHE_H

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace bench {

// Writes a buffer back to memory and drops it from every cache level (where
// the processor has an instruction for it; elsewhere it does nothing).
inline void flush_from_caches(const void *p, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    const auto *b = static_cast<const char *>(p);
    for (size_t i = 0; i < n; i += 64) _mm_clflush(b + i);
    if (n != 0) _mm_clflush(b + n - 1);
    _mm_mfence();
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace bench

#endif
