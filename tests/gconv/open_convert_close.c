/*
 * Opens, uses and closes EUC-KR-KSX1001 descriptors of both directions
 * through the C library over and over, and fails when the heap grows with the cycles: the adapter
 * must leave nothing behind per descriptor. Under LeakSanitizer, anything
 * unreachable at exit is reported as well.
 *
 * Usage: open_convert_close GCONV-DIRECTORY CYCLES
 */
#include <errno.h>
#include <iconv.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int cycle(void) {
    iconv_t cd = iconv_open("EUC-KR-KSX1001//TRANSLIT", "UTF-8");
    iconv_t back = iconv_open("UTF-8", "EUC-KR-KSX1001");
    if (cd == (iconv_t)-1 || back == (iconv_t)-1) {
        fprintf(stderr, "iconv_open: %s\n", strerror(errno));
        return 1;
    }
    char in[] = "A\xea\xb0\x80\xc3\xa9"; /* A, 가, é */
    char out[16];
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const size_t f = iconv(cd, NULL, NULL, &op, &ol);
    iconv_close(cd);
    if (r != 1 || f != 0 || il != 0 || op - out != 4 || memcmp(out, "A\xb0\xa1", 3) != 0) {
        fprintf(stderr, "unexpected result %zd\n", (ssize_t)r);
        iconv_close(back);
        return 1;
    }
    /* Back, ending with a make-up form the flush writes: A, 가, U+3164. */
    char euc[] = "A\xb0\xa1\xa4\xd4";
    char text[16];
    ip = euc, op = text, il = 5, ol = sizeof text;
    const size_t rb = iconv(back, &ip, &il, &op, &ol);
    const size_t fb = iconv(back, NULL, NULL, &op, &ol);
    iconv_close(back);
    if (rb != 0 || fb != 0 || il != 0 || op - text != 7 ||
        memcmp(text, "A\xea\xb0\x80\xe3\x85\xa4", 7) != 0) {
        fprintf(stderr, "reading: unexpected result %zd\n", (ssize_t)rb);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: open_convert_close GCONV-DIRECTORY CYCLES\n");
        return 2;
    }
    if (setenv("GCONV_PATH", argv[1], 1) != 0) return 2;
    const long cycles = atol(argv[2]);
    const long warmup = cycles < 1000 ? cycles : 1000;
    for (long i = 0; i < warmup; ++i)
        if (cycle() != 0) return 1;
    const size_t before = mallinfo2().uordblks;
    for (long i = warmup; i < cycles; ++i)
        if (cycle() != 0) return 1;
    const size_t after = mallinfo2().uordblks;
    printf("%ld cycles; heap in use after %ld: %zu bytes, at the end: %zu bytes\n", cycles, warmup,
           before, after);
    if (after > before + 4096) {
        fprintf(stderr, "the heap grew by %zu bytes\n", after - before);
        return 1;
    }
    return 0;
}
