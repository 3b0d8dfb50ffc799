// The transliteration library on its own: what it answers, what it declines,
// and that it keeps the call contract for every value it can be given.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "translit_data.h"
#include "translit_harness.h"

namespace {

using icv_test::ask;
using icv_test::ask_raw;
using icv_test::GuardedArea;
using icv_test::hex;
using icv_test::kMaxCodePoint;
using icv_test::Values;

// Asks the library for single values through the harness and compares each optional answer, and
// the harness's report of contract breaches, with three sources: rows written by hand, the
// library's generated table, and jamo arithmetic. The table sweep leaves out the syllable range
// because the last test walks the syllables and works out each spelling itself. All calls in a
// test share one guarded area, which the harness refills with markers before each call, so no
// answer depends on the call before it.
constexpr uint32_t kFiller = 0x3164;

class TranslitTest : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so the tests can call the entry and
    // use the area without null checks of their own.
    void SetUp() override {
        ASSERT_NE(icv_test::entry(), nullptr)
            << "cannot load transliterate from " CJKV_TRANSLIT_LIB;
        ASSERT_NE(area_.data(), nullptr) << "cannot map the guarded area";
    }
    GuardedArea area_;
};

// The cast keeps a byte above 0x7F from being sign-extended into a huge value where char is
// signed. "(C)" becomes 0x28, 0x43, 0x29.
Values ascii(const char *s) {
    Values v;
    for (; *s != '\0'; ++s) v.push_back(static_cast<unsigned char>(*s));
    return v;
}

// An empty list and no list are different results: U+200B expects an answer of zero values, U+2474
// expects no answer at all.
struct Row {
    uint32_t cp;
    std::optional<Values> expected;  // none: declined
    const char *why;
};

TEST_F(TranslitTest, AnswersAndDeclinesTypicalCharacters) {
    const Row rows[] = {
        {0x00E9, ascii("e"), "accented letter: its base letter"},
        {0x00C7, ascii("C"), "cedilla stripped"},
        {0x0110, ascii("D"), "letter with a stroke: no decomposition, base letter by name"},
        {0x00C5, Values{0x212B}, "canonically equivalent to the angstrom sign, which EUC-KR has"},
        {0x2014, ascii("--"), "em dash"},
        {0x2013, ascii("-"), "en dash"},
        {0x00A0, ascii(" "), "no-break space"},
        {0x00A9, ascii("(C)"), "copyright sign"},
        {0x20A9, Values{0xFFE6}, "won sign: the fullwidth won sign"},
        {0x200B, Values{}, "zero width space: an empty answer"},
        {0xFB01, ascii("fi"), "ligature"},
        {0x2155, ascii("1/5"), "fraction: decomposition with the fraction slash spelt as '/'"},
        {0x2474, std::nullopt, "parenthesised one: EUC-KR has it"},
        {0x2483, ascii("(16)"), "parenthesised sixteen: EUC-KR stops at fifteen"},
        {0xFF70, Values{0x2015}, "halfwidth prolonged sound mark, through its fullwidth form"},
        {0xFFA1, Values{0x3131}, "halfwidth jamo: the compatibility jamo"},
        {0x11A8, Values{0x3131}, "final-consonant jamo: the compatibility jamo of its name"},
        {0x1D400, ascii("A"), "mathematical bold capital A, beyond the BMP"},
        {0xB620, Values{kFiller, 0x3138, 0x3157, 0x3141},
         "syllable outside KS X 1001: make-up sequence"},
        {0xAC02, Values{kFiller, 0x3131, 0x314F, 0x3132}, "syllable with a double final"},
        {0xD7A3, Values{kFiller, 0x314E, 0x3163, 0x314E}, "last syllable"},
        {0xAC04, std::nullopt, "KS X 1001 syllable"},
        {0x0041, std::nullopt, "ASCII"},
        {0xAC00, std::nullopt, "first syllable, in KS X 1001"},
        {0xB894, std::nullopt, "syllable the module places in row 0xC9"},
        {0x3400, std::nullopt, "alias of a KS X 1001 syllable that the module maps"},
        {0xF700, std::nullopt, "user-defined row value"},
        {0x3164, std::nullopt, "the hangul filler itself"},
        {0xFFE6, std::nullopt, "fullwidth won sign"},
        {0x00DF, std::nullopt, "sharp s: EUC-KR has it"},
        {0x0301, std::nullopt, "a combining mark alone"},
        {0xE000, std::nullopt, "private use"},
        {0xFFFD, std::nullopt, "replacement character"},
        {0xD800, std::nullopt, "surrogate"},
        {0x110000, std::nullopt, "beyond Unicode"},
        {0xFFFFFFFF, std::nullopt, "all ones"},
    };
    for (const Row &row : rows) {
        const auto got = ask(area_, row.cp);
        // Checked apart from the answer, because a reply with a bad length also comes back without
        // an answer and would pass for a decline.
        EXPECT_EQ(got.fault, "") << hex(row.cp);
        EXPECT_EQ(got.answer, row.expected) << hex(row.cp) << " (" << row.why << "): got "
                                            << (got.answer ? hex(*got.answer) : "no answer");
    }
}

TEST_F(TranslitTest, DeclinesInputThatIsNotOneValue) {
    // Three equal values back every length up to 12 bytes with initialised memory. Lengths 8 and
    // 12 are whole values, so they show that more than one value is declined, not just a broken
    // one.
    const uint32_t in[] = {0x00E9, 0x00E9, 0x00E9};
    for (size_t in_len : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 12u}) {
        const auto got = ask_raw(area_, in, in_len);
        EXPECT_EQ(got.fault, "") << "in_len " << in_len;
        EXPECT_FALSE(got.answer) << "in_len " << in_len;
    }
    ASSERT_TRUE(ask_raw(area_, in, 4).answer) << "the same value on its own is answered";
}

TEST_F(TranslitTest, DeclinesNullArguments) {
    // This value is answered when all arguments are valid, so a zero result comes from the null
    // pointer. The entry is called directly because the harness always passes real pointers for
    // the area and the length.
    const uint32_t in = 0x00E9;
    uint32_t out[TRANSLIT_AREA_LEN];
    size_t len = 0;
    EXPECT_EQ(icv_test::entry()(nullptr, &len, &in, sizeof in), 0);
    EXPECT_EQ(icv_test::entry()(out, nullptr, &in, sizeof in), 0);
    EXPECT_EQ(icv_test::entry()(out, &len, nullptr, sizeof in), 0);
}

// Every key of the generated table is answered with exactly its slice of the
// pool, and no value outside the table and the syllables is answered: the
// lookup finds every key and invents none.
TEST_F(TranslitTest, AnswersExactlyTheTable) {
    using namespace translit_data;
    for (const entry &e : translit_tbl) {
        const Values expected(pool_tbl + e.offset, pool_tbl + e.offset + e.len);
        const auto got = ask(area_, e.key);
        ASSERT_EQ(got.fault, "") << hex(e.key);
        ASSERT_EQ(got.answer, expected) << hex(e.key);
    }
    size_t answered = 0;
    std::string first_fault;
    for (uint32_t cp = 0; cp <= kMaxCodePoint + 0x100; ++cp) {
        // The subtraction is unsigned, so a value below the first syllable wraps round to a large
        // number (one below gives 0xFFFFFFFF) and a single comparison tests both ends of the
        // range.
        if (cp - SYLLABLE_FIRST < SYLLABLE_COUNT) continue;
        const auto got = ask(area_, cp);
        // Only the first fault is kept, so that a general failure does not print over a million
        // messages.
        if (first_fault.empty() && !got.fault.empty()) first_fault = hex(cp) + ": " + got.fault;
        answered += got.answer.has_value();
    }
    EXPECT_EQ(first_fault, "");
    // The first loop has shown that the keys are answered. With distinct keys inside the sweep, an
    // equal count leaves no room for an answer to any other value.
    EXPECT_EQ(answered, std::size(translit_tbl));
}

// Each answer for a syllable is the filler and three jamo that spell the
// syllable, checked against the jamo order of the Unicode syllable block
// written out here by hand. KS X 1001 has 2,350 of the 11,172 syllables and
// the module maps five more; every other one is answered.
TEST_F(TranslitTest, MakeUpSequencesSpellTheirSyllables) {
    const std::u16string initials = u"ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ";
    const std::u16string medials = u"ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ";
    // The position in each string is the jamo's number in the syllable formula. Index 0 here is
    // the filler, which stands for a syllable without a final consonant.
    const std::u16string finals = u"\u3164ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ";
    ASSERT_EQ(initials.size() * medials.size() * finals.size(), 11172u);

    size_t answered = 0;
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        const auto got = ask(area_, cp);
        ASSERT_EQ(got.fault, "") << hex(cp);
        // A syllable declined by mistake is not noticed here but by the count after the loop.
        if (!got.answer) continue;
        ++answered;
        const Values &v = *got.answer;
        ASSERT_EQ(v.size(), 4u) << hex(cp);
        ASSERT_EQ(v[0], kFiller) << hex(cp);
        const auto l = initials.find(static_cast<char16_t>(v[1]));
        const auto m = medials.find(static_cast<char16_t>(v[2]));
        const auto f = finals.find(static_cast<char16_t>(v[3]));
        ASSERT_TRUE(l != std::u16string::npos && m != std::u16string::npos &&
                    f != std::u16string::npos)
            << hex(cp) << " answered " << hex(v);
        // For U+B620 the jamo have the indices 4, 8 and 16: (4 * 21 + 8) * 28 + 16 = 2592 = 0xA20,
        // and 0xAC00 + 0xA20 is 0xB620.
        EXPECT_EQ(0xAC00 + (l * medials.size() + m) * finals.size() + f, cp) << hex(v);
    }
    EXPECT_EQ(answered, 11172u - 2350u - 5u);
}

}  // namespace
