/* A program outside the project that uses the installed loader: converts
 * "가A" with the module from the default module directory and prints the
 * bytes in hex. */
#include <stdio.h>
#include <string.h>

#include <icv_host.h>

int main(void) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("ucs2be", "euc-kr", NULL, &err);
    if (m == NULL) {
        fprintf(stderr, "consumer: %s\n", err.message);
        return 1;
    }
    icv_host_conv *cd = icv_host_open(m, &err);
    icv_host_unload(m);
    if (cd == NULL) {
        fprintf(stderr, "consumer: %s\n", err.message);
        return 1;
    }
    char in[] = {(char)0xAC, 0x00, 0x00, 0x41};
    char out[8];
    char *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    size_t r = icv_host_convert(cd, &ip, &il, &op, &ol);
    if (r != ICV_HOST_FAILED) r = icv_host_reset(cd, &op, &ol);
    icv_host_close(cd);
    if (r == ICV_HOST_FAILED) {
        perror("consumer: conversion failed");
        return 1;
    }
    for (const char *p = out; p < op; ++p) printf("%02X", (unsigned char)*p);
    printf("\n");
    return 0;
}
