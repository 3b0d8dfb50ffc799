// The converters under comparison, each behind the same small interface: our
// module loaded through the host layer, the C library's iconv, ICU and a plain
// memcpy.
//
// Every conversion function returns the number of bytes written, or FAILED
// when the converter reported an error, left input unconverted or converted a
// character inexactly.
#ifndef ICV_BENCH_CONVERTERS_H
#define ICV_BENCH_CONVERTERS_H

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icv_host.h"

namespace bench {

inline constexpr size_t FAILED = size_t(-1);
using byte = unsigned char;

// The behaviour flags our streaming descriptors are opened with (icv_bench
// --flags), so that the loop's paths with restore recognition on are
// measured too.
extern int ours_flags;

// Our module, loaded from a module directory by the host layer.
class ours {
  public:
    explicit ours(const std::string &module_dir);
    ~ours();
    ours(const ours &) = delete;
    ours &operator=(const ours &) = delete;

    const char *file() const;

    // One descriptor, kept open: convert, then a flushing reset.
    size_t reused(const byte *in, size_t n, byte *out, size_t cap);
    // A descriptor of its own: open, convert, flush, close.
    size_t open_close(const byte *in, size_t n, byte *out, size_t cap);
    // The module's one-shot string conversion.
    size_t iconvstr(const byte *in, size_t n, byte *out, size_t cap);
    // A descriptor of its own with transliteration on: open, convert (the
    // input is expected to hold characters EUC-KR lacks), flush, close.
    size_t translit_open_close(const byte *in, size_t n, byte *out, size_t cap);

  private:
    icv_host_module *module_ = nullptr;
    icv_host_conv *cd_ = nullptr;
};

// The C library's iconv, "UCS-2BE" to "EUC-KR".
class libc_iconv {
  public:
    libc_iconv();
    ~libc_iconv();
    libc_iconv(const libc_iconv &) = delete;
    libc_iconv &operator=(const libc_iconv &) = delete;

    size_t reused(const byte *in, size_t n, byte *out, size_t cap);
    size_t open_close(const byte *in, size_t n, byte *out, size_t cap);

  private:
    iconv_t cd_;
};

// ICU's "EUC-KR" converter fed from big-endian UTF-16 bytes, in the two ways
// an ICU user can: byte-swapping into UChars and calling the EUC-KR converter
// (swap), or letting ucnv_convertEx pivot from a "UTF-16BE" converter (pivot).
// Both count the whole way from bytes.
class icu {
  public:
    icu();
    ~icu();
    icu(const icu &) = delete;
    icu &operator=(const icu &) = delete;

    // Streaming a whole buffer.
    size_t swap_stream(const byte *in, size_t n, byte *out, size_t cap);
    size_t pivot_stream(const byte *in, size_t n, byte *out, size_t cap);
    // One short string on the kept converters (each call resets them).
    size_t swap_reused(const byte *in, size_t n, byte *out, size_t cap);
    size_t pivot_reused(const byte *in, size_t n, byte *out, size_t cap);
    // One short string on converters opened and closed for it.
    size_t swap_open_close(const byte *in, size_t n, byte *out, size_t cap);
    size_t pivot_open_close(const byte *in, size_t n, byte *out, size_t cap);

  private:
    UConverter *euckr_ = nullptr;
    UConverter *utf16be_ = nullptr;
    std::vector<UChar> chunk_;
};

size_t plain_memcpy(const byte *in, size_t n, byte *out, size_t cap);

}  // namespace bench

#endif
