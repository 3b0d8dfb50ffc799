/* Preloaded into icv by the tests: pthread_create fails with EAGAIN, as
 * under a limit on processes, so that output without its writing thread is
 * exercised. */
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
    (void)thread;
    (void)attr;
    (void)start;
    (void)arg;
    return EAGAIN;
}
