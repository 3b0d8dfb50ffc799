// Allocation failure and allocation counting.
//
// This executable defines malloc, calloc and free itself and exports them
// (-rdynamic), so the calls of the module it loads reach them. They hand
// every call on to the next definition (the C library's, or a sanitizer's)
// and, while a window is open, record the calls: the allocations made from
// inside the module under test, so that the N-th of them can be made to fail,
// and the calls made from anywhere.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "reliability_support.h"

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using free_fn = void (*)(void *);

malloc_fn next_malloc;
calloc_fn next_calloc;
free_fn next_free;

// dlsym may allocate while the next definitions are being looked up; those
// few allocations come from here and are never freed.
alignas(16) char bootstrap[4096];
size_t bootstrap_used;
bool resolving;

void *bootstrap_alloc(size_t n) {
    n = (n + 15) & ~size_t(15);
    if (bootstrap_used + n > sizeof bootstrap) return nullptr;
    void *p = bootstrap + bootstrap_used;
    bootstrap_used += n;
    return p;
}

bool from_bootstrap(const void *p) {
    return p >= static_cast<const void *>(bootstrap) &&
           p < static_cast<const void *>(bootstrap + sizeof bootstrap);
}

void resolve() {
    resolving = true;
    next_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    next_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    next_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

// What a window records. One thread opens and closes windows, and the tests
// start no threads, so plain variables do.
struct Window {
    bool open = false;
    const void *module_base = nullptr;  // allocations from this object are the module's
    size_t fail_at = 0;                 // 1-based index of the module allocation to fail
    bool fail_loader = false;           // every allocation of the dynamic loader fails
    size_t any_calls = 0;               // malloc and calloc calls from anywhere
    size_t module_calls = 0;
    char kinds[8] = {};  // 'c' calloc, 'm' malloc, per module allocation
    void *live[8] = {};  // module allocations not yet freed
} window;

bool from_module(const void *caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fbase == window.module_base;
}

// Not inlined: its frame must not be set up in admit, which also runs before
// a sanitizer's runtime is initialised.
__attribute__((noinline)) bool from_loader(const void *caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           strstr(info.dli_fname, "/ld-linux") != nullptr;
}

// Records an allocation request; false when it is to fail.
bool admit(const void *caller, char kind) {
    if (!window.open) return true;
    ++window.any_calls;
    if (window.fail_loader && from_loader(caller)) {
        errno = ENOMEM;
        return false;
    }
    if (!from_module(caller)) return true;
    const size_t index = window.module_calls++;
    if (index < std::size(window.kinds)) window.kinds[index] = kind;
    if (window.module_calls == window.fail_at) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

void track(void *p) {
    for (void *&slot : window.live)
        if (slot == nullptr) {
            slot = p;
            return;
        }
}

size_t live_count() {
    size_t n = 0;
    for (void *p : window.live) n += p != nullptr;
    return n;
}

}  // namespace

extern "C" void *calloc(size_t n, size_t size) {
    if (next_calloc == nullptr) {
        if (resolving) {
            void *p = bootstrap_alloc(n * size);
            if (p) memset(p, 0, n * size);
            return p;
        }
        resolve();
    }
    const void *caller = __builtin_return_address(0);
    if (!admit(caller, 'c')) return nullptr;
    void *p = next_calloc(n, size);
    if (window.open && p && from_module(caller)) track(p);
    return p;
}

extern "C" void *malloc(size_t n) {
    if (next_malloc == nullptr) {
        if (resolving) return bootstrap_alloc(n);
        resolve();
    }
    const void *caller = __builtin_return_address(0);
    if (!admit(caller, 'm')) return nullptr;
    void *p = next_malloc(n);
    if (window.open && p && from_module(caller)) track(p);
    return p;
}

extern "C" void free(void *p) {
    if (p == nullptr || from_bootstrap(p)) return;
    if (window.open)
        for (void *&slot : window.live)
            if (slot == p) slot = nullptr;
    if (next_free == nullptr) resolve();
    next_free(p);
}

namespace {

using namespace icv_test;

void open_window(const Module &m, size_t fail_at) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(m.open), &info) == 0) abort();
    window = Window{};
    window.module_base = info.dli_fbase;
    window.fail_at = fail_at;
    window.open = true;
}

Window close_window() {
    window.open = false;
    return window;
}

class Faults : public ::testing::TestWithParam<const char *> {
  protected:
    const Module &m() const { return build(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Build, Faults, ::testing::ValuesIn(kBuilds),
                         [](const auto &info) { return std::string(info.param); });

// An entry point that opens a descriptor, run with the N-th allocation of the
// module failing. It reports whether it succeeded, and checks what the
// caller sees either way.
struct Opener {
    const char *name;
    bool (*attempt)(const Module &m, bool expect_failure);
};

bool attempt_open(const Module &m, bool expect_failure) {
    errno = 0;
    iconv_state *st = m.open(nullptr, nullptr);
    if (st != ICV_OPEN_FAILED) {
        m.close(st);
        return true;
    }
    EXPECT_TRUE(expect_failure);
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

bool attempt_open_attr(const Module &m, bool expect_failure) {
    errno = 0;
    iconv_state *st = m.open_attr(int(BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX), nullptr);
    if (st != ICV_OPEN_FAILED) {
        EXPECT_EQ(st->flags, BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX);
        m.close(st);
        return true;
    }
    EXPECT_TRUE(expect_failure);
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

// On failure the caller's lengths and output are untouched.
bool attempt_iconvstr(const Module &m, bool expect_failure) {
    char in[] = {0x00, 0x41, char(0xAC), 0x00};
    char out[8];
    memset(out, 0x5A, sizeof out);
    size_t il = sizeof in, ol = sizeof out;
    errno = 0;
    const size_t r = m.iconvstr(in, &il, out, &ol, 0);
    if (r != ICV_CONV_FAILED) {
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(il, 0u);
        EXPECT_EQ(ol, sizeof out - 3);
        EXPECT_EQ(memcmp(out, "A\xB0\xA1", 3), 0);
        return true;
    }
    EXPECT_TRUE(expect_failure);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(il, sizeof in);
    EXPECT_EQ(ol, sizeof out);
    for (char c : out) EXPECT_EQ(c, 0x5A);
    return false;
}

const Opener kOpeners[] = {
    {"_icv_open", attempt_open},
    {"_icv_open_attr", attempt_open_attr},
    {"_icv_iconvstr", attempt_iconvstr},
};

// The module allocates the zero-filled state with calloc and the UCS-2
// private data with malloc. Failing either makes the entry fail with ENOMEM,
// and whatever was allocated before the failure is freed again; with neither
// failing, the entry succeeds and closing frees both.
TEST_P(Faults, AllocationFailureAtOpenFailsCleanly) {
    for (const Opener &o : kOpeners) {
        SCOPED_TRACE(o.name);
        size_t fail_at = 1;
        for (;; ++fail_at) {
            ASSERT_LT(fail_at, 8u) << "the entry never stops allocating";
            open_window(m(), fail_at);
            const bool ok = o.attempt(m(), true);
            const Window w = close_window();
            EXPECT_EQ(live_count(), 0u) << "allocation " << fail_at << " failed: something leaked";
            if (ok) {
                EXPECT_LT(w.module_calls, fail_at) << "succeeded although an allocation failed";
                EXPECT_EQ(std::string(w.kinds, w.module_calls), "cm");
                break;
            }
            EXPECT_GE(w.module_calls, fail_at);
        }
        EXPECT_EQ(fail_at, 3u) << "the state and the private data are the only allocations";
        EXPECT_TRUE(o.attempt(m(), false)) << "a failed open leaves the module usable";
    }
}

// The dynamic loader running out of memory while the first open loads the
// transliteration library leaves that descriptor without the library, and
// is not remembered: the next open loads it.
TEST_P(Faults, LibraryLoadOutOfMemoryIsTriedAgain) {
    if (!icv_test::translit_present()) GTEST_SKIP() << "the modules have no library to load";
    fflush(nullptr);
    const pid_t pid = fork();  // a process whose module has not settled the library
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        open_window(m(), 0);
        window.fail_loader = true;
        iconv_state *starved = m().open(nullptr, nullptr);
        close_window();
        if (starved == ICV_OPEN_FAILED || starved->translit_lib != nullptr) _exit(2);
        m().close(starved);
        iconv_state *later = m().open(nullptr, nullptr);
        if (later == ICV_OPEN_FAILED || later->translit_lib == nullptr) _exit(3);
        m().close(later);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 2) << "the starved open got the library after all";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the next open did not load the library";
}

// Conversion calls, resets and control requests allocate nothing, whatever
// the flags and however the calls end.
TEST_P(Faults, ConversionCallsAllocateNothing) {
    const uint32_t flag_words[] = {0,
                                   STRFLAG_SUBSTITUTE,
                                   BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD,
                                   BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX,
                                   BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_RESTORE,
                                   BEHAV_NON_ID_TRANSLIT};
    std::mt19937 rng(5);
    std::vector<uint16_t> text = korean_like_text(rng, 2000, true);
    for (const auto &extra : std::vector<std::vector<uint16_t>>{
             {0xD800}, {0xFEFF}, {0}, {'I', 'L', '-', '-', '4', '1'}, {'N', 'I', '-', '-', 'E'}})
        text.insert(text.begin() + std::ptrdiff_t(rng() % text.size()), extra.begin(), extra.end());
    std::vector<char> in;
    for (uint8_t b : units(text)) in.push_back(char(b));
    in.push_back(0x41);  // an odd last byte
    std::vector<char> out(64 * 1024);
    std::vector<iconv_state *> states;
    for (uint32_t f : flag_words) states.push_back(m().open_attr(int(f), nullptr));

    open_window(m(), 0);
    for (iconv_state *st : states) {
        int32_t flags = 0, one = 1;
        m().iconvctl(st, CTL_GET_FLAGS, &flags);
        m().iconvctl(st, CTL_SET_DISCARD, &one);
        m().iconvctl(st, int(CTL_GET_STATUS) + 92, &one);  // not a request
        m().iconvctl(st, CTL_SET_FLAGS, &flags);
        for (size_t piece : {size_t(1), size_t(7), size_t(64), in.size()}) {
            for (size_t room : {size_t(0), size_t(3), out.size()}) {
                char *ip = in.data(), *op = out.data();
                size_t il = std::min(piece, in.size()), ol = room;
                m().iconv(st, &ip, &il, &op, &ol);
                m().iconv(st, nullptr, nullptr, &op, &ol);
                m().iconv(st, nullptr, nullptr, nullptr, nullptr);
            }
        }
        m().iconv(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    const Window w = close_window();
    for (iconv_state *st : states) m().close(st);
    EXPECT_EQ(w.any_calls, 0u);
}

}  // namespace
