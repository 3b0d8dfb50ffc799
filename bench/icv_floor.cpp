// The floor for a whole icv run: one process that reads a file in 64 KiB
// blocks, converts each block with the module and writes the result to its
// standard output, with nothing else. UTF-8 input is first decoded to UCS-2BE
// by the same vector kernel icv's input stage uses (the characters it leaves,
// one at a time by a plain decoder), so that both inputs are measured against
// the cost of the conversion itself.
//
//   icv_floor MODULE_DIR FROM TO FILE      FROM: UCS-2BE, EUC-KR or UTF-8
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "icv_host.h"
#include "utf8_decode_avx512.h"

namespace {

constexpr size_t IN_SIZE = 64 * 1024;
constexpr size_t OUT_SIZE = 256 * 1024;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "icv_floor: %s\n", what.c_str());
    std::exit(2);
}

bool write_all(const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// UTF-8 of one to three bytes a character to UCS-2BE; returns the input bytes
// used (a character cut by the end of the block waits for the next).
size_t utf8_to_ucs2be(const unsigned char *in, size_t len, unsigned char *out, size_t &written) {
    size_t pos = 0, w = 0;
    while (pos < len) {
#if defined(ICV_UTF8_DECODE_AVX512)
        if (len - pos >= 34 && icv::utf::has_avx512_decode()) {
            size_t got = 0;
            const size_t used =
                icv::utf::decode_utf8_avx512(in + pos, len - pos, out + w, 2 * len, got, true);
            pos += used;
            w += got;
            if (used > 0) continue;
        }
#endif
        const unsigned char b = in[pos];
        const size_t need = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        if (len - pos < need) break;
        uint32_t cp = need == 1 ? b
                      : need == 2
                          ? (b & 0x1Fu) << 6 | (in[pos + 1] & 0x3Fu)
                          : (b & 0x0Fu) << 12 | (in[pos + 1] & 0x3Fu) << 6 | (in[pos + 2] & 0x3Fu);
        out[w++] = uint8_t(cp >> 8);
        out[w++] = uint8_t(cp);
        pos += need;
    }
    written = w;
    return pos;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) die("usage: icv_floor MODULE_DIR FROM TO FILE");
    const bool utf8 = std::strcmp(argv[2], "UTF-8") == 0;
    icv_host_error err;
    icv_host_module *m = icv_host_load(utf8 ? "UCS-2BE" : argv[2], argv[3], argv[1], &err);
    if (m == nullptr) die(err.message);
    icv_host_conv *cd = icv_host_open(m, &err);
    if (cd == nullptr) die(err.message);
    const int fd = open(argv[4], O_RDONLY);
    if (fd < 0) die(std::string("cannot open ") + argv[4]);
    // Buffers on pages, as icv's: the kernel copies a read into a
    // page-aligned buffer much faster.
    const auto buffer = [](size_t n) {
        void *p = std::aligned_alloc(4096, (n + 4095) & ~size_t(4095));
        if (p == nullptr) die("out of memory");
        return std::unique_ptr<char[], void (*)(void *)>(static_cast<char *>(p), std::free);
    };
    const auto in = buffer(IN_SIZE), text = buffer(2 * IN_SIZE + 64), out = buffer(OUT_SIZE);
    size_t carry = 0, text_carry = 0;
    for (;;) {
        const ssize_t n = read(fd, in.get() + carry, IN_SIZE - carry);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("read failed");
        size_t len = carry + size_t(n);
        char *src = in.get();
        if (utf8) {
            size_t w = 0;
            const size_t used =
                utf8_to_ucs2be(reinterpret_cast<unsigned char *>(in.get()), len,
                               reinterpret_cast<unsigned char *>(text.get()) + text_carry, w);
            carry = len - used;
            std::memmove(in.get(), in.get() + used, carry);
            src = text.get();
            len = text_carry + w;
        }
        char *p = src;
        size_t left = len;
        while (left > 0) {
            char *o = out.get();
            size_t room = OUT_SIZE;
            const size_t r = icv_host_convert(cd, &p, &left, &o, &room);
            if (!write_all(out.get(), OUT_SIZE - room)) die("write failed");
            if (r != ICV_HOST_FAILED) break;
            if (errno == EINVAL || (errno == E2BIG && room != OUT_SIZE)) {
                if (errno == EINVAL) break;
                continue;
            }
            if (errno != E2BIG) die(std::string("conversion failed: ") + std::strerror(errno));
        }
        if (utf8) {
            text_carry = left;
            std::memmove(text.get(), p, left);
        } else {
            carry = left;
            std::memmove(in.get(), p, left);
        }
        if (n == 0) break;
    }
    char *o = out.get();
    size_t room = OUT_SIZE;
    icv_host_reset(cd, &o, &room);
    if (!write_all(out.get(), OUT_SIZE - room)) die("write failed");
    icv_host_close(cd);
    return 0;
}
