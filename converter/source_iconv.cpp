// Code sets the converter reads through the C library's iconv(3): the text is
// converted to UTF-16BE, whose pairs then stand for the characters above
// U+FFFF. A byte iconv(3) calls illegal is one illegal unit; an incomplete
// character at the end of the input is one illegal unit of all its bytes,
// which the input ends inside.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "compose.h"
#include "source.h"

namespace icv {

std::unique_ptr<Source> make_utf_source(const std::string &folded, bool compose);

namespace {

// What the reader needs to know of a code set. It is stateful when it carries
// a state from one character to the next (shifts, designations, bits of a
// base-64 run): its encoder then writes something to return to the initial
// state, or writes a character twice differently from twice its own form. A
// code set the C library cannot write is taken as stateful, the safe side.
// Its unit is the length of its shortest character (that of "A"), the length
// of an illegal character the C library stops at without passing it.
struct CodeSetTraits {
    bool stateful = false;
    size_t unit = 1;
};

CodeSetTraits traits_of(const std::string &code_set) {
    CodeSetTraits t;
    const iconv_t cd = iconv_open(code_set.c_str(), "UTF-16BE");
    if (cd == iconv_t(-1)) return {true, 1};
    static const char16_t probes[] = {u'A',   u'+',   0x00E9, 0x0410, 0x05D0, 0x0E01,
                                      0x20AC, 0x3042, 0x4E2D, 0xAC00, 0xFF21};
    for (char16_t c : probes) {
        std::string once, twice;
        for (int n = 1; n <= 2 && !t.stateful; ++n) {
            unsigned char in[4] = {uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), uint8_t(c)};
            char out[64];
            char *ip = reinterpret_cast<char *>(in), *op = out;
            size_t il = size_t(n) * 2, ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) break;
            const char *const end = op;
            if (iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1) || op != end) t.stateful = true;
            (n == 1 ? once : twice).assign(out, size_t(end - out));
        }
        if (c == u'A' && twice.size() > once.size()) t.unit = twice.size() - once.size();
        if (!t.stateful && !twice.empty() && twice != once + once) t.stateful = true;
        if (t.stateful) break;
    }
    iconv_close(cd);
    return t;
}

class IconvSource final : public Source {
  public:
    IconvSource(iconv_t cd, std::string name, std::string iconv_name, bool compose)
        : cd_(cd),
          name_(std::move(name)),
          iconv_name_(std::move(iconv_name)),
          traits_(traits_of(iconv_name_)) {
        compose_ = compose;
    }
    ~IconvSource() override {
        iconv_close(cd_);
        if (walk_cd_ != iconv_t(-1)) iconv_close(walk_cd_);
    }
    const char *name() const override { return name_.c_str(); }

  protected:
    void restart() override {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        done_ = next_ = 0;
        ahead_.clear();
        mark_.clear();
    }
    // A byte-order mark at the start, which the C library takes with the
    // first character: read alone, it gives no text and leaves the byte
    // order in the descriptor's state. It is then no part of the first
    // character's bytes and takes no column.
    size_t mark_length(const unsigned char *in, size_t len, bool at_eof) override {
        static const std::string marks[] = {{"\x00\x00\xFE\xFF", 4},
                                            {"\xFF\xFE\x00\x00", 4},
                                            {"\xEF\xBB\xBF", 3},
                                            {"\xFE\xFF", 2},
                                            {"\xFF\xFE", 2}};
        for (const std::string &m : marks)
            if (len < m.size() && !at_eof && memcmp(in, m.data(), len) == 0) return SIZE_MAX;
        for (const std::string &m : marks) {
            if (len < m.size() || memcmp(in, m.data(), m.size()) != 0) continue;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            char out[8];
            char *ip = const_cast<char *>(m.data()), *op = out;
            size_t il = m.size(), ol = sizeof out;
            if (iconv(cd_, &ip, &il, &op, &ol) != size_t(-1) && il == 0 && op == out) {
                mark_ = m;
                return m.size();
            }
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    // One character. The descriptor reads each byte of the input once, in
    // order, and keeps its state from one character to the next: a step that
    // looks ahead (for a jamo that may compose) and one that reads the same
    // bytes again get the character read before, from the look-ahead.
    CharRead read_char(const unsigned char *in, size_t len, bool at_eof) override {
        if (len == 0) return {};
        if (walking_) return walk_char(in, len, at_eof);
        const uint64_t at = done_ + uint64_t(in - base_);
        if (at < next_) {
            // Read before, by the look-ahead of this step or of one that
            // waited for more input.
            for (const Ahead &a : ahead_)
                if (a.at == at) return a.read;
            return {1, 0, true, false};
        }
        const CharRead r = convert_one(cd_, in, len, at_eof, traits_);
        if (r.consumed == 0) return r;
        // A step reads at most three characters (a syllable's jamo).
        if (ahead_.size() == 3) ahead_.pop_front();
        ahead_.push_back({at, r});
        next_ = at + r.consumed;
        return r;
    }

    size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out, size_t room,
                  size_t &written) override {
        base_ = in;
        size_t pos = 0, w = 0;
        // A stateful code set goes one character at a time: its state cannot
        // be taken back to the start of a run that has to be read again.
        if (traits_.stateful || next_ > done_) {
            pos = decode_steps(in, len, at_eof, out, room, w, 0, 0);
            return finish(pos, w, written);
        }
        while (pos < len && room - w >= 4) {
            char *ip = const_cast<char *>(reinterpret_cast<const char *>(in + pos));
            size_t il = len - pos;
            char *op = reinterpret_cast<char *>(out + w);
            size_t ol = room - w;
            const size_t r = iconv(cd_, &ip, &il, &op, &ol);
            const int e = errno;
            const size_t made = room - w - ol;
            // Pairs and jamo take the long way, and so does an illegal
            // character, whose bytes the C library may have passed already.
            // The code set has no state: the run is read again from its start.
            if (needs_steps(out + w, made) || (r == size_t(-1) && e == EILSEQ)) {
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                next_ = done_ + pos;
                ahead_.clear();
                size_t n = 0;
                pos += decode_steps(in + pos, len - pos, at_eof, out + w, room - w, n, pos, w);
                w += n;
                break;
            }
            pos = len - il;
            w += made;
            next_ = done_ + pos;
            if (r != size_t(-1) || e == E2BIG) break;
            // An incomplete character: at the end of the input one illegal
            // unit, else it waits for more input.
            if (!at_eof) break;
            size_t n = 0;
            const size_t used =
                decode_steps(in + pos, len - pos, at_eof, out + w, room - w, n, pos, w);
            pos += used;
            w += n;
            break;
        }
        return finish(pos, w, written);
    }

  private:
    struct Ahead {
        uint64_t at;  // input offset
        CharRead read;
    };

    size_t finish(size_t pos, size_t w, size_t &written) {
        done_ += pos;
        written = w;
        return pos;
    }

    // One character read by cd, which keeps its state: the C library
    // converts into room for one unit, or two when one is not enough.
    // The C library converts all the input it is given into a buffer of its
    // own before it finds the room too small, so a character is looked for
    // in a small window first, a wider one when it is cut there.
    static CharRead convert_one(iconv_t cd, const unsigned char *in, size_t len, bool at_eof,
                                const CodeSetTraits &t) {
        for (size_t window = 16;; window *= 4) {
            if (window >= len) return convert_in(cd, in, len, at_eof, t);
            const CharRead r = convert_in(cd, in, window, false, t);
            if (r.consumed > 0) return r;
        }
    }
    static CharRead convert_in(iconv_t cd, const unsigned char *in, size_t len, bool at_eof,
                               const CodeSetTraits &t) {
        for (size_t room = 2; room <= 4; room += 2) {
            unsigned char buf[4];
            char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
            size_t il = len;
            char *op = reinterpret_cast<char *>(buf);
            size_t ol = room;
            const size_t r = iconv(cd, &ip, &il, &op, &ol);
            const int e = errno;
            const size_t used = len - il, made = room - ol;
            // Without a state, the C library may have stepped over the
            // illegal character after the one it made: the character is then
            // read again alone, from its shortest input.
            if (r == size_t(-1) && e == EILSEQ && made > 0 && !t.stateful)
                return shortest(cd, in, std::min(len, used), t);
            if (made == 2) return {used, char32_t(buf[0]) << 8 | buf[1], false, false};
            if (made == 4) {
                const char32_t hi = char32_t(buf[0]) << 8 | buf[1];
                const char32_t lo = char32_t(buf[2]) << 8 | buf[3];
                return {used, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), false, false};
            }
            // Bytes passed without a character: in a stateful code set a
            // shift (the illegal byte, if any, comes next); in a code set
            // without a state the illegal character itself, which the C
            // library has stepped over.
            if (used > 0) {
                const bool illegal = r == size_t(-1) && e == EILSEQ && !t.stateful;
                return {used, 0, illegal, !illegal};
            }
            if (r != size_t(-1)) return {};
            if (e == E2BIG) continue;
            if (e == EINVAL) return at_eof ? CharRead{len, 0, true, false, true} : CharRead{};
            return {std::min(len, t.unit), 0, true, false};
        }
        return {1, 0, true, false};
    }

    // The character at in[0] of a code set without a state: the shortest
    // input that gives it.
    static CharRead shortest(iconv_t cd, const unsigned char *in, size_t len,
                             const CodeSetTraits &t) {
        for (size_t n = 1; n <= len; ++n) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const CharRead r = convert_in(cd, in, n, false, t);
            if (r.consumed > 0) return r;
        }
        return {1, 0, true, false};
    }

    // A walk for positions has a descriptor of its own, which starts each
    // segment in the initial state.
    CharRead walk_char(const unsigned char *in, size_t len, bool at_eof) {
        if (walk_cd_ == iconv_t(-1)) walk_cd_ = iconv_open("UTF-16BE", iconv_name_.c_str());
        if (walk_cd_ == iconv_t(-1)) return {1, 0, true, false};
        if (walk_started_) {
            // The initial state, with the byte order the mark gave.
            iconv(walk_cd_, nullptr, nullptr, nullptr, nullptr);
            char out[8];
            char *ip = mark_.data(), *op = out;
            size_t il = mark_.size(), ol = sizeof out;
            if (il > 0) iconv(walk_cd_, &ip, &il, &op, &ol);
            walk_started_ = false;
        }
        return convert_one(walk_cd_, in, len, at_eof, traits_);
    }

    static bool needs_steps(const unsigned char *p, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0x11 || (p[i] >= 0xD8 && p[i] <= 0xDF)) return true;
        return false;
    }

    iconv_t cd_;
    iconv_t walk_cd_ = iconv_t(-1);
    std::string name_;        // as the user gave it, for messages
    std::string iconv_name_;  // as the C library knows it
    CodeSetTraits traits_;
    const unsigned char *base_ = nullptr;  // the input of the decode call
    uint64_t done_ = 0;                    // input bytes consumed by earlier calls
    uint64_t next_ = 0;                    // input offset cd_ has read up to
    std::deque<Ahead> ahead_;              // characters read at or after the step
    std::string mark_;                     // the byte-order mark the input began with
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
    // The names of Windows' Korean code page that the C library does not
    // know; KS_C_5601-1987 is the usual label of it on mail and the web.
    const std::string iconv_name =
        key == "WINDOWS949" || key == "KSC56011987" || key == "KSC5601" ? "CP949" : code_set;
    const iconv_t cd = iconv_open("UTF-16BE", iconv_name.c_str());
    if (cd == iconv_t(-1)) {
        error = "the C library's iconv(3) does not know the code set '" + code_set +
                "'; iconv -l lists the ones it knows";
        return nullptr;
    }
    return std::make_unique<IconvSource>(cd, code_set, iconv_name, compose);
}

}  // namespace icv
