// Every BMP code point through the module's exported entry points, checked
// against the compiled table with the mapping rules, and against the C
// library's own iconv wherever both convert the code point.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>

#include "encodings/KS_X_1001_uni2euc_table.h"
#include "support/rows.h"

namespace {

using namespace icv_test;

class WholeTable : public ModuleTest {};
ICV_FOR_BOTH_MODULES(WholeTable);

// What one code point must convert to.
struct Expect {
    enum Kind { kBytes, kNonIdentical, kIllegal } kind;
    Bytes bytes;
};

// The mapping rules, with the table for everything they do not settle.
std::array<Expect, 0x10000> expected_by_rules() {
    std::array<Expect, 0x10000> e;
    for (auto &x : e) x = {Expect::kNonIdentical, {0x3F}};
    for (const auto &entry : icv::uni2euc_tbl) {
        const uint32_t u = entry[0], code = entry[1];
        if (u < 0x10000) e[u] = {Expect::kBytes, {uint8_t(code >> 8), uint8_t(code)}};
    }
    for (uint32_t u = 0; u < 0x80; ++u) e[u] = {Expect::kBytes, {uint8_t(u)}};
    for (uint32_t i = 0; i <= 0xF7BB - 0xF700; ++i) {
        const uint32_t code = i < 94 ? 0xC9A1 + i : 0xFEA1 + (i - 94);
        e[0xF700 + i] = {Expect::kBytes, {uint8_t(code >> 8), uint8_t(code)}};
    }
    for (uint32_t u = 0xD800; u <= 0xDFFF; ++u) e[u] = {Expect::kIllegal, {}};
    e[0xFFFE] = e[0xFFFF] = {Expect::kIllegal, {}};
    e[0xFEFF] = {Expect::kBytes, {}};  // a byte-order mark: consumed, nothing written
    return e;
}

TEST_P(WholeTable, EveryCodeUnitOneCallEach) {
    const auto expected = expected_by_rules();
    Descriptor d(m(), 0);
    size_t wrong = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const Call c = convert(m(), d.get(), units({uint16_t(u)}), 4);
        const Expect &x = expected[u];
        bool ok;
        switch (x.kind) {
            case Expect::kBytes:
                ok = c.result == 0 && c.out == x.bytes && c.in_left == 0;
                break;
            case Expect::kNonIdentical:
                ok = c.result == 2 && c.out == x.bytes && c.in_left == 0;
                break;
            default:
                ok = c.result == kFailed && c.err == EILSEQ && c.out.empty() && c.in_left == 2;
                break;
        }
        if (!ok && ++wrong <= 20)
            ADD_FAILURE() << "U+" << std::hex << u << ": result " << std::dec << c.result
                          << " errno " << c.err << " output [" << hex_of(c.out) << "], expected ["
                          << hex_of(x.bytes) << "]"
                          << (x.kind == Expect::kIllegal ? " EILSEQ" : "");
    }
    EXPECT_EQ(wrong, 0u);
}

// All 65,536 code units in one buffer, illegal ones discarded: the long-run
// path gives the same bytes and counts every non-identical character.
TEST_P(WholeTable, EveryCodeUnitInOneBuffer) {
    const auto expected = expected_by_rules();
    Bytes in, out;
    size_t non_id = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        in.push_back(uint8_t(u >> 8));
        in.push_back(uint8_t(u));
        const Expect &x = expected[u];
        out.insert(out.end(), x.bytes.begin(), x.bytes.end());
        if (x.kind == Expect::kNonIdentical) non_id += 2;
    }
    // Room to spare: the output is full before the two illegal units at the end.
    Descriptor d(m(), BEHAV_ILLEGAL_DISCARD);
    const Call c = convert(m(), d.get(), in, out.size() + kSlack);
    EXPECT_EQ(c.result, non_id);
    EXPECT_EQ(c.in_left, 0u);
    ASSERT_EQ(c.out.size(), out.size());
    EXPECT_TRUE(c.out == out) << "the one-buffer output differs from the one-call-each output";
}

// The C library's converter, one code point at a time. Empty optional: it
// refuses the code point.
struct LibcConverter {
    iconv_t cd = iconv_open("EUC-KR", "UCS-2BE");
    ~LibcConverter() {
        if (cd != iconv_t(-1)) iconv_close(cd);
    }
    bool ok() const { return cd != iconv_t(-1); }
    std::optional<Bytes> operator()(uint16_t u) {
        char in[2] = {char(u >> 8), char(u)};
        char out[16];
        char *ip = in, *op = out;
        size_t il = 2, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) return std::nullopt;
        return Bytes(out, op);
    }
};

// Where this module and the C library's EUC-KR part ways, each with its
// reason. Everything not listed must agree wherever both convert.
struct Difference {
    uint32_t first, last;
    const char *reason;
};

// Code points that this module converts and the C library refuses.
const Difference kOnlyHere[] = {
    {0x3400, 0x3D2D, "second Unicode values of the 2,350 hangul codes, in EUC order"},
    {0xB894, 0xB894, "one of the five syllables given codes in row 0xC9 (C9FA)"},
    {0xC330, 0xC330, "one of the five syllables given codes in row 0xC9 (C9FB)"},
    {0xC3BC, 0xC3BC, "one of the five syllables given codes in row 0xC9 (C9FC)"},
    {0xC4D4, 0xC4D4, "one of the five syllables given codes in row 0xC9 (C9FD)"},
    {0xCB2C, 0xCB2C, "one of the five syllables given codes in row 0xC9 (C9FE)"},
    {0xF700, 0xF7BB, "private-use code points of the user-defined rows 0xC9 and 0xFE"},
    {0xFEFF, 0xFEFF, "a byte-order mark is dropped here; the C library refuses it"},
};

// Code points that the C library converts and this module replaces with "?".
const Difference kOnlyThere[] = {
    {0x0080, 0x009F,
     "C1 controls: the C library passes them through as single bytes, which are no EUC-KR "
     "characters here"},
    {0x20A9, 0x20A9,
     "won sign: the C library writes the fullwidth won sign A3DC, which belongs to U+FFE6 only"},
    {0x327E, 0x327E,
     "circled hangul ieung u: a later addition at A2E8, a position this table leaves empty"},
};

template <size_t N>
bool listed_in(const Difference (&list)[N], uint32_t u) {
    for (const Difference &d : list)
        if (u >= d.first && u <= d.last) return true;
    return false;
}

std::string ranges(const std::set<uint32_t> &points) {
    std::ostringstream s;
    s << std::hex;
    for (auto it = points.begin(); it != points.end();) {
        uint32_t first = *it, last = first;
        while (++it != points.end() && *it == last + 1) last = *it;
        s << " U+" << first;
        if (last != first) s << "-U+" << last;
    }
    return s.str();
}

TEST_P(WholeTable, AgreesWithTheCLibrary) {
    LibcConverter libc;
    if (!libc.ok()) GTEST_SKIP() << "the C library has no UCS-2BE to EUC-KR converter";
    Descriptor d(m(), 0);
    std::set<uint32_t> only_here, only_there, differ, listed_but_same;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const Call c = convert(m(), d.get(), units({uint16_t(u)}), 4);
        const bool here = c.result == 0;  // converted exactly (not "?", not illegal)
        const std::optional<Bytes> there = libc(uint16_t(u));
        const bool is_here = listed_in(kOnlyHere, u), is_there = listed_in(kOnlyThere, u);
        if (here && there) {
            if (c.out != *there) differ.insert(u);
            if (is_here || is_there) listed_but_same.insert(u);
        } else if (here && !is_here) {
            only_here.insert(u);
        } else if (there && !here && !is_there) {
            only_there.insert(u);
        } else if ((is_here && !here) || (is_there && !there)) {
            listed_but_same.insert(u);
        }
    }
    EXPECT_TRUE(differ.empty()) << "converted to different bytes:" << ranges(differ);
    EXPECT_TRUE(only_here.empty())
        << "converted here, refused by the C library, and not listed:" << ranges(only_here);
    EXPECT_TRUE(only_there.empty())
        << "converted by the C library, not here, and not listed:" << ranges(only_there);
    EXPECT_TRUE(listed_but_same.empty())
        << "listed as a difference but not one:" << ranges(listed_but_same);
}

}  // namespace
