// Counting EUC-KR characters as a reader of the text sees them, for columns
// and the character counts: a pair of bytes of 0x80 and above is one
// character; a byte read alone (0x80, 0xFF, a first byte before an ASCII
// byte) is one, as is each ASCII byte; the eight bytes of a make-up form
// that spells a syllable are one. These are the units the decoding module
// reads (EUC-KR_decoding.h) and composes (hangul_makeup.h).
#ifndef ICV_CONVERTER_EUCKR_CHARS_H
#define ICV_CONVERTER_EUCKR_CHARS_H

#include <cstddef>
#include <cstdint>

#include "encodings/hangul_makeup.h"

namespace icv {

class EuckrChars {
  public:
    // Counts the bytes [p, p + n), which follow those counted before.
    void count_bytes(const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) count_byte(p[i]);
    }
    // Characters that begin before the bytes counted so far end: a first byte
    // still waiting for its second counts.
    uint64_t count() const { return count_; }
    // Starts counting again (a new line or input); a first byte still
    // waiting is dropped.
    void restart() { *this = EuckrChars{}; }

  private:
    void count_byte(unsigned char b) {
        if (lead_ != 0) {
            const uint32_t lead = lead_;
            lead_ = 0;
            if (b >= 0x80) {
                pair(lead << 8 | b);
                return;
            }
            makeup_len_ = 0;  // the first byte was read alone; b follows
        }
        ++count_;
        if (b >= 0x80 && b != 0x80 && b != 0xFF)
            lead_ = b;
        else
            makeup_len_ = 0;
    }

    // A two-byte code, already counted by its first byte. Four that spell a
    // syllable become one character.
    void pair(uint32_t code) {
        if (makeup_len_ == 0 && code != hangul::FILLER_CODE) return;
        makeup_[makeup_len_++] = code;
        uint32_t key;
        const int32_t match = hangul::makeup_match(makeup_, makeup_len_, &key);
        if (match == 1) {
            count_ -= 3;
            makeup_len_ = 0;
        } else if (match < 0) {
            // What was held goes out as it is; the code may open a new form.
            makeup_len_ = 0;
            if (code == hangul::FILLER_CODE) makeup_[makeup_len_++] = code;
        }
    }

    uint64_t count_ = 0;
    uint32_t lead_ = 0;  // a first byte waiting for its second
    uint32_t makeup_[4] = {};
    size_t makeup_len_ = 0;
};

}  // namespace icv

#endif
