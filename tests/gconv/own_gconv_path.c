/*
 * A program that points the C library at the adapter itself: it sets
 * GCONV_PATH before its first iconv_open, as a program shipping its own
 * conversions would, then converts through EUC-KR-KSX1001.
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
    if (cd == (iconv_t)-1) {
        fprintf(stderr, "iconv_open: %s\n", strerror(errno));
        return 1;
    }
    /* 가, é and 똠: two bytes, then "?" twice, counted. */
    char in[] = "\xea\xb0\x80\xc3\xa9\xeb\x98\xa0";
    char out[16];
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    const char want[] = "\xb0\xa1??";
    if (r != 2 || il != 0 || (size_t)(op - out) != strlen(want) ||
        memcmp(out, want, strlen(want))) {
        fprintf(stderr, "unexpected result %zd, %zu bytes\n", (ssize_t)r, (size_t)(op - out));
        return 1;
    }
    return 0;
}
