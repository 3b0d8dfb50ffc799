/*
 * A program that points the C library at the adapter itself: it sets
 * GCONV_PATH before its first iconv_open, as a program shipping its own
 * conversions would, then converts to EUC-KR-KSX1001 and back.
 *
 * Usage: own_gconv_path GCONV-DIRECTORY
 */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: own_gconv_path GCONV-DIRECTORY\n");
        return 2;
    }
    if (setenv("GCONV_PATH", argv[1], 1) != 0) return 2;
    iconv_t cd = iconv_open("EUC-KR-KSX1001", "UTF-8");
    iconv_t back = iconv_open("UTF-8", "EUC-KR-KSX1001");
    if (cd == (iconv_t)-1 || back == (iconv_t)-1) {
        fprintf(stderr, "iconv_open: %s\n", strerror(errno));
        return 1;
    }
    /* 가 and é: two bytes, then a stop at é, which EUC-KR lacks. */
    char in[] = "\xea\xb0\x80\xc3\xa9";
    char out[16];
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != (size_t)-1 || errno != EILSEQ || il != 2 || op - out != 2 ||
        memcmp(out, "\xb0\xa1", 2)) {
        fprintf(stderr, "writing: unexpected result %zd, %zu bytes\n", (ssize_t)r,
                (size_t)(op - out));
        return 1;
    }
    /* And back. */
    char euc[] = "\xb0\xa1";
    ip = euc, op = out, il = 2, ol = sizeof out;
    r = iconv(back, &ip, &il, &op, &ol);
    if (r != 0 || il != 0 || op - out != 3 || memcmp(out, in, 3)) {
        fprintf(stderr, "reading: unexpected result %zd, %zu bytes\n", (ssize_t)r,
                (size_t)(op - out));
        return 1;
    }
    iconv_close(cd);
    iconv_close(back);
    return 0;
}
