// The code sets the converter decodes itself: UTF-8, UTF-16 (with or without
// a byte-order mark, either byte order) and UCS-2 (either byte order). Each
// has one rule for a character (read_char) and a fast path over the text in
// which nothing can compose and no marker is needed, which gives the same
// result as the rule.
#include <algorithm>
#include <cstring>

#include "compose.h"
#include "source.h"
#include "text_scan.h"
#include "utf16_scan.h"
#include "utf8_decode_avx512.h"
#include "utf_ascii.h"

namespace icv {
namespace {

// A word loaded from memory, its first byte lowest.
inline uint32_t le32(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

inline void put_unit(unsigned char *out, size_t &w, uint32_t u) {
    out[w++] = uint8_t(u >> 8);
    out[w++] = uint8_t(u);
}

// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. An invalid sequence is one illegal unit per maximal subpart: the
// longest start of a valid sequence, or else a single byte.
class Utf8Source final : public Source {
  public:
    explicit Utf8Source(bool compose) { compose_ = compose; }
    const char *name() const override { return "UTF-8"; }

  protected:
    std::unique_ptr<Source> make_decoder() const override {
        return std::make_unique<Utf8Source>(compose_);
    }
    // A byte-order mark at the start gives no text, so that it takes no
    // column (elsewhere it is a character, which the module drops).
    size_t mark_length(const unsigned char *in, size_t len, bool at_eof) override {
        static constexpr unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
        if (memcmp(in, mark, std::min<size_t>(len, 3)) != 0) return 0;
        if (len < 3) return at_eof ? 0 : SIZE_MAX;
        return 3;
    }
    CharRead read_char(const unsigned char *in, size_t len, bool at_eof) override {
        CharRead r;
        if (len == 0) return r;
        const unsigned char b0 = in[0];
        if (b0 < 0x80) return {1, b0, false, false};
        if (b0 < 0xC2 || b0 > 0xF4) return {1, 0, true, false};
        const size_t need = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
        char32_t cp = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        for (size_t i = 1; i < need; ++i) {
            if (i == len) return at_eof ? CharRead{i, 0, true, false, true} : r;
            const unsigned char b = in[i];
            if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, 0, true, false};
            cp = cp << 6 | (b & 0x3F);
        }
        return {need, cp, false, false};
    }

    // The text written is also looked at for what the converter looks for,
    // the line feeds and legacy units, a stretch at a time as it is written
    // (while it is in the nearest cache).
    size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out, size_t room,
                  size_t &written) override {
        size_t pos = 0, w = 0;
        finds_.feeds = 0;
        finds_.found = 0;
        finds_valid_ = true;
        const auto *text = reinterpret_cast<const char *>(out);
        size_t looked = 0;  // the text before this is looked at
        const auto look_to = [&](size_t to) {
            utf::LineFeeds lf;
            for (const char *p = utf::find_legacy(text + looked, text + to, lf); p != text + to;
                 p = utf::find_legacy(p + 2, text + to, lf)) {
                if (finds_.found < Finds::CAP) finds_.legacy[finds_.found] = uint32_t(p - text);
                ++finds_.found;
            }
            if (lf.count > 0) {
                finds_.feeds += lf.count;
                finds_.after_last_feed = size_t(lf.after_last - text);
            }
            looked = to;
        };
#if defined(ICV_UTF8_DECODE_AVX512)
        const bool vector = utf::has_avx512_decode();
        size_t vector_from = 0;           // after a block the kernel left, the rule reads 32 bytes
        constexpr size_t STRETCH = 8192;  // input bytes the kernel is given at a time
#endif
        while (pos < len && room - w >= 4) {
#if defined(ICV_UTF8_DECODE_AVX512)
            if (vector && pos >= vector_from && len - pos >= 34 && room - w >= 64) {
                const size_t given = std::min(len - pos, STRETCH);
                const size_t w0 = w;
                const size_t used =
                    utf::decode_utf8_avx512(in + pos, given, out + w, room - w, w, compose_);
                if (w - w0 == 2 * used) {
                    // ASCII alone: no legacy units, and the line feeds are
                    // counted in the input's bytes.
                    look_to(w0);
                    size_t last = 0;
                    const size_t feeds = utf::count_line_feeds(in + pos, used, last);
                    if (feeds > 0) {
                        finds_.feeds += feeds;
                        finds_.after_last_feed = w0 + 2 * last + 2;
                    }
                    looked = w;
                } else {
                    look_to(w);
                }
                pos += used;
                // The kernel left a block (or the input's last bytes): the
                // rule takes the next 32 bytes. At the end of a stretch, it
                // goes on.
                if (given - used >= 34 || given == len - (pos - used)) vector_from = pos + 32;
                continue;
            }
#endif
            const unsigned char b0 = in[pos];
            if (b0 < 0x80) {
                const size_t run =
                    utf::widen_ascii(in + pos, std::min(len - pos, (room - w) / 2), out + w);
                pos += run;
                w += 2 * run;
                continue;
            }
            if (b0 < 0x80) {
                put_unit(out, w, b0);
                ++pos;
                continue;
            }
            if ((b0 & 0xF0) == 0xE0) {
                // A run of three-byte characters (hangul, hanja, most
                // symbols); a jamo, a syllable a jamo (E1 ..) may follow, or
                // anything irregular takes the long way.
                const size_t start = pos;
                while (len - pos >= 4 && room - w >= 2) {
                    uint32_t v;
                    memcpy(&v, in + pos, 4);
                    v = le32(v);
                    if ((v & 0xC0C0F0) != 0x8080E0) break;
                    const char32_t cp = (v & 0x0F) << 12 | (v >> 2 & 0xFC0) | (v >> 16 & 0x3F);
                    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >> 8) == 0x11 ||
                        (compose_ && (v >> 24) == 0xE1 && is_hangul_syllable(cp)))
                        break;
                    put_unit(out, w, cp);
                    pos += 3;
                }
                if (pos != start) continue;
            } else if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && len - pos >= 2 &&
                       (in[pos + 1] & 0xC0) == 0x80) {
                put_unit(out, w, char32_t(b0 & 0x1F) << 6 | (in[pos + 1] & 0x3F));
                pos += 2;
                continue;
            }
            size_t n = 0;
            pos += decode_steps(in + pos, len - pos, at_eof, out + w, std::min(room - w, size_t(4)),
                                n, pos, w);
            if (n == 0) break;
            w += n;
        }
        look_to(w);
        written = w;
        return pos;
    }
};

// UTF-16 in one byte order, or, as "UTF-16", in the order its byte-order
// mark gives (big-endian without one). A pair is a character above U+FFFF; a
// lone half and an odd last byte are illegal units.
class Utf16Source final : public Source {
  public:
    Utf16Source(bool little, bool mark, bool compose) : little_(little), mark_(mark) {
        compose_ = compose;
    }
    const char *name() const override {
        return mark_ ? "UTF-16" : little_ ? "UTF-16LE" : "UTF-16BE";
    }

  protected:
    uint32_t unit(const unsigned char *p) const {
        return little_ ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1];
    }
    size_t mark_length(const unsigned char *in, size_t len, bool at_eof) override {
        if (!mark_) return 0;
        if (len < 2) return at_eof ? 0 : SIZE_MAX;
        little_ = in[0] == 0xFF && in[1] == 0xFE;
        return little_ || (in[0] == 0xFE && in[1] == 0xFF) ? 2 : 0;
    }
    CharRead read_char(const unsigned char *in, size_t len, bool at_eof) override {
        if (len < 2) return len == 1 && at_eof ? CharRead{1, 0, true, false, true} : CharRead{};
        const uint32_t u = unit(in);
        if (u >= 0xDC00 && u <= 0xDFFF) return {2, 0, true, false};
        if (u < 0xD800 || u > 0xDBFF) return {2, u, false, false};
        if (len < 4) return at_eof ? CharRead{2, 0, true, false, len == 2} : CharRead{};
        const uint32_t lo = unit(in + 2);
        if (lo < 0xDC00 || lo > 0xDFFF) return {2, 0, true, false};
        return {4, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), false, false};
    }
    size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out, size_t room,
                  size_t &written) override {
        size_t pos = 0, w = 0;
        while (len - pos >= 2 && room - w >= 4) {
            const uint32_t u = unit(in + pos);
            const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
            const bool slow = surrogate || (u >> 8) == 0x11 ||
                              (compose_ && is_hangul_syllable(u) &&
                               (len - pos < 4 || unit(in + pos + 2) >> 8 == 0x11));
            if (!slow) {
                put_unit(out, w, u);
                pos += 2;
                continue;
            }
            size_t n = 0;
            pos += decode_steps(in + pos, len - pos, at_eof, out + w, std::min(room - w, size_t(4)),
                                n, pos, w);
            if (n == 0) break;
            w += n;
        }
        if (at_eof && len - pos == 1 && room - w >= 2) {
            size_t n = 0;
            pos += decode_steps(in + pos, 1, true, out + w, 2, n, pos, w);
            w += n;
        }
        written = w;
        return pos;
    }

  private:
    bool little_;
    bool mark_;
};

// UCS-2 as the module reads it: every unit goes through (surrogates are the
// module's to judge) and an odd last byte is left to the module; only jamo
// are composed. Little-endian input is swapped, so the units the module calls
// illegal (a surrogate, a surrogate pair, U+FFFE, U+FFFF) are illegal units
// here, which keep the input's own bytes for messages and hex strings.
class Ucs2Source final : public Source {
  public:
    Ucs2Source(bool little, bool compose) : little_(little) { compose_ = compose; }
    const char *name() const override { return little_ ? "UCS-2LE" : "UCS-2BE"; }

  protected:
    uint32_t unit(const unsigned char *p) const {
        return little_ ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1];
    }
    bool passes_odd_byte() const override { return true; }
    bool reads_in_place() const override { return !little_ && compose_; }
    static bool not_a_character(uint32_t u) { return (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE; }
    CharRead read_char(const unsigned char *in, size_t len, bool at_eof) override {
        if (len < 2) return {};
        const uint32_t u = unit(in);
        if (!little_ || !not_a_character(u)) return {2, u, false, false};
        // A high surrogate waits for the unit after it: a pair is one unit.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (len < 4) return at_eof ? CharRead{2, 0, true, false} : CharRead{};
            const uint32_t lo = unit(in + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) return {4, 0, true, false};
        }
        return {2, 0, true, false};
    }
    size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out, size_t room,
                  size_t &written) override {
        size_t pos = 0, w = 0;
        while (len - pos >= 2 && room - w >= 2) {
            // Units up to the one before the next jamo (a syllable a final may
            // join) cannot compose and go as they are; so does the last one
            // only when nothing follows it.
            const size_t whole = (len - pos) & ~size_t(1);
            const size_t limit = std::min(whole, room - w) & ~size_t(1);
            size_t run = compose_ ? utf::find_jamo_unit(in + pos, limit, little_) : limit;
            if (compose_ && run >= 2 && (run < limit || !(at_eof && limit == whole))) run -= 2;
            if (little_) {
                for (size_t i = 0; i < run; i += 2)
                    if (not_a_character(unit(in + pos + i))) run = i;
                for (size_t i = 0; i < run; i += 2) {
                    out[w + i] = in[pos + i + 1];
                    out[w + i + 1] = in[pos + i];
                }
            } else {
                memcpy(out + w, in + pos, run);
            }
            pos += run;
            w += run;
            if (run > 0) continue;
            size_t n = 0;
            pos += decode_steps(in + pos, len - pos, at_eof, out + w, std::min(room - w, size_t(2)),
                                n, pos, w);
            if (n == 0) break;
            w += n;
        }
        written = w;
        return pos;
    }

  private:
    bool little_;
};

}  // namespace

std::unique_ptr<Source> make_utf_source(const std::string &folded, bool compose) {
    if (folded == "UTF8") return std::make_unique<Utf8Source>(compose);
    if (folded == "UTF16") return std::make_unique<Utf16Source>(false, true, compose);
    if (folded == "UTF16BE") return std::make_unique<Utf16Source>(false, false, compose);
    if (folded == "UTF16LE") return std::make_unique<Utf16Source>(true, false, compose);
    if (folded == "UCS2BE" || folded == "UNICODEBIG")
        return compose ? std::make_unique<Ucs2Source>(false, true) : nullptr;
    if (folded == "UCS2LE" || folded == "UNICODELITTLE")
        return std::make_unique<Ucs2Source>(true, compose);
    return nullptr;
}

}  // namespace icv
