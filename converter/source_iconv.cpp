// Code sets the converter reads through the C library's iconv(3): the text is
// converted to UTF-16BE, whose pairs then stand for the characters above
// U+FFFF. A byte iconv(3) calls illegal is one illegal unit; an incomplete
// character at the end of the input is one illegal unit of all its bytes.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "compose.h"
#include "source.h"

namespace icv {

std::unique_ptr<Source> make_utf_source(const std::string &folded, bool compose);

namespace {

class IconvSource final : public Source {
  public:
    IconvSource(iconv_t cd, std::string name, bool compose) : cd_(cd), name_(std::move(name)) {
        compose_ = compose;
    }
    ~IconvSource() override {
        iconv_close(cd_);
        if (walk_cd_ != iconv_t(-1)) iconv_close(walk_cd_);
    }
    const char *name() const override { return name_.c_str(); }

  protected:
    // One character: the C library converts into room for one unit, or two
    // when one is not enough.
    CharRead read_char(const unsigned char *in, size_t len, bool at_eof) override {
        if (len == 0) return {};
        // A walk for positions has a descriptor of its own, which starts each
        // segment in the initial state.
        iconv_t cd = cd_;
        if (walking_) {
            if (walk_cd_ == iconv_t(-1)) walk_cd_ = iconv_open("UTF-16BE", name_.c_str());
            if (walk_cd_ == iconv_t(-1)) return {1, 0, true, false};
            if (walk_started_) {
                iconv(walk_cd_, nullptr, nullptr, nullptr, nullptr);
                walk_started_ = false;
            }
            cd = walk_cd_;
        }
        for (size_t room = 2; room <= 4; room += 2) {
            unsigned char buf[4];
            char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
            size_t il = len;
            char *op = reinterpret_cast<char *>(buf);
            size_t ol = room;
            const size_t r = iconv(cd, &ip, &il, &op, &ol);
            const int e = errno;
            const size_t used = len - il, made = room - ol;
            if (made == 2) return {used, char32_t(buf[0]) << 8 | buf[1], false, false};
            if (made == 4) {
                const char32_t hi = char32_t(buf[0]) << 8 | buf[1];
                const char32_t lo = char32_t(buf[2]) << 8 | buf[3];
                return {used, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), false, false};
            }
            if (used > 0) return {used, 0, false, true};  // a shift, a mark
            if (r != size_t(-1)) return {};
            if (e == E2BIG) continue;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (e == EINVAL) return at_eof ? CharRead{len, 0, true, false} : CharRead{};
            return {1, 0, true, false};
        }
        return {1, 0, true, false};
    }

    size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out, size_t room,
                  size_t &written) override {
        size_t pos = 0, w = 0;
        while (pos < len && room - w >= 4) {
            char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + pos));
            size_t il = len - pos;
            char *op = reinterpret_cast<char *>(out + w);
            size_t ol = room - w;
            const size_t r = iconv(cd_, &ip, &il, &op, &ol);
            const int e = errno;
            const size_t made = room - w - ol;
            if (needs_steps(out + w, made)) {
                // Pairs and jamo take the long way from here.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                size_t n = 0;
                pos += decode_steps(in + pos, len - pos, at_eof, out + w, room - w, n, pos, w);
                w += n;
                break;
            }
            pos = len - il;
            w += made;
            if (r != size_t(-1) || e == E2BIG) break;
            size_t n = 0;
            const size_t used =
                decode_steps_one(in + pos, len - pos, at_eof, out + w, room - w, n, pos, w);
            if (used == 0) break;
            pos += used;
            w += n;
        }
        written = w;
        return pos;
    }

  private:
    static bool needs_steps(const unsigned char *p, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0x11 || (p[i] >= 0xD8 && p[i] <= 0xDF)) return true;
        return false;
    }
    // The step at an illegal or incomplete character.
    size_t decode_steps_one(const unsigned char *in, size_t len, bool at_eof, unsigned char *out,
                            size_t room, size_t &written, size_t in_base, size_t out_base) {
        const SourceStep s = step(in, len, at_eof);
        written = 0;
        if (s.consumed == 0 || s.units * 2 > room) return 0;
        for (unsigned i = 0; i < s.units; ++i) {
            out[written++] = uint8_t(s.unit[i] >> 8);
            out[written++] = uint8_t(s.unit[i]);
        }
        note(s, out_base, in_base, in);
        return s.consumed;
    }

    iconv_t cd_;
    iconv_t walk_cd_ = iconv_t(-1);
    std::string name_;
};

std::string folded(const std::string &s) {
    std::string out;
    for (char c : s)
        if (c != '-' && c != '_') out += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

}  // namespace

bool is_utf8(const std::string &code_set) {
    return folded(code_set) == "UTF8";
}

std::unique_ptr<Source> make_source(const std::string &code_set, bool compose, std::string &error) {
    const std::string key = folded(code_set);
    if (key == "UCS2BE" || key == "UNICODEBIG") return make_utf_source(key, compose);
    if (auto own = make_utf_source(key, compose)) return own;
    const iconv_t cd = iconv_open("UTF-16BE", code_set.c_str());
    if (cd == iconv_t(-1)) {
        error = "the C library's iconv(3) does not know the code set '" + code_set +
                "'; iconv -l lists the ones it knows";
        return nullptr;
    }
    return std::make_unique<IconvSource>(cd, code_set, compose);
}

}  // namespace icv
