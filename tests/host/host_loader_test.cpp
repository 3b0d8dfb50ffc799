// The host layer from a caller's side: code-set names, the module directory,
// every way a load can fail, and conversion through the layer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "converter/names.h"
#include "icv_host.h"
#include "support/broken_elf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A temporary directory removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/icv_host_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Removal is recursive, so tests may leave files and subdirectories behind, also when an
    // ASSERT ends them early.
    ~TempDir() { fs::remove_all(path); }
};

// Turns the result code and buffer into one comparable string. The buffer has one byte beyond the
// longest name for the terminator, and the text is copied into the returned string before the
// buffer goes away.
std::string canonical(const char *name) {
    char out[ICV_HOST_NAME_MAX + 1];
    return icv_host_canonical_name(name, out, sizeof out) == 0 ? out : "<rejected>";
}

TEST(CanonicalName, AliasesAndCaseFoldToOneName) {
    // The last rows mark the limits of aliasing. "x.y_z-1" is no alias, so only its case changes;
    // "EUC-KRX" shows that an alias must match the whole name, not a prefix; "EUC.KR" shows that a
    // dot does not stand in for a dash or an underscore.
    const std::pair<const char *, const char *> rows[] = {
        {"UCS-2BE", "UCS-2BE"}, {"ucs-2be", "UCS-2BE"},    {"UCS2BE", "UCS-2BE"},
        {"ucs2be", "UCS-2BE"},  {"EUC-KR", "EUC-KR"},      {"euc-kr", "EUC-KR"},
        {"EUCKR", "EUC-KR"},    {"eucKR", "EUC-KR"},       {"CSEUCKR", "EUC-KR"},
        {"csEUCKR", "EUC-KR"},  {"EUC_KR", "EUC-KR"},      {"euc_kr", "EUC-KR"},
        {"UCS_2BE", "UCS-2BE"}, {"UNICODEBIG", "UCS-2BE"}, {"cs-euc-kr", "EUC-KR"},
        {"utf-8", "UTF-8"},     {"x.y_z-1", "X.Y_Z-1"},    {"EUC-KRX", "EUC-KRX"},
        {"EUC.KR", "EUC.KR"},
    };
    for (const auto &[given, expected] : rows) EXPECT_EQ(canonical(given), expected) << given;
}

// Every spelling the converter accepts for a code set is the loader's too,
// so a name that works with icv loads the module through the library.
TEST(CanonicalName, TheConvertersSpellingsNameTheSameModules) {
    // The rows come from the converter's own table, so a spelling added there but not in the
    // loader fails here.
    for (const icv::CodeSet &set : icv::known_code_sets())
        for (std::string_view spelling : set.spellings) {
            // A string_view need not end in a NUL, which the C interface needs, hence the copy.
            const std::string given(spelling);
            EXPECT_EQ(canonical(given.c_str()), set.canonical) << given;
        }
    icv_host_error err;
    icv_host_module *m = icv_host_load("EUC_KR", "UCS_2BE", REAL_MODULE_DIR, &err);
    ASSERT_NE(m, nullptr) << err.message;
    // The file is named FROM%TO.so after the canonical names, not the spellings given. Comparing
    // as paths keeps a doubled slash in the configured directory from failing the test.
    EXPECT_EQ(fs::path(icv_host_module_file(m)), fs::path(REAL_MODULE_DIR) / "EUC-KR%UCS-2BE.so");
    icv_host_unload(m);
}

TEST(CanonicalName, NamesThatCouldChangeThePathAreRejected) {
    // These two lengths sit on either side of the limit: the longest name must come back whole,
    // and one more byte must be rejected.
    const std::string longest(ICV_HOST_NAME_MAX, 'A');
    const std::string too_long(ICV_HOST_NAME_MAX + 1, 'A');
    // A slash would leave the module directory, and a percent sign would blur the border between
    // the two names in FROM%TO.so. The other rows cover the empty name, two dots in a row, blanks,
    // a backslash, a wildcard and bytes outside ASCII.
    const char *rejected[] = {"",     "..",    "../lib",        "a/b",     "/etc",
                              "a..b", "UCS%2", "EUC KR",        "EUC\tKR", "\xC3\xA9",
                              "a\\b", "*",     too_long.c_str()};
    for (const char *name : rejected) EXPECT_EQ(canonical(name), "<rejected>") << name;
    EXPECT_EQ(canonical(longest.c_str()), longest);
    EXPECT_EQ(canonical(".hidden"), ".HIDDEN");  // one dot is a plain name

    // "EUC-KR" needs seven bytes with its terminator and only four are offered. The call must
    // fail, since a shortened name would point to a different module.
    char small[4];
    EXPECT_EQ(icv_host_canonical_name("EUC-KR", small, sizeof small), -1);
}

TEST(ModuleDir, ArgumentThenEnvironmentThenDefault) {
    // A value inherited from the shell running the tests would otherwise decide the first checks.
    unsetenv("ICV_MODULE_PATH");
    EXPECT_STREQ(icv_host_module_dir(nullptr), DEFAULT_MODULE_DIR);
    // An empty argument counts as no argument, just as an empty environment value does further
    // down.
    EXPECT_STREQ(icv_host_module_dir(""), DEFAULT_MODULE_DIR);
    EXPECT_STREQ(icv_host_default_module_dir(), DEFAULT_MODULE_DIR);
    setenv("ICV_MODULE_PATH", "/from/env", 1);
    EXPECT_STREQ(icv_host_module_dir(nullptr), "/from/env");
    EXPECT_STREQ(icv_host_module_dir("/from/arg"), "/from/arg");
    setenv("ICV_MODULE_PATH", "", 1);
    EXPECT_STREQ(icv_host_module_dir(nullptr), DEFAULT_MODULE_DIR);
    // The environment belongs to the whole process, so a leftover value would reach the tests that
    // run later.
    unsetenv("ICV_MODULE_PATH");
}

TEST(ModuleDir, EnvironmentLoadsTheModule) {
    setenv("ICV_MODULE_PATH", REAL_MODULE_DIR, 1);
    icv_host_error err;
    icv_host_module *m = icv_host_load("ucs2be", "euckr", nullptr, &err);
    // Cleared before the ASSERT, which returns from the test on failure and would leave the
    // variable set for the tests that follow.
    unsetenv("ICV_MODULE_PATH");
    ASSERT_NE(m, nullptr) << err.message;
    EXPECT_STREQ(icv_host_module_from(m), "UCS-2BE");
    EXPECT_STREQ(icv_host_module_to(m), "EUC-KR");
    EXPECT_EQ(fs::path(icv_host_module_file(m)), fs::path(REAL_MODULE_DIR) / "UCS-2BE%EUC-KR.so");
    icv_host_unload(m);
}

// Runs the probe as the unprivileged user "nobody" with ICV_MODULE_PATH set;
// returns its output, or an empty string when it could not run.
std::string probe_as_nobody(const fs::path &probe) {
    // The shell puts the variable in the environment of setpriv, which passes it on to the probe.
    // Clearing the groups drops root's supplementary groups, and the discarded error output means
    // that a failed start shows up as an empty result.
    const std::string cmd =
        "ICV_MODULE_PATH=/from/env setpriv --reuid=65534 --regid=65534 "
        "--clear-groups '" +
        probe.string() + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    char line[4096] = "";
    // Only the first line counts. With no output the buffer is set to an empty string, which
    // callers take as "could not run".
    if (fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    pclose(p);
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(ModuleDir, EnvironmentIsIgnoredWhenSetUserId) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID program for another user";
    // A copy outside the build tree, so that only its own mode matters.
    TempDir dir;
    // mkdtemp makes the directory with mode 0700, so without this the other user could not reach
    // the probe inside it.
    fs::permissions(dir.path, fs::perms(0755));
    const fs::path probe = dir.path / "module_dir_probe";
    fs::copy_file(MODULE_DIR_PROBE, probe);
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    // The plain run is the control: it proves that the probe starts as nobody and sees the
    // variable. After that only the file's mode changes, so a different answer must come from the
    // set-user-ID bit.
    const std::string plain = probe_as_nobody(probe);
    if (plain != "/from/env")
        GTEST_SKIP() << "cannot run the probe as nobody here (got '" << plain << "')";
    // The copy belongs to root, so with this bit the probe runs with effective user 0 and real
    // user 65534. That mismatch is what must make the library ignore the variable.
    ASSERT_EQ(chmod(probe.c_str(), 04755), 0);
    const std::string privileged = probe_as_nobody(probe);
    if (privileged.empty()) GTEST_SKIP() << "set-user-ID programs do not run here (nosuid mount?)";
    EXPECT_EQ(privileged, DEFAULT_MODULE_DIR);
}

// One load that must fail. Each message part has to occur somewhere in the error text; their order
// and the words between them are left open.
struct LoadFailure {
    const char *from;
    const char *to;
    const char *dir;  // nullptr: the fake module directory
    int code;
    std::vector<std::string> message_parts;
};

TEST(Load, FailuresAreReportedWithTheFileOrSymbol) {
    const std::string fake = FAKE_MODULE_DIR;
    const std::string real = REAL_MODULE_DIR;
    // The rows also fix which spelling a message uses. A missing file is reported by its canonical
    // path, so "ucs2be" and "euckr" appear as UCS-2BE%EUC-KR.so, while a rejected name is quoted
    // as the caller wrote it because it has no canonical form.
    const LoadFailure rows[] = {
        {"UCS-2BE",
         "UTF-8",
         REAL_MODULE_DIR,
         ICV_HOST_ERR_NOT_FOUND,
         {"no conversion from UCS-2BE to UTF-8", real + "/UCS-2BE%UTF-8.so", "not found"}},
        {"ucs2be",
         "euckr",
         "/nonexistent/dir",
         ICV_HOST_ERR_NOT_FOUND,
         {"/nonexistent/dir/UCS-2BE%EUC-KR.so"}},
        {"../../lib/x", "EUC-KR", nullptr, ICV_HOST_ERR_NAME, {"\"../../lib/x\""}},
        {"UCS-2BE", "a/b", nullptr, ICV_HOST_ERR_NAME, {"\"a/b\""}},
        {"UCS-2BE", "", nullptr, ICV_HOST_ERR_NAME, {"invalid code-set name"}},
        {"fake",
         "noiconvstr",
         nullptr,
         ICV_HOST_ERR_SYMBOL,
         {fake + "/FAKE%NOICONVSTR.so", "missing entry point _icv_iconvstr"}},
        {"fake",
         "noversion",
         nullptr,
         ICV_HOST_ERR_SYMBOL,
         {fake + "/FAKE%NOVERSION.so", "missing entry point _lib_version"}},
        {"fake",
         "version2",
         nullptr,
         ICV_HOST_ERR_VERSION,
         {fake + "/FAKE%VERSION2.so", "version 2", "needs 1"}},
    };
    for (const LoadFailure &row : rows) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        icv_host_error err;
        // A preset value that no row expects, so a load that fails without filling in the record
        // is noticed.
        err.code = -1;
        icv_host_module *m =
            icv_host_load(row.from, row.to, row.dir != nullptr ? row.dir : fake.c_str(), &err);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(err.code, row.code);
        for (const std::string &part : row.message_parts)
            EXPECT_NE(std::string(err.message).find(part), std::string::npos)
                << "message: " << err.message << "\nmissing: " << part;
        // The pointer is null when the row behaves as expected, and unloading null is allowed. If
        // a load wrongly succeeds, this releases the module before the next row.
        icv_host_unload(m);
    }
    // The error record is optional.
    EXPECT_EQ(icv_host_load("fake", "version2", FAKE_MODULE_DIR, nullptr), nullptr);
}

TEST(Load, FilesTheLoaderCannotUseAreErrors) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before the loader looks at it.
    std::ofstream(dir.path / "JUNK%TEXT.so") << "not a shared object\n";
    // A directory with a well-formed module name exists but cannot be loaded, so it must give the
    // load error and not "not found".
    fs::create_directory(dir.path / "JUNK%DIR.so");
    icv_host_error err;
    EXPECT_EQ(icv_host_load("junk", "text", dir.path.c_str(), &err), nullptr);
    EXPECT_EQ(err.code, ICV_HOST_ERR_LOAD);
    EXPECT_NE(std::string(err.message).find("cannot load " + (dir.path / "JUNK%TEXT.so").string()),
              std::string::npos)
        << err.message;
    EXPECT_EQ(icv_host_load("junk", "dir", dir.path.c_str(), &err), nullptr);
    EXPECT_EQ(err.code, ICV_HOST_ERR_LOAD);
    EXPECT_NE(std::string(err.message).find("not a regular file"), std::string::npos)
        << err.message;
}

// A module file cut short or built for another machine is refused with the
// loader's message before the dynamic loader maps it; nothing crashes.
TEST(Load, BrokenModuleFilesAreErrors) {
    const std::vector<char> whole =
        icv_test::read_file(std::string(REAL_MODULE_DIR) + "/UCS-2BE%EUC-KR.so");
    // Stops here if the module was not read properly, since damaged copies of an empty or tiny
    // file would prove nothing.
    ASSERT_GT(whole.size(), 1000u);
    for (const icv_test::BrokenElf &broken : icv_test::broken_copies(whole)) {
        SCOPED_TRACE(broken.what);
        TempDir dir;
        // Each broken copy gets a fresh directory and keeps the proper module name, so the lookup
        // succeeds and only the contents can cause the failure.
        const fs::path file = dir.path / "UCS-2BE%EUC-KR.so";
        std::ofstream(file, std::ios::binary)
            .write(broken.bytes.data(), std::streamsize(broken.bytes.size()));
        icv_host_error err;
        icv_host_module *m = icv_host_load("UCS-2BE", "EUC-KR", dir.path.c_str(), &err);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(err.code, ICV_HOST_ERR_LOAD);
        // Only the start of the message is compared, up to the colon after the path, so the reason
        // may differ from one kind of damage to the next.
        EXPECT_NE(std::string(err.message).find("cannot load " + file.string() + ": "),
                  std::string::npos)
            << err.message;
        icv_host_unload(m);
    }
}

TEST(Load, FailingOpenIsReportedWithErrno) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("fake", "noopen", FAKE_MODULE_DIR, &err);
    // Loading has to succeed here: the module exports what the loader checks and refuses only when
    // a descriptor is opened.
    ASSERT_NE(m, nullptr) << err.message;
    // The module reports failure with an all-ones pointer and sets errno. The layer must turn that
    // pointer into null and keep the errno value in the record.
    EXPECT_EQ(icv_host_open(m, &err), nullptr);
    EXPECT_EQ(err.code, ICV_HOST_ERR_OPEN);
    EXPECT_EQ(err.sys_errno, ENOMEM);
    // Opening with flags goes through the module's other open entry, which has to have its failure
    // recognised in the same way.
    EXPECT_EQ(icv_host_open_flags(m, 0x100, &err), nullptr);
    EXPECT_EQ(err.code, ICV_HOST_ERR_OPEN);
    icv_host_unload(m);
}

using Pair = std::pair<std::string, std::string>;

// Callback for icv_host_list. The context is the vector that gathers the pairs, and returning 0
// lets the listing go on to the next file.
int collect(const char *from, const char *to, const char *file, void *context) {
    EXPECT_TRUE(fs::exists(file)) << file;
    static_cast<std::vector<Pair> *>(context)->emplace_back(from, to);
    return 0;
}

TEST(List, ReportsValidModuleFilesInOrder) {
    TempDir dir;
    // The files are created out of order to show that the result is sorted. Their contents are not
    // modules at all, so the listing must go by name and file type without loading anything.
    for (const char *name : {"B%A.so", "A%B.so", "EUC-KR%UCS-2BE.so"})
        std::ofstream(dir.path / name) << "x";
    // Each name breaks one rule: not in canonical case, no percent sign, a wrong ending (twice),
    // an empty first or second half, and a second percent sign.
    for (const char *name :
         {"lower%case.so", "NOPERCENT.so", "A%B.so.1", "A%B.txt", "%B.so", "A%.so", "A%B%C.so"})
        std::ofstream(dir.path / name) << "x";
    // The name is well formed, but a directory is not a module file and must not be counted.
    fs::create_directory(dir.path / "DIR%ECTORY.so");
    std::vector<Pair> found;
    icv_host_error err;
    EXPECT_EQ(icv_host_list(dir.path.c_str(), collect, &found, &err), 3);
    EXPECT_EQ(found, (std::vector<Pair>{{"A", "B"}, {"B", "A"}, {"EUC-KR", "UCS-2BE"}}));

    EXPECT_EQ(icv_host_list("/nonexistent/dir", collect, &found, &err), -1);
    EXPECT_EQ(err.code, ICV_HOST_ERR_DIR);
    EXPECT_NE(std::string(err.message).find("/nonexistent/dir"), std::string::npos);
}

// Conversion through the layer with the real module.
class RealModule : public ::testing::Test {
  protected:
    void SetUp() override {
        icv_host_error err;
        module_ = icv_host_load("UCS-2BE", "EUC-KR", REAL_MODULE_DIR, &err);
        ASSERT_NE(module_, nullptr) << err.message;
    }
    // Also runs when SetUp failed or a test has already unloaded the module. Both leave a null
    // pointer, which icv_host_unload accepts.
    void TearDown() override { icv_host_unload(module_); }

    struct Result {
        size_t ret;
        int err;
        Bytes out;
        size_t in_left;
    };
    // One conversion call with exactly `room` bytes of output on the heap.
    static Result convert(icv_host_conv *cd, const Bytes &input, size_t room) {
        // The conversion interface takes pointers to non-const text, so it works on a copy and the
        // caller's row stays as it was.
        Bytes in = input;
        auto out = std::make_unique<char[]>(room + 1);
        char *ip = reinterpret_cast<char *>(in.data());
        char *op = out.get();
        size_t il = in.size(), ol = room;
        // Cleared so that an error reported below cannot be left over from an earlier call.
        errno = 0;
        const size_t r = icv_host_convert(cd, &ip, &il, &op, &ol);
        // Values in braces are evaluated from left to right, so errno is read before building the
        // output vector can allocate memory and change it.
        return {r, errno, Bytes(out.get(), op), il};
    }

    icv_host_module *module_ = nullptr;
};

TEST_F(RealModule, ConversionCallsReachTheModule) {
    struct Row {
        int flags;
        Bytes in;
        size_t room;
        size_t ret;
        int err;
        Bytes out;
        size_t in_left;
    };
    // Input is big-endian, two bytes a character. In the first row 00 41 gives 41 and AC 00 gives
    // B0 A1, filling the three bytes exactly. On failure the input left starts at the character
    // that was not converted: D8 00, a lone surrogate, leaves 2, and a halved character leaves 1.
    // With the hex flag each byte of 00 E9 becomes six characters, NI--00 and NI--E9, so 12 bytes
    // just fit.
    const Row rows[] = {
        {0, {0x00, 0x41, 0xAC, 0x00}, 3, 0, 0, {0x41, 0xB0, 0xA1}, 0},
        {0, {0x00, 0xE9}, 1, 2, 0, {0x3F}, 0},
        {0, {0x00, 0x41, 0xD8, 0x00}, 4, ICV_HOST_FAILED, EILSEQ, {0x41}, 2},
        {0, {0xAC, 0x00}, 1, ICV_HOST_FAILED, E2BIG, {}, 2},
        {0, {0x00, 0x41, 0x00}, 4, ICV_HOST_FAILED, EINVAL, {0x41}, 1},
        {ICV_HOST_BEHAV_ILLEGAL_DISCARD, {0xD8, 0x00, 0x00, 0x42}, 4, 0, 0, {0x42}, 0},
        {ICV_HOST_BEHAV_NON_ID_HEX,
         {0x00, 0xE9},
         12,
         2,
         0,
         {'N', 'I', '-', '-', '0', '0', 'N', 'I', '-', '-', 'E', '9'},
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.in) + " flags " + std::to_string(row.flags));
        icv_host_error err;
        // Rows without flags use the plain open, so both ways of opening a descriptor are covered.
        icv_host_conv *cd = row.flags == 0 ? icv_host_open(module_, &err)
                                           : icv_host_open_flags(module_, row.flags, &err);
        ASSERT_NE(cd, nullptr) << err.message;
        const Result r = convert(cd, row.in, row.room);
        EXPECT_EQ(r.ret, row.ret);
        // errno means something only after a failure, so successful rows do not compare it.
        if (row.ret == ICV_HOST_FAILED) {
            EXPECT_EQ(r.err, row.err);
        }
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.in_left, row.in_left);
        icv_host_close(cd);
    }
}

TEST_F(RealModule, ResetWithAndWithoutOutputBuffer) {
    icv_host_conv *cd = icv_host_open_flags(module_, ICV_HOST_BEHAV_ILLEGAL_RESTORE, nullptr);
    ASSERT_NE(cd, nullptr);
    const Bytes il_dash = {0x00, 'I', 0x00, 'L', 0x00, '-'};
    // "IL-" could start a hex group: it is held back.
    Result r = convert(cd, il_dash, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, Bytes{});
    // A reset without a buffer drops it: the next text converts as if alone.
    EXPECT_EQ(icv_host_reset(cd, nullptr, nullptr), 0u);
    // Had "IL-" survived the reset, this text would have completed the group IL--41 and would not
    // come out as written.
    r = convert(cd, {0x00, '-', 0x00, '4', 0x00, '1'}, 8);
    EXPECT_EQ(r.out, (Bytes{'-', '4', '1'}));
    // A flushing reset writes what is held, all or nothing.
    convert(cd, il_dash, 8);
    // Three characters are held and only two fit, so nothing may be written and the room left must
    // stay at two. The held text survives the failure, and the second try with exactly three bytes
    // delivers it.
    char small[2];
    char *op = small;
    size_t ol = sizeof small;
    EXPECT_EQ(icv_host_reset(cd, &op, &ol), ICV_HOST_FAILED);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(ol, sizeof small);
    char room[3];
    op = room;
    ol = sizeof room;
    EXPECT_EQ(icv_host_reset(cd, &op, &ol), 0u);
    EXPECT_EQ(std::string(room, op), "IL-");
    icv_host_close(cd);
}

// The decoding module holds the start of a possible make-up form back; a
// reset without a buffer drops it, so that no syllable is made of two texts.
TEST(Reset, WithoutBufferStartsTheNextTextAfresh) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("EUC-KR", "UCS-2BE", REAL_MODULE_DIR, &err);
    ASSERT_NE(m, nullptr) << err.message;
    icv_host_conv *cd = icv_host_open(m, &err);
    ASSERT_NE(cd, nullptr) << err.message;
    // The text is taken by value because the conversion needs a writable buffer. The captured
    // descriptor carries its state from one run to the next, which is what this test is about.
    const auto run = [&](std::string in) {
        char out[64];
        char *ip = in.data(), *op = out;
        size_t il = in.size(), ol = sizeof out;
        EXPECT_NE(icv_host_convert(cd, &ip, &il, &op, &ol), ICV_HOST_FAILED);
        return std::string(out, op);
    };
    // The bytes A4 D4 are held back, so only "x" comes out. The expected length is spelled out
    // because the UCS-2BE text contains NUL bytes, which would otherwise end the string early.
    EXPECT_EQ(run("x\xA4\xD4"), std::string("\0x", 2));
    EXPECT_EQ(icv_host_reset(cd, nullptr, nullptr), 0u);
    EXPECT_EQ(run("abc"), std::string("\0a\0b\0c", 6));
    icv_host_close(cd);
    icv_host_unload(m);
}

TEST_F(RealModule, ControlRequests) {
    // The flag 0x8000 lies outside the discard flags, so it shows whether a later change keeps the
    // bits it does not own.
    icv_host_conv *cd = icv_host_open_flags(module_, 0x8000, nullptr);
    ASSERT_NE(cd, nullptr);
    int arg = 1;
    // One request switches on both discard flags, for illegal and for unmappable input, and leaves
    // the opening flags in place.
    EXPECT_EQ(icv_host_ctl(cd, ICV_HOST_CTL_SET_DISCARD, &arg), 0);
    EXPECT_EQ(icv_host_ctl(cd, ICV_HOST_CTL_GET_FLAGS, &arg), 0);
    EXPECT_EQ(arg, 0x8000 | ICV_HOST_BEHAV_ILLEGAL_DISCARD | ICV_HOST_BEHAV_NON_ID_DISCARD);
    // Set to 0 first, so the 1 checked below must have been written by the call.
    arg = 0;
    EXPECT_EQ(icv_host_ctl(cd, ICV_HOST_CTL_GET_DISCARD, &arg), 0);
    EXPECT_EQ(arg, 1);
    // The new flags govern the next conversion: the unmappable é is dropped.
    EXPECT_EQ(convert(cd, {0x00, 0xE9, 0x00, 0x41}, 4).out, Bytes{0x41});
    // A request number the module does not support must come back as an error with ENOTSUP.
    EXPECT_EQ(icv_host_ctl(cd, 8, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    icv_host_close(cd);
}

TEST_F(RealModule, OneShotStringKeepsOnlyTheStringFlags) {
    char in[] = {char(0xD8), 0x00, 0x00, 0x41};
    char out[2];
    size_t il = sizeof in, ol = sizeof out;
    // The two flags ask for opposite things on the lone surrogate D8 00. Were the descriptor flag
    // honoured, the surrogate would vanish and leave "A"; the "?" shows that only the string flag
    // took effect.
    EXPECT_EQ(icv_host_convert_string(module_, in, &il, out, &ol,
                                      ICV_HOST_STRFLAG_SUBSTITUTE | ICV_HOST_BEHAV_ILLEGAL_DISCARD),
              0u);
    // The call lowers ol to the room still free, so the difference is the number of bytes written.
    EXPECT_EQ(std::string(out, sizeof out - ol), "?A");
    EXPECT_EQ(il, 0u);
}

TEST_F(RealModule, DescriptorKeepsItsModuleLoaded) {
    icv_host_conv *cd = icv_host_open(module_, nullptr);
    ASSERT_NE(cd, nullptr);
    icv_host_unload(module_);  // the descriptor still holds the file
    // Keeps TearDown from unloading the same module a second time.
    module_ = nullptr;
    EXPECT_EQ(convert(cd, {0xAC, 0x00}, 2).out, (Bytes{0xB0, 0xA1}));
    icv_host_close(cd);  // and releases it here
}

// A null descriptor or module fails as the module fails a null state, and
// an open of a null module as an open the module refused.
TEST(NullDescriptor, CallsFailWithEbadf) {
    char in[] = "A", out[4];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    int arg = 0;
    // errno is cleared before each call that must set it, so an EBADF from the previous call
    // cannot pass for a new one.
    errno = 0;
    EXPECT_EQ(icv_host_convert(nullptr, &ip, &il, &op, &ol), ICV_HOST_FAILED);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_host_reset(nullptr, &op, &ol), ICV_HOST_FAILED);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_host_reset(nullptr, nullptr, nullptr), ICV_HOST_FAILED);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_host_ctl(nullptr, ICV_HOST_CTL_GET_FLAGS, &arg), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_host_convert_string(nullptr, in, &il, out, &ol, 0), ICV_HOST_FAILED);
    EXPECT_EQ(errno, EBADF);
    // The failed calls must leave the caller's pointers and counts alone, as nothing was read or
    // written.
    EXPECT_EQ(ip, in);
    EXPECT_EQ(il, 1u);
    EXPECT_EQ(op, out);
    EXPECT_EQ(ol, sizeof out);
    EXPECT_EQ(icv_host_translit_loaded(nullptr), 0);
    // Closing or unloading null is allowed, so cleanup code need not check first.
    icv_host_close(nullptr);
    icv_host_unload(nullptr);

    icv_host_error err{};
    errno = 0;
    EXPECT_EQ(icv_host_open(nullptr, &err), nullptr);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(err.code, ICV_HOST_ERR_OPEN);
    EXPECT_EQ(err.sys_errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_host_open_flags(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(errno, EBADF);
    // The three name getters share one signature, so a single loop checks that each returns null
    // and sets errno.
    for (auto name : {icv_host_module_file, icv_host_module_from, icv_host_module_to}) {
        errno = 0;
        EXPECT_EQ(name(nullptr), nullptr);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST(FakeModule, TheLayerForwardsArgumentsUnchanged) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("fake", "copy", FAKE_MODULE_DIR, &err);
    ASSERT_NE(m, nullptr) << err.message;
    // The module stores the flags it was opened with and returns them for the flags request, so
    // reading back 0x1234 proves that the layer neither masks nor adds bits.
    icv_host_conv *cd = icv_host_open_flags(m, 0x1234, &err);
    ASSERT_NE(cd, nullptr) << err.message;
    int flags = 0;
    EXPECT_EQ(icv_host_ctl(cd, ICV_HOST_CTL_GET_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0x1234);
    char in[] = "abc", out[2];
    char *ip = in, *op = out;
    size_t il = 3, ol = 2;
    // Three bytes meet room for two: the module copies two, moves both pointers by two, leaves one
    // input byte and fails with E2BIG. The checks below see those changes in the caller's own
    // variables.
    EXPECT_EQ(icv_host_convert(cd, &ip, &il, &op, &ol), ICV_HOST_FAILED);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(ip, in + 2);
    EXPECT_EQ(il, 1u);
    EXPECT_EQ(ol, 0u);
    icv_host_close(cd);
    icv_host_unload(m);
}

}  // namespace
