#include "sink.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "generic_iconv/hex_string.h"
#include "utf8_ascii.h"
#include "utf8_encode_avx2.h"
#include "utf8_encode_avx512.h"

namespace icv {
namespace {

constexpr size_t OUT_SIZE = 64 * 1024 + 64;

std::string folded(const std::string &s) {
    std::string out;
    for (char c : s)
        if (c != '-' && c != '_') out += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

inline void store_le32(unsigned char *p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

// Whether the eight UCS-2BE units at p are ASCII.
inline bool ascii8(const unsigned char *p) {
    uint64_t a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr uint64_t NOT_ASCII = 0xFF80FF80FF80FF80ULL;
#else
    // Each unit's bytes as a little-endian word: the high byte low.
    constexpr uint64_t NOT_ASCII = 0x80FF80FF80FF80FFULL;
#endif
    return ((a | b) & NOT_ASCII) == 0;
}

// One UCS-2BE unit to UTF-8 without a branch on its length: the bytes of all
// three lengths, one chosen, four stored, its length kept.
inline unsigned char *encode_one(const unsigned char *p, unsigned char *o) {
    const uint32_t u = uint32_t(p[0]) << 8 | p[1];
    const uint32_t two = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
    const uint32_t three =
        (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
    store_le32(o, u < 0x80 ? u : u < 0x800 ? two : three);
    return o + 1 + (u >= 0x80) + (u >= 0x800);
}

// A vector UTF-8 encoder over UCS-2BE units: how many units it encoded, and
// in made the bytes it wrote.
using Utf8Kernel = size_t (*)(const unsigned char *, size_t, unsigned char *, size_t &);

// The vector encoder this CPU runs, or none.
Utf8Kernel utf8_kernel() {
#if defined(ICV_UTF8_ENCODE_AVX512)
    if (utf::has_avx512_encode()) return utf::encode_utf8_avx512;
#endif
#if defined(ICV_UTF8_ENCODE_AVX2)
    if (utf::has_avx2()) return utf::encode_utf8_avx2;
#endif
    return nullptr;
}

// UTF-8, written by the converter: every UCS-2 unit the module writes is a
// character (it writes no surrogates), so nothing is unmappable.
class Utf8Sink final : public Sink {
  public:
    Utf8Sink() : buf_(OUT_SIZE) {}
    const char *name() const override { return "UTF-8"; }
    bool convert(const char *p, size_t n) override {
        const auto *in = reinterpret_cast<const unsigned char *>(p);
        size_t pos = 0;
        while (pos + 1 < n) {
            // Three bytes at most for each unit.
            const size_t units = std::min((n - pos) / 2, (buf_.size() - 64) / 3);
            unsigned char *o = buf_.data();
            if (kernel_ != nullptr) {
                size_t made = 0;
                const size_t done = kernel_(in + pos, units, o, made);
                o += made;
                pos += 2 * done;
                for (size_t i = done; i < units; ++i, pos += 2) o = encode_one(in + pos, o);
                if (!emit(reinterpret_cast<const char *>(buf_.data()), size_t(o - buf_.data())))
                    return false;
                continue;
            }
            for (size_t i = 0; i < units; ++i, pos += 2) {
                // Eight ASCII units and more go eight at a time.
                if (units - i >= 8 && ascii8(in + pos)) {
                    const size_t run = utf::narrow_ascii(in + pos, units - i, o);
                    o += run;
                    pos += 2 * run;
                    i += run;
                    if (i == units) break;
                }
                o = encode_one(in + pos, o);
            }
            if (!emit(reinterpret_cast<const char *>(buf_.data()), size_t(o - buf_.data())))
                return false;
        }
        return true;
    }

  private:
    std::vector<unsigned char> buf_;
    const Utf8Kernel kernel_ = utf8_kernel();
};

// Any code set the C library writes. A character it cannot write is
// replaced by what the owner says, converted the same way.
class IconvSink final : public Sink {
  public:
    IconvSink(iconv_t cd, std::string name) : cd_(cd), name_(std::move(name)), buf_(OUT_SIZE) {}
    ~IconvSink() override {
        iconv_close(cd_);
        if (translit_cd_ != iconv_t(-1)) iconv_close(translit_cd_);
        if (back_cd_ != iconv_t(-1)) iconv_close(back_cd_);
    }
    const char *name() const override { return name_.c_str(); }

    bool may_lack() const override { return true; }
    bool lacks(uint32_t u) override {
        if (lacking_.empty()) {
            // Once: every unit the C library cannot write in the target.
            lacking_.assign(0x10000, false);
            const iconv_t cd = iconv_open(name_.c_str(), "UCS-2BE");
            for (uint32_t v = 0; v < 0x10000 && cd != iconv_t(-1); ++v) {
                char unit[2] = {char(v >> 8), char(v)}, out[16];
                char *ip = unit, *op = out;
                size_t il = 2, ol = sizeof out;
                lacking_[v] = iconv(cd, &ip, &il, &op, &ol) == size_t(-1);
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            if (cd != iconv_t(-1)) iconv_close(cd);
        }
        return lacking_[u & 0xFFFF];
    }

    bool convert(const char *p, size_t n) override {
        char *in = const_cast<char *>(p);
        const char *tracked = p;  // lines and columns are counted up to here
        size_t left = n;
        while (left > 0) {
            char *out = buf_.data();
            size_t room = buf_.size();
            const size_t r = iconv(cd_, &in, &left, &out, &room);
            const int e = errno;
            if (!emit(buf_.data(), size_t(out - buf_.data()))) return false;
            if (r != size_t(-1)) break;
            if (e == E2BIG) continue;
            if (e != EILSEQ || left < 2) {
                error_ = std::string("conversion to ") + name_ + " failed: " + strerror(e);
                return false;
            }
            const auto *u = reinterpret_cast<const unsigned char *>(in);
            const char32_t c = char32_t(u[0]) << 8 | u[1];
            in += 2;
            left -= 2;
            const std::string substitute = translit_ ? transliterate(u) : std::string();
            const bool done = !substitute.empty();
            track(tracked, in - 2, piece_offset_ + uint64_t(tracked - p));
            tracked = in;
            const std::string instead =
                unmappable_ ? unmappable_(c, done, piece_offset_ + uint64_t(in - 2 - p))
                            : std::string("\0?", 2);
            ++column_;
            if (!write_exact(done ? substitute : instead)) return false;
        }
        track(tracked, p + n, piece_offset_ + uint64_t(tracked - p));
        return true;
    }

    bool reset() override {
        char *out = buf_.data();
        size_t room = buf_.size();
        iconv(cd_, nullptr, nullptr, &out, &room);
        return emit(buf_.data(), size_t(out - buf_.data()));
    }

  private:
    // The C library's substitute for the unit at u as UCS-2BE text, empty
    // when it has none. It is made apart and read back as characters, to be
    // written through cd_: in a stateful target its bytes would carry their
    // own shift sequences, out of step with the state of cd_.
    std::string transliterate(const unsigned char *u) {
        if (translit_cd_ == iconv_t(-1)) {
            translit_cd_ = iconv_open((name_ + "//TRANSLIT").c_str(), "UCS-2BE");
            back_cd_ = iconv_open("UCS-2BE", name_.c_str());
        }
        if (translit_cd_ == iconv_t(-1) || back_cd_ == iconv_t(-1)) return {};
        char made[64], text[256];
        char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(u));
        size_t left = 2;
        char *out = made;
        size_t room = sizeof made;
        const size_t r = iconv(translit_cd_, &in, &left, &out, &room);
        const bool reset = iconv(translit_cd_, nullptr, nullptr, &out, &room) != size_t(-1);
        if (r == size_t(-1) || !reset) {
            iconv(translit_cd_, nullptr, nullptr, nullptr, nullptr);
            return {};
        }
        in = made;
        left = size_t(out - made);
        out = text;
        room = sizeof text;
        const size_t back = iconv(back_cd_, &in, &left, &out, &room);
        iconv(back_cd_, nullptr, nullptr, nullptr, nullptr);
        std::string substitute(text, size_t(out - text));
        // "?" is what the C library writes when it has no substitute either.
        if (back == size_t(-1) || substitute == std::string("\0?", 2)) return {};
        return substitute;
    }
    // A replacement: what the target cannot write of it is dropped.
    bool write_exact(const std::string &text) {
        char *in = const_cast<char *>(text.data());
        size_t left = text.size();
        while (left >= 2) {
            char *out = buf_.data();
            size_t room = buf_.size();
            const size_t r = iconv(cd_, &in, &left, &out, &room);
            if (!emit(buf_.data(), size_t(out - buf_.data()))) return false;
            if (r != size_t(-1)) break;
            if (errno != E2BIG) in += 2, left -= 2;
        }
        return true;
    }

    iconv_t cd_;
    iconv_t translit_cd_ = iconv_t(-1);  // to the target, transliterating
    iconv_t back_cd_ = iconv_t(-1);      // from the target, to read a substitute back
    std::string name_;
    std::vector<char> buf_;
    std::vector<bool> lacking_;  // per unit, once asked
};

}  // namespace

namespace {

// The value of the hex digit that the UCS-2BE unit hi lo is, or NOT_HEX_DIGIT.
int32_t unit_digit_value(unsigned char hi, unsigned char lo) {
    return hi != 0 ? NOT_HEX_DIGIT : hex_digit_value(lo);
}

}  // namespace

size_t Sink::hex_group(const unsigned char *u, size_t n) const {
    const uint32_t *prefix = nullptr;
    if (n >= 1 && u[0] == 0 && u[1] == HEX_ILLEGAL_PREFIX[0] && restore_illegal_)
        prefix = HEX_ILLEGAL_PREFIX;
    if (n >= 1 && u[0] == 0 && u[1] == HEX_NON_ID_PREFIX[0] && restore_unmappable_)
        prefix = HEX_NON_ID_PREFIX;
    if (prefix == nullptr) return 0;
    for (size_t k = 1; k < HEX_GROUP_LEN; ++k) {
        if (k >= n) return k;
        const unsigned char hi = u[2 * k], lo = u[2 * k + 1];
        const bool ok = k < HEX_PREFIX_LEN ? hi == 0 && lo == prefix[k]
                                           : unit_digit_value(hi, lo) != NOT_HEX_DIGIT;
        if (!ok) return 0;
    }
    return HEX_GROUP_LEN;
}

bool Sink::write(const char *p, size_t n) {
    const uint64_t start = stream_;
    stream_ += n;
    if (!restore_illegal_ && !restore_unmappable_) {
        piece_offset_ = start;
        return convert(p, n);
    }
    // Hex strings are looked for with the units held from the last call.
    std::string text = held_ + std::string(p, n);
    const uint64_t base = start - held_.size();
    held_.clear();
    const auto *u = reinterpret_cast<const unsigned char *>(text.data());
    const size_t units = text.size() / 2;
    size_t from = 0;  // units not yet converted
    for (size_t i = 0; i < units; ++i) {
        const size_t g = hex_group(u + 2 * i, units - i);
        if (g == 0) continue;
        piece_offset_ = base + 2 * from;
        if (g < HEX_GROUP_LEN) {  // it may go on in the next call
            if (!convert(text.data() + 2 * from, 2 * (i - from))) return false;
            held_ = text.substr(2 * i);
            return true;
        }
        if (!convert(text.data() + 2 * from, 2 * (i - from))) return false;
        const unsigned char *digits = u + 2 * (i + HEX_PREFIX_LEN);
        const char byte = char(hex_group_byte(unit_digit_value(digits[0], digits[1]),
                                              unit_digit_value(digits[2], digits[3])));
        if (!emit(&byte, 1)) return false;
        i += HEX_GROUP_LEN - 1;
        from = i + 1;
    }
    piece_offset_ = base + 2 * from;
    return convert(text.data() + 2 * from, 2 * (units - from));
}

bool Sink::finish() {
    if (!held_.empty()) {
        const std::string text = std::move(held_);
        held_.clear();
        piece_offset_ = stream_ - text.size();
        if (!convert(text.data(), text.size())) return false;
    }
    return reset();
}

void Sink::track(const char *from, const char *to, uint64_t at) {
    const char *u = from;
    for (;;) {
        const uint64_t off = at + uint64_t(u - from);
        // A text of one character that starts here, or was passed over (a
        // restored hex string), is its column.
        while (!spans_.empty() && spans_.front().from <= off) {
            ++column_;
            span_end_ = std::max(span_end_, spans_.front().to);
            spans_.pop_front();
        }
        if (to - u < 2) return;
        const auto left = uint64_t(to - u);
        if (off < span_end_) {
            u += std::min(span_end_ - off, left);
            continue;
        }
        const uint64_t run = spans_.empty() ? left : std::min(spans_.front().from - off, left);
        count_units(u, u + run);
        u += run;
    }
}

void Sink::count_units(const char *from, const char *to) {
    for (const char *u = from; to - u >= 2; u += 2) {
        if (u[0] == 0 && u[1] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
    }
}

bool Sink::emit(const char *p, size_t n) {
    if (output_ == nullptr || n == 0) return true;
    if (!output_->write(p, n)) {
        error_ = output_->error();
        return false;
    }
    return true;
}

std::unique_ptr<Sink> make_sink(const std::string &code_set, std::string &error) {
    if (folded(code_set) == "UTF8") return std::make_unique<Utf8Sink>();
    const iconv_t cd = iconv_open(code_set.c_str(), "UCS-2BE");
    if (cd == iconv_t(-1)) {
        error = "the C library's iconv(3) does not know the code set '" + code_set +
                "'; iconv -l lists the ones it knows";
        return nullptr;
    }
    return std::make_unique<IconvSink>(cd, code_set);
}

}  // namespace icv
