// Opening and closing descriptors, and the control requests that read and
// change their behaviour flags.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "encodings/ucs_common.h"
#include "support/rows.h"

namespace {

using namespace icv_test;

// The fixture adds nothing to ModuleTest. Its name gives these tests a suite of their own, which
// the macro on the next line sets up to run against both builds, with m() as the build under test.
class EntryPoints : public ModuleTest {};
ICV_FOR_BOTH_MODULES(EntryPoints);

TEST_P(EntryPoints, InterfaceVersionIsOne) {
    EXPECT_EQ(*m().lib_version, 1);
}

// Both builds are loaded here whatever m() is, so the comparison is the same in each parameterised
// run. If the loader returned one object for both names, the other tests would check the same code
// twice and the second build would go untested.
TEST_P(EntryPoints, TheTwoBuildsAreSeparateObjects) {
    const Module &fast = load_module(ICV_MODULE_FAST);
    const Module &generic = load_module(ICV_MODULE_GENERIC);
    EXPECT_NE(fast.handle, generic.handle);
    EXPECT_NE(reinterpret_cast<void *>(fast.iconv), reinterpret_cast<void *>(generic.iconv));
}

TEST_P(EntryPoints, FreshDescriptor) {
    // The target name comes first and the source second, as in iconv_open. That is why from_enc is
    // expected to be UCS-2BE and to_enc EUC-KR further down.
    iconv_state *st = m().open("EUC-KR", "UCS-2BE");
    // A failed open is reported by a marker value rather than by null, so both are ruled out
    // before the fields are read.
    ASSERT_NE(st, ICV_OPEN_FAILED);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->error, 0);
    EXPECT_EQ(st->flags, 0u);
    EXPECT_EQ(st->non_id_count, 0u);
    EXPECT_EQ(st->from_wchar, 0);
    EXPECT_EQ(st->to_wchar, 0);
    EXPECT_EQ(st->ctl_status, 0);
    EXPECT_EQ(st->from_enc, m().ucs2be);
    EXPECT_EQ(st->to_enc, m().euckr);
    EXPECT_EQ(st->inc_to_inc, nullptr);
    EXPECT_NE(st->from_enc_udata, nullptr) << "UCS-2 keeps its byte order in private data";
    EXPECT_EQ(st->to_enc_udata, nullptr) << "EUC-KR has no private data";
    // The transliteration library is optional. Without it there must be no function pointer,
    // because a conversion could otherwise call into a library that is not loaded. When the
    // library is there, nothing is claimed about the pointer.
    if (st->translit_lib == nullptr) {
        EXPECT_EQ(st->translit_fn, nullptr);
    }
    EXPECT_EQ(st->via_iconvstr, 0);
    EXPECT_EQ(st->comp_mode, 0);
    EXPECT_EQ(st->comp_table, nullptr);
    EXPECT_EQ(st->comp_len, 0u);
    EXPECT_EQ(st->comp_buf_len, 0u);
    EXPECT_EQ(st->restore_len, 0u);
    EXPECT_EQ(st->held_len, 0u);
    m().close(st);
}

TEST_P(EntryPoints, OpenAttrStoresTheWholeFlagWord) {
    for (uint32_t flags :
         {0u, BEHAV_ILLEGAL_DISCARD, kUnnamedBit, STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE,
          kNamedFlags, kEveryBit, kTopBit}) {
        // The flag word travels as an int, so a value with the top bit set goes in negative.
        // Comparing the stored field as unsigned shows that no bit was lost or altered on the way.
        iconv_state *st = m().open_attr(int(flags), nullptr);
        ASSERT_NE(st, ICV_OPEN_FAILED);
        EXPECT_EQ(st->flags, flags);
        // String mode is not deduced from the flags: the field stays 0 even for the entry that
        // sets both STRFLAG bits.
        EXPECT_EQ(st->via_iconvstr, 0);
        m().close(st);
    }
}

TEST_P(EntryPoints, CloseNullIsEbadf) {
    // Clearing errno first means that an EBADF seen afterwards was set by this call and is not
    // left over from an earlier test.
    errno = 0;
    m().close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// A reset re-initialises the source's private data in place.
TEST_P(EntryPoints, ResetReinitialisesPrivateData) {
    Descriptor d(m(), 0);
    // The address is kept so that it can be compared after the reset. The record pointer made from
    // it is read again later, which is valid only because a reset reuses the same allocation.
    void *udata = d->from_enc_udata;
    ASSERT_NE(udata, nullptr);
    auto *record = static_cast<icv::unicode_udata *>(udata);
    EXPECT_EQ(record->endian_known, 0u);
    // The input has no byte order mark, so the first character read settles the order as
    // big-endian: endian_known goes from 0 to 1 and little_endian stays 0.
    EXPECT_EQ(convert(m(), d.get(), ucs2("00 41"), 4).result, 0u);
    EXPECT_EQ(record->endian_known, 1u) << "reading settles the byte order";
    EXPECT_EQ(record->little_endian, 0u);
    EXPECT_EQ(reset(m(), d.get(), 4).result, 0u);
    EXPECT_EQ(d->from_enc_udata, udata) << "reallocated instead of re-initialised";
    EXPECT_EQ(record->endian_known, 0u);
    // This conversion sets endian_known to 1 again. Without it the field would still be 0 from the
    // first reset, and the check after the second form of reset would pass even if that reset did
    // nothing.
    EXPECT_EQ(convert(m(), d.get(), ucs2("00 41"), 4).result, 0u);
    EXPECT_EQ(reset_without_buffer(m(), d.get()).result, 0u);
    EXPECT_EQ(record->endian_known, 0u);
}

// The engine's open and close on a record that a binding allocated: private
// data created and released, the record itself left to the binding.
TEST_P(EntryPoints, EngineOpenAndCloseOnABindingsRecord) {
    // The record starts zeroed, and both encodings must be filled in before generic_open, which
    // creates private data according to them. Here only the source gets any.
    iconv_state st{};
    st.from_enc = m().ucs2be;
    st.to_enc = m().euckr;
    ASSERT_EQ(m().generic_open(&st), 1);
    EXPECT_NE(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    // The room of 3 is exact: one byte for 41 and two for B0 A1.
    const Call c = convert(m(), &st, ucs2("00 41 AC 00"), 3);
    EXPECT_EQ(hex_of(c.out), "41 B0 A1");
    m().generic_close(&st);
    // The record can still be read after the close because it lives on the stack and the engine
    // releases only what hangs off it. The pointers must be null again so that nothing stale
    // remains in a record the binding still owns.
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    EXPECT_EQ(st.translit_lib, nullptr);
    EXPECT_EQ(st.translit_fn, nullptr);
}

// A binding of an encoding to itself: incs pass unchanged, and held
// characters are written as they are.
TEST_P(EntryPoints, SameDescriptorOnBothSides) {
    // In the first case FE FF disappears even in mid-stream, and 00 E9 is not counted, since the
    // target can represent it. In the second, the replacement text is itself written in UCS-2, so
    // its 12 characters take 24 bytes. In the third, the escape restores the single raw byte 41,
    // not the character 00 41. In the last, X breaks the escape, so the characters held until then
    // are written as ordinary text.
    struct {
        uint32_t flags;
        const char *in;
        Bytes out;
        size_t result;
    } const cases[] = {
        {0, "00 41 AC 00 00 E9 FE FF 00 00", ucs2("00 41 AC 00 00 E9 00 00"), 0},
        {BEHAV_ILLEGAL_HEX, "D8 00", ucs2("'IL--D8IL--00'"), 0},
        {BEHAV_ILLEGAL_RESTORE, "'IL--41'", bytes("41"), 0},
        {BEHAV_ILLEGAL_RESTORE, "'IL-X'", ucs2("'IL-X'"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        iconv_state st{};
        st.from_enc = m().ucs2be;
        st.to_enc = m().ucs2be;
        st.flags = c.flags;
        ASSERT_EQ(m().generic_open(&st), 1);
        EXPECT_NE(st.to_enc_udata, nullptr);
        const Call r = convert(m(), &st, ucs2(c.in), c.out.size() + kSlack);
        EXPECT_EQ(hex_of(r.out), hex_of(c.out));
        EXPECT_EQ(r.result, c.result);
        m().generic_close(&st);
    }
    // Held characters of one encoding go out unchanged at a reset.
    iconv_state st{};
    st.from_enc = st.to_enc = m().ucs2be;
    st.flags = BEHAV_ILLEGAL_RESTORE;
    ASSERT_EQ(m().generic_open(&st), 1);
    // These three characters could still be the start of an escape such as IL--41, so they are
    // held and nothing is written yet. The reset then has to write them, and its room of 6 is
    // exactly three characters of two bytes.
    EXPECT_EQ(hex_of(convert(m(), &st, ucs2("'IL-'"), 8).out), "");
    EXPECT_EQ(hex_of(reset(m(), &st, 6).out), "00 49 00 4C 00 2D");
    m().generic_close(&st);
}

class Control : public ModuleTest {};
ICV_FOR_BOTH_MODULES(Control);

// A request on a descriptor whose flags were set to before; what it returns,
// what it stores at arg and what flags hold afterwards.
struct Request {
    uint32_t before;
    int request;
    // The value passed in. Get requests start from 99, which none of them should leave in place,
    // so a request that stores nothing is noticed. Set requests must leave the caller's value as
    // it was.
    int arg;
    int result;
    int err;  // errno on failure
    int arg_after;
    uint32_t after;
};

// The supported requests run from CTL_GET_FLAGS to CTL_GET_STATUS. These values lie outside that
// range on both sides, with the extremes of int included to catch a range check that mishandles
// negative or very large numbers.
constexpr int kBadRequests[] = {0,      CTL_GET_STATUS + 1, CTL_GET_STATUS + 2, 100, -1, INT_MIN,
                                INT_MAX};

// CTL_SET_FLAGS replaces the whole word, while the discard and translit setters touch only their
// own bits and treat any non-zero value as on. For example, STRFLAG_SUBSTITUTE with
// CTL_SET_DISCARD and 7 gains both discard bits, keeps its own bit and leaves 7 in arg. The
// matching getters answer 1 or 0, not the bits themselves, and one discard bit is enough for a 1.
const Request kRequests[] = {
    {0, CTL_GET_FLAGS, 99, 0, 0, 0, 0},
    {STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | kUnnamedBit, CTL_GET_FLAGS, 99, 0, 0,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | kUnnamedBit,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | kUnnamedBit},
    {kEveryBit, CTL_GET_FLAGS, 99, 0, 0, -1, kEveryBit},
    {BEHAV_ILLEGAL_DISCARD, CTL_GET_DISCARD, 99, 0, 0, 1, BEHAV_ILLEGAL_DISCARD},
    {BEHAV_NON_ID_DISCARD, CTL_GET_DISCARD, 99, 0, 0, 1, BEHAV_NON_ID_DISCARD},
    {BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD, CTL_GET_DISCARD, 99, 0, 0, 1,
     BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD},
    {kNamedFlags & ~(STRFLAG_SKIP_NUL | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD),
     CTL_GET_DISCARD, 99, 0, 0, 0,
     kNamedFlags & ~(STRFLAG_SKIP_NUL | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD)},
    {BEHAV_NON_ID_TRANSLIT, CTL_GET_TRANSLIT, 99, 0, 0, 1, BEHAV_NON_ID_TRANSLIT},
    {(0xFFFFu & ~BEHAV_NON_ID_TRANSLIT), CTL_GET_TRANSLIT, 99, 0, 0, 0,
     (0xFFFFu & ~BEHAV_NON_ID_TRANSLIT)},
    {0, CTL_SET_FLAGS, BEHAV_ILLEGAL_DISCARD, 0, 0, BEHAV_ILLEGAL_DISCARD, BEHAV_ILLEGAL_DISCARD},
    {kNamedFlags, CTL_SET_FLAGS, kUnnamedBit, 0, 0, kUnnamedBit, kUnnamedBit},
    {0, CTL_SET_FLAGS, -1, 0, 0, -1, kEveryBit},
    {kNamedFlags & ~(STRFLAG_SKIP_NUL | BEHAV_NON_ID_RESTORE | BEHAV_NON_ID_TRANSLIT),
     CTL_SET_DISCARD, 0, 0, 0, 0,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_HEX | BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_HEX},
    {STRFLAG_SUBSTITUTE, CTL_SET_DISCARD, 7, 0, 0, 7,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD},
    {STRFLAG_SUBSTITUTE, CTL_SET_DISCARD, 1, 0, 0, 1,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD},
    {STRFLAG_SUBSTITUTE, CTL_SET_DISCARD, -1, 0, 0, -1,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD},
    {BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD, CTL_SET_DISCARD, 1, 0, 0, 1,
     BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD},
    {0, CTL_SET_TRANSLIT, -1, 0, 0, -1, BEHAV_NON_ID_TRANSLIT},
    {STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD, CTL_SET_TRANSLIT, 2, 0, 0, 2,
     STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_TRANSLIT},
    {BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_TRANSLIT, CTL_SET_TRANSLIT, 0, 0, 0, 0,
     BEHAV_ILLEGAL_DISCARD},
    {0, CTL_GET_STATUS, 99, 0, 0, 0, 0},
    {STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD |
         BEHAV_NON_ID_TRANSLIT,
     CTL_GET_STATUS, 99, 0, 0, 0,
     STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD |
         BEHAV_NON_ID_TRANSLIT},
};

TEST_P(Control, Requests) {
    for (const Request &r : kRequests) {
        SCOPED_TRACE(::testing::Message() << "request " << r.request << " arg " << r.arg << " on "
                                          << flags_name(r.before));
        iconv_state *st = m().open(nullptr, nullptr);
        ASSERT_NE(st, ICV_OPEN_FAILED);
        int before = int(r.before);
        // The starting flags are set through the interface itself, so a fault in CTL_SET_FLAGS
        // ends the test here instead of showing up as a wrong result of the request under test.
        ASSERT_EQ(m().iconvctl(st, CTL_SET_FLAGS, &before), 0);
        int arg = r.arg;
        errno = 0;
        EXPECT_EQ(m().iconvctl(st, r.request, &arg), r.result);
        EXPECT_EQ(arg, r.arg_after);
        EXPECT_EQ(st->flags, r.after);
        int flags = 0;
        // The flags are read back a second way, into a separate variable, so that the stored field
        // and the value reported to callers are known to agree.
        EXPECT_EQ(m().iconvctl(st, CTL_GET_FLAGS, &flags), 0);
        EXPECT_EQ(uint32_t(flags), r.after);
        m().close(st);
    }
}

TEST_P(Control, UnsupportedRequestsChangeNothing) {
    for (int request : kBadRequests) {
        Descriptor d(m(), STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_ILLEGAL_RESTORE |
                              BEHAV_NON_ID_HEX);
        // This bit is not among the descriptor's flags, so a request wrongly taken for a setter
        // would change the flags, and one taken for a getter would overwrite arg.
        int arg = BEHAV_NON_ID_DISCARD;
        errno = 0;
        EXPECT_EQ(m().iconvctl(d.get(), request, &arg), -1) << request;
        EXPECT_EQ(errno, ENOTSUP) << request;
        EXPECT_EQ(arg, int(BEHAV_NON_ID_DISCARD)) << request;
        EXPECT_EQ(d->flags, uint32_t(STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD |
                                     BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_HEX))
            << request;
    }
}

// A null descriptor or argument is refused without reading or writing through
// it: EBADF for the descriptor, EINVAL for the argument.
TEST_P(Control, NullDescriptorOrArgumentIsRefused) {
    // The loop counts from the first request to the last, so it relies on their values being
    // consecutive. In each round only one of the two pointers is null, which ties each errno value
    // to a single cause.
    for (int request = CTL_GET_FLAGS; request <= int(CTL_GET_STATUS); ++request) {
        int arg = BEHAV_ILLEGAL_DISCARD;
        errno = 0;
        EXPECT_EQ(m().iconvctl(nullptr, request, &arg), -1) << request;
        EXPECT_EQ(errno, EBADF) << request;
        EXPECT_EQ(arg, int(BEHAV_ILLEGAL_DISCARD)) << request;

        Descriptor d(m(), STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD |
                              BEHAV_NON_ID_TRANSLIT);
        errno = 0;
        EXPECT_EQ(m().iconvctl(d.get(), request, nullptr), -1) << request;
        EXPECT_EQ(errno, EINVAL) << request;
        EXPECT_EQ(d->flags, uint32_t(STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD |
                                     BEHAV_NON_ID_DISCARD | BEHAV_NON_ID_TRANSLIT))
            << request;
    }
}

// Bits outside the named ones are kept and change no conversion.
TEST_P(Control, UnnamedBitsHaveNoEffect) {
    constexpr uint32_t kUnnamed = ~kNamedFlags;
    const Bytes in = ucs2("00 41 FE FF 00 E9 00 00 'IL--41' AC 00 D8 00 00 42");
    for (uint32_t named :
         {0u, BEHAV_ILLEGAL_DISCARD, BEHAV_ILLEGAL_HEX, STRFLAG_SUBSTITUTE, STRFLAG_SKIP_NUL,
          BEHAV_NON_ID_DISCARD, BEHAV_NON_ID_HEX, BEHAV_ILLEGAL_RESTORE, BEHAV_NON_ID_RESTORE,
          BEHAV_ILLEGAL_HEX | BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_HEX}) {
        const Outcome named_only = run_whole(m(), named, in);
        const Outcome with_unnamed = run_whole(m(), named | kUnnamed, in);
        EXPECT_TRUE(same_outcome(named_only, with_unnamed)) << flags_name(named);
    }
}

// A change of flags applies from the next character converted.
TEST_P(Control, ChangedFlagsApplyToTheNextCall) {
    Descriptor d(m(), 0);
    const Bytes in = ucs2("D8 00 00 E9");
    Call c = convert(m(), d.get(), in, 32);
    EXPECT_EQ(c.err, EILSEQ);
    int on = 1;
    ASSERT_EQ(m().iconvctl(d.get(), CTL_SET_DISCARD, &on), 0);
    c = convert(m(), d.get(), in, 32);
    EXPECT_EQ(hex_of(c.out), "");
    // Both characters are discarded, but only 00 E9 is counted, for its two input bytes. Illegal
    // input such as D8 00 adds nothing.
    EXPECT_EQ(c.result, 2u);
    // CTL_SET_FLAGS replaces the word, which removes the discard bits set just before. Had they
    // stayed, discard would take precedence over hex and the output would again be empty.
    int hex = BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX;
    ASSERT_EQ(m().iconvctl(d.get(), CTL_SET_FLAGS, &hex), 0);
    c = convert(m(), d.get(), in, 32);
    EXPECT_EQ(c.out, bytes("'IL--D8IL--00NI--00NI--E9'"));
    int off = 0;
    ASSERT_EQ(m().iconvctl(d.get(), CTL_SET_FLAGS, &off), 0);
    c = convert(m(), d.get(), in, 32);
    EXPECT_EQ(c.err, EILSEQ);
}

}  // namespace
