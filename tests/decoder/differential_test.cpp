// The decoding module against two independent decoders, Python's euc_kr codec
// and the C library's iconv ("EUC-KR" to "UCS-2BE"): every pair of bytes with
// a first byte 0x80-0xFF, the make-up forms of all syllables, and Korean text.
//
// Where the outcomes differ, the difference must be one listed below with its
// reason, and every listed difference must really occur.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/rows.h"
#include "encodings/hangul_makeup.h"

namespace {

using namespace icv_test;

// An outcome as text: the UTF-16BE hex of the decoding, or "-" when the
// decoder refused the input or left some of it.
std::string ours_text(const Module &m, const Bytes &in) {
    const Outcome o = run_whole(m, 0, in);
    return o.err != 0 || o.left != 0 ? "-" : hex_of(o.out);
}

std::string libc_text(const Bytes &in) {
    iconv_t cd = iconv_open("UCS-2BE", "EUC-KR");
    if (cd == iconv_t(-1)) abort();
    std::vector<char> src(in.begin(), in.end()), dst(4 * in.size() + 16);
    char *ip = src.data(), *op = dst.data();
    size_t il = src.size(), ol = dst.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0 &&
                    iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    return ok ? hex_of(Bytes(dst.data(), op)) : "-";
}

std::string scratch(const std::string &name) {
    return ::testing::TempDir() + "decoder_diff_" + std::to_string(getpid()) + "_" + name;
}

int run_python(const std::string &args) {
    const std::string command =
        std::string("\"") + ICV_PYTHON3 + "\" \"" + ICV_PYTHON_EUCKR + "\" " + args;
    return std::system(command.c_str());
}

// Python's outcome for every pair, indexed by (first byte - 0x80) * 256 + second.
std::vector<std::string> python_pairs() {
    const std::string path = scratch("pairs");
    EXPECT_EQ(run_python("decode_pairs \"" + path + "\""), 0);
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) {
        std::string spaced;  // the harness's notation: bytes apart
        for (size_t i = 0; line != "-" && i < line.size(); i += 2) {
            if (i != 0) spaced += ' ';
            spaced.append(line, i, 2);
        }
        for (char &c : spaced) c = char(toupper(c));
        lines.push_back(line == "-" ? "-" : spaced);
    }
    std::remove(path.c_str());
    return lines;
}

// Python's decoding of a whole text, or "-".
std::string python_text(const Bytes &in) {
    const std::string src = scratch("in"), dst = scratch("out");
    std::ofstream(src, std::ios::binary)
        .write(reinterpret_cast<const char *>(in.data()), std::streamsize(in.size()));
    const int status = run_python("decode \"" + src + "\" \"" + dst + "\"");
    std::ifstream f(dst, std::ios::binary);
    const Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(src.c_str());
    std::remove(dst.c_str());
    return status == 0 ? hex_of(out) : "-";
}

// ---- the known differences ----------------------------------------------------

enum class Who { python, libc };

struct Difference {
    Who who;
    uint32_t first, last;  // two-byte inputs, first byte high
    bool ours_decodes;     // true: ours decodes, the other refuses; false: the reverse
    size_t count;          // pairs of the range that differ
    const char *reason;
};

const Difference kDifferences[] = {
    {Who::python, 0xA4D4, 0xA4D4, true, 1,
     "the filler alone is U+3164 here; Python reads it only as the start of a make-up form and "
     "refuses it alone"},
    {Who::python, 0xC9A1, 0xC9F9, true, 89,
     "user-defined row 0xC9: private-use U+F700-U+F758 by position here; Python refuses the row"},
    {Who::python, 0xC9FA, 0xC9FE, true, 5,
     "the five extra syllables of row 0xC9 (U+B894, U+C330, U+C3BC, U+C4D4, U+CB2C); Python "
     "refuses the row"},
    {Who::python, 0xFEA1, 0xFEFE, true, 94,
     "user-defined row 0xFE: private-use U+F75E-U+F7BB by position here; Python refuses the row"},
    {Who::libc, 0x8000, 0x9F9F, false, 32 * 160,
     "first bytes 0x80-0x9F: the C library reads each alone as the C1 control U+0080-U+009F, "
     "and so decodes it followed by ASCII or another such byte; here such a byte starts an "
     "illegal pair"},
    {Who::libc, 0xA2E8, 0xA2E8, false, 1,
     "0xA2E8 is U+327E in the C library, a later addition to the character set; here the "
     "position has no character"},
    {Who::libc, 0xC9A1, 0xC9F9, true, 89,
     "user-defined row 0xC9 by position here; the C library refuses the row"},
    {Who::libc, 0xC9FA, 0xC9FE, true, 5,
     "the five extra syllables of row 0xC9 here; the C library refuses the row"},
    {Who::libc, 0xFEA1, 0xFEFE, true, 94,
     "user-defined row 0xFE by position here; the C library refuses the row"},
};

const Difference *explain(Who who, uint32_t code, bool ours_decodes) {
    for (const Difference &d : kDifferences)
        if (d.who == who && code >= d.first && code <= d.last && d.ours_decodes == ours_decodes)
            return &d;
    return nullptr;
}

class Differential : public ModuleTest {};
ICV_FOR_BOTH_DECODERS(Differential);

TEST_P(Differential, EveryPairAgainstPythonAndTheCLibrary) {
    if (ICV_PYTHON3[0] == '\0') GTEST_SKIP() << "python3 not found";
    const std::vector<std::string> python = python_pairs();
    ASSERT_EQ(python.size(), 0x8000u);
    std::map<const Difference *, size_t> seen;
    for (uint32_t code = 0x8000; code <= 0xFFFF; ++code) {
        const Bytes in = {uint8_t(code >> 8), uint8_t(code)};
        const std::string ours = ours_text(m(), in);
        const std::pair<Who, std::string> others[] = {{Who::python, python[code - 0x8000]},
                                                      {Who::libc, libc_text(in)}};
        for (const auto &[who, theirs] : others) {
            if (theirs == ours) continue;
            const bool both_decode = ours != "-" && theirs != "-";
            const Difference *d = both_decode ? nullptr : explain(who, code, ours != "-");
            EXPECT_NE(d, nullptr) << std::hex << "0x" << code << ": here [" << ours << "], "
                                  << (who == Who::python ? "Python" : "the C library") << " ["
                                  << theirs << "]: not a listed difference";
            if (d != nullptr) ++seen[d];
        }
    }
    for (const Difference &d : kDifferences) EXPECT_EQ(seen[&d], d.count) << d.reason;
}

// The make-up form of every syllable: Python reads each as its syllable, as
// here; the C library reads the four jamo (listed: it has no make-up form).
TEST_P(Differential, MakeupFormsAgainstPythonAndTheCLibrary) {
    if (ICV_PYTHON3[0] == '\0') GTEST_SKIP() << "python3 not found";
    Bytes text, jamo;
    for (uint32_t s = icv::hangul::SYLLABLE_FIRST; s <= icv::hangul::SYLLABLE_LAST; ++s) {
        for (uint32_t j : icv::hangul::makeup_sequence(s)) {
            const uint32_t code = icv::hangul::jamo_code(j);
            text.push_back(uint8_t(code >> 8));
            text.push_back(uint8_t(code));
            jamo.push_back(uint8_t(j >> 8));
            jamo.push_back(uint8_t(j));
        }
        text.push_back('\n');
        jamo.push_back(0);
        jamo.push_back('\n');
    }
    const std::string ours = ours_text(m(), text);
    EXPECT_EQ(ours, python_text(text));
    EXPECT_EQ(libc_text(text), hex_of(jamo));
}

// Korean text: the sample, encoded to EUC-KR by the C library, decodes here as
// Python and the C library decode it.
TEST_P(Differential, SampleText) {
    if (ICV_PYTHON3[0] == '\0') GTEST_SKIP() << "python3 not found";
    std::ifstream f(std::string(ICV_SOURCE_DIR) + "/samples/korean.txt", std::ios::binary);
    std::vector<char> utf8((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    iconv_t cd = iconv_open("EUC-KR", "UTF-8");
    ASSERT_NE(cd, iconv_t(-1));
    std::vector<char> euc(utf8.size() * 2);
    char *ip = utf8.data(), *op = euc.data();
    size_t il = utf8.size(), ol = euc.size();
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    const Bytes text(euc.data(), op);
    ASSERT_GT(text.size(), 1000u);
    const std::string ours = ours_text(m(), text);
    EXPECT_EQ(ours, python_text(text));
    EXPECT_EQ(ours, libc_text(text));
}

}  // namespace
