// The shipped module seen from outside: the names it exports and the routines
// it references, the layout of the shared records, the exported descriptor
// tables, and consistency checks that report and stop.
#include <cstddef>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "support/rows.h"

namespace {

using namespace icv_test;

class Abi : public ModuleTest {};
ICV_FOR_BOTH_MODULES(Abi);

// The interface seen from outside is the same for both modules, the decoding
// one included, each in both builds.
class Exports : public ModuleTest {};
// The order matters: every_module_label picks a label by position in this list, so a new entry
// needs its label at the same index in names.
const char *const kEveryModule[] = {ICV_MODULE_FAST, ICV_MODULE_GENERIC, ICV_DECODER_FAST,
                                    ICV_DECODER_GENERIC};
// The label becomes part of the test name, so it must be unique within the suite and made of
// letters, digits and underscores, which a module path could not satisfy.
std::string every_module_label(const ::testing::TestParamInfo<const char *> &info) {
    static const char *const names[] = {"fast", "generic", "decoder_fast", "decoder_generic"};
    return names[info.index];
}
INSTANTIATE_TEST_SUITE_P(Module, Exports, ::testing::ValuesIn(kEveryModule), every_module_label);

// Names from the module's dynamic symbol table, without version suffixes.
std::set<std::string> dynamic_symbols(const std::string &path, const char *selection, int &status) {
    // The single quotes keep a path with spaces in one shell word. The messages of nm are dropped,
    // so a failure shows only in the status handed back.
    const std::string command = std::string("nm -D ") + selection + " '" + path + "' 2>/dev/null";
    std::set<std::string> names;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        // Callers assert a zero status before they use the set, so -1 keeps a command that never
        // started from passing as a module with no symbols.
        status = -1;
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::istringstream fields(line);
        // nm prints address, type and name for a defined symbol but only type and name for an
        // undefined one. Keeping the last field finds the name in both layouts.
        std::string field, last;
        while (fields >> field) last = field;
        if (last.empty()) continue;
        // Cuts at the first '@', so "name@@VER" and "name@VER" both give "name". Without an '@',
        // find returns npos and substr keeps the whole name.
        names.insert(last.substr(0, last.find('@')));
    }
    // The status covers the whole command, so it is also nonzero when the shell cannot find nm or
    // nm cannot read the module.
    status = pclose(p);
    return names;
}

TEST_P(Exports, ExactlyTheInterface) {
    int status = 0;
    const std::set<std::string> exported = dynamic_symbols(m().path, "--defined-only", status);
    ASSERT_EQ(status, 0) << "nm failed on " << m().path;
    const std::set<std::string> expected = {
        "_lib_version",         "_icv_open",           "_icv_open_attr",
        "_icv_iconv",           "_icv_close",          "_icv_iconvctl",
        "_icv_iconvstr",        "_generic_iconv_open", "_generic_iconv",
        "_generic_iconv_close", "ucs2be_desc",         "euckr_desc",
        "__mbtowc_euc_euckr",   "__wctomb_euc_euckr",
    };
    // The sets are compared in both directions, name by name rather than with one equality, so
    // that a failure tells which symbol is missing or extra.
    for (const std::string &name : expected)
        EXPECT_EQ(exported.count(name), 1u) << "not exported: " << name;
    for (const std::string &name : exported)
        EXPECT_EQ(expected.count(name), 1u) << "exported besides the interface: " << name;
}

// Looks at the undefined entries of the dynamic symbol table, which are the routines the module
// itself asks for. What the libraries it calls use internally does not appear here.
TEST_P(Exports, NoPrintingOrExitRoutineReferenced) {
    int status = 0;
    const std::set<std::string> referenced = dynamic_symbols(m().path, "--undefined-only", status);
    ASSERT_EQ(status, 0) << "nm failed on " << m().path;
    // Names are matched whole, so a variant such as a fortified "_chk" form or a mangled C++ name
    // is caught only if it has its own entry.
    const char *const forbidden[] = {
        "printf",
        "vprintf",
        "fprintf",
        "vfprintf",
        "dprintf",
        "vdprintf",
        "puts",
        "fputs",
        "fputc",
        "putc",
        "putchar",
        "fwrite",
        "perror",
        "psignal",
        "syslog",
        "vsyslog",
        "err",
        "errx",
        "warn",
        "warnx",
        "error",
        "exit",
        "_exit",
        "_Exit",
        "quick_exit",
        "abort",
        "raise",
        "kill",
        "__printf_chk",
        "__fprintf_chk",
        "__vfprintf_chk",
        "__dprintf_chk",
        "__cxa_throw",
        "_ZSt9terminatev",
        "_ZSt4cout",
        "_ZSt4cerr",
        "_ZSt4clog",
    };
    for (const char *name : forbidden)
        EXPECT_EQ(referenced.count(name), 0u) << "references " << name;
    // The consistency checks stay in every build and report through the C
    // library's assertion routine.
    EXPECT_EQ(referenced.count("__assert_fail"), 1u) << "no consistency-check report referenced";
}

// One row of a layout table: offset and size are measured from the compiled record, while
// expected_size is written by hand and states what the interface promises.
struct Field {
    const char *name;
    size_t offset;
    size_t size;
    size_t expected_size;
};
// A macro is needed because offsetof takes a member name, not a value. The same token, turned into
// a string, labels the failure message.
#define ICV_FIELD(type, field, size)                             \
    Field {                                                      \
#field, offsetof(type, field), sizeof(type::field), size \
    }

// Checks sizes, order and absence of overlap, not exact offsets, so alignment gaps pass. If a
// 4-byte field sits at 24, the next may start at 28 or later, and an 8-byte pointer would land at
// 32. Rows must be in declaration order, and count must be at least 1 because the last row is read
// after the loop.
void check_layout(const Field *fields, size_t count, size_t record_size) {
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(fields[i].size, fields[i].expected_size) << fields[i].name;
        if (i > 0) {
            EXPECT_GE(fields[i].offset, fields[i - 1].offset + fields[i - 1].size)
                << fields[i].name << " does not follow " << fields[i - 1].name;
        }
    }
    EXPECT_LE(fields[count - 1].offset + fields[count - 1].size, record_size);
}

TEST(RecordLayout, IconvState) {
    const Field fields[] = {
        ICV_FIELD(iconv_state, error, 4),          ICV_FIELD(iconv_state, flags, 4),
        ICV_FIELD(iconv_state, non_id_count, 8),   ICV_FIELD(iconv_state, from_wchar, 4),
        ICV_FIELD(iconv_state, to_wchar, 4),       ICV_FIELD(iconv_state, ctl_status, 4),
        ICV_FIELD(iconv_state, from_enc, 8),       ICV_FIELD(iconv_state, to_enc, 8),
        ICV_FIELD(iconv_state, translit_fn, 8),    ICV_FIELD(iconv_state, inc_to_inc, 8),
        ICV_FIELD(iconv_state, from_enc_udata, 8), ICV_FIELD(iconv_state, to_enc_udata, 8),
        ICV_FIELD(iconv_state, translit_lib, 8),   ICV_FIELD(iconv_state, via_iconvstr, 4),
        ICV_FIELD(iconv_state, comp_mode, 4),      ICV_FIELD(iconv_state, comp_table, 8),
        ICV_FIELD(iconv_state, comp_len, 8),       ICV_FIELD(iconv_state, comp_buf, 16),
        ICV_FIELD(iconv_state, comp_buf_len, 8),   ICV_FIELD(iconv_state, restore_buf, 24),
        ICV_FIELD(iconv_state, restore_len, 8),    ICV_FIELD(iconv_state, held_bytes, 24),
        ICV_FIELD(iconv_state, held_len, 8),
    };
    check_layout(fields, std::size(fields), sizeof(iconv_state));
    // Size alone cannot tell a signed field from an unsigned one, or uint32_t[4] from sixteen
    // bytes, so the types of these fields are fixed at compile time.
    static_assert(std::is_same_v<decltype(iconv_state::error), int32_t>);
    static_assert(std::is_same_v<decltype(iconv_state::flags), uint32_t>);
    static_assert(std::is_same_v<decltype(iconv_state::non_id_count), size_t>);
    static_assert(std::is_same_v<decltype(iconv_state::restore_buf), uint32_t[6]>);
    static_assert(std::is_same_v<decltype(iconv_state::comp_buf), uint32_t[4]>);
    static_assert(std::is_same_v<decltype(iconv_state::held_bytes), uint8_t[24]>);
}

TEST(RecordLayout, EncodingDesc) {
    const Field fields[] = {
        ICV_FIELD(encoding_desc, non_id_chars, 8),
        ICV_FIELD(encoding_desc, non_id_chars_len, 8),
        ICV_FIELD(encoding_desc, non_id_prefix, 8),
        ICV_FIELD(encoding_desc, non_id_prefix_len, 8),
        ICV_FIELD(encoding_desc, illegal_prefix, 8),
        ICV_FIELD(encoding_desc, illegal_prefix_len, 8),
        ICV_FIELD(encoding_desc, hex_to_int, 8),
        ICV_FIELD(encoding_desc, init_udata, 8),
        ICV_FIELD(encoding_desc, save_udata, 8),
        ICV_FIELD(encoding_desc, restore_udata, 8),
        ICV_FIELD(encoding_desc, read_char, 8),
        ICV_FIELD(encoding_desc, read_wchar, 8),
        ICV_FIELD(encoding_desc, output_char, 8),
        ICV_FIELD(encoding_desc, output_wchar, 8),
        ICV_FIELD(encoding_desc, output_reset, 8),
        ICV_FIELD(encoding_desc, inc_to_ucs4, 8),
        ICV_FIELD(encoding_desc, ucs4_to_inc, 8),
    };
    check_layout(fields, std::size(fields), sizeof(encoding_desc));
    // Together with check_layout this fixes each offset: seventeen ordered, non-overlapping 8-byte
    // slots in 136 bytes leave no room for a gap, so slot i lies at 8 * i.
    EXPECT_EQ(sizeof(encoding_desc), 17 * 8u) << "seventeen slots and nothing else";
}

TEST(RecordLayout, CompItem) {
    const Field fields[] = {
        ICV_FIELD(comp_item, seq, 16),
        ICV_FIELD(comp_item, seq_len, 8),
        ICV_FIELD(comp_item, key, 4),
    };
    // The fields add up to 28 bytes. Padding after key is accepted, since the last field only has
    // to end within the record.
    check_layout(fields, std::size(fields), sizeof(comp_item));
}

// The length is in bytes, as in the descriptors, so 16 gives four characters. Each value is
// narrowed to a char, which keeps the text intact only for ASCII constants.
std::string ucs4_text(const uint32_t *values, size_t len_bytes) {
    std::string s;
    for (size_t i = 0; i < len_bytes / 4; ++i) s += char(values[i]);
    return s;
}

// The two exported descriptors hold the constants and exactly the slots that
// each encoding provides.
TEST_P(Abi, DescriptorTables) {
    for (const encoding_desc *d : {m().ucs2be, m().euckr}) {
        SCOPED_TRACE(d == m().ucs2be ? "ucs2be_desc" : "euckr_desc");
        // The lengths count bytes of 32-bit values, not characters: "?" is one value and so 4
        // bytes, and each four-character prefix takes 16.
        EXPECT_EQ(d->non_id_chars_len, 4u);
        EXPECT_EQ(ucs4_text(d->non_id_chars, d->non_id_chars_len), "?");
        EXPECT_EQ(d->non_id_prefix_len, 16u);
        EXPECT_EQ(ucs4_text(d->non_id_prefix, 16), "NI--");
        EXPECT_EQ(d->illegal_prefix_len, 16u);
        EXPECT_EQ(ucs4_text(d->illegal_prefix, 16), "IL--");
        EXPECT_NE(d->hex_to_int, nullptr);
        EXPECT_EQ(d->save_udata, nullptr);
        EXPECT_EQ(d->restore_udata, nullptr);
        EXPECT_NE(d->read_char, nullptr);
        EXPECT_NE(d->output_char, nullptr);
        EXPECT_EQ(d->output_reset, nullptr);
        EXPECT_NE(d->inc_to_ucs4, nullptr);
        EXPECT_NE(d->ucs4_to_inc, nullptr);
    }
    // The two encodings differ in these three slots. EngineOpenChecksTheBinding relies on it: it
    // uses ucs2be as the side without wide-character routines and euckr as the side that has them.
    EXPECT_NE(m().ucs2be->init_udata, nullptr);
    EXPECT_EQ(m().ucs2be->read_wchar, nullptr);
    EXPECT_EQ(m().ucs2be->output_wchar, nullptr);
    EXPECT_EQ(m().euckr->init_udata, nullptr);
    EXPECT_NE(m().euckr->read_wchar, nullptr);
    EXPECT_NE(m().euckr->output_wchar, nullptr);
}

// A broken precondition stops the process with a report naming the
// condition, the source file, the line and the function.
class ConsistencyCheckDeathTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The threadsafe style runs the test binary again for each death statement instead of
        // continuing in a forked copy. googletest restores flags after each test, hence the
        // setting here in SetUp.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};
ICV_FOR_BOTH_MODULES(ConsistencyCheckDeathTest);

// The readers' precondition, whose text is fixed.
constexpr const char *kReadPrecondition = "st != NULL && inbuf != NULL && inbytesleft != 0";

TEST_P(ConsistencyCheckDeathTest, ReadWithoutState) {
    // The buffer and length are valid, so the null state is the only term of the precondition that
    // fails.
    const char in[2] = {0x00, 0x41};
    uint32_t inc = 0;
    EXPECT_DEATH(m().ucs2be->read_char(nullptr, in, sizeof in, &inc),
                 check_report("read_ucs2_char", kReadPrecondition));
    EXPECT_DEATH(m().euckr->read_char(nullptr, in, sizeof in, &inc),
                 check_report("read_euckr_char", kReadPrecondition));
}

TEST_P(ConsistencyCheckDeathTest, ReadWithNothingLeft) {
    const char in[2] = {0x00, 0x41};
    uint32_t inc = 0;
    // With a real state and buffer, the zero length is what breaks the condition. The match asks
    // only for a report that mentions inbytesleft.
    iconv_state st{};
    EXPECT_DEATH(m().euckr->read_char(&st, in, 0, &inc),
                 check_report_mentioning("read_euckr_char", "inbytesleft"));
}

// The engine's open refuses a binding that breaks its rules; the conditions'
// texts and the file are fixed.
TEST_P(ConsistencyCheckDeathTest, EngineOpenChecksTheBinding) {
    // The condition is compared as text, so the strings below must keep the spelling and spacing
    // of the checks in the engine, including the missing blank before '?'.
    const auto open_check = [](std::string_view condition) {
        return check_report("_generic_iconv_open", condition, "generic_iconv");
    };
    EXPECT_DEATH(
        m().generic_open(nullptr),
        open_check("st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL"));
    // Value initialization leaves both udata pointers null, which satisfies the first check. The
    // encoding euckr has both wide routines, so the only rule broken is the one against wide
    // characters on both sides.
    iconv_state both{};
    both.from_enc = m().euckr;
    both.to_enc = m().euckr;
    both.from_wchar = both.to_wchar = 1;
    EXPECT_DEATH(m().generic_open(&both), open_check("!st->from_wchar || !st->to_wchar"));
    // Only the source side is wide, so the rule tested above holds and open gets as far as
    // noticing that ucs2be has no read_wchar.
    iconv_state no_reader{};
    no_reader.from_enc = m().ucs2be;
    no_reader.to_enc = m().euckr;
    no_reader.from_wchar = 1;
    EXPECT_DEATH(m().generic_open(&no_reader),
                 open_check("st->from_wchar? (NULL != st->from_enc->read_wchar): 1"));
    // The mirror case: the wide side is now the target, and ucs2be has no output_wchar.
    iconv_state no_writer{};
    no_writer.from_enc = m().euckr;
    no_writer.to_enc = m().ucs2be;
    no_writer.to_wchar = 1;
    EXPECT_DEATH(m().generic_open(&no_writer),
                 open_check("st->to_wchar? (NULL != st->to_enc->output_wchar): 1"));
}

// The length is in bytes: 8 means two values where exactly one, 4 bytes, is accepted. Both values
// are plain ASCII, so the count is what the check rejects.
TEST_P(ConsistencyCheckDeathTest, Ucs2FromMoreThanOneValue) {
    const uint32_t ucs4[2] = {0x41, 0x42};
    uint32_t inc = 0;
    EXPECT_DEATH(m().ucs2be->ucs4_to_inc(&inc, ucs4, 8),
                 check_report("ucs4_to_ucs2_inc", "ucs4_len == sizeof(unsigned)"));
}

}  // namespace
