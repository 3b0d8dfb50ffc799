// Checks the compiled Unicode-to-EUC-KR table against what it must hold: the
// counts per EUC row and per Unicode block (with the positions that have no
// character as ranges of count zero), strict Unicode order, the duplicated
// hangul codes, and single characters whose mapping sets this table apart
// from related ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "encodings/KS_X_1001_uni2euc_table.h"

namespace {

using Entry = uint32_t[2];  // {Unicode value, EUC code}

std::span<const Entry> table() {
    return {icv::uni2euc_tbl, icv::UNI2EUC_TBL_LEN};
}

// A selection of entries: those whose EUC code, or whose Unicode value, lies in
// [lo, hi]. Entries and distinct codes are counted among them. Within one
// Unicode block no two values share a code, so a block has as many codes as
// entries.
enum class By { code, unicode };

struct Row {
    By by;
    uint32_t lo;
    uint32_t hi;
    size_t entries;
    size_t codes;
};

constexpr Row euc_rows(uint32_t lead_lo, uint32_t lead_hi, size_t codes, size_t entries) {
    return {By::code, lead_lo << 8 | 0xA1, lead_hi << 8 | 0xFE, entries, codes};
}
constexpr Row euc_row(uint32_t lead, size_t codes) {
    return euc_rows(lead, lead, codes, codes);
}
constexpr Row no_entry(uint32_t code_lo, uint32_t code_hi) {
    return {By::code, code_lo, code_hi, 0, 0};
}
constexpr Row block(uint32_t lo, uint32_t hi, size_t entries) {
    return {By::unicode, lo, hi, entries, entries};
}

constexpr Row kRows[] = {
    // The whole table, then the row groups. Outside the hangul rows every code
    // has as many entries as codes, so only hangul codes are duplicated.
    euc_rows(0xA1, 0xFE, 8231, 10581),
    euc_rows(0xA1, 0xAC, 988, 988),
    euc_rows(0xAD, 0xAF, 0, 0),
    euc_rows(0xB0, 0xC8, 2350, 4700),
    euc_rows(0xC9, 0xC9, 5, 5),
    no_entry(0xC9A1, 0xC9F9),
    euc_rows(0xCA, 0xFD, 4888, 4888),
    euc_rows(0xFE, 0xFE, 0, 0),

    // The symbol rows and the positions in them without a character.
    euc_row(0xA1, 94),
    euc_row(0xA2, 71),
    no_entry(0xA2E8, 0xA2FE),
    euc_row(0xA3, 94),
    euc_row(0xA4, 94),
    euc_row(0xA5, 68),
    no_entry(0xA5AB, 0xA5AF),
    no_entry(0xA5BA, 0xA5C0),
    no_entry(0xA5D9, 0xA5E0),
    no_entry(0xA5F9, 0xA5FE),
    euc_row(0xA6, 68),
    no_entry(0xA6E5, 0xA6FE),
    euc_row(0xA7, 79),
    no_entry(0xA7F0, 0xA7FE),
    euc_row(0xA8, 91),
    no_entry(0xA8A5, 0xA8A5),
    no_entry(0xA8A7, 0xA8A7),
    no_entry(0xA8B0, 0xA8B0),
    euc_row(0xA9, 94),
    euc_row(0xAA, 83),
    no_entry(0xAAF4, 0xAAFE),
    euc_row(0xAB, 86),
    no_entry(0xABF7, 0xABFE),
    euc_row(0xAC, 66),
    no_entry(0xACC2, 0xACD0),
    no_entry(0xACF2, 0xACFE),

    // The Unicode side, block by block; together the blocks hold every entry.
    block(0x00A1, 0x00FE, 32),
    block(0x0111, 0x02DD, 25),
    block(0x0391, 0x03C9, 48),
    block(0x0401, 0x0451, 66),
    block(0x2015, 0x203B, 13),
    block(0x2074, 0x2084, 6),
    block(0x20AC, 0x20AC, 1),
    block(0x2103, 0x212B, 8),
    block(0x2153, 0x2179, 26),
    block(0x2190, 0x21D4, 12),
    block(0x2200, 0x22A5, 37),
    block(0x2312, 0x2312, 1),
    block(0x2460, 0x24E9, 82),
    block(0x2500, 0x254B, 68),
    block(0x2592, 0x2592, 1),
    block(0x25A0, 0x25D1, 25),
    block(0x2605, 0x266D, 19),
    block(0x3000, 0x3015, 17),
    block(0x3041, 0x3093, 83),
    block(0x30A1, 0x30F6, 86),
    block(0x3131, 0x318E, 94),
    block(0x3200, 0x327F, 58),
    block(0x3380, 0x33DD, 80),
    block(0x3400, 0x3D2D, 2350),
    block(0x4E00, 0x9F9C, 4620),
    block(0xAC00, 0xD79D, 2355),
    block(0xF900, 0xFA0B, 268),
    block(0xFF01, 0xFFE6, 100),

    // Values the encoding maps by rule, or not at all, have no entries.
    block(0x0000, 0x00A0, 0),
    block(0x3D2E, 0x4DFF, 0),
    block(0xF700, 0xF7BB, 0),
    block(0x10000, 0xFFFFFFFF, 0),
};

std::string describe(const Row &row) {
    char buf[64];
    std::snprintf(buf, sizeof buf, row.by == By::code ? "codes 0x%04X-0x%04X" : "U+%04X-U+%04X",
                  static_cast<unsigned>(row.lo), static_cast<unsigned>(row.hi));
    return buf;
}

TEST(EuckrTable, CountsPerEucRowAndUnicodeBlock) {
    for (const Row &row : kRows) {
        std::map<uint32_t, size_t> per_code;
        size_t entries = 0;
        for (const Entry &e : table()) {
            uint32_t key = row.by == By::code ? e[1] : e[0];
            if (key >= row.lo && key <= row.hi) {
                ++entries;
                ++per_code[e[1]];
            }
        }
        EXPECT_EQ(std::tuple(entries, per_code.size()), std::tuple(row.entries, row.codes))
            << describe(row) << " (entries, codes)";
    }
}

TEST(EuckrTable, StrictUnicodeOrderAndTwoByteCodes) {
    ASSERT_EQ(table().size(), 10581u);
    EXPECT_EQ(table().front()[0], 0x00A1u);
    EXPECT_EQ(table().front()[1], 0xA2AEu);
    EXPECT_EQ(table().back()[0], 0xFFE6u);
    EXPECT_EQ(table().back()[1], 0xA3DCu);
    for (size_t i = 0; i < table().size(); ++i) {
        const Entry &e = table()[i];
        if (i > 0) {
            EXPECT_LT(table()[i - 1][0], e[0]) << "at index " << i;
        }
        uint32_t lead = e[1] >> 8;
        uint32_t trail = e[1] & 0xFF;
        EXPECT_TRUE(lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE)
            << std::hex << "U+" << e[0] << " -> 0x" << e[1];
    }
}

// The EUC code of a Unicode value, 0 when the table has no entry for it.
uint32_t lookup(uint32_t uni) {
    auto it = std::lower_bound(table().begin(), table().end(), uni,
                               [](const Entry &e, uint32_t u) { return e[0] < u; });
    return it != table().end() && (*it)[0] == uni ? (*it)[1] : 0;
}

TEST(EuckrTable, TellingCharacters) {
    struct Case {
        uint32_t uni;
        uint32_t code;  // 0: no entry
    };
    const Case cases[] = {
        // Where the usual variants of this table disagree.
        {0x00B7, 0xA1A4},
        {0x00AD, 0xA1A9},
        {0x2015, 0xA1AA},
        {0x2225, 0xA1AB},
        {0xFF3C, 0xA1AC},
        {0x223C, 0xA1AD},
        {0xFFE0, 0xA1CB},
        {0xFFE1, 0xA1CC},
        {0xFFE5, 0xA1CD},
        {0xFFE2, 0xA1FE},
        {0xFF5E, 0xA2A6},
        {0xFFE6, 0xA3DC},
        {0xFFE3, 0xA3FE},
        {0x20AC, 0xA2E6},
        {0x00AE, 0xA2E7},
        {0x20A9, 0},
        // The hangul filler in its jamo row.
        {0x3164, 0xA4D4},
        // Both ends of the hangul syllables and their aliases.
        {0xAC00, 0xB0A1},
        {0x3400, 0xB0A1},
        {0xAC01, 0xB0A2},
        {0xD79D, 0xC8FE},
        {0x3D2D, 0xC8FE},
        {0xAC02, 0},
        {0xD7A3, 0},
        {0x3D2E, 0},
        // The five syllables in row 0xC9.
        {0xB894, 0xC9FA},
        {0xC330, 0xC9FB},
        {0xC3BC, 0xC9FC},
        {0xC4D4, 0xC9FD},
        {0xCB2C, 0xC9FE},
        // Hanja: first and last code, first unified and compatibility ideograph.
        {0x4F3D, 0xCAA1},
        {0x8A70, 0xFDFE},
        {0x4E00, 0xECE9},
        {0xF900, 0xCBD0},
        // Latin-1 outside the repertoire.
        {0x00A0, 0},
        {0x00E9, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lookup(c.uni), c.code) << std::hex << "U+" << c.uni;
    }
}

TEST(EuckrTable, EntriesBelowU0100) {
    std::vector<uint32_t> below;
    for (const Entry &e : table()) {
        if (e[0] < 0x100) below.push_back(e[0]);
    }
    const std::vector<uint32_t> expected = {
        0xA1, 0xA4, 0xA7, 0xA8, 0xAA, 0xAD, 0xAE, 0xB0, 0xB1, 0xB2, 0xB3,
        0xB4, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBC, 0xBD, 0xBE, 0xBF, 0xC6,
        0xD0, 0xD7, 0xD8, 0xDE, 0xDF, 0xE6, 0xF0, 0xF7, 0xF8, 0xFE,
    };
    EXPECT_EQ(below, expected);
}

// Each hangul code, the i-th in EUC order, has exactly two entries: U+3400 + i
// and its syllable, and the syllables rise with the code.
TEST(EuckrTable, HangulCodesHaveAliasAndRisingSyllable) {
    std::map<uint32_t, std::vector<uint32_t>> per_code;
    for (const Entry &e : table()) {
        if (e[1] >= 0xB0A1 && e[1] <= 0xC8FE) per_code[e[1]].push_back(e[0]);
    }
    ASSERT_EQ(per_code.size(), 2350u);
    uint32_t i = 0;
    uint32_t prev_syllable = 0;
    for (const auto &[code, unis] : per_code) {
        ASSERT_EQ(unis.size(), 2u) << std::hex << "0x" << code;
        EXPECT_EQ(unis[0], 0x3400 + i) << std::hex << "0x" << code;
        EXPECT_TRUE(unis[1] >= 0xAC00 && unis[1] <= 0xD79D && unis[1] > prev_syllable)
            << std::hex << "0x" << code << " <- U+" << unis[1];
        prev_syllable = unis[1];
        ++i;
    }
}

}  // namespace
