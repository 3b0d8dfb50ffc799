// Internal consistency checks. They stay on in every build: a failed check
// reports the condition, the source file, the line and the function through
// the C library's assertion report, which then aborts the process.
#ifndef ICV_ASSERT_H
#define ICV_ASSERT_H

#include <assert.h>

// The C library's report of a failed assertion, which aborts. Declared here
// because <assert.h> leaves it out when NDEBUG is defined.
#ifdef __cplusplus
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line,
                              const char *function) noexcept __attribute__((__noreturn__));
#else
extern void __assert_fail(const char *assertion, const char *file, unsigned int line,
                          const char *function) __attribute__((__noreturn__));
#endif

#if defined(__FILE_NAME__)
#define ICV_FILE_NAME __FILE_NAME__
#else
#define ICV_FILE_NAME __FILE__
#endif

#define ICV_ASSERT(cond) \
    ((cond) ? (void)0 : __assert_fail(#cond, ICV_FILE_NAME, __LINE__, __func__))

#endif
