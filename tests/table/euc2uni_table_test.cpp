// Checks the compiled EUC-to-Unicode table: one entry per code of the
// Unicode-to-EUC table, in strict code order, each the inverse of an encoding
// entry, with the hangul codes on their syllables (never the U+3400 alias),
// the counts per row and the codes whose value the decoder relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "encodings/KS_X_1001_euc2uni_table.h"
#include "encodings/KS_X_1001_uni2euc_table.h"

namespace {

using Entry = uint32_t[2];

std::span<const Entry> decoding() {
    return {icv::euc2uni_full_tbl, icv::EUC2UNI_FULL_TBL_LEN};
}
std::span<const Entry> encoding() {
    return {icv::uni2euc_tbl, icv::UNI2EUC_TBL_LEN};
}

// The Unicode value of a code, 0 when the table has no entry for it.
uint32_t decode(uint32_t code) {
    auto it = std::lower_bound(decoding().begin(), decoding().end(), code,
                               [](const Entry &e, uint32_t c) { return e[0] < c; });
    return it != decoding().end() && (*it)[0] == code ? (*it)[1] : 0;
}

TEST(EuckrDecodingTable, OneEntryPerEncodedCodeInStrictOrder) {
    std::set<uint32_t> encoded_codes;
    std::set<std::pair<uint32_t, uint32_t>> encoded;
    for (const Entry &e : encoding()) {
        encoded_codes.insert(e[1]);
        encoded.insert({e[0], e[1]});
    }
    ASSERT_EQ(decoding().size(), encoded_codes.size());
    ASSERT_EQ(decoding().size(), 8231u);
    for (size_t i = 0; i < decoding().size(); ++i) {
        const Entry &e = decoding()[i];
        if (i > 0) {
            EXPECT_LT(decoding()[i - 1][0], e[0]) << "at index " << i;
        }
        EXPECT_TRUE(encoded.count({e[1], e[0]}))
            << std::hex << "0x" << e[0] << " -> U+" << e[1] << " does not encode back";
        EXPECT_FALSE(e[1] >= 0x3400 && e[1] <= 0x3D2D)
            << std::hex << "0x" << e[0] << " decodes to the alias U+" << e[1];
    }
}

TEST(EuckrDecodingTable, CountsPerRowGroup) {
    struct Rows {
        uint32_t lead_lo, lead_hi;
        size_t codes;
        uint32_t uni_lo, uni_hi;  // every value of the group lies here
    };
    const Rows groups[] = {
        {0xA1, 0xAC, 988, 0x00A1, 0xFFE6},
        {0xAD, 0xAF, 0, 0, 0},
        {0xB0, 0xC8, 2350, 0xAC00, 0xD79D},
        {0xC9, 0xC9, 5, 0xB894, 0xCB2C},  // the user-defined row decodes by rule
        {0xCA, 0xFD, 4888, 0x4E00, 0xFA0B},
        {0xFE, 0xFE, 0, 0, 0},
    };
    for (const Rows &g : groups) {
        size_t n = 0;
        for (const Entry &e : decoding()) {
            if ((e[0] >> 8) < g.lead_lo || (e[0] >> 8) > g.lead_hi) continue;
            ++n;
            EXPECT_TRUE(e[1] >= g.uni_lo && e[1] <= g.uni_hi)
                << std::hex << "0x" << e[0] << " -> U+" << e[1];
        }
        EXPECT_EQ(n, g.codes) << std::hex << "rows 0x" << g.lead_lo << "-0x" << g.lead_hi;
    }
}

TEST(EuckrDecodingTable, HangulSyllablesRiseWithTheCode) {
    uint32_t prev = 0;
    for (const Entry &e : decoding()) {
        if (e[0] < 0xB0A1 || e[0] > 0xC8FE) continue;
        EXPECT_GT(e[1], prev) << std::hex << "0x" << e[0];
        prev = e[1];
    }
}

TEST(EuckrDecodingTable, TellingCodes) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1AA, 0x2015}, {0xA1AC, 0xFF3C}, {0xA2A6, 0xFF5E},
        {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA2E8, 0},      {0xA3DC, 0xFFE6}, {0xA4A1, 0x3131},
        {0xA4D4, 0x3164}, {0xA4FE, 0x318E}, {0xB0A1, 0xAC00}, {0xB0A2, 0xAC01}, {0xC8FE, 0xD79D},
        {0xC9A1, 0},      {0xC9F9, 0},      {0xC9FA, 0xB894}, {0xC9FB, 0xC330}, {0xC9FC, 0xC3BC},
        {0xC9FD, 0xC4D4}, {0xC9FE, 0xCB2C}, {0xCAA1, 0x4F3D}, {0xCBD0, 0xF900}, {0xECE9, 0x4E00},
        {0xFDFE, 0x8A70}, {0xFEA1, 0},      {0xADA1, 0},
    };
    for (const auto &[code, uni] : cases) {
        EXPECT_EQ(decode(code), uni) << std::hex << "0x" << code;
    }
}

}  // namespace
