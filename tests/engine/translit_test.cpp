// Transliteration through the engine: modules whose transliteration library
// path names one of the test libraries of translit_fixture.cpp (or a file that
// is not a library, or none at all), each built with the module's own binding
// (specialised loop) and with the generic one. The character asked about is
// U+00E9, which EUC-KR lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/rows.h"
#include "support/broken_elf.h"

namespace icv_test {
namespace {

constexpr uint32_t kTranslit = BEHAV_NON_ID_TRANSLIT;

std::string module_path(const char *library, const char *binding) {
    return std::string(ENGINE_MODULE_DIR) + "/translit_" + library + "/" + binding +
           "/UCS-2BE%EUC-KR.so";
}

// What a test library saw: read through its exported variables.
struct Probe {
    unsigned *calls = nullptr;
    uint32_t *last_in = nullptr;
    size_t *last_in_len = nullptr;
};

// The test library as the module loaded it: null fields when the module has
// not loaded it.
Probe probe(const char *library) {
    const std::string path = std::string(ENGINE_TRANSLIT_DIR) + "/" + library + ".so";
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return {};
    return {library_symbol<unsigned *>(h, "translit_calls"),
            library_symbol<uint32_t *>(h, "translit_last_in"),
            library_symbol<size_t *>(h, "translit_last_in_len")};
}

class EngineTranslit : public ::testing::TestWithParam<const char *> {
  protected:
    const Module &module(const char *library) {
        const Module &m = load_module(module_path(library, GetParam()));
        EXPECT_TRUE(m.ok()) << m.error;
        return m;
    }
};

// One question, U+00E9 with the transliteration policy alone; the output room
// is exactly the expected answer (at least one byte, so that the call is not
// stopped before the character is read).
struct AnswerRow {
    const char *library;
    Bytes out;
    bool asked;  // false: the library is missing, broken or has no entry
};

TEST_P(EngineTranslit, AnswerBecomesTheCharactersReplacement) {
    const AnswerRow rows[] = {
        {"one", bytes("65"), true},
        {"two", bytes("65 27"), true},
        {"empty", {}, true},
        {"decline", bytes("3F"), true},
        {"lacking", bytes("3F"), true},
        // Misstated lengths: more than the area, beyond it by one value, not
        // whole values. Each is no answer.
        {"too_long", bytes("3F"), true},
        {"past_area", bytes("3F"), true},
        {"partial_value", bytes("3F"), true},
        // The longest answer the area holds is taken whole.
        {"full_area", repeat(0x65, TRANSLIT_AREA_LEN), true},
        {"no_entry", bytes("3F"), false},
        {"not_a_library", bytes("3F"), false},
        {"absent", bytes("3F"), false},
    };
    for (const AnswerRow &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        Descriptor d(m, nullptr, kTranslit);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe(row.library);
        const unsigned before = lib.calls ? *lib.calls : 0;

        const Call c = convert(m, d.get(), ucs2("00E9"), std::max<size_t>(row.out.size(), 1));
        EXPECT_EQ(hex_of(c.out), hex_of(row.out));
        EXPECT_EQ(c.result, 2u) << "the character is counted whatever the answer";
        EXPECT_EQ(c.in_left, 0u);

        if (!row.asked) continue;
        ASSERT_NE(lib.calls, nullptr) << "the module loaded the library";
        EXPECT_EQ(*lib.calls - before, 1u);
        EXPECT_EQ(*lib.last_in, 0xE9u);
        EXPECT_EQ(*lib.last_in_len, 4u);
    }
}

// A library that cannot be used costs nothing but its answer: the descriptor
// opens, nothing is printed, and the state shows what was found.
TEST_P(EngineTranslit, UnusableLibraryIsSilent) {
    const struct {
        const char *library;
        bool handle;
        bool entry;
    } rows[] = {
        {"one", true, true},
        {"no_entry", true, false},
        {"not_a_library", false, false},
        {"absent", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        ::testing::internal::CaptureStderr();
        {
            Descriptor d(m, nullptr, kTranslit);
            ASSERT_TRUE(d.ok());
            EXPECT_EQ(d->translit_lib != nullptr, row.handle);
            EXPECT_EQ(d->translit_fn != nullptr, row.entry);
            EXPECT_EQ(convert(m, d.get(), ucs2("00E9"), 1).result, 2u);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// Discarding and hex strings outrank transliteration, and illegal input is
// never a question for the library, whatever the flags.
TEST_P(EngineTranslit, LibraryIsAskedOnlyForNonIdenticalCharacters) {
    const struct {
        uint32_t flags;
        const char *in;
        const char *out;
        size_t result;
        int err;
        size_t left;
    } rows[] = {
        {kTranslit | BEHAV_NON_ID_HEX, "00E9", "'NI--00NI--E9'", 2, 0, 0},
        {kTranslit | BEHAV_NON_ID_DISCARD, "00E9", "", 2, 0, 0},
        {kTranslit | BEHAV_NON_ID_DISCARD | BEHAV_NON_ID_HEX, "00E9", "", 2, 0, 0},
        {0, "00E9", "'?'", 2, 0, 0},
        {kTranslit, "D800", "", kFailed, EILSEQ, 2},
        {kTranslit, "DC00 'B'", "", kFailed, EILSEQ, 4},
        {kTranslit | BEHAV_ILLEGAL_DISCARD, "D800", "", 0, 0, 0},
        {kTranslit | STRFLAG_SUBSTITUTE, "D800", "'?'", 0, 0, 0},
        {kTranslit | BEHAV_ILLEGAL_HEX, "D800", "'IL--D8IL--00'", 0, 0, 0},
        {kTranslit | BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX | BEHAV_ILLEGAL_DISCARD, "FFFF", "", 0, 0,
         0},
    };
    const Module &m = module("one");
    ASSERT_TRUE(m.ok());
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.in) + " flags " + std::to_string(row.flags));
        Descriptor d(m, nullptr, row.flags);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe("one");
        ASSERT_NE(lib.calls, nullptr);
        const unsigned before = *lib.calls;
        const size_t room = std::max<size_t>(bytes(row.out).size(), 1);
        check_row(m, {row.in, row.flags, room, row.out, row.result, row.err, row.left});
        EXPECT_EQ(*lib.calls, before) << "the library was not asked";
    }
}

// An answer that does not fit leaves nothing behind and the character
// unconsumed; the next call asks again and writes it whole.
TEST_P(EngineTranslit, AnswerIsWrittenAllOrNothing) {
    const struct {
        const char *library;
        Bytes out;
    } rows[] = {
        {"two", bytes("65 27")},
        {"full_area", repeat(0x65, TRANSLIT_AREA_LEN)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        Descriptor d(m, nullptr, kTranslit);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe(row.library);
        ASSERT_NE(lib.calls, nullptr);
        const unsigned before = *lib.calls;
        const Bytes in = ucs2("00E9");

        Call c = convert(m, d.get(), in, 0);
        EXPECT_EQ(c.err, E2BIG);
        EXPECT_EQ(*lib.calls, before) << "no room at all: nothing is read";

        c = convert(m, d.get(), in, row.out.size() - 1);
        EXPECT_EQ(c.result, kFailed);
        EXPECT_EQ(c.err, E2BIG);
        EXPECT_EQ(hex_of(c.out), hex_of({}));
        EXPECT_EQ(c.in_left, 2u);
        EXPECT_EQ(*lib.calls, before + 1);

        c = convert(m, d.get(), in, row.out.size());
        EXPECT_EQ(hex_of(c.out), hex_of(row.out));
        EXPECT_EQ(c.result, 2u);
        EXPECT_EQ(c.in_left, 0u);
        EXPECT_EQ(*lib.calls, before + 2) << "the character is decided afresh";
    }
}

// Each non-identical character in a run is asked about on its own; the
// characters around it take the ordinary path.
TEST_P(EngineTranslit, EachCharacterIsAskedAbout) {
    const Module &m = module("two");
    ASSERT_TRUE(m.ok());
    Descriptor d(m, nullptr, kTranslit);
    ASSERT_TRUE(d.ok());
    const Probe lib = probe("two");
    ASSERT_NE(lib.calls, nullptr);
    const unsigned before = *lib.calls;
    const Bytes out = bytes("'A' 65 27 B0A1 65 27 'B'");
    const Call c = convert(m, d.get(), ucs2("'A' 00E9 AC00 00E9 'B'"), out.size());
    EXPECT_EQ(hex_of(c.out), hex_of(out));
    EXPECT_EQ(c.result, 4u);
    EXPECT_EQ(*lib.calls - before, 2u);
}

// The policy follows the flag word of the moment.
TEST_P(EngineTranslit, PolicyCanBeSwitchedOnAnOpenDescriptor) {
    const Module &m = module("one");
    ASSERT_TRUE(m.ok());
    Descriptor d(m, nullptr, 0);
    ASSERT_TRUE(d.ok());
    const Bytes in = ucs2("00E9");
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "3F");
    int32_t on = 1, off = 0;
    ASSERT_EQ(m.iconvctl(d.get(), int(CTL_SET_TRANSLIT), &on), 0);
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "65");
    ASSERT_EQ(m.iconvctl(d.get(), int(CTL_SET_TRANSLIT), &off), 0);
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "3F");
}

// Runs body in a child process, which meets the module with its library not
// yet settled (the module settles it once per process). The child's failed
// expectations are printed by the child; a crash shows as a signal.
void in_child(const std::function<void()> &body) {
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (output above)";
}

// What an open descriptor of the module got, and what it makes of U+00E9.
struct Opened {
    void *lib;
    translit_entry_fn fn;
    std::string out;
};

Opened open_and_convert(const Module &m) {
    Descriptor d(m, nullptr, kTranslit);
    EXPECT_TRUE(d.ok());
    if (!d.ok()) return {};
    return {d->translit_lib, d->translit_fn, hex_of(convert(m, d.get(), ucs2("00E9"), 1).out)};
}

void write_file(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

// The library is settled by the first open of the process and kept: a file
// that appears, vanishes or is replaced later changes nothing until the next
// process, and close never unloads it. A file that is not a complete shared
// object for this machine counts as missing, without a crash in the dynamic
// loader. Running out of descriptors while loading is not remembered: the
// next open loads the library.
TEST_P(EngineTranslit, LibraryIsSettledOncePerProcess) {
    const Module &m = module("replaceable");
    ASSERT_TRUE(m.ok());
    const std::string path =
        std::string(ENGINE_TRANSLIT_DIR) + "/replaceable_" + GetParam() + ".so";
    const std::vector<char> one = icv_test::read_file(std::string(ENGINE_TRANSLIT_DIR) + "/one.so");
    ASSERT_FALSE(one.empty());
    std::remove(path.c_str());

    {
        SCOPED_TRACE("missing at the first open, installed afterwards");
        in_child([&] {
            const Opened first = open_and_convert(m);
            EXPECT_EQ(first.lib, nullptr);
            EXPECT_EQ(first.out, "3F");
            write_file(path, one);
            const Opened later = open_and_convert(m);
            EXPECT_EQ(later.lib, nullptr) << "a missing library is remembered";
            EXPECT_EQ(later.fn, nullptr);
            EXPECT_EQ(later.out, "3F");
        });
        std::remove(path.c_str());
    }
    {
        SCOPED_TRACE("present at the first open, removed afterwards");
        write_file(path, one);
        in_child([&] {
            const Opened first = open_and_convert(m);
            ASSERT_NE(first.lib, nullptr);
            EXPECT_NE(first.fn, nullptr);
            EXPECT_EQ(first.out, "65");
            EXPECT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
                << "closing the last descriptor does not unload the library";
            std::remove(path.c_str());
            const Opened later = open_and_convert(m);
            EXPECT_EQ(later.lib, first.lib);
            EXPECT_EQ(later.fn, first.fn);
            EXPECT_EQ(later.out, "65");
        });
        std::remove(path.c_str());
    }
    {
        SCOPED_TRACE("a symbolic link to the library");
        std::remove(path.c_str());
        ASSERT_EQ(symlink((std::string(ENGINE_TRANSLIT_DIR) + "/one.so").c_str(), path.c_str()), 0);
        in_child([&] { EXPECT_EQ(open_and_convert(m).out, "65"); });
        std::remove(path.c_str());
    }
    {
        // Opening a FIFO for reading waits for a writer; the check must not.
        SCOPED_TRACE("a FIFO at the library's path");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        in_child([&] {
            alarm(20);
            const Opened first = open_and_convert(m);
            alarm(0);
            EXPECT_EQ(first.lib, nullptr);
            EXPECT_EQ(first.out, "3F");
        });
        std::remove(path.c_str());
    }
    for (const icv_test::BrokenElf &broken : icv_test::broken_copies(one)) {
        SCOPED_TRACE(broken.what);
        write_file(path, broken.bytes);
        in_child([&] {
            const Opened first = open_and_convert(m);
            EXPECT_EQ(first.lib, nullptr);
            EXPECT_EQ(first.fn, nullptr);
            EXPECT_EQ(first.out, "3F");
        });
    }
    {
        SCOPED_TRACE("no descriptor left for the first open");
        write_file(path, one);
        in_child([&] {
            struct rlimit saved;
            ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
            const int next_fd = dup(0);
            ASSERT_GE(next_fd, 0);
            close(next_fd);
            struct rlimit none = saved;
            none.rlim_cur = rlim_t(next_fd);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
            const Opened starved = open_and_convert(m);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
            EXPECT_EQ(starved.lib, nullptr);
            EXPECT_EQ(starved.out, "3F");
            const Opened later = open_and_convert(m);
            EXPECT_NE(later.lib, nullptr) << "the failure was not remembered";
            EXPECT_EQ(later.out, "65");
        });
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Binding, EngineTranslit, ::testing::Values("fast", "generic"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace icv_test
