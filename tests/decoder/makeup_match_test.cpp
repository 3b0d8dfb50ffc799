// The decoding binding matches make-up forms by their rule instead of the
// engine's scan of the table; both must decide alike for every beginning of a
// run: each row 0xA4 code and a few others in every place, after prefixes that
// begin a form and after some that do not.
#include <gtest/gtest.h>

#include <vector>

#include "encodings/hangul_makeup.h"
#include "generic_iconv/generic_iconv_compose.h"

namespace {

using icv::hangul::makeup_table;

int32_t by_scan(const std::vector<uint32_t> &buf, uint32_t *key) {
    return icv::compose_match(buf.data(), buf.size(), makeup_table.data(), makeup_table.size(),
                              key);
}

TEST(MakeupMatch, DecidesAsTheTableScan) {
    std::vector<uint32_t> candidates = {0, 0x41, 0xA4A0, 0xA4FF, 0xB0A1, 0xC9FA};
    for (uint32_t c = 0xA4A1; c <= 0xA4FE; ++c) candidates.push_back(c);
    // Prefixes: the beginnings of a few forms, and of nothing.
    std::vector<std::vector<uint32_t>> prefixes = {{}};
    for (uint32_t s : {0xAC00u, 0xB620u, 0xD7A3u, 0xC6D0u}) {
        const auto seq = icv::hangul::makeup_sequence(s);
        for (size_t n = 1; n <= 3; ++n) {
            std::vector<uint32_t> p;
            for (size_t i = 0; i < n; ++i) p.push_back(icv::hangul::jamo_code(seq[i]));
            prefixes.push_back(p);
        }
    }
    prefixes.push_back({0xA4A1});
    prefixes.push_back({icv::hangul::FILLER_CODE, icv::hangul::FILLER_CODE});
    size_t full = 0;
    for (const auto &prefix : prefixes) {
        for (uint32_t c : candidates) {
            std::vector<uint32_t> buf = prefix;
            buf.push_back(c);
            uint32_t want = 0, got = 0;
            const int32_t expected = by_scan(buf, &want);
            ASSERT_EQ(icv::hangul::makeup_match(buf.data(), buf.size(), &got), expected)
                << "prefix length " << prefix.size() << std::hex << ", then 0x" << c;
            if (expected == 1) {
                EXPECT_EQ(got, want);
                ++full;
            }
        }
    }
    EXPECT_GT(full, 0u);
    // Every full form: its own key.
    for (const comp_item &e : makeup_table) {
        uint32_t key = 0;
        ASSERT_EQ(icv::hangul::makeup_match(e.seq, 4, &key), 1);
        ASSERT_EQ(key, e.key);
    }
}

}  // namespace
