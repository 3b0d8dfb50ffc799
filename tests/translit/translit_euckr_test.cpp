// The transliteration library against the module's own EUC-KR mapping: the
// library answers only for characters the module cannot convert, and every
// value of every answer converts, to ASCII or to a KS X 1001 two-byte code
// outside the user-defined rows 0xC9 and 0xFE.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "generic_iconv/generic_iconv.h"
#include "support/module.h"
#include "support/test_modules.h"
#include "translit_harness.h"

namespace {

using icv_test::ask;
using icv_test::GuardedArea;
using icv_test::hex;
using icv_test::kMaxCodePoint;

class TranslitEucKrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(icv_test::entry(), nullptr)
            << "cannot load transliterate from " CJKV_TRANSLIT_LIB;
        ASSERT_NE(area_.data(), nullptr) << "cannot map the guarded area";
        const icv_test::Module &module = icv_test::load_module(ICV_MODULE_FAST);
        ASSERT_TRUE(module.ok()) << module.error;
        euckr_ = module.euckr;
        ASSERT_NE(euckr_->ucs4_to_inc, nullptr);
    }

    // The module's EUC-KR inc for cp, if it has one.
    std::optional<uint32_t> inc_of(uint32_t cp) const {
        uint32_t inc = 0;
        if (euckr_->ucs4_to_inc(&inc, &cp, sizeof cp) <= 0) return std::nullopt;
        return inc;
    }

    GuardedArea area_;
    const encoding_desc *euckr_ = nullptr;
};

bool is_ascii_or_ksx1001(uint32_t inc) {
    if (inc < 0x80) return true;
    const uint32_t lead = inc >> 8, trail = inc & 0xFF;
    return inc <= 0xFFFF && lead >= 0xA1 && lead <= 0xFD && lead != 0xC9 && trail >= 0xA1 &&
           trail <= 0xFE;
}

TEST_F(TranslitEucKrTest, EveryAnswerConvertsToKsX1001) {
    size_t answered = 0;
    std::string first_fault;
    for (uint32_t cp = 0; cp <= kMaxCodePoint + 0x100; ++cp) {
        const auto got = ask(area_, cp);
        if (!got.fault.empty()) {
            first_fault = hex(cp) + ": " + got.fault;
            break;
        }
        if (!got.answer) continue;
        ++answered;
        for (uint32_t v : *got.answer) {
            const auto inc = inc_of(v);
            if (v == 0 || !inc || !is_ascii_or_ksx1001(*inc)) {
                first_fault = hex(cp) + " answers " + hex(*got.answer) + ", and " + hex(v) +
                              " does not convert to ASCII or KS X 1001";
                break;
            }
        }
        if (!first_fault.empty()) break;
    }
    EXPECT_EQ(first_fault, "");
    EXPECT_GT(answered, 10000u);
}

TEST_F(TranslitEucKrTest, DeclinesEveryCharacterTheModuleConverts) {
    size_t converted = 0;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (!inc_of(cp)) continue;
        ++converted;
        const auto got = ask(area_, cp);
        EXPECT_EQ(got.fault, "") << hex(cp);
        EXPECT_FALSE(got.answer) << hex(cp) << " converts to EUC-KR, yet is answered with "
                                 << hex(*got.answer);
    }
    // ASCII, the 10,581 table entries and the 188 user-defined values.
    EXPECT_EQ(converted, 128u + 10581u + 188u);
}

}  // namespace
