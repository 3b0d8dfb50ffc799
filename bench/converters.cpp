/*
 * Runs one EUC-KR encoding job through several libraries and reduces each outcome to a byte count
 * or FAILED. The kept descriptors and converters are opened in constructors, where a failure ends
 * the process, and released in destructors; the open_close variants make their own and report
 * failure to the caller. The iconv-style calls follow one path: convert, require that no input is
 * left, flush into the rest of the output, then subtract the room left from the capacity. ICU's
 * swap variants share chunk_ as scratch space, so an icu object serves one call at a time.
 */
#include "converters.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bench {

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fflush(stdout);
    std::fprintf(stderr, "icv_bench: %s\n", what.c_str());
    std::exit(2);
}

// iconv-style interfaces take a non-const char ** even for input they just read, hence the
// const_cast.
char *as_chars(const byte *p) {
    return reinterpret_cast<char *>(const_cast<byte *>(p));
}

// Big-endian UTF-16 bytes to UChars, eight at a time where SSE2 is there, so
// that ICU's figures are not held back by a slow swap.
void swap_into(UChar *dst, const byte *src, size_t units) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= units; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
        // In each little-endian lane the bytes AC 00 load as 0x00AC; the two shifts give 0xAC00
        // and 0x0000, and the OR joins them into U+AC00.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    for (; i < units; ++i) dst[i] = UChar(src[2 * i] << 8 | src[2 * i + 1]);
}

// Both the piece size of swap_stream and the longest string the other swap variants accept.
constexpr size_t ICU_CHUNK_UNITS = 4096;

UConverter *open_icu(const char *name, bool stop_on_error) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &e);
    if (U_FAILURE(e)) fail(std::string("ICU cannot open ") + name + ": " + u_errorName(e));
    // ICU's default callbacks substitute an unmappable character and carry on, which would pass as
    // success; STOP turns it into an error status.
    if (stop_on_error) {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        if (U_FAILURE(e)) fail(std::string("ICU cannot set callbacks: ") + u_errorName(e));
    }
    return c;
}

}  // namespace

// Read in the ours constructor alone, so a value set later leaves an existing cd_ as it was.
int ours_flags = 0;

ours::ours(const std::string &module_dir) {
    icv_host_error err{};
    module_ = icv_host_load("UCS-2BE", "EUC-KR", module_dir.c_str(), &err);
    if (module_ == nullptr) fail(std::string("cannot load our module: ") + err.message);
    cd_ = ours_flags != 0 ? icv_host_open_flags(module_, ours_flags, &err)
                          : icv_host_open(module_, &err);
    if (cd_ == nullptr) fail(std::string("cannot open our module: ") + err.message);
}

ours::~ours() {
    icv_host_close(cd_);
    icv_host_unload(module_);
}

const char *ours::file() const {
    return icv_host_module_file(module_);
}

size_t ours::reused(const byte *in, size_t n, byte *out, size_t cap) {
    char *ip = as_chars(in), *op = as_chars(out);
    size_t il = n, ol = cap;
    // A positive result counts as failure as well as an error, so inexact conversions are
    // rejected.
    if (icv_host_convert(cd_, &ip, &il, &op, &ol) != 0 || il != 0) return FAILED;
    if (icv_host_reset(cd_, &op, &ol) != 0) return FAILED;
    return cap - ol;
}

size_t ours::open_close(const byte *in, size_t n, byte *out, size_t cap) {
    icv_host_conv *cd = icv_host_open(module_, nullptr);
    if (cd == nullptr) return FAILED;
    char *ip = as_chars(in), *op = as_chars(out);
    size_t il = n, ol = cap;
    // The && chain skips the flush after a failed conversion, while storing the result lets the
    // close run either way.
    const bool ok = icv_host_convert(cd, &ip, &il, &op, &ol) == 0 && il == 0 &&
                    icv_host_reset(cd, &op, &ol) == 0;
    icv_host_close(cd);
    return ok ? cap - ol : FAILED;
}

size_t ours::translit_open_close(const byte *in, size_t n, byte *out, size_t cap) {
    icv_host_conv *cd = icv_host_open_flags(module_, ICV_HOST_BEHAV_NON_ID_TRANSLIT, nullptr);
    if (cd == nullptr) return FAILED;
    char *ip = as_chars(in), *op = as_chars(out);
    size_t il = n, ol = cap;
    // Replaced characters may make the count positive, so this tests for the failure value rather
    // than for zero as open_close does.
    const bool ok = icv_host_convert(cd, &ip, &il, &op, &ol) != ICV_HOST_FAILED && il == 0 &&
                    icv_host_reset(cd, &op, &ol) == 0;
    icv_host_close(cd);
    return ok ? cap - ol : FAILED;
}

size_t ours::iconvstr(const byte *in, size_t n, byte *out, size_t cap) {
    size_t il = n, ol = cap;
    if (icv_host_convert_string(module_, as_chars(in), &il, as_chars(out), &ol, 0) != 0 || il != 0)
        return FAILED;
    return cap - ol;
}

libc_iconv::libc_iconv() : cd_(iconv_open("EUC-KR", "UCS-2BE")) {
    if (cd_ == iconv_t(-1)) fail(std::string("iconv_open(EUC-KR, UCS-2BE): ") + strerror(errno));
}

libc_iconv::~libc_iconv() {
    iconv_close(cd_);
}

size_t libc_iconv::reused(const byte *in, size_t n, byte *out, size_t cap) {
    char *ip = as_chars(in), *op = as_chars(out);
    size_t il = n, ol = cap;
    if (iconv(cd_, &ip, &il, &op, &ol) != 0 || il != 0) return FAILED;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) != 0) return FAILED;
    return cap - ol;
}

size_t libc_iconv::open_close(const byte *in, size_t n, byte *out, size_t cap) {
    iconv_t cd = iconv_open("EUC-KR", "UCS-2BE");
    if (cd == iconv_t(-1)) return FAILED;
    char *ip = as_chars(in), *op = as_chars(out);
    size_t il = n, ol = cap;
    const bool ok =
        iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0 && iconv(cd, nullptr, nullptr, &op, &ol) == 0;
    iconv_close(cd);
    return ok ? cap - ol : FAILED;
}

icu::icu()
    : euckr_(open_icu("EUC-KR", true)),
      utf16be_(open_icu("UTF-16BE", true)),
      chunk_(ICU_CHUNK_UNITS) {}

icu::~icu() {
    ucnv_close(euckr_);
    ucnv_close(utf16be_);
}

// Splits the input so the swap buffer stays small: 10000 units go as 4096, 4096 and 1808, and just
// the last call has flush set. The do loop gives empty input one flushing call too.
size_t icu::swap_stream(const byte *in, size_t n, byte *out, size_t cap) {
    if (n % 2 != 0) return FAILED;
    ucnv_resetFromUnicode(euckr_);
    UErrorCode e = U_ZERO_ERROR;
    char *t = as_chars(out);
    const char *const t_end = t + cap;
    size_t units = n / 2;
    do {
        const size_t k = units < chunk_.size() ? units : chunk_.size();
        swap_into(chunk_.data(), in, k);
        in += 2 * k;
        units -= k;
        const UChar *s = chunk_.data();
        ucnv_fromUnicode(euckr_, &t, t_end, &s, s + k, nullptr, units == 0, &e);
        if (U_FAILURE(e) || s != chunk_.data() + k) return FAILED;
    } while (units != 0);
    return size_t(t - as_chars(out));
}

size_t icu::pivot_stream(const byte *in, size_t n, byte *out, size_t cap) {
    UErrorCode e = U_ZERO_ERROR;
    char *t = as_chars(out);
    const char *s = as_chars(in);
    // No pivot buffer is passed, so ICU uses its own, which requires flush; the first true resets
    // both converters, and that makes the kept pair reusable from call to call.
    ucnv_convertEx(euckr_, utf16be_, &t, t + cap, &s, s + n, nullptr, nullptr, nullptr, nullptr,
                   true, true, &e);
    if (U_FAILURE(e) || s != as_chars(in) + n) return FAILED;
    return size_t(t - as_chars(out));
}

size_t icu::swap_reused(const byte *in, size_t n, byte *out, size_t cap) {
    // swap_into checks no bounds, so the length is tested against chunk_ before it writes.
    if (n / 2 > chunk_.size()) return FAILED;
    swap_into(chunk_.data(), in, n / 2);
    UErrorCode e = U_ZERO_ERROR;
    // ucnv_fromUChars resets the converter before it converts.
    const int32_t len =
        ucnv_fromUChars(euckr_, as_chars(out), int32_t(cap), chunk_.data(), int32_t(n / 2), &e);
    // When room runs out ucnv_fromUChars still returns the length it needed, so the status decides
    // before len is used.
    return U_FAILURE(e) ? FAILED : size_t(len);
}

size_t icu::pivot_reused(const byte *in, size_t n, byte *out, size_t cap) {
    return pivot_stream(in, n, out, cap);
}

size_t icu::swap_open_close(const byte *in, size_t n, byte *out, size_t cap) {
    if (n / 2 > chunk_.size()) return FAILED;
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open("EUC-KR", &e);
    if (U_FAILURE(e)) return FAILED;
    swap_into(chunk_.data(), in, n / 2);
    const int32_t len =
        ucnv_fromUChars(c, as_chars(out), int32_t(cap), chunk_.data(), int32_t(n / 2), &e);
    ucnv_close(c);
    return U_FAILURE(e) ? FAILED : size_t(len);
}

size_t icu::pivot_open_close(const byte *in, size_t n, byte *out, size_t cap) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter *from = ucnv_open("UTF-16BE", &e);
    UConverter *to = ucnv_open("EUC-KR", &e);
    char *t = as_chars(out);
    const char *s = as_chars(in);
    // If an open failed, e already holds the failure: the conversion is skipped, ucnv_close
    // accepts the null pointer, and the status test below returns FAILED.
    if (U_SUCCESS(e))
        ucnv_convertEx(to, from, &t, t + cap, &s, s + n, nullptr, nullptr, nullptr, nullptr, true,
                       true, &e);
    ucnv_close(to);
    ucnv_close(from);
    if (U_FAILURE(e) || s != as_chars(in) + n) return FAILED;
    return size_t(t - as_chars(out));
}

size_t plain_memcpy(const byte *in, size_t n, byte *out, size_t cap) {
    if (n > cap) return FAILED;
    std::memcpy(out, in, n);
    return n;
}

}  // namespace bench
