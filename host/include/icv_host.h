/*
 * icv_host: loads conversion modules named FROM%TO.so from a module directory
 * and forwards calls to their entry points.
 *
 * A module is loaded once per code-set pair (icv_host_load) and can serve any
 * number of conversion descriptors (icv_host_open). Every descriptor holds a
 * reference on its module, so a module may be unloaded while descriptors are
 * still open; the file is released when the last of them is closed.
 *
 * Conversion, reset and control calls are thin forwards to the module: they
 * return what the module returns and leave errno as the module set it.
 *
 * Thread rules: loading, unloading and listing may be called from any thread.
 * One descriptor must not be used by two calls at once; different descriptors
 * may be used on different threads.
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>

#if defined(__GNUC__)
#define ICV_HOST_API __attribute__((visibility("default")))
#else
#define ICV_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Failure value of the conversion, reset and one-shot calls. */
#define ICV_HOST_FAILED ((size_t)-1)

/* Behaviour flags of a descriptor (icv_host_open_flags, ICV_HOST_CTL_SET_FLAGS).
 * When several policies for one kind of character are set, the first listed
 * here wins. */
#define ICV_HOST_STRFLAG_SKIP_NUL 0x0001      /* one-shot: NUL characters are skipped */
#define ICV_HOST_STRFLAG_SUBSTITUTE 0x0002    /* illegal input becomes "?" */
#define ICV_HOST_BEHAV_ILLEGAL_DISCARD 0x0100 /* illegal input is dropped */
#define ICV_HOST_BEHAV_ILLEGAL_HEX 0x0200     /* illegal input becomes IL--XX text */
#define ICV_HOST_BEHAV_ILLEGAL_RESTORE 0x0400 /* IL--XX text in the input becomes byte XX */
#define ICV_HOST_BEHAV_NON_ID_DISCARD 0x0800  /* unmappable characters are dropped */
#define ICV_HOST_BEHAV_NON_ID_HEX 0x1000      /* unmappable characters become NI--XX text */
#define ICV_HOST_BEHAV_NON_ID_RESTORE 0x2000  /* NI--XX text in the input becomes byte XX */
#define ICV_HOST_BEHAV_NON_ID_TRANSLIT 0x4000 /* unmappable characters are transliterated */

/* Control requests (icv_host_ctl); arg points to an int. */
#define ICV_HOST_CTL_GET_FLAGS 1    /* *arg = the flag word */
#define ICV_HOST_CTL_GET_DISCARD 2  /* *arg = 1 if either discard flag is set */
#define ICV_HOST_CTL_GET_TRANSLIT 3 /* *arg = 1 if transliteration is on */
#define ICV_HOST_CTL_SET_FLAGS 4    /* flag word = *arg */
#define ICV_HOST_CTL_SET_DISCARD 5  /* both discard flags set (*arg != 0) or cleared */
#define ICV_HOST_CTL_SET_TRANSLIT 6 /* transliteration on (*arg != 0) or off */
#define ICV_HOST_CTL_GET_STATUS 7   /* *arg = the module's status word */

/* Longest code-set name accepted, without the terminating NUL. */
#define ICV_HOST_NAME_MAX 63

/* What went wrong in a load, open or list call (icv_host_error.code). */
enum icv_host_status {
    ICV_HOST_OK = 0,
    ICV_HOST_ERR_NAME = 1, /* a code-set name is empty, too long or not a plain file-name part */
    ICV_HOST_ERR_NOT_FOUND = 2, /* no module file for the pair in the module directory */
    ICV_HOST_ERR_LOAD = 3,      /* the file exists but the dynamic loader refused it */
    ICV_HOST_ERR_SYMBOL = 4,    /* the module lacks one of the required entry points */
    ICV_HOST_ERR_VERSION = 5,   /* the module's _lib_version is not 1 */
    ICV_HOST_ERR_OPEN = 6,      /* the module failed to open a descriptor */
    ICV_HOST_ERR_NOMEM = 7,     /* the host layer could not allocate */
    ICV_HOST_ERR_DIR = 8        /* the module directory cannot be read */
};

/* Filled by a failing call when the caller passes one; may be NULL. */
typedef struct icv_host_error {
    int code;          /* an icv_host_status */
    int sys_errno;     /* errno behind the failure, or 0 */
    char message[512]; /* one line naming the file, symbol or name involved */
} icv_host_error;

typedef struct icv_host_module icv_host_module;
typedef struct icv_host_conv icv_host_conv;

/* The version of the module interface this layer accepts. */
#define ICV_HOST_MODULE_VERSION 1

/* Canonical form of a code-set name: known aliases become their canonical
 * name (UCS-2BE, UCS2BE, UCS_2BE, UNICODEBIG -> "UCS-2BE"; EUC-KR, EUCKR,
 * EUC_KR, CSEUCKR -> "EUC-KR"), compared without regard to case, '-' and '_',
 * as the converter icv compares them; any other name is upper-cased. Names that
 * could change the module's path are rejected: the result must consist of
 * A-Z a-z 0-9 '.' '_' '-' only, must not contain "..", and must be 1 to
 * ICV_HOST_NAME_MAX characters long. Returns 0 and stores the name in out, or
 * -1 (nothing useful in out). */
ICV_HOST_API int icv_host_canonical_name(const char *name, char *out, size_t out_size);

/* The directory searched for modules: module_dir when it is non-NULL and not
 * empty, otherwise the environment variable ICV_MODULE_PATH (ignored in
 * privileged processes: set-user-ID, set-group-ID or with file capabilities),
 * otherwise the built-in default. */
ICV_HOST_API const char *icv_host_module_dir(const char *module_dir);

/* The built-in default module directory. */
ICV_HOST_API const char *icv_host_default_module_dir(void);

/* Loads FROM%TO.so from the module directory (see icv_host_module_dir) and
 * resolves its entry points. NULL on failure, with err filled. */
ICV_HOST_API icv_host_module *icv_host_load(const char *fromcode, const char *tocode,
                                            const char *module_dir, icv_host_error *err);

/* Drops the caller's reference; the file is unloaded when no descriptor of it
 * is open any more. NULL is ignored. */
ICV_HOST_API void icv_host_unload(icv_host_module *module);

/* Path of the loaded file and the canonical names of the pair; NULL with
 * errno EBADF when module is NULL. */
ICV_HOST_API const char *icv_host_module_file(const icv_host_module *module);
ICV_HOST_API const char *icv_host_module_from(const icv_host_module *module);
ICV_HOST_API const char *icv_host_module_to(const icv_host_module *module);

/* Opens a descriptor with no behaviour flags (the module's _icv_open). A NULL
 * module fails with ICV_HOST_ERR_OPEN and errno EBADF. */
ICV_HOST_API icv_host_conv *icv_host_open(icv_host_module *module, icv_host_error *err);

/* Opens a descriptor whose flag word starts as flags (_icv_open_attr). */
ICV_HOST_API icv_host_conv *icv_host_open_flags(icv_host_module *module, int flags,
                                                icv_host_error *err);

/* One conversion call in the iconv style: converts from *inbuf to *outbuf,
 * moving both pointers and lowering both counts. Result: the number of input
 * bytes that were converted inexactly, or ICV_HOST_FAILED with errno E2BIG
 * (output full), EILSEQ (illegal input at *inbuf), EINVAL (input ends inside a
 * character at *inbuf) or EBADF (cd is NULL). */
ICV_HOST_API size_t icv_host_convert(icv_host_conv *cd, char **inbuf, size_t *inbytesleft,
                                     char **outbuf, size_t *outbytesleft);

/* Reset. With outbuf non-NULL (and *outbuf non-NULL) whatever the descriptor
 * holds back is written first (a flushing reset); with outbuf NULL (or *outbuf
 * NULL) what it holds back is dropped and the next text starts afresh, as if
 * the descriptor had just been opened. 0 or ICV_HOST_FAILED (E2BIG, or EBADF
 * when cd is NULL). */
ICV_HOST_API size_t icv_host_reset(icv_host_conv *cd, char **outbuf, size_t *outbytesleft);

/* Control request ICV_HOST_CTL_*. 0, or -1 with errno (ENOTSUP for an
 * unknown request, EBADF when cd is NULL). */
ICV_HOST_API int icv_host_ctl(icv_host_conv *cd, int request, int *arg);

/* 1 when the descriptor has the transliteration library loaded (the state's
 * translit_fn is set), whatever the flags; 0 when the library is missing,
 * unusable or could not be loaded, or cd is NULL. */
ICV_HOST_API int icv_host_translit_loaded(const icv_host_conv *cd);

/* Closes the descriptor and drops its reference on the module. NULL is
 * ignored. */
ICV_HOST_API void icv_host_close(icv_host_conv *cd);

/* One-shot conversion of a whole string (the module's _icv_iconvstr): the
 * lengths are updated in place; only ICV_HOST_STRFLAG_SKIP_NUL and
 * ICV_HOST_STRFLAG_SUBSTITUTE of flag take effect. A NUL character ends the
 * string unless skipped. Result as for icv_host_convert (EBADF when module is
 * NULL). */
ICV_HOST_API size_t icv_host_convert_string(icv_host_module *module, char *inarray, size_t *inlen,
                                            char *outarray, size_t *outlen, int flag);

/* Called by icv_host_list for every module file found; a nonzero result stops
 * the listing. */
typedef int (*icv_host_pair_fn)(const char *fromcode, const char *tocode, const char *file,
                                void *context);

/* Calls fn for every FROM%TO.so in the module directory whose names are valid,
 * sorted by file name. Result: the number of pairs reported, or -1 with err
 * filled when the directory cannot be read. Files are not loaded. */
ICV_HOST_API int icv_host_list(const char *module_dir, icv_host_pair_fn fn, void *context,
                               icv_host_error *err);

#ifdef __cplusplus
}
#endif

#endif
