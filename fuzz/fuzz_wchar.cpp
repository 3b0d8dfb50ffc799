// The EUC-KR wide-character exports and the EUC-KR reader on arbitrary bytes.
//
// The input is read three ways: as EUC-KR text, one character at a time,
// by __mbtowc_euc_euckr and by the descriptor's read_char, which must agree
// with each other and with the byte rules; as a sequence of 32-bit words
// given to __wctomb_euc_euckr; and as 4-byte wide characters given to the
// descriptor's wide-character slots. Whatever converts must convert back to
// the same bytes.
#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

constexpr uint32_t WC_MARKER = 0x30000000;

bool euc_byte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

// The wide character of a two-byte character.
uint32_t wide_of(unsigned char lead, unsigned char trail) {
    return WC_MARKER + (uint32_t(lead) - 0x80) * 128 + (uint32_t(trail) - 0x80);
}

// __wctomb_euc_euckr of wc must write `bytes` (1 or 2 of them) and say so.
void check_writes(const module &m, uint32_t wc, const unsigned char *bytes, int len) {
    static exact_buffer s(2);
    errno = ERRNO_SENTINEL;
    FUZZ_CHECK(m.wctomb(nullptr, s.data(), wc) == len);
    FUZZ_CHECK(errno == ERRNO_SENTINEL);
    FUZZ_CHECK(memcmp(s.data(), bytes, size_t(len)) == 0);
}

// One character at p, with `left` bytes available up to the end of the
// input's exact-size copy, by both readers.
size_t read_one(const module &m, const char *s, size_t left) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char b0 = p[0];
    uint32_t wc = 0xDEADBEEF;
    errno = ERRNO_SENTINEL;
    const int r = m.mbtowc(nullptr, &wc, s, left);
    const int e = errno;
    errno = ERRNO_SENTINEL;
    FUZZ_CHECK(m.mbtowc(nullptr, nullptr, s, left) == r);  // storing is optional

    iconv_state st{};
    uint32_t inc = NO_CHAR_INC;
    const int32_t n = m.euckr->read_char(&st, s, left, &inc);

    if (b0 < 0x80) {
        FUZZ_CHECK(r == (b0 != 0) && wc == b0 && e == ERRNO_SENTINEL);
        FUZZ_CHECK(n == 1 && st.error == 0 && inc == b0);
        check_writes(m, wc, p, 1);
        return 1;
    }
    if (left < 2) {
        // A lead byte at the end: incomplete for the reader whatever its
        // value; for mbtowc only when the lead byte could start a character.
        FUZZ_CHECK(n == 0 && st.error == EINVAL);
        FUZZ_CHECK(r == -1 && e == (euc_byte(b0) ? ERRNO_SENTINEL : EILSEQ));
        return 1;
    }
    if (!euc_byte(b0) || !euc_byte(p[1])) {
        FUZZ_CHECK(n == 2 && st.error == EILSEQ);
        FUZZ_CHECK(r == -1 && e == EILSEQ);
        return 1;  // the next byte may start a character of its own
    }
    FUZZ_CHECK(r == 2 && e == ERRNO_SENTINEL && wc == wide_of(b0, p[1]));
    FUZZ_CHECK(n == 2 && st.error == 0 && inc == (uint32_t(b0) << 8 | p[1]));
    check_writes(m, wc, p, 2);
    return 2;
}

// __wctomb_euc_euckr of any word, by the marker and byte rules; what it
// writes reads back to the word's canonical form.
void write_word(const module &m, uint32_t wc) {
    FUZZ_CHECK(m.wctomb(nullptr, nullptr, wc) == 0);
    static exact_buffer s(2);
    errno = ERRNO_SENTINEL;
    const int r = m.wctomb(nullptr, s.data(), wc);
    FUZZ_CHECK(errno == ERRNO_SENTINEL);
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    const unsigned char lead = static_cast<unsigned char>(0x80 + ((wc >> 7) & 0x7F));
    const unsigned char trail = static_cast<unsigned char>(0x80 + (wc & 0x7F));
    if (wc == 0xFFFFFFFF) {
        FUZZ_CHECK(r == -1);
    } else if (wc <= 0x7F) {
        FUZZ_CHECK(r == 1 && b[0] == wc);
    } else if ((wc & WC_MARKER) != WC_MARKER || !euc_byte(lead) || !euc_byte(trail)) {
        FUZZ_CHECK(r == -1);
    } else {
        FUZZ_CHECK(r == 2 && b[0] == lead && b[1] == trail);
        uint32_t back = 0;
        FUZZ_CHECK(m.mbtowc(nullptr, &back, s.data(), 2) == 2);
        FUZZ_CHECK(back == (WC_MARKER | (wc & 0x3FFF)));
        check_writes(m, back, b, 2);
    }
}

// The descriptor's wide-character slots on one 4-byte wide character: the
// reader yields the inc of the character's EUC-KR bytes, and the writer turns
// that inc back into the canonical wide character.
void wide_slots(const module &m, const char *s, size_t left) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    iconv_state st{};
    uint32_t inc = NO_CHAR_INC;
    const int32_t n = m.euckr->read_wchar(&st, s, left, &inc);
    if (left < 4) {
        FUZZ_CHECK(n == 0 && st.error == EINVAL);
        return;
    }
    FUZZ_CHECK(n == 4);
    uint32_t wc;
    memcpy(&wc, p, sizeof wc);
    static exact_buffer mb(2);
    const int len = wc == 0 ? 1 : m.wctomb(nullptr, mb.data(), wc);
    if (len <= 0) {
        FUZZ_CHECK(st.error == EILSEQ);
        return;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(mb.data());
    FUZZ_CHECK(st.error == 0);
    FUZZ_CHECK(inc == (wc == 0 ? 0 : len == 1 ? b[0] : uint32_t(b[0]) << 8 | b[1]));

    static exact_buffer small(3), out(4);
    iconv_state wst{};
    FUZZ_CHECK(m.euckr->output_wchar(&wst, inc, small.data(), 3) == 0 && wst.error == E2BIG);
    wst.error = 0;
    FUZZ_CHECK(m.euckr->output_wchar(&wst, inc, out.data(), 4) == 4 && wst.error == 0);
    uint32_t written;
    memcpy(&written, out.data(), sizeof written);
    FUZZ_CHECK(written == (wc <= 0x7F ? wc : (WC_MARKER | (wc & 0x3FFF))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const module &m = fast_module();
    FUZZ_CHECK(m.mbtowc(nullptr, nullptr, nullptr, 0) == 0);
    if (size != 0) {
        exact_buffer one(data, 1);
        errno = ERRNO_SENTINEL;
        FUZZ_CHECK(m.mbtowc(nullptr, nullptr, one.data(), 0) == -1 && errno == ERRNO_SENTINEL);
    }
    exact_buffer text(data, size);
    for (size_t i = 0; i < size;) i += read_one(m, text.data() + i, size - i);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t wc;
        memcpy(&wc, data + i, sizeof wc);
        write_word(m, wc);
    }
    // Each wide character is read from a copy of its own, so that the reader
    // is seen if it reads past the four bytes it was given.
    for (size_t i = 0; i < size; i += 4) {
        const size_t left = std::min<size_t>(4, size - i);
        exact_buffer word(data + i, left);
        wide_slots(m, word.data(), left);
    }
    return 0;
}
