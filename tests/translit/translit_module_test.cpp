// The transliteration library as the module uses it: a build of the module
// that loads the library from the build tree converts UCS-2BE text with
// BEHAV_NON_ID_TRANSLIT, and the library's answers come out as EUC-KR bytes.
#include <gtest/gtest.h>

#include <cerrno>

#include "generic_iconv/generic_iconv.h"
#include "support/rows.h"

namespace {

using namespace icv_test;

constexpr uint32_t kTranslit = BEHAV_NON_ID_TRANSLIT;

class TranslitModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m().ok()) << m().error; }
    static const Module &m() { return load_module(ICV_MODULE_TRANSLIT); }
};

TEST_F(TranslitModuleTest, AnswersBecomeEucKrBytes) {
    const Row rows[] = {
        {"B6 20", kTranslit, kAmple, "A4 D4 A4 A8 A4 C7 A4 B1", 2, 0, 0},
        {"00 E9", kTranslit, kAmple, "'e'", 2, 0, 0},
        {"20 14", kTranslit, kAmple, "'--'", 2, 0, 0},
        {"00 A9", kTranslit, kAmple, "'(C)'", 2, 0, 0},
        {"20 A9", kTranslit, kAmple, "A3 DC", 2, 0, 0},
        {"20 0B", kTranslit, kAmple, "", 2, 0, 0},
        {"FF FD", kTranslit, kAmple, "'?'", 2, 0, 0},
        {"'A' B6 20 00 E9 AC 00", kTranslit, kAmple, "'A' A4 D4 A4 A8 A4 C7 A4 B1 'e' B0 A1", 4, 0,
         0},
    };
    for (const Row &row : rows) check_row(m(), row);
}

// The eight bytes of a make-up sequence are written whole or not at all.
TEST_F(TranslitModuleTest, MakeUpSequenceNeedsRoomForAllEightBytes) {
    for (size_t room = 0; room < 8; ++room)
        check_row(m(), {"B6 20", kTranslit, room, "", kFailed, E2BIG, 2});
    check_row(m(), {"B6 20", kTranslit, 8, "A4 D4 A4 A8 A4 C7 A4 B1", 2, 0, 0});
}

}  // namespace
