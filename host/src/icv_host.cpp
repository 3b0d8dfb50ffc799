// The host layer: finds FROM%TO.so in a module directory, loads it with the
// dynamic loader, checks its interface version and resolves its entry points.
// Conversion calls go straight to the module's functions.
#include "icv_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv/elf_check.h"
#include "generic_iconv/generic_iconv.h"
#include "layout/self_location.h"

#ifndef ICV_DEFAULT_MODULE_DIR
#error "ICV_DEFAULT_MODULE_DIR must be defined by the build"
#endif

// The public names must stay the module's values.
static_assert(ICV_HOST_STRFLAG_SKIP_NUL == STRFLAG_SKIP_NUL);
static_assert(ICV_HOST_STRFLAG_SUBSTITUTE == STRFLAG_SUBSTITUTE);
static_assert(ICV_HOST_BEHAV_ILLEGAL_DISCARD == BEHAV_ILLEGAL_DISCARD);
static_assert(ICV_HOST_BEHAV_ILLEGAL_HEX == BEHAV_ILLEGAL_HEX);
static_assert(ICV_HOST_BEHAV_ILLEGAL_RESTORE == BEHAV_ILLEGAL_RESTORE);
static_assert(ICV_HOST_BEHAV_NON_ID_DISCARD == BEHAV_NON_ID_DISCARD);
static_assert(ICV_HOST_BEHAV_NON_ID_HEX == BEHAV_NON_ID_HEX);
static_assert(ICV_HOST_BEHAV_NON_ID_RESTORE == BEHAV_NON_ID_RESTORE);
static_assert(ICV_HOST_BEHAV_NON_ID_TRANSLIT == BEHAV_NON_ID_TRANSLIT);
static_assert(ICV_HOST_CTL_GET_FLAGS == CTL_GET_FLAGS &&
              ICV_HOST_CTL_GET_DISCARD == CTL_GET_DISCARD &&
              ICV_HOST_CTL_GET_TRANSLIT == CTL_GET_TRANSLIT &&
              ICV_HOST_CTL_SET_FLAGS == CTL_SET_FLAGS &&
              ICV_HOST_CTL_SET_DISCARD == CTL_SET_DISCARD &&
              ICV_HOST_CTL_SET_TRANSLIT == CTL_SET_TRANSLIT &&
              ICV_HOST_CTL_GET_STATUS == CTL_GET_STATUS);
// Pins the version that load_module demands from a module's _lib_version; a changed macro stops
// the build here.
static_assert(ICV_HOST_MODULE_VERSION == 1);

namespace {

// The module's entry points, with exactly the types the module defines them
// with, so that every call goes through the function's own type.
using open_fn = decltype(&_icv_open);
using open_attr_fn = decltype(&_icv_open_attr);
using iconv_fn = decltype(&_icv_iconv);
using close_fn = decltype(&_icv_close);
using ctl_fn = decltype(&_icv_iconvctl);
using iconvstr_fn = decltype(&_icv_iconvstr);

// A failed open can be marked by this value as well as by null, so wrap_state tests for both
// before it touches the state.
iconv_state *const MODULE_OPEN_FAILED = ICV_OPEN_FAILED;

// The spellings of the modules' code sets, as the converter accepts them:
// compared without regard to case, '-' and '_' (folded_equal), so that
// EUC_KR, euckr and EUC-KR meet.
struct Alias {
    std::string_view name;
    std::string_view canonical;
};

constexpr std::array ALIASES{
    Alias{"UCS-2BE", "UCS-2BE"},
    Alias{"UNICODEBIG", "UCS-2BE"},
    Alias{"EUC-KR", "EUC-KR"},
    Alias{"CSEUCKR", "EUC-KR"},
};

// Names are ASCII; the process locale must not change what is accepted.
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr bool name_char_ok(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Equal when upper-cased with every '-' and '_' left out.
bool folded_equal(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && (a[i] == '-' || a[i] == '_')) ++i;
        while (j < b.size() && (b[j] == '-' || b[j] == '_')) ++j;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (ascii_upper(a[i++]) != ascii_upper(b[j++])) return false;
    }
}

// Directory plus separator, ready for a file name to be appended. The result
// always contains a '/', so dlopen never searches the library path for it.
std::string dir_prefix(const char *dir) {
    // An empty directory means the current one: "" gives "./", "/m" gives "/m/", and "/m/" stays
    // as it is.
    std::string base = dir[0] != '\0' ? dir : ".";
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

void set_error(icv_host_error *err, int code, int sys_errno, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A null err is allowed and drops the report. A message that is too long is cut to fit and still
// terminated. The system error is passed in as an argument, so callers save errno first, before a
// later call can change it.
void set_error(icv_host_error *err, int code, int sys_errno, const char *fmt, ...) {
    if (err == nullptr) return;
    err->code = code;
    err->sys_errno = sys_errno;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err->message, sizeof err->message, fmt, ap);
    va_end(ap);
}

void clear_error(icv_host_error *err) {
    if (err != nullptr) {
        err->code = ICV_HOST_OK;
        err->sys_errno = 0;
        err->message[0] = '\0';
    }
}

// A call on a null descriptor or module fails as the module fails one on a
// null state.
template <typename T>
T bad_descriptor(T failed) {
    errno = EBADF;
    return failed;
}

// An open without a module: fails as an open the module refused, with EBADF.
icv_host_conv *no_module(icv_host_error *err) {
    set_error(err, ICV_HOST_ERR_OPEN, EBADF, "no module to open a conversion descriptor of");
    return bad_descriptor<icv_host_conv *>(nullptr);
}

// Splits "FROM%TO.so" into its two names; false when the file name is not of
// that form or either name is not in canonical form.
bool split_module_name(std::string_view file, std::string &from, std::string &to) {
    constexpr std::string_view suffix = ".so";
    // The "<=" also refuses a file called just ".so", which has no room for names.
    if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix)
        return false;
    file.remove_suffix(suffix.size());
    // The split is at the first '%'. A second one ends up in the target name, where the canonical
    // check refuses it.
    const size_t pct = file.find('%');
    if (pct == std::string_view::npos) return false;
    from = file.substr(0, pct);
    to = file.substr(pct + 1);
    char canon[ICV_HOST_NAME_MAX + 1];
    // Each name must come back from canonicalisation unchanged. load_module builds file names from
    // canonical names alone, so "euc-kr%UCS-2BE.so" or "EUCKR%UCS-2BE.so" could never be loaded
    // and must not be listed.
    return icv_host_canonical_name(from.c_str(), canon, sizeof canon) == 0 && from == canon &&
           icv_host_canonical_name(to.c_str(), canon, sizeof canon) == 0 && to == canon;
}

}  // namespace

// A loaded module, shared by reference count: one reference belongs to the caller of icv_host_load
// and one to each open conversion. Apart from refs, the fields are filled in by load_module before
// the pointer is handed out and are not written afterwards.
struct icv_host_module {
    std::atomic<long> refs{1};
    void *handle = nullptr;
    std::string file;
    std::string from;
    std::string to;
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
    ctl_fn ctl = nullptr;
    iconvstr_fn iconvstr = nullptr;
};

// An open conversion. It owns state and holds one reference on module, so the code behind iconv
// stays mapped for as long as the conversion exists.
struct icv_host_conv {
    // The forwarding calls read these two first; keep them together.
    iconv_fn iconv;
    iconv_state *state;
    icv_host_module *module;
};

namespace {

// The decrement that reaches zero has to see everything other threads did with the module before
// they let go, hence acquire and release ordering; only then may dlclose unmap the code.
void release(icv_host_module *m) {
    if (m->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        dlclose(m->handle);
        delete m;
    }
}

// Fn is deduced from the slot, so the cast always matches the type declared for that entry point.
// A missing symbol leaves the slot null and names the symbol in err.
template <typename Fn>
bool resolve(icv_host_module *m, const char *symbol, Fn &slot, icv_host_error *err) {
    dlerror();
    void *p = dlsym(m->handle, symbol);
    if (p == nullptr) {
        set_error(err, ICV_HOST_ERR_SYMBOL, 0, "%s: missing entry point %s", m->file.c_str(),
                  symbol);
        return false;
    }
    slot = reinterpret_cast<Fn>(p);
    return true;
}

// Shared end of both open calls. It takes ownership of state and turns it into a descriptor, or
// reports the failure and returns null. The caller must have zeroed errno before calling the
// module, as errno is read here as the reason.
icv_host_conv *wrap_state(icv_host_module *m, iconv_state *state, icv_host_error *err) {
    if (state == nullptr || state == MODULE_OPEN_FAILED) {
        const int e = errno;
        set_error(err, ICV_HOST_ERR_OPEN, e, "%s: cannot open a conversion descriptor: %s",
                  m->file.c_str(), strerror(e));
        return nullptr;
    }
    // The initialisers follow the field order of icv_host_conv. If the allocation fails, nobody
    // else knows the state, so it is closed here.
    auto *cd = new (std::nothrow) icv_host_conv{m->iconv, state, m};
    if (cd == nullptr) {
        m->close(state);
        set_error(err, ICV_HOST_ERR_NOMEM, ENOMEM, "out of memory");
        return nullptr;
    }
    // Relaxed ordering is enough to add a reference, because the caller still holds its own and
    // the count cannot reach zero meanwhile.
    m->refs.fetch_add(1, std::memory_order_relaxed);
    clear_error(err);
    return cd;
}

// Works from cheap checks to costly ones: names, path, file type, ELF contents, dlopen, version,
// entry points. Each failure fills err and returns null; err is cleared only once everything has
// succeeded. With directory "/m", "ucs2be" and "euc-kr" give "/m/UCS-2BE%EUC-KR.so".
icv_host_module *load_module(const char *fromcode, const char *tocode, const char *module_dir,
                             icv_host_error *err) {
    char from[ICV_HOST_NAME_MAX + 1];
    char to[ICV_HOST_NAME_MAX + 1];
    if (icv_host_canonical_name(fromcode, from, sizeof from) != 0) {
        set_error(err, ICV_HOST_ERR_NAME, 0, "invalid code-set name \"%s\"",
                  fromcode != nullptr ? fromcode : "(null)");
        return nullptr;
    }
    if (icv_host_canonical_name(tocode, to, sizeof to) != 0) {
        set_error(err, ICV_HOST_ERR_NAME, 0, "invalid code-set name \"%s\"",
                  tocode != nullptr ? tocode : "(null)");
        return nullptr;
    }
    const char *dir = icv_host_module_dir(module_dir);
    std::string file = dir_prefix(dir);
    file += from;
    file += '%';
    file += to;
    file += ".so";

    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        const int e = errno;
        // A missing file or directory means that this pair has no module here and gets a code of
        // its own. Other errors, such as a directory that may not be searched, are load failures.
        if (e == ENOENT || e == ENOTDIR)
            set_error(err, ICV_HOST_ERR_NOT_FOUND, e,
                      "no conversion from %s to %s: module %s not found", from, to, file.c_str());
        else
            set_error(err, ICV_HOST_ERR_LOAD, e, "%s: %s", file.c_str(), strerror(e));
        return nullptr;
    }
    // Refuses directories and FIFOs before the file is opened; opening a FIFO for reading can
    // block until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        set_error(err, ICV_HOST_ERR_LOAD, 0, "%s: not a regular file", file.c_str());
        return nullptr;
    }

    // The dynamic loader maps what the headers describe; a file cut short
    // would kill the process with SIGBUS when a page past its end is touched.
    const icv::elf_check_result check = icv::check_elf_object(file.c_str());
    if (check.verdict != icv::elf_verdict::complete) {
        const int e = check.sys_errno;
        // Running out of memory during the check says nothing about the file, so it is reported as
        // a memory error and not as a bad module.
        const int code = check.verdict == icv::elf_verdict::transient && e == ENOMEM
                             ? ICV_HOST_ERR_NOMEM
                             : ICV_HOST_ERR_LOAD;
        // The last two arguments are empty when there is no system error, so the message then ends
        // after the reason.
        set_error(err, code, e, "cannot load %s: %s%s%s", file.c_str(), check.reason,
                  e != 0 ? ": " : "", e != 0 ? strerror(e) : "");
        return nullptr;
    }

    // The count starts at 1; that reference passes to the caller on success.
    auto *m = new (std::nothrow) icv_host_module;
    if (m == nullptr) {
        set_error(err, ICV_HOST_ERR_NOMEM, ENOMEM, "out of memory");
        return nullptr;
    }
    m->file = std::move(file);
    m->from = from;
    m->to = to;
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a conversion. Modules
    // all export the same entry point names, so RTLD_LOCAL keeps them out of the global scope and
    // each lookup goes through its own handle.
    m->handle = dlopen(m->file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m->handle == nullptr) {
        const char *why = dlerror();
        set_error(err, ICV_HOST_ERR_LOAD, 0, "cannot load %s: %s", m->file.c_str(),
                  why != nullptr ? why : "unknown error");
        delete m;
        return nullptr;
    }

    dlerror();
    // This symbol is an int, not a function, so it is read through a data pointer. It is checked
    // before the entry points, whose types are only known to fit for the expected version.
    const auto *version = static_cast<const int *>(dlsym(m->handle, "_lib_version"));
    bool ok = version != nullptr;
    if (!ok)
        set_error(err, ICV_HOST_ERR_SYMBOL, 0, "%s: missing entry point _lib_version",
                  m->file.c_str());
    else if (*version != ICV_HOST_MODULE_VERSION) {
        set_error(err, ICV_HOST_ERR_VERSION, 0,
                  "%s: module interface version %d, this loader needs %d", m->file.c_str(),
                  *version, ICV_HOST_MODULE_VERSION);
        ok = false;
    }
    // The chain stops at the first missing symbol, so err names that one.
    ok = ok && resolve(m, "_icv_open", m->open, err) &&
         resolve(m, "_icv_open_attr", m->open_attr, err) &&
         resolve(m, "_icv_iconv", m->iconv, err) && resolve(m, "_icv_close", m->close, err) &&
         resolve(m, "_icv_iconvctl", m->ctl, err) && resolve(m, "_icv_iconvstr", m->iconvstr, err);
    // No one else can hold a reference yet, so the module is torn down directly. The step that
    // failed has already filled err.
    if (!ok) {
        dlclose(m->handle);
        delete m;
        return nullptr;
    }
    clear_error(err);
    return m;
}

int list_modules(const char *module_dir, icv_host_pair_fn fn, void *context, icv_host_error *err) {
    const char *dir = icv_host_module_dir(module_dir);
    DIR *d = opendir(dir);
    if (d == nullptr) {
        const int e = errno;
        set_error(err, ICV_HOST_ERR_DIR, e, "cannot read module directory %s: %s", dir,
                  strerror(e));
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(d)) names.emplace_back(entry->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    const std::string base = dir_prefix(dir);
    int count = 0;
    std::string from, to;
    for (const std::string &name : names) {
        if (!split_module_name(name, from, to)) continue;
        const std::string path = base + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ++count;
        if (fn != nullptr && fn(from.c_str(), to.c_str(), path.c_str(), context) != 0) break;
    }
    clear_error(err);
    return count;
}

// The configured module directory while this library sits in its configured
// directory; anywhere else (an install under a prefix chosen at install time,
// the build tree) the module directory under the prefix it sits in.
std::string find_default_module_dir() {
#if defined(ICV_HOST_INSTALL_LIB_DIR) && defined(ICV_MODULE_DIR_RELATIVE)
    char dir[PATH_MAX];
    if (icv::own_directory(dir) && !icv::same_directory(dir, ICV_HOST_INSTALL_LIB_DIR))
        return std::string(dir[0] != '\0' ? dir : "/") + "/" + ICV_MODULE_DIR_RELATIVE;
#endif
    return ICV_DEFAULT_MODULE_DIR;
}

}  // namespace

extern "C" {

int icv_host_canonical_name(const char *name, char *out, size_t out_size) {
    if (name == nullptr || out == nullptr || out_size == 0) return -1;
    const std::string_view given(name);
    std::string_view source = given;
    bool alias = false;
    for (const Alias &a : ALIASES) {
        if (folded_equal(given, a.name)) {
            source = a.canonical;
            alias = true;
            break;
        }
    }
    if (source.empty() || source.size() > ICV_HOST_NAME_MAX || source.size() >= out_size ||
        source.find("..") != std::string_view::npos)
        return -1;
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (!name_char_ok(c)) return -1;
        out[i] = alias ? c : ascii_upper(c);
    }
    out[source.size()] = '\0';
    return 0;
}

// Worked out on the first call and kept, so the returned pointer stays valid until the process
// exits.
const char *icv_host_default_module_dir(void) {
    static const std::string dir = find_default_module_dir();
    return dir.c_str();
}

// The argument comes first, then the environment, then the default; an empty string counts as not
// given. The result is borrowed from whichever source won, so it must be used before that source
// changes.
const char *icv_host_module_dir(const char *module_dir) {
    if (module_dir != nullptr && module_dir[0] != '\0') return module_dir;
    // secure_getenv gives NULL in set-user-ID, set-group-ID and
    // capability-raising executables, so such programs never load code from a
    // directory that an unprivileged caller picked.
    const char *env = secure_getenv("ICV_MODULE_PATH");
    if (env != nullptr && env[0] != '\0') return env;
    return icv_host_default_module_dir();
}

icv_host_module *icv_host_load(const char *fromcode, const char *tocode, const char *module_dir,
                               icv_host_error *err) {
    // Building strings can throw, and an exception must not cross the C interface. Reporting it
    // needs no allocation, since the message array is part of err.
    try {
        return load_module(fromcode, tocode, module_dir, err);
    } catch (const std::bad_alloc &) {
        set_error(err, ICV_HOST_ERR_NOMEM, ENOMEM, "out of memory");
        return nullptr;
    }
}

int icv_host_list(const char *module_dir, icv_host_pair_fn fn, void *context, icv_host_error *err) {
    try {
        return list_modules(module_dir, fn, context, err);
    } catch (const std::bad_alloc &) {
        set_error(err, ICV_HOST_ERR_NOMEM, ENOMEM, "out of memory");
        return -1;
    }
}

// Gives up the reference from icv_host_load. Conversions that are still open keep the library
// mapped, so unloading right after opening one is allowed.
void icv_host_unload(icv_host_module *module) {
    if (module != nullptr) release(module);
}

const char *icv_host_module_file(const icv_host_module *module) {
    if (module == nullptr) return bad_descriptor<const char *>(nullptr);
    return module->file.c_str();
}
const char *icv_host_module_from(const icv_host_module *module) {
    if (module == nullptr) return bad_descriptor<const char *>(nullptr);
    return module->from.c_str();
}
const char *icv_host_module_to(const icv_host_module *module) {
    if (module == nullptr) return bad_descriptor<const char *>(nullptr);
    return module->to.c_str();
}

icv_host_conv *icv_host_open(icv_host_module *module, icv_host_error *err) {
    if (module == nullptr) return no_module(err);
    errno = 0;
    return wrap_state(module, module->open(module->to.c_str(), module->from.c_str()), err);
}

icv_host_conv *icv_host_open_flags(icv_host_module *module, int flags, icv_host_error *err) {
    if (module == nullptr) return no_module(err);
    errno = 0;
    return wrap_state(module, module->open_attr(flags, nullptr), err);
}

size_t icv_host_convert(icv_host_conv *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft) {
    if (cd == nullptr) return bad_descriptor(ICV_HOST_FAILED);
    return cd->iconv(cd->state, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t icv_host_reset(icv_host_conv *cd, char **outbuf, size_t *outbytesleft) {
    if (cd == nullptr) return bad_descriptor(ICV_HOST_FAILED);
    if (outbuf != nullptr && *outbuf != nullptr)
        return cd->iconv(cd->state, nullptr, nullptr, outbuf, outbytesleft);
    // The module's own reset without a buffer keeps what it holds back, so
    // that it would join the next text. Starting afresh means writing it into
    // a scratch buffer and dropping it; the module writes all of it or, with
    // E2BIG, nothing, and what it holds is a few characters at most.
    const int saved = errno;
    char scratch[256];
    char *p = scratch;
    size_t left = sizeof scratch;
    cd->iconv(cd->state, nullptr, nullptr, &p, &left);
    cd->iconv(cd->state, nullptr, nullptr, nullptr, nullptr);
    errno = saved;
    return 0;
}

int icv_host_ctl(icv_host_conv *cd, int request, int *arg) {
    if (cd == nullptr) return bad_descriptor(-1);
    return cd->module->ctl(cd->state, request, arg);
}

int icv_host_translit_loaded(const icv_host_conv *cd) {
    if (cd == nullptr) return 0;
    return cd->state->translit_fn != nullptr ? 1 : 0;
}

// The order matters: module is read before cd is freed, and the module's close runs before
// release, which may unmap that very function.
void icv_host_close(icv_host_conv *cd) {
    if (cd == nullptr) return;
    icv_host_module *m = cd->module;
    m->close(cd->state);
    delete cd;
    release(m);
}

size_t icv_host_convert_string(icv_host_module *module, char *inarray, size_t *inlen,
                               char *outarray, size_t *outlen, int flag) {
    if (module == nullptr) return bad_descriptor(ICV_HOST_FAILED);
    return module->iconvstr(inarray, inlen, outarray, outlen, flag);
}

}  // extern "C"
