/* Preloaded into icv by the tests: a read of standard input fails with EIO
 * once ICV_READ_FAILS_AFTER bytes of it have been read, as a disk's read
 * error far into a regular file would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t read(int fd, void *buf, size_t count) {
    static ssize_t (*real)(int, void *, size_t);
    static long long done;
    if (real == NULL) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    const char *after = getenv("ICV_READ_FAILS_AFTER");
    if (fd != 0 || after == NULL) return real(fd, buf, count);
    const long long limit = atoll(after);
    if (done >= limit) {
        errno = EIO;
        return -1;
    }
    if ((long long)count > limit - done) count = (size_t)(limit - done);
    const ssize_t n = real(fd, buf, count);
    if (n > 0) done += n;
    return n;
}
