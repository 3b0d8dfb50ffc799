// The compile-time index that serves the Unicode-to-EUC-KR lookup must give,
// for every value, exactly what the definition gives: the range rules, then
// a binary search of the table.
#include <gtest/gtest.h>

#include "encodings/EUC-KR.h"

namespace {

TEST(EuckrIndex, AgreesWithTheSearchForEveryValue) {
    size_t mapped = 0;
    for (uint32_t u = 0; u <= 0x10FFFF; u = u < 0x10100 ? u + 1 : u + 0x1000) {
        const uint32_t expected = icv::ksx1001::ucs4_to_code_by_search(u);
        uint32_t inc = 0xDEADBEEF;
        const int32_t r = icv::euckr::ucs4_to_euckr_inc(&inc, &u, sizeof u);
        if (expected == 0 && u != 0) {
            EXPECT_EQ(r, 0) << std::hex << "U+" << u;
            EXPECT_EQ(inc, 0xDEADBEEFu) << std::hex << "U+" << u << ": written on a miss";
        } else {
            ASSERT_EQ(r, 4) << std::hex << "U+" << u;
            EXPECT_EQ(inc, expected) << std::hex << "U+" << u;
            ++mapped;
        }
    }
    // ASCII with NUL, the table's distinct Unicode values, the user-defined rows.
    EXPECT_EQ(mapped, 128u + icv::UNI2EUC_TBL_LEN + 188u);
}

}  // namespace
