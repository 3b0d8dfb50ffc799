// EUC-KR as the target: the characters that tell a correct mapping from a
// near miss, and the operations of the exported descriptor euckr_desc called
// directly.
#include <cerrno>

#include "support/rows.h"

namespace {

using namespace icv_test;

class EucKr : public ModuleTest {};
ICV_FOR_BOTH_MODULES(EucKr);

// One code point and its EUC-KR bytes; no bytes: no EUC-KR equivalent ("?").
struct Mapping {
    uint16_t unicode;
    Bytes euc;
};

const Mapping kTellingMappings[] = {
    // ASCII is its own code, backslash and tilde included.
    {0x0041, {0x41}},
    {0x005C, {0x5C}},
    {0x007E, {0x7E}},
    {0x007F, {0x7F}},
    // Latin-1 range: only some characters are in KS X 1001.
    {0x0080, {}},
    {0x00A0, {}},
    {0x00A1, {0xA2, 0xAE}},
    {0x00E9, {}},
    {0x00AE, {0xA2, 0xE7}},
    {0x00B7, {0xA1, 0xA4}},
    {0x00AD, {0xA1, 0xA9}},
    // Symbols that differ between related tables.
    {0x2015, {0xA1, 0xAA}},
    {0x2225, {0xA1, 0xAB}},
    {0xFF3C, {0xA1, 0xAC}},
    {0x223C, {0xA1, 0xAD}},
    {0xFFE0, {0xA1, 0xCB}},
    {0xFFE1, {0xA1, 0xCC}},
    {0xFFE5, {0xA1, 0xCD}},
    {0xFFE2, {0xA1, 0xFE}},
    {0xFF5E, {0xA2, 0xA6}},
    {0xFFE3, {0xA3, 0xFE}},
    {0x20AC, {0xA2, 0xE6}},
    // The won sign has no code; the fullwidth won sign is the last entry.
    {0x20A9, {}},
    {0xFFE6, {0xA3, 0xDC}},
    // The circled hangul ieung u, which later editions put at A2E8, is absent.
    {0x327E, {}},
    // First characters of the symbol rows.
    {0x3000, {0xA1, 0xA1}},
    {0x21D2, {0xA2, 0xA1}},
    {0xFF01, {0xA3, 0xA1}},
    {0x3131, {0xA4, 0xA1}},
    {0x3164, {0xA4, 0xD4}},
    {0x318E, {0xA4, 0xFE}},
    {0x2170, {0xA5, 0xA1}},
    {0x2500, {0xA6, 0xA1}},
    {0x3395, {0xA7, 0xA1}},
    {0x00C6, {0xA8, 0xA1}},
    {0x00E6, {0xA9, 0xA1}},
    {0x3041, {0xAA, 0xA1}},
    {0x30A1, {0xAB, 0xA1}},
    {0x0410, {0xAC, 0xA1}},
    // Hangul: 2,350 syllables, and the same codes again from U+3400.
    {0xAC00, {0xB0, 0xA1}},
    {0xAC01, {0xB0, 0xA2}},
    {0xAC02, {}},
    {0xD79D, {0xC8, 0xFE}},
    {0xD7A3, {}},
    {0x3400, {0xB0, 0xA1}},
    {0x3401, {0xB0, 0xA2}},
    {0x3D2D, {0xC8, 0xFE}},
    {0x3D2E, {}},
    {0x33FF, {}},
    {0xD55C, {0xC7, 0xD1}},
    // The five syllables of row 0xC9, and the user-defined positions that share
    // their codes.
    {0xB894, {0xC9, 0xFA}},
    {0xC330, {0xC9, 0xFB}},
    {0xC3BC, {0xC9, 0xFC}},
    {0xC4D4, {0xC9, 0xFD}},
    {0xCB2C, {0xC9, 0xFE}},
    {0xF759, {0xC9, 0xFA}},
    {0xF75A, {0xC9, 0xFB}},
    {0xF75B, {0xC9, 0xFC}},
    {0xF75C, {0xC9, 0xFD}},
    {0xF75D, {0xC9, 0xFE}},
    // User-defined rows 0xC9 and 0xFE by position.
    {0xF6FF, {}},
    {0xF700, {0xC9, 0xA1}},
    {0xF701, {0xC9, 0xA2}},
    {0xF758, {0xC9, 0xF9}},
    {0xF75E, {0xFE, 0xA1}},
    {0xF7BB, {0xFE, 0xFE}},
    {0xF7BC, {}},
    {0xF8FF, {}},
    // Hanja, unified and compatibility.
    {0x4F3D, {0xCA, 0xA1}},
    {0x4E00, {0xEC, 0xE9}},
    {0x8A70, {0xFD, 0xFE}},
    {0xF900, {0xCB, 0xD0}},
    {0x4DFF, {}},
};

TEST_P(EucKr, TellingMappings) {
    for (const Mapping &c : kTellingMappings) {
        const bool mapped = !c.euc.empty();
        check_case(m(), {units({c.unicode}), 0, kAmple, mapped ? c.euc : Bytes{0x3F},
                         mapped ? 0u : 2u, 0, 0});
    }
}

// ucs4_to_inc directly: values beyond the BMP, which UCS-2 cannot deliver.
TEST_P(EucKr, Ucs4ToInc) {
    struct {
        uint32_t ucs4;
        int32_t result;
        uint32_t inc;
    } const cases[] = {
        {0x00, 4, 0x00},     {0x7F, 4, 0x7F},     {0x80, 0, 0},        {0xAC00, 4, 0xB0A1},
        {0x3400, 4, 0xB0A1}, {0xF700, 4, 0xC9A1}, {0xF7BB, 4, 0xFEFE}, {0xB894, 4, 0xC9FA},
        {0xFFFF, 0, 0},      {0x10000, 0, 0},     {0x1AC00, 0, 0},     {0x1F700, 0, 0},
        {0x10FFFF, 0, 0},    {0x110041, 0, 0},    {0xFFFFFFFF, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t inc = 0x12345678;
        EXPECT_EQ(m().euckr->ucs4_to_inc(&inc, &c.ucs4, 4), c.result) << std::hex << c.ucs4;
        if (c.result == 4) {
            EXPECT_EQ(inc, c.inc) << std::hex << c.ucs4;
        }
    }
}

TEST_P(EucKr, ReadChar) {
    struct {
        const char *in;
        int32_t consumed;
        uint32_t inc;
        int32_t error;
    } const cases[] = {
        {"41", 1, 0x41, 0},      {"00", 1, 0x00, 0},      {"41 B0", 1, 0x41, 0},
        {"B0 A1", 2, 0xB0A1, 0}, {"AD A1", 2, 0xADA1, 0}, {"C9 A1", 2, 0xC9A1, 0},
        {"FE FE", 2, 0xFEFE, 0}, {"80 41", 2, 0, EILSEQ}, {"A1 FF", 2, 0, EILSEQ},
        {"A1 41", 2, 0, EILSEQ}, {"FF A1", 2, 0, EILSEQ}, {"A0 A1", 2, 0, EILSEQ},
        {"B0", 0, 0, EINVAL},    {"80", 0, 0, EINVAL},    {"FF", 0, 0, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        iconv_state st{};
        const Bytes in = bytes(c.in);
        uint32_t inc = 0;
        EXPECT_EQ(
            m().euckr->read_char(&st, reinterpret_cast<const char *>(in.data()), in.size(), &inc),
            c.consumed);
        EXPECT_EQ(st.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(inc, c.inc);
        }
    }
}

// The last seven incs are not two bytes 0xA1-0xFE: they have no position in
// the user-defined rows, even with a lead byte of 0xC9 or 0xFE.
TEST_P(EucKr, IncToUcs4) {
    struct {
        uint32_t inc;
        int32_t result;
        uint32_t ucs4;
    } const cases[] = {
        {0x41, 4, 0x41},     {0x00, 4, 0x00},     {0xC9A1, 4, 0xF700}, {0xC9F9, 4, 0xF758},
        {0xFEA1, 4, 0xF75E}, {0xFEFE, 4, 0xF7BB}, {0xB0A1, 0, 0},      {0xC9FA, 0, 0},
        {0xC9FE, 0, 0},      {0xA1A1, 0, 0},      {0xC900, 0, 0},      {0xC9A0, 0, 0},
        {0xC9FF, 0, 0},      {0xFEA0, 0, 0},      {0xFEFF, 0, 0},      {0x1C9A1, 0, 0},
        {0x12FEFE, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t ucs4[2] = {0, 0};
        size_t len = 0;
        EXPECT_EQ(m().euckr->inc_to_ucs4(ucs4, &len, c.inc), c.result) << std::hex << c.inc;
        if (c.result == 4) {
            EXPECT_EQ(ucs4[0], c.ucs4) << std::hex << c.inc;
            EXPECT_EQ(len, 4u);
        }
    }
}

TEST_P(EucKr, OutputChar) {
    iconv_state st{};
    char out[2] = {0x55, 0x55};
    EXPECT_EQ(m().euckr->output_char(&st, 0xB0A1, out, 1), 0);
    EXPECT_EQ(st.error, E2BIG);
    EXPECT_EQ(out[0], 0x55) << "written with too little room";
    st.error = 0;
    EXPECT_EQ(m().euckr->output_char(&st, 0xB0A1, out, 2), 2);
    EXPECT_EQ(hex_of(Bytes(out, out + 2)), "B0 A1");
    EXPECT_EQ(m().euckr->output_char(&st, 0x00, out, 1), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(m().euckr->output_char(&st, 0x41, out, 1), 1);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(st.error, 0);
}

}  // namespace
