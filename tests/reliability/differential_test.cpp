// This module against two independent converters, the C library's iconv
// ("UCS-2BE" to "EUC-KR") and Python's euc_kr codec: every code point through
// Python (the C library's sweep is in tests/module), real Korean text, random
// text, byte-order marks anywhere, and where illegal input stops the call.
//
// For text without the characters where the converters are known to differ,
// the bytes must be identical. Every known difference is listed below with
// its reason, and every listed difference must really occur.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "reliability_support.h"
#include "support/rows.h"

namespace {

using namespace icv_test;

// ---- the characters where the converters part ways --------------------------

bool one_of_2350(uint32_t u) {
    static const std::set<uint32_t> syllables = [] {
        std::set<uint32_t> s;
        for (uint16_t u : repertoire().hangul) s.insert(u);
        return s;
    }();
    return syllables.count(u) != 0;
}

// Characters that some converter treats differently from this module; text
// compared byte for byte leaves them out.
bool contested(uint32_t u) {
    return (u >= 0x0080 && u <= 0x009F) || u == 0x20A9 || u == 0x327E ||
           (u >= 0x3400 && u <= 0x3D2D) || (u >= 0xAC00 && u <= 0xD7A3 && !one_of_2350(u)) ||
           (u >= 0xD800 && u <= 0xDFFF) || (u >= 0xF700 && u <= 0xF7BB) || u == 0xFEFF ||
           u >= 0xFFFE;
}

std::vector<uint16_t> uncontested(const std::vector<uint32_t> &points) {
    std::vector<uint16_t> kept;
    for (uint32_t u : points)
        if (u < 0x10000 && !contested(u)) kept.push_back(uint16_t(u));
    return kept;
}

// ---- the C library ----------------------------------------------------------

struct LibcResult {
    Bytes out;
    int err = 0;  // 0: the whole input converted
    size_t consumed = 0;
    size_t replaced = 0;  // characters written as "?"
};

// With `replace`, a character that the C library refuses is written as "?",
// which is what this module writes for a character EUC-KR lacks.
LibcResult libc_convert(const Bytes &in, bool replace) {
    iconv_t cd = iconv_open("EUC-KR", "UCS-2BE");
    if (cd == iconv_t(-1)) abort();
    std::vector<char> src(in.begin(), in.end()), dst(4 * in.size() + 16);
    char empty = 0;
    char *ip = src.empty() ? &empty : src.data(), *op = dst.data();
    size_t il = src.size(), ol = dst.size();
    LibcResult r;
    while (il != 0) {
        if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1)) break;
        if (!replace || errno != EILSEQ) {
            r.err = errno;
            break;
        }
        *op++ = '?';
        --ol;
        ip += 2;
        il -= 2;
        ++r.replaced;
    }
    r.consumed = src.size() - il;
    r.out.assign(dst.data(), op);
    iconv_close(cd);
    return r;
}

// ---- Python -----------------------------------------------------------------

std::string scratch_path(const std::string &name) {
    return ::testing::TempDir() + "reliability_" + std::to_string(getpid()) + "_" + name;
}

Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

bool have_python() {
    return ICV_PYTHON3[0] != '\0';
}

int run_python(const std::string &args) {
    const std::string command =
        std::string("\"") + ICV_PYTHON3 + "\" \"" ICV_RELIABILITY_DIR "/python_euckr.py\" " + args;
    return std::system(command.c_str());
}

// Python's encoding of each input, "?" for what it refuses; one interpreter
// for all of them.
std::vector<Bytes> python_encode(const std::vector<Bytes> &inputs) {
    std::string args = "encode";
    for (size_t i = 0; i < inputs.size(); ++i) {
        write_file(scratch_path("in" + std::to_string(i)), inputs[i]);
        for (const char *role : {"in", "out"}) {
            args += ' ';
            args += scratch_path(role + std::to_string(i));
        }
    }
    EXPECT_EQ(run_python(args), 0);
    std::vector<Bytes> outputs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        outputs.push_back(read_file(scratch_path("out" + std::to_string(i))));
        std::remove(scratch_path("in" + std::to_string(i)).c_str());
        std::remove(scratch_path("out" + std::to_string(i)).c_str());
    }
    return outputs;
}

// ---- reporting --------------------------------------------------------------

::testing::AssertionResult same_bytes(const char *what, const Bytes &expected,
                                      const Bytes &actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    std::ostringstream s;
    s << what << ": " << actual.size() << " bytes here, " << expected.size()
      << " there; first difference at byte " << i << std::hex;
    for (size_t k = i; k < i + 8 && k < actual.size(); ++k)
        s << (k == i ? " here:" : " ") << int(actual[k]);
    for (size_t k = i; k < i + 8 && k < expected.size(); ++k)
        s << (k == i ? " there:" : " ") << int(expected[k]);
    return ::testing::AssertionFailure() << s.str();
}

// ---- every code point through Python ----------------------------------------

enum class Kind { kOnlyHere, kOnlyThere, kDiffer };

struct Difference {
    uint32_t first, last;
    Kind kind;
    size_t count;  // code points of the range that differ this way
    const char *reason;
};

// The first row whose range holds a code point and whose kind matches
// explains it.
const Difference kPythonDifferences[] = {
    {0x3400, 0x3D2D, Kind::kOnlyHere, 2350,
     "second Unicode values of the 2,350 hangul codes, in EUC order; Python has no such aliases"},
    {0xF700, 0xF7BB, Kind::kOnlyHere, 188,
     "private-use code points of the user-defined rows 0xC9 and 0xFE, by position"},
    {0xFEFF, 0xFEFF, Kind::kOnlyHere, 1,
     "byte-order mark: consumed and dropped here wherever it stands; Python refuses it"},
    {0xB894, 0xB894, Kind::kDiffer, 1, "row 0xC9 code C9FA here; Python writes a make-up sequence"},
    {0xC330, 0xC330, Kind::kDiffer, 1, "row 0xC9 code C9FB here; Python writes a make-up sequence"},
    {0xC3BC, 0xC3BC, Kind::kDiffer, 1, "row 0xC9 code C9FC here; Python writes a make-up sequence"},
    {0xC4D4, 0xC4D4, Kind::kDiffer, 1, "row 0xC9 code C9FD here; Python writes a make-up sequence"},
    {0xCB2C, 0xCB2C, Kind::kDiffer, 1, "row 0xC9 code C9FE here; Python writes a make-up sequence"},
    {0xAC00, 0xD7A3, Kind::kOnlyThere, 11172 - 2350 - 5,
     "hangul syllables outside KS X 1001: Python writes the eight-byte make-up sequence (A4D4 "
     "and three jamo), an extension this module does not implement; here they are \"?\""},
};

// A make-up sequence: the filler A4D4, then the initial, medial and final
// jamo (A4D4 again for no final), each a code of row 0xA4.
bool makeup_sequence(const Bytes &b) {
    if (b.size() != 8 || b[0] != 0xA4 || b[1] != 0xD4) return false;
    for (size_t i = 2; i < 8; i += 2)
        if (b[i] != 0xA4 || b[i + 1] < 0xA1 || b[i + 1] > 0xFE) return false;
    return true;
}

class Differential : public ::testing::TestWithParam<const char *> {
  protected:
    const Module &m() const { return build(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Build, Differential, ::testing::ValuesIn(kBuilds),
                         [](const auto &info) { return std::string(info.param); });

TEST_P(Differential, EveryCodePointAgainstPython) {
    if (!have_python()) GTEST_SKIP() << "python3 not found";
    const std::string table_path = scratch_path("table");
    ASSERT_EQ(run_python("table " + table_path), 0);
    std::ifstream table(table_path);
    std::vector<std::optional<Bytes>> there;
    for (std::string line; std::getline(table, line);) {
        if (line == "-") {
            there.emplace_back();
            continue;
        }
        Bytes b;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            b.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        there.emplace_back(b);
    }
    std::remove(table_path.c_str());
    ASSERT_EQ(there.size(), 0x10000u);

    iconv_state *st = m().open(nullptr, nullptr);
    ASSERT_NE(st, ICV_OPEN_FAILED);
    std::vector<size_t> seen(std::size(kPythonDifferences));
    std::set<uint32_t> unexplained, not_makeup;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if ((u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE) continue;  // illegal in UCS-2BE
        char in[2] = {char(u >> 8), char(u)}, out[16];
        char *ip = in, *op = out;
        size_t il = 2, ol = sizeof out;
        const size_t r = m().iconv(st, &ip, &il, &op, &ol);
        ASSERT_NE(r, ICV_CONV_FAILED) << std::hex << u;
        const std::optional<Bytes> here =
            r == 0 ? std::optional<Bytes>(Bytes(out, op)) : std::nullopt;
        if (here == there[u]) continue;
        const Kind kind = !there[u] ? Kind::kOnlyHere : !here ? Kind::kOnlyThere : Kind::kDiffer;
        if (kind != Kind::kOnlyHere && u >= 0xAC00 && u <= 0xD7A3 && !makeup_sequence(*there[u]))
            not_makeup.insert(u);
        size_t row = 0;
        while (row < std::size(kPythonDifferences) &&
               !(kPythonDifferences[row].kind == kind && u >= kPythonDifferences[row].first &&
                 u <= kPythonDifferences[row].last))
            ++row;
        if (row == std::size(kPythonDifferences))
            unexplained.insert(u);
        else
            ++seen[row];
    }
    m().close(st);

    std::ostringstream list;
    for (uint32_t u : unexplained) list << std::hex << " U+" << u;
    EXPECT_TRUE(unexplained.empty())
        << unexplained.size() << " unexplained differences:" << list.str();
    EXPECT_TRUE(not_makeup.empty())
        << not_makeup.size() << " syllables where Python writes no make-up sequence";
    for (size_t row = 0; row < std::size(kPythonDifferences); ++row)
        EXPECT_EQ(seen[row], kPythonDifferences[row].count) << kPythonDifferences[row].reason;
}

// ---- text -------------------------------------------------------------------

// Code points of UTF-8 text; malformed sequences are skipped.
std::vector<uint32_t> utf8_code_points(const std::string &s) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80         ? 1
                           : (b >> 5) == 6  ? 2
                           : (b >> 4) == 14 ? 3
                           : (b >> 3) == 30 ? 4
                                            : 0;
        if (len == 0 || i + len > s.size()) {
            ++i;
            continue;
        }
        uint32_t u = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = ok && (c >> 6) == 2;
            u = u << 6 | (c & 0x3F);
        }
        if (ok) points.push_back(u);
        i += ok ? len : 1;
    }
    return points;
}

// The translated messages of a compiled message catalogue, one per line.
std::string catalogue_messages(const std::filesystem::path &path) {
    const Bytes mo = read_file(path.string());
    auto word = [&](size_t at) -> uint32_t {
        if (at + 4 > mo.size()) return 0;
        return uint32_t(mo[at]) | uint32_t(mo[at + 1]) << 8 | uint32_t(mo[at + 2]) << 16 |
               uint32_t(mo[at + 3]) << 24;
    };
    if (word(0) != 0x950412DE) return {};  // only little-endian catalogues
    std::string text;
    const uint32_t count = word(8), translations = word(16);
    for (uint32_t i = 1; i < count; ++i) {  // entry 0 is the catalogue's header
        const uint32_t len = word(translations + 8 * i), at = word(translations + 8 * i + 4);
        if (size_t(at) + len > mo.size()) break;
        text.append(reinterpret_cast<const char *>(mo.data()) + at, len);
        text += '\n';
    }
    for (char &c : text)
        if (c == '\0') c = '\n';  // plural forms
    return text;
}

struct Text {
    std::string name;
    std::vector<uint16_t> units;
};

// Korean prose shipped with the project, and the messages of the Korean
// catalogues installed on this machine.
std::vector<Text> real_texts() {
    std::vector<Text> texts;
    std::ifstream sample(ICV_SOURCE_DIR "/samples/korean.txt", std::ios::binary);
    texts.push_back({"samples/korean.txt", uncontested(utf8_code_points(
                                               std::string((std::istreambuf_iterator<char>(sample)),
                                                           std::istreambuf_iterator<char>())))});
    std::string catalogues;
    const std::filesystem::path dir = "/usr/share/locale/ko/LC_MESSAGES";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".mo") catalogues += catalogue_messages(entry.path());
    if (!catalogues.empty())
        texts.push_back({dir.string() + "/*.mo", uncontested(utf8_code_points(catalogues))});
    return texts;
}

// Random text: Korean-like prose, and code points drawn evenly from the whole
// plane, of several lengths.
std::vector<Text> random_texts() {
    std::vector<Text> texts;
    std::mt19937 rng(20240611);
    for (size_t n : {1, 7, 64, 1000, 250000}) {
        texts.push_back(
            {"korean-like, " + std::to_string(n) + " characters", korean_like_text(rng, n, true)});
        std::vector<uint32_t> even;
        while (even.size() < n) even.push_back(rng() % 0x10000);
        texts.push_back(
            {"even over the plane, " + std::to_string(n) + " characters", uncontested(even)});
    }
    return texts;
}

// Each text through this module in one call, through the C library and
// through Python, each writing "?" for a character EUC-KR lacks: the same
// bytes, and this module counts exactly the characters the others replaced.
void compare_texts(const Module &m, const std::vector<Text> &texts) {
    std::vector<Bytes> inputs;
    for (const Text &t : texts) inputs.push_back(units(t.units));
    const std::vector<Bytes> python = have_python() ? python_encode(inputs) : std::vector<Bytes>();
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].name + " (" + std::to_string(texts[i].units.size()) + " characters)");
        const Outcome here = run_whole(m, 0, inputs[i]);
        const LibcResult libc = libc_convert(inputs[i], true);
        ASSERT_EQ(libc.err, 0);
        EXPECT_EQ(here.err, 0);
        EXPECT_EQ(here.non_id, 2 * libc.replaced);
        EXPECT_EQ(here.left, 0u);
        EXPECT_TRUE(same_bytes("against the C library", libc.out, here.out));
        if (!python.empty()) {
            EXPECT_TRUE(same_bytes("against Python", python[i], here.out));
        }
    }
}

TEST_P(Differential, RealText) {
    const std::vector<Text> texts = real_texts();
    size_t characters = 0;
    for (const Text &t : texts) characters += t.units.size();
    EXPECT_GT(texts[0].units.size(), 500u) << "the shipped sample is missing";
    RecordProperty("characters", std::to_string(characters));
    compare_texts(m(), texts);
}

TEST_P(Differential, RandomText) {
    compare_texts(m(), random_texts());
}

// A byte-order mark anywhere, alone or several in a row, is dropped: the
// output is the others' output for the text without the marks.
TEST_P(Differential, ByteOrderMarksAnywhereAreDropped) {
    std::mt19937 rng(7);
    const std::vector<uint16_t> text = korean_like_text(rng, 300, true);
    const LibcResult plain = libc_convert(units(text), true);
    for (size_t marks : {1, 2, 5, 40}) {
        std::vector<uint16_t> marked = text;
        marked.insert(marked.begin(), 0xFEFF);
        marked.push_back(0xFEFF);
        for (size_t k = 0; k < marks; ++k) {
            const size_t at = rng() % marked.size();
            marked.insert(marked.begin() + std::ptrdiff_t(at), size_t(rng() % 3) + 1, 0xFEFF);
        }
        const Outcome here = run_whole(m(), 0, units(marked));
        EXPECT_EQ(here.err, 0);
        EXPECT_EQ(here.non_id, 2 * plain.replaced);
        EXPECT_TRUE(same_bytes("with byte-order marks", plain.out, here.out)) << marks << " marks";
    }
}

// Each of the 2,350 hangul aliases U+3400 + i writes the code that the C
// library gives the syllable it reads from the i-th hangul code.
TEST_P(Differential, HangulAliasesWriteTheSyllableOfTheirCode) {
    iconv_t back = iconv_open("UCS-2BE", "EUC-KR");
    ASSERT_NE(back, iconv_t(-1));
    size_t wrong = 0;
    for (uint32_t i = 0; i < 2350; ++i) {
        char code[2] = {char(0xB0 + i / 94), char(0xA1 + i % 94)}, syllable[2];
        char *ip = code, *op = syllable;
        size_t il = 2, ol = 2;
        ASSERT_NE(iconv(back, &ip, &il, &op, &ol), size_t(-1));
        const uint16_t s = uint16_t(uint8_t(syllable[0]) << 8 | uint8_t(syllable[1]));
        const Bytes expected(code, code + 2);
        const Bytes alias = run_whole(m(), 0, units({uint16_t(0x3400 + i)})).out;
        if ((alias != expected || libc_convert(units({s}), false).out != expected) && ++wrong < 10)
            ADD_FAILURE() << std::hex << "U+" << 0x3400 + i << " and U+" << s;
    }
    iconv_close(back);
    EXPECT_EQ(wrong, 0u);
}

// Illegal input stops this module where it stops the C library, with the same
// output before it: a surrogate half or a noncharacter at every position, and
// an odd last byte (an incomplete character at the end of a streaming call).
TEST_P(Differential, IllegalInputStopsWhereTheCLibraryStops) {
    std::mt19937 rng(99);
    std::vector<uint16_t> text;
    for (uint16_t u : korean_like_text(rng, 40, false)) text.push_back(u);
    struct Bad {
        std::vector<uint8_t> bytes;
        int err;
    };
    const Bad bad[] = {{{0xD8, 0x00}, EILSEQ}, {{0xDB, 0xFF}, EILSEQ}, {{0xDC, 0x00}, EILSEQ},
                       {{0xDF, 0xFF}, EILSEQ}, {{0xFF, 0xFE}, EILSEQ}, {{0xFF, 0xFF}, EILSEQ}};
    for (const Bad &b : bad) {
        for (size_t at = 0; at <= text.size(); ++at) {
            Bytes in = units(text);
            in.insert(in.begin() + std::ptrdiff_t(2 * at), b.bytes.begin(), b.bytes.end());
            const Outcome here = run_whole(m(), 0, in);
            const LibcResult libc = libc_convert(in, false);
            ASSERT_EQ(libc.err, b.err)
                << std::hex << int(b.bytes[0]) << int(b.bytes[1]) << " at " << at;
            EXPECT_EQ(here.err, libc.err);
            EXPECT_EQ(in.size() - here.left, libc.consumed) << "at " << at;
            EXPECT_TRUE(same_bytes("output before the illegal unit", libc.out, here.out))
                << "at " << at;
        }
    }
    for (size_t n = 0; n <= text.size(); ++n) {
        Bytes in = units(std::vector<uint16_t>(text.begin(), text.begin() + std::ptrdiff_t(n)));
        in.push_back(0x41);
        const Outcome here = run_whole(m(), 0, in);
        const LibcResult libc = libc_convert(in, false);
        EXPECT_EQ(libc.err, EINVAL);
        EXPECT_EQ(here.err, EINVAL);
        EXPECT_EQ(in.size() - here.left, libc.consumed);
        EXPECT_TRUE(same_bytes("output before the odd byte", libc.out, here.out));
    }
}

}  // namespace
