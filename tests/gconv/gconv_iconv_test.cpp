// The adapter as the C library's iconv(3) runs it: results compared with the
// module loaded through the host layer, error positions, output room at every
// size, flushing, the adapter in the middle of a chain, and many threads.
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "icv_host.h"

#if defined(__SANITIZE_THREAD__)
// The C library makes its conversion steps, calls their init and end
// functions and hands the steps to other threads under a lock of its own,
// which ThreadSanitizer does not see (the C library is not instrumented), so
// every access to a step that another thread's iconv_open or iconv_close
// touched looks unordered. Races between conversions are still reported.
extern "C" const char *__tsan_default_suppressions() {
    return "race:find_derivation\nrace:__gconv_find_transform\nrace:__gconv_close_transform\n";
}
#endif

namespace {

// Set before the first iconv_open of the process, which reads it.
const bool gconv_path_set = setenv("GCONV_PATH", ICV_GCONV_TEST_PATH, 1) == 0;

using bytes = std::vector<unsigned char>;

bytes hex(const char *s) {
    bytes b;
    for (const char *p = s; p[0] != '\0' && p[1] != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return b;
}

bytes ucs2be(const std::u16string &s) {
    bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<unsigned char>(c >> 8));
        b.push_back(static_cast<unsigned char>(c));
    }
    return b;
}

bytes utf8(const std::u16string &s) {
    bytes b;
    for (char16_t c16 : s) {
        const uint32_t c = c16;
        if (c < 0x80) {
            b.push_back(uint8_t(c));
        } else if (c < 0x800) {
            b.push_back(uint8_t(0xC0 | c >> 6));
            b.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else {
            b.push_back(uint8_t(0xE0 | c >> 12));
            b.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
            b.push_back(uint8_t(0x80 | (c & 0x3F)));
        }
    }
    return b;
}

// One iconv(3) call over the whole input, as much room as asked for.
struct call {
    bytes out;
    size_t result;
    int error;  // 0 on success
    size_t in_left;
};

class descriptor {
  public:
    descriptor(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~descriptor() {
        if (ok()) iconv_close(cd_);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

    call convert(const bytes &in, size_t room) {
        std::vector<char> ibuf(in.begin(), in.end());
        std::vector<char> obuf(room + 1);
        char *ip = ibuf.data();
        size_t il = ibuf.size();
        char *op = obuf.data();
        size_t ol = room;
        errno = 0;
        const size_t r = iconv(cd_, &ip, &il, &op, &ol);
        const int e = r == size_t(-1) ? errno : 0;
        return {bytes(obuf.data(), op), r, e, il};
    }

    // As the C library's steps do under //IGNORE, a call that skipped
    // something ends in EILSEQ once the piece of input it worked on is done;
    // callers go on from there, as iconv -c does. The calls joined.
    call convert_ignoring(const bytes &in, size_t room) {
        call all{{}, 0, 0, in.size()};
        while (true) {
            const bytes rest(in.end() - ptrdiff_t(all.in_left), in.end());
            const call c = convert(rest, room - all.out.size());
            all.out.insert(all.out.end(), c.out.begin(), c.out.end());
            all.result = c.result;
            all.error = c.error;
            const bool moved = c.in_left != all.in_left;
            all.in_left = c.in_left;
            if (c.error != EILSEQ || !moved || c.in_left == 0) return all;
        }
    }

    // The whole input in calls of at most `piece` output bytes, then a flush;
    // the sum of the results of the calls that succeeded.
    bytes convert_pieces(const bytes &in, size_t piece, size_t *irreversible, int *last_error) {
        std::vector<char> ibuf(in.begin(), in.end());
        char *ip = ibuf.data();
        size_t il = ibuf.size();
        bytes out;
        *irreversible = 0;
        *last_error = 0;
        size_t room = piece;
        while (true) {
            std::vector<char> obuf(room);
            char *op = obuf.data();
            size_t ol = room;
            const size_t r = iconv(cd_, &ip, &il, &op, &ol);
            // A character longer than the piece gets the room it needs.
            room = op == obuf.data() ? room * 2 : piece;
            out.insert(out.end(), obuf.data(), op);
            if (r != size_t(-1)) {
                *irreversible += r;
                break;
            }
            if (errno != E2BIG) {
                *last_error = errno;
                break;
            }
        }
        char *op = nullptr;
        size_t ol = 0;
        EXPECT_EQ(iconv(cd_, nullptr, nullptr, &op, &ol), 0u);
        return out;
    }

  private:
    iconv_t cd_;
};

// The module itself, through the host layer, with the flags the adapter
// gives it.
struct reference {
    bytes out;
    size_t non_identical;  // characters
};

reference module_convert_as_is(const bytes &ucs2, int flags) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("UCS-2BE", "EUC-KR", ICV_TRANSLIT_MODULE_DIR, &err);
    EXPECT_NE(m, nullptr) << err.message;
    icv_host_conv *cd = icv_host_open_flags(m, flags, &err);
    icv_host_unload(m);
    std::vector<char> in(ucs2.begin(), ucs2.end());
    std::vector<char> out(ucs2.size() * 8 + 16);
    char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    const size_t r = icv_host_convert(cd, &ip, &il, &op, &ol);
    EXPECT_NE(r, ICV_HOST_FAILED);
    EXPECT_EQ(il, 0u);
    icv_host_close(cd);
    return {bytes(out.data(), op), r / 2};
}

// Characters the module writes with codes that do not come back as written:
// the name lacks them.
bool does_not_come_back(uint32_t c) {
    return (c >= 0x3400 && c <= 0x3D2D) || (c >= 0xF759 && c <= 0xF75D);
}

// The module's conversion with the characters that do not come back handled
// as the adapter handles characters EUC-KR lacks: "?" under //TRANSLIT,
// dropped under //IGNORE, else the module is handed a syllable it lacks in
// their place, to stop or be marked at.
reference module_convert(const bytes &ucs2, int flags) {
    bytes in;
    size_t replaced = 0;
    for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
        const uint32_t c = uint32_t(ucs2[i]) << 8 | ucs2[i + 1];
        if (!does_not_come_back(c)) {
            in.insert(in.end(), {ucs2[i], ucs2[i + 1]});
            continue;
        }
        if (flags == ICV_HOST_BEHAV_NON_ID_TRANSLIT) {
            in.insert(in.end(), {0x00, '?'});
            ++replaced;
        } else if (flags == ICV_HOST_BEHAV_NON_ID_DISCARD) {
            ++replaced;
        } else {
            in.insert(in.end(), {0xB6, 0x20});
        }
    }
    reference r = module_convert_as_is(in, flags);
    r.non_identical += replaced;
    return r;
}

// Seeded text over the whole BMP, weighted to hangul, ASCII and characters
// EUC-KR lacks; no surrogate halves, U+FFFE or U+FFFF.
std::u16string random_text(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::u16string s;
    while (s.size() < n) {
        uint32_t c;
        switch (rng() % 6) {
            case 0:
                c = 0xAC00 + rng() % 11172;
                break;  // any syllable
            case 1:
                c = 0x20 + rng() % 0x5F;
                break;  // ASCII
            case 2:
                c = 0x4E00 + rng() % 0x5200;
                break;  // hanja, some mapped
            case 3:
                c = 0xA0 + rng() % 0x2000;
                break;  // symbols and letters
            case 4:
                c = (rng() % 50 == 0) ? 0xFEFF : 0xAC00 + rng() % 2350;
                break;
            default:
                c = rng() % 0x10000;
                break;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) continue;
        s.push_back(char16_t(c));
    }
    return s;
}

const std::u16string ttom = u"\uB620";  // a syllable KS X 1001 lacks

TEST(GconvAdapter, PathIsSetBeforeTheFirstOpen) {
    ASSERT_TRUE(gconv_path_set);
    descriptor cd("EUC-KR-KSX1001", "UTF-8");
    ASSERT_TRUE(cd.ok()) << "iconv_open: " << strerror(errno);
    const call c = cd.convert(utf8(u"\uAC00A"), 16);
    EXPECT_EQ(c.out, hex("B0A1 41"));
    EXPECT_EQ(c.result, 0u);
}

// Every suffix, from UCS-2BE and from UTF-8: the bytes the module writes
// with the corresponding flags, and one irreversible conversion per
// character the module converted inexactly.
TEST(GconvAdapter, SameAsTheModuleOnRandomText) {
    struct row {
        const char *suffix;
        int flags;
        bool dropped;  // unmappable characters are dropped, the call ends in EILSEQ
    };
    const row rows[] = {
        {"//TRANSLIT", ICV_HOST_BEHAV_NON_ID_TRANSLIT, false},
        {"//IGNORE", ICV_HOST_BEHAV_NON_ID_DISCARD, true},
        {"//TRANSLIT//IGNORE", ICV_HOST_BEHAV_NON_ID_TRANSLIT, false},
    };
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::u16string text = random_text(seed, 20000);
        for (const row &r : rows) {
            const reference want = module_convert(ucs2be(text), r.flags);
            ASSERT_GT(want.non_identical, 0u);
            for (const char *from : {"UCS-2BE", "UTF-8"}) {
                SCOPED_TRACE(std::string(from) + " to EUC-KR-KSX1001" + r.suffix + " seed " +
                             std::to_string(seed));
                descriptor cd((std::string("EUC-KR-KSX1001") + r.suffix).c_str(), from);
                ASSERT_TRUE(cd.ok());
                const bytes in = std::string(from) == "UTF-8" ? utf8(text) : ucs2be(text);
                const size_t room = want.out.size() + 64;
                const call c = r.dropped ? cd.convert_ignoring(in, room) : cd.convert(in, room);
                EXPECT_EQ(c.out, want.out);
                EXPECT_EQ(c.in_left, 0u);
                if (r.dropped) {
                    EXPECT_EQ(c.result, size_t(-1));
                    EXPECT_EQ(c.error, EILSEQ);
                } else {
                    EXPECT_EQ(c.result, want.non_identical);
                }
            }
        }
        // Without a suffix: everything before the first character EUC-KR
        // lacks (the module marks it), then EILSEQ there.
        const bytes marked = module_convert(ucs2be(text), ICV_HOST_BEHAV_NON_ID_HEX).out;
        const bytes mark = {'N', 'I', '-', '-'};
        const auto stop = std::search(marked.begin(), marked.end(), mark.begin(), mark.end());
        ASSERT_NE(stop, marked.end());
        for (const char *from : {"UCS-2BE", "UTF-8"}) {
            SCOPED_TRACE(std::string(from) + " to EUC-KR-KSX1001 seed " + std::to_string(seed));
            descriptor cd("EUC-KR-KSX1001", from);
            const bytes in = std::string(from) == "UTF-8" ? utf8(text) : ucs2be(text);
            const call c = cd.convert(in, marked.size() + 64);
            EXPECT_EQ(c.error, EILSEQ);
            EXPECT_EQ(c.out, bytes(marked.begin(), stop));
        }
    }
}

TEST(GconvAdapter, TransliteratesTheSyllableFromEitherSource) {
    for (const char *from : {"UCS-2BE", "UTF-8"}) {
        SCOPED_TRACE(from);
        descriptor cd("EUC-KR-KSX1001//TRANSLIT", from);
        ASSERT_TRUE(cd.ok());
        const bytes in = std::string(from) == "UTF-8" ? utf8(ttom) : ucs2be(ttom);
        const call c = cd.convert(in, 64);
        EXPECT_EQ(c.out, hex("A4D4 A4A8 A4C7 A4B1"));
        EXPECT_EQ(c.result, 1u);
        descriptor plain("EUC-KR-KSX1001", from);
        const call stop = plain.convert(in, 64);
        EXPECT_EQ(stop.error, EILSEQ);
        EXPECT_EQ(stop.in_left, in.size());
    }
    // The C library's own EUC-KR has no way to write it.
    descriptor system("EUC-KR//TRANSLIT", "UTF-8");
    ASSERT_TRUE(system.ok());
    EXPECT_NE(system.convert(utf8(ttom), 64).out, hex("A4D4 A4A8 A4C7 A4B1"));
}

// Characters the module does not read in the internal form, and the
// C library's ways of reporting them.
// Descriptors of the three policies open at once on one thread and called
// in turn: each call has its own descriptor's policy, whatever the call
// before it on the thread asked for.
TEST(GconvAdapter, PoliciesTakeTurnsOnOneThread) {
    descriptor plain("EUC-KR-KSX1001", "UCS-2BE");
    descriptor translit("EUC-KR-KSX1001//TRANSLIT", "UCS-2BE");
    descriptor ignore("EUC-KR-KSX1001//IGNORE", "UCS-2BE");
    const bytes in = ucs2be(u"\uAC00" + ttom + u"A");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const call t = translit.convert(in, 64);
        EXPECT_EQ(t.out, hex("B0A1 A4D4 A4A8 A4C7 A4B1 41"));
        EXPECT_EQ(t.result, 1u);
        const call p = plain.convert(in, 64);
        EXPECT_EQ(p.out, hex("B0A1"));
        EXPECT_EQ(p.error, EILSEQ);
        EXPECT_EQ(p.in_left, 4u);
        const call i = ignore.convert(in, 64);
        EXPECT_EQ(i.out, hex("B0A1 41"));
        EXPECT_EQ(i.error, EILSEQ);
        EXPECT_EQ(i.in_left, 0u);
    }
}

TEST(GconvAdapter, CharactersBeyondUcs2) {
    // U+1F600 in UTF-8: EUC-KR lacks it: a stop without a suffix, "?" and
    // counted under //TRANSLIT, dropped under //IGNORE.
    const bytes emoji = hex("41 F09F9880 42");
    descriptor plain("EUC-KR-KSX1001", "UTF-8");
    call c = plain.convert(emoji, 16);
    EXPECT_EQ(c.out, hex("41"));
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.in_left, 5u);
    descriptor translit("EUC-KR-KSX1001//TRANSLIT", "UTF-8");
    c = translit.convert(emoji, 16);
    EXPECT_EQ(c.out, hex("41 3F 42"));
    EXPECT_EQ(c.result, 1u);
    descriptor ignore("EUC-KR-KSX1001//IGNORE", "UTF-8");
    c = ignore.convert(emoji, 16);
    EXPECT_EQ(c.out, hex("41 42"));
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.in_left, 0u);
    // At every place of a text long enough for blocks of eight characters.
    const std::u16string text = u"\uAC00B\u4E00D\uD7A3F\u3000H\uAC01J\u00E9L\uAC02N\uAC03P";
    for (size_t pos = 0; pos <= text.size(); ++pos) {
        bytes in = utf8(text.substr(0, pos));
        const bytes astral = hex("F0908080");  // U+10000
        in.insert(in.end(), astral.begin(), astral.end());
        const bytes after = utf8(text.substr(pos));
        in.insert(in.end(), after.begin(), after.end());
        const call before = translit.convert(utf8(text.substr(0, pos)), 64);
        const call rest = translit.convert(after, 64);
        bytes want = before.out;
        want.push_back('?');
        want.insert(want.end(), rest.out.begin(), rest.out.end());
        c = translit.convert(in, 64);
        EXPECT_EQ(c.out, want) << pos;
        EXPECT_EQ(c.result, before.result + 1 + rest.result) << pos;
    }
    // U+FFFE is a character to UTF-8 and illegal input to the module.
    const bytes nonchar = hex("41 EFBFBE 42");
    c = plain.convert(nonchar, 16);
    EXPECT_EQ(c.out, hex("41"));
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.in_left, 4u);
    c = ignore.convert(nonchar, 16);
    EXPECT_EQ(c.out, hex("41 42"));
    EXPECT_EQ(c.error, EILSEQ);
    EXPECT_EQ(c.in_left, 0u);
}

// Characters the module writes with codes that reading gives back as other
// characters (U+3400 as the codes of U+AC00, U+F759 as those of U+B894) are
// characters the name lacks, in every suffix and from either source, as the
// C library's own EUC-KR lacks them; the characters whose codes those are,
// and the neighbours, keep their codes and come back.
TEST(GconvAdapter, CharactersThatDoNotComeBackAreLacking) {
    const std::u16string lacking = u"\u3400\u3A00\u3D2D\uF759\uF75B\uF75D";
    for (const char *from : {"UCS-2BE", "UTF-8"}) {
        const bool u8 = std::string(from) == "UTF-8";
        descriptor plain("EUC-KR-KSX1001", from);
        descriptor translit("EUC-KR-KSX1001//TRANSLIT", from);
        descriptor ignore("EUC-KR-KSX1001//IGNORE", from);
        descriptor system("EUC-KR", from);
        descriptor system_ignore("EUC-KR//IGNORE", from);
        ASSERT_TRUE(system.ok() && system_ignore.ok());
        for (char16_t ch : lacking) {
            SCOPED_TRACE(std::string(from) + " U+" + std::to_string(unsigned(ch)));
            const std::u16string text = {u'A', ch, u'B'};
            const bytes in = u8 ? utf8(text) : ucs2be(text);
            call c = plain.convert(in, 16);
            const call theirs = system.convert(in, 16);
            EXPECT_EQ(c.out, hex("41"));
            EXPECT_EQ(c.error, EILSEQ);
            EXPECT_EQ(c.in_left, in.size() - (u8 ? 1 : 2));
            EXPECT_EQ(std::tie(c.out, c.error, c.in_left),
                      std::tie(theirs.out, theirs.error, theirs.in_left));
            c = translit.convert(in, 16);
            EXPECT_EQ(c.out, hex("41 3F 42"));
            EXPECT_EQ(c.result, 1u);
            c = ignore.convert(in, 16);
            const call theirs_ignore = system_ignore.convert(in, 16);
            EXPECT_EQ(c.out, hex("41 42"));
            EXPECT_EQ(c.error, EILSEQ);
            EXPECT_EQ(c.in_left, 0u);
            EXPECT_EQ(std::tie(c.out, c.error), std::tie(theirs_ignore.out, theirs_ignore.error));
        }
        // At every place of a text long enough for two steps of sixteen
        // characters and blocks of eight, those of the vector narrowing and
        // the one-by-one ones after them.
        const std::u16string some =
            u"\uAC00B\u4E00D\uD79DF\u3000H\uAC01J\u00B7L\uAC04N\uAC07P"
            u"\uAC08R\uAC10T\uAC11V\uAC12X";
        const std::u16string text = some + some;
        for (char16_t ch : {char16_t(0x3400), char16_t(0xF75D)}) {
            for (size_t pos = 0; pos <= text.size(); ++pos) {
                SCOPED_TRACE(std::string(from) + " position " + std::to_string(pos));
                const std::u16string before = text.substr(0, pos);
                const std::u16string with = before + ch + text.substr(pos);
                const bytes in = u8 ? utf8(with) : ucs2be(with);
                const bytes want_before =
                    plain.convert(u8 ? utf8(before) : ucs2be(before), 256).out;
                call c = plain.convert(in, 256);
                EXPECT_EQ(c.error, EILSEQ);
                EXPECT_EQ(c.out, want_before);
                c = translit.convert(in, 256);
                std::u16string marked = with;
                marked[pos] = u'?';
                EXPECT_EQ(c.out, translit.convert(u8 ? utf8(marked) : ucs2be(marked), 256).out);
                EXPECT_EQ(c.result, 1u);
            }
        }
    }
    // Written and read back through the name: the syllables written with the
    // user-defined codes C9FA-C9FE, the codes below and above those five, and
    // the neighbours of the ranges the name lacks.
    std::u16string keeps = u"\uB894\uC330\uC3BC\uC4D4\uCB2C\uAC00\uD79D";
    for (char16_t c = 0xF700; c <= 0xF7BB; ++c)
        if (c < 0xF759 || c > 0xF75D) keeps.push_back(c);
    descriptor write("EUC-KR-KSX1001", "UCS-2BE");
    descriptor read("UCS-2BE", "EUC-KR-KSX1001");
    const call written = write.convert(ucs2be(keeps), 4 * keeps.size());
    ASSERT_EQ(written.result, 0u);
    ASSERT_EQ(written.in_left, 0u);
    EXPECT_EQ(bytes(written.out.begin(), written.out.begin() + 10),
              hex("C9FA C9FB C9FC C9FD C9FE"));
    const call back = read.convert(written.out, 4 * keeps.size());
    EXPECT_EQ(back.result, 0u);
    EXPECT_EQ(back.out, ucs2be(keeps));
}

// An illegal character at every position: the input stops on it and the
// output holds exactly the characters before it.
TEST(GconvAdapter, IllegalInputStopsAtTheCharacter) {
    const std::u16string text = u"A\uAC00\u3131B\u4E00\u3000C";
    struct source {
        const char *name;
        bytes (*encode)(const std::u16string &);
        bytes bad;
    };
    const source sources[] = {{"UCS-2BE", ucs2be, hex("D800")}, {"UTF-8", utf8, hex("EFBFBF")}};
    for (const source &s : sources) {
        descriptor cd("EUC-KR-KSX1001", s.name);
        ASSERT_TRUE(cd.ok());
        for (size_t pos = 0; pos <= text.size(); ++pos) {
            SCOPED_TRACE(std::string(s.name) + " position " + std::to_string(pos));
            const bytes before = s.encode(text.substr(0, pos));
            const bytes after = s.encode(text.substr(pos));
            bytes in = before;
            in.insert(in.end(), s.bad.begin(), s.bad.end());
            in.insert(in.end(), after.begin(), after.end());
            const call c = cd.convert(in, 64);
            EXPECT_EQ(c.error, EILSEQ);
            EXPECT_EQ(c.in_left, s.bad.size() + after.size());
            EXPECT_EQ(c.out, cd.convert(before, 64).out);
        }
    }
}

// A character cut off by the end of the input: EINVAL, the input on its
// first byte; the rest of it completes the conversion.
TEST(GconvAdapter, IncompleteInputStopsAtTheCharacter) {
    struct row {
        const char *from;
        const char *in;
        const char *out;
        size_t left;
    };
    const row rows[] = {
        {"UCS-2BE", "0041 AC", "41", 1},
        {"UTF-8", "41 EAB0", "41", 2},
        {"UTF-8", "EAB080 EB", "B0A1", 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.from) + " " + r.in);
        descriptor cd("EUC-KR-KSX1001", r.from);
        const call c = cd.convert(hex(r.in), 16);
        EXPECT_EQ(c.error, EINVAL);
        EXPECT_EQ(c.in_left, r.left);
        EXPECT_EQ(c.out, hex(r.out));
    }
}

// Every output size from 0 up: the output stops at a character boundary and
// the input right after the characters written, so converting what was
// consumed gives the same bytes.
TEST(GconvAdapter, FullOutputStopsAtACharacterBoundary) {
    const std::u16string text = u"A\uAC00\u00E9\uB620 \u4E00Z";
    for (const char *suffix : {"", "//TRANSLIT"}) {
        for (const char *from : {"UCS-2BE", "UTF-8"}) {
            SCOPED_TRACE(std::string(from) + suffix);
            const bytes in = std::string(from) == "UTF-8" ? utf8(text) : ucs2be(text);
            descriptor cd((std::string("EUC-KR-KSX1001") + suffix).c_str(), from);
            const bytes whole = cd.convert(in, 64).out;
            for (size_t room = 0; room < whole.size(); ++room) {
                const call c = cd.convert(in, room);
                ASSERT_EQ(c.error, E2BIG) << room;
                const bytes consumed(in.begin(), in.end() - ptrdiff_t(c.in_left));
                EXPECT_EQ(c.out, cd.convert(consumed, 64).out) << room;
                EXPECT_EQ(bytes(whole.begin(), whole.begin() + ptrdiff_t(c.out.size())), c.out);
                EXPECT_GE(c.out.size() + 8, room) << "stopped early at room " << room;
            }
        }
    }
}

TEST(GconvAdapter, FlushWritesNothingAndResets) {
    descriptor cd("EUC-KR-KSX1001", "UTF-8");
    // After an incomplete character, a reset drops nothing the step holds
    // and the descriptor converts afresh.
    EXPECT_EQ(cd.convert(hex("41 EAB0"), 16).error, EINVAL);
    char buf[8];
    char *op = buf;
    size_t ol = sizeof buf;
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(ol, sizeof buf);
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    const call c = cd.convert(hex("EAB080"), 16);
    EXPECT_EQ(c.out, hex("B0A1"));
    EXPECT_EQ(c.result, 0u);
}

// The adapter in the middle of a chain, handing its output to a step that
// takes only what fits the caller's room: the same bytes and counts as the
// adapter last, whatever the room.
TEST(GconvAdapter, MiddleOfAChainGivesTheSameResult) {
    // Small pieces make every call convert the C library's whole buffer
    // again, so the text is kept short.
    const std::u16string text = random_text(7, 3000);
    for (const char *suffix : {"//TRANSLIT"}) {
        descriptor last((std::string("EUC-KR-KSX1001") + suffix).c_str(), "UTF-8");
        descriptor middle((std::string("ICV-TEST-COPY") + suffix).c_str(), "UTF-8");
        ASSERT_TRUE(middle.ok()) << strerror(errno);
        size_t want_count = 0;
        int want_error = 0;
        const bytes want = last.convert_pieces(utf8(text), 1 << 14, &want_count, &want_error);
        ASSERT_EQ(want_error, 0);
        ASSERT_GT(want_count, 0u);
        for (size_t piece : {size_t(2), size_t(3), size_t(17), size_t(1000), size_t(1) << 14}) {
            SCOPED_TRACE(std::string(suffix) + " piece " + std::to_string(piece));
            size_t count = 0, last_count = 0;
            int error = 0;
            EXPECT_EQ(middle.convert_pieces(utf8(text), piece, &count, &error), want);
            EXPECT_EQ(error, 0);
            // The last call of each run covers the same characters, unless a
            // transliteration was split between calls: its character then
            // counts in the call that finishes it.
            last.convert_pieces(utf8(text), piece, &last_count, &error);
            if (piece == size_t(1) << 14) {
                EXPECT_EQ(count, last_count);
            }
        }
    }
}

// Descriptors on many threads at once, each opened on its thread and all
// sharing the steps the C library made for the pair.
TEST(GconvAdapter, ThreadsAtOnce) {
    const std::u16string text = random_text(11, 5000);
    const reference want = module_convert(ucs2be(text), ICV_HOST_BEHAV_NON_ID_TRANSLIT);
    // Held open throughout, so that the steps, and with them the module's
    // descriptors and the transliteration library they hold, live for the
    // whole test: a module that loads the library per descriptor loses it
    // when one thread closes the last descriptor while another opens one.
    descriptor keep_ucs2("EUC-KR-KSX1001//TRANSLIT", "UCS-2BE");
    descriptor keep_utf8("EUC-KR-KSX1001//TRANSLIT", "UTF-8");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                descriptor cd("EUC-KR-KSX1001//TRANSLIT", t % 2 ? "UTF-8" : "UCS-2BE");
                const call c = cd.convert(t % 2 ? utf8(text) : ucs2be(text), want.out.size() + 64);
                if (c.out != want.out || c.result != want.non_identical) ++failures[t];
            }
        });
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The decoding module itself, through the host layer, with a flush at the
// end: the UCS-2BE it writes for EUC-KR bytes.
bytes module_decode(const bytes &euc) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("EUC-KR", "UCS-2BE", ICV_TRANSLIT_MODULE_DIR, &err);
    EXPECT_NE(m, nullptr) << err.message;
    icv_host_conv *cd = icv_host_open(m, &err);
    icv_host_unload(m);
    std::vector<char> in(euc.begin(), euc.end());
    std::vector<char> out(euc.size() * 2 + 16);
    char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    EXPECT_NE(icv_host_convert(cd, &ip, &il, &op, &ol), ICV_HOST_FAILED);
    EXPECT_EQ(il, 0u);
    EXPECT_NE(icv_host_reset(cd, &op, &ol), ICV_HOST_FAILED);
    icv_host_close(cd);
    return bytes(out.data(), op);
}

// EUC-KR text with make-up forms: random text written with //TRANSLIT, and
// make-up forms that spell no syllable or stop short.
bytes euc_text(uint32_t seed, size_t n) {
    descriptor cd("EUC-KR-KSX1001//TRANSLIT", "UCS-2BE");
    const bytes text = ucs2be(random_text(seed, n));
    bytes euc = cd.convert(text, text.size() * 8).out;
    const bytes odd = hex("A4D4 A4A8 41 A4D4 A4D4 A4A1 A4BF A4D4 A4D4");
    euc.insert(euc.begin(), odd.begin(), odd.end());
    euc.insert(euc.end(), odd.begin(), odd.begin() + 5);
    return euc;
}

// One call and a flush.
bytes read_whole(descriptor &cd, const bytes &in, size_t room) {
    call c = cd.convert(in, room);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.in_left, 0u);
    std::vector<char> tail(64);
    char *op = tail.data();
    size_t ol = tail.size();
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
    c.out.insert(c.out.end(), tail.data(), op);
    return c.out;
}

TEST(GconvReading, SameAsTheDecodingModule) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const bytes euc = euc_text(seed, 20000);
        const bytes want = module_decode(euc);
        descriptor cd("UCS-2BE", "EUC-KR-KSX1001");
        ASSERT_TRUE(cd.ok()) << strerror(errno);
        EXPECT_EQ(read_whole(cd, euc, want.size() + 64), want) << seed;
        // In pieces of a few output bytes, through the C library's UTF-8 step.
        descriptor to_utf8("UTF-8", "EUC-KR-KSX1001");
        descriptor utf8_from_ucs2("UTF-8", "UCS-2BE");
        const bytes want_utf8 = utf8_from_ucs2.convert(want, want.size() * 2).out;
        for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(4096)}) {
            size_t count = 0;
            int error = 0;
            EXPECT_EQ(to_utf8.convert_pieces(euc, piece, &count, &error), want_utf8) << piece;
            EXPECT_EQ(error, 0);
        }
    }
}

// Every split of a text into two calls, both ways, and a flush: the output
// of one call.
TEST(GconvAdapter, EverySplitIntoTwoCallsBothWays) {
    struct row {
        const char *to;
        const char *from;
        const char *in;
        const char *out;
    };
    const row rows[] = {
        {"UCS-2BE", "EUC-KR-KSX1001",
         "41 A4D4 A4A8 A4C7 A4B1 B0A1 A4D4 A4A8 A4C7 A4D4 A4D4 A4A8 42 C9FA A4D4",
         "0041 B620 AC00 B610 3164 3138 0042 B894 3164"},
        {"UTF-8", "EUC-KR-KSX1001", "A4D4 A4A8 A4C7 A4B1 41 A4D4 A4A8 A4C7 A4D4 A1A4",
         "EB98A0 41 EB9890 C2B7"},
        {"UCS-4LE", "EUC-KR-KSX1001", "A4D4 A4A8 A4C7 A4B1 A4D4 A4A8 42 A4D4",
         "20B60000 64310000 38310000 42000000 64310000"},
        {"EUC-KR-KSX1001", "UTF-8", "41 EAB080 C2B7 42", "41 B0A1 A1A4 42"},
        {"EUC-KR-KSX1001//TRANSLIT", "UTF-8", "41 EB98A0 C3A9 EAB080",
         "41 A4D4A4A8A4C7A4B1 65 B0A1"},
    };
    for (const row &r : rows) {
        const bytes in = hex(r.in);
        descriptor cd(r.to, r.from);
        ASSERT_TRUE(cd.ok()) << r.to << " " << r.from;
        const bytes want = read_whole(cd, in, 64);
        EXPECT_EQ(want, hex(r.out)) << r.to << " " << r.from;
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE(std::string(r.to) + " from " + r.from + ", cut at " + std::to_string(cut));
            // The first call stops on a cut character (EINVAL) and the caller
            // supplies it again with the rest.
            const call first = cd.convert(bytes(in.begin(), in.begin() + ptrdiff_t(cut)), 64);
            const size_t used = cut - first.in_left;
            EXPECT_EQ(first.error, used == cut ? 0 : EINVAL);
            EXPECT_LE(first.in_left, 3u);
            bytes got = first.out;
            const bytes rest = read_whole(cd, bytes(in.begin() + ptrdiff_t(used), in.end()), 64);
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(got, want);
        }
    }
}

// What a descriptor holds between calls: a flush writes it, keeping it when
// there is no room; a reset drops it.
TEST(GconvReading, HeldMakeUpFormFlushAndReset) {
    descriptor cd("UCS-2BE", "EUC-KR-KSX1001");
    call c = cd.convert(hex("41 A4D4 A4A8"), 16);
    EXPECT_EQ(c.out, hex("0041"));
    EXPECT_EQ(c.error, 0);
    char buf[8];
    char *op = buf;
    size_t ol = 2;
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), size_t(-1));
    EXPECT_EQ(errno, E2BIG);
    ol = sizeof buf;
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(bytes(buf, op), hex("3164 3138"));
    // Held again, then dropped by the reset: the next text starts afresh.
    EXPECT_EQ(cd.convert(hex("A4D4 A4A8 A4C7"), 16).out, bytes{});
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(read_whole(cd, hex("A4B1 42"), 16), hex("3141 0042"));
    // And completed by the next call.
    EXPECT_EQ(cd.convert(hex("A4D4 A4A8"), 16).out, bytes{});
    EXPECT_EQ(cd.convert(hex("A4C7 A4B1"), 16).out, hex("B620"));
}

// A flush through a buffer with room for one jamo or a few: every call
// writes the jamo that fit and E2BIG keeps the rest, so a program that
// drains through a small fixed buffer gets all of them, the C library's own
// EUC-KR reading of the same codes, directly and through a step after the
// internal form.
TEST(GconvReading, FlushThroughASmallBuffer) {
    struct row {
        const char *to;
        size_t least;  // room for one jamo, and for a byte-order mark
    };
    const row rows[] = {{"UTF-8", 3}, {"UCS-2BE", 2}, {"UTF-16", 2}, {"WCHAR_T", 4}, {"UTF-32", 4}};
    for (const row &r : rows) {
        for (const char *in : {"A4D4 A4A8 A4C7", "A4D4 A4A8", "A4D4"}) {
            descriptor system(r.to, "EUC-KR");
            ASSERT_TRUE(system.ok());
            const bytes want = system.convert(hex(in), 64).out;
            for (size_t room = r.least; room <= 16; ++room) {
                SCOPED_TRACE(std::string(r.to) + " " + in + " room " + std::to_string(room));
                descriptor cd(r.to, "EUC-KR-KSX1001");
                call c = cd.convert(hex(in), room);
                ASSERT_EQ(c.error, 0);
                bytes got = c.out;
                size_t calls = 0;
                for (; calls < 16; ++calls) {
                    std::vector<char> buf(room);
                    char *op = buf.data();
                    size_t ol = room;
                    const size_t result = iconv(cd.get(), nullptr, nullptr, &op, &ol);
                    const int error = errno;
                    got.insert(got.end(), buf.data(), op);
                    if (result != size_t(-1)) break;
                    ASSERT_EQ(error, E2BIG);
                    ASSERT_NE(op, buf.data()) << "no progress";
                }
                EXPECT_LT(calls, 16u);
                EXPECT_EQ(got, want);
            }
        }
    }
}

// What a caller gets that feeds the input in two pieces (cut bytes, then the
// rest with what the first call left) and gives every call a fresh buffer of
// `room` bytes, one more when a call wrote and consumed nothing, then
// flushes the same way; EILSEQ ends the input. Fails the test when a call
// with at least `least` bytes makes no progress.
call read_fed(descriptor &cd, const bytes &in, size_t cut, size_t room, size_t least) {
    call all{{}, 0, 0, 0};
    size_t pos = 0;
    const auto drain = [&](char **ip, size_t *il) {
        for (size_t r = room, calls = 0; calls < 200; ++calls) {
            std::vector<char> buf(r);
            char *op = buf.data();
            size_t ol = r;
            const char *before = ip != nullptr ? *ip : nullptr;
            const size_t result = iconv(cd.get(), ip, il, &op, &ol);
            const int error = result == size_t(-1) ? errno : 0;
            all.out.insert(all.out.end(), buf.data(), op);
            const bool moved = op != buf.data() || (ip != nullptr && *ip != before);
            if (error != E2BIG) return error;
            if (!moved && r >= least) {
                ADD_FAILURE() << "E2BIG without progress with " << r << " bytes of room";
                return error;
            }
            r = moved ? room : r + 1;
        }
        ADD_FAILURE() << "the calls do not end";
        return E2BIG;
    };
    for (const size_t end : {cut, in.size()}) {
        std::vector<char> piece(in.begin() + ptrdiff_t(pos), in.begin() + ptrdiff_t(end));
        char *ip = piece.data();
        size_t il = piece.size();
        const int error = drain(&ip, &il);
        pos = end - il;
        if (error == EINVAL && end != in.size()) continue;
        all.error = error;
        if (error != 0) break;
    }
    all.in_left = in.size() - pos;
    EXPECT_EQ(drain(nullptr, nullptr), 0) << "flush";
    return all;
}

// Codes held for a make-up form that the next input shows to be none go out
// as far as the room allows, the rest in the next calls: a caller with room
// for one character after each E2BIG gets on, directly and through a step
// after the internal form, at every split of the input, with what one call
// gives.
TEST(GconvReading, HeldCodesGoOutThroughASmallBuffer) {
    struct row {
        const char *to;
        size_t least;  // room for one jamo, and for a byte-order mark
    };
    const row rows[] = {
        {"UTF-8", 3}, {"UCS-2BE", 2}, {"UTF-16", 2}, {"WCHAR_T", 4}, {"UCS-4LE", 4}};
    const char *const texts[] = {
        "A4D4 A4A8 A4C7 41",
        "78 A4D4 A4A1 A4BF A4D4 A4A1 A4BF B0A1 A4D4 A4A1 A4D4",
        "A4D4 A4A8 A4C7 A4B1 A4D4 A4A8 A4C7 A4A1 A4D4 7A",
        "A4D4 A4A1 A4BF 80 41",
        "A4D4 A4A1 A4BF FF",
    };
    for (const row &r : rows)
        for (const char *text : texts) {
            const bytes in = hex(text);
            descriptor whole(r.to, "EUC-KR-KSX1001");
            ASSERT_TRUE(whole.ok()) << r.to;
            const call want = read_fed(whole, in, in.size(), 256, 256);
            for (size_t cut = 0; cut <= in.size(); ++cut)
                for (size_t room = 1; room <= 12; ++room) {
                    SCOPED_TRACE(std::string(r.to) + " " + text + ", cut at " +
                                 std::to_string(cut) + ", room " + std::to_string(room));
                    descriptor cd(r.to, "EUC-KR-KSX1001");
                    const call got = read_fed(cd, in, cut, room, r.least);
                    EXPECT_EQ(got.out, want.out);
                    EXPECT_EQ(got.error, want.error);
                    EXPECT_EQ(got.in_left, want.in_left);
                }
        }
}

// Illegal input: EILSEQ at its first byte; under //IGNORE skipped, counted,
// and reported at the end of the call; EINVAL only for a cut character.
TEST(GconvReading, IllegalAndIncompleteInput) {
    struct row {
        const char *to;
        const char *in;
        const char *out;
        int error;
        size_t left;
    };
    const row rows[] = {
        {"UCS-2BE", "41 80 42", "0041", EILSEQ, 2},
        {"UCS-2BE", "41 FF", "0041", EILSEQ, 1},
        {"UCS-2BE", "41 80", "0041", EILSEQ, 1},
        {"UCS-2BE", "41 B0 41", "0041", EILSEQ, 2},
        {"UCS-2BE", "41 A1A0", "0041", EILSEQ, 2},
        {"UCS-2BE", "41 A4D4 80", "0041 3164", EILSEQ, 1},
        {"UCS-2BE", "41 B0", "0041", EINVAL, 1},
        {"UCS-2BE//IGNORE", "41 80 42 81A1 FF B0A1", "0041 0042 AC00", EILSEQ, 0},
        {"UCS-2BE//IGNORE", "A4D4 80 41", "3164 0041", EILSEQ, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.to) + " " + r.in);
        descriptor cd(r.to, "EUC-KR-KSX1001");
        const call c = cd.convert(hex(r.in), 32);
        EXPECT_EQ(c.out, hex(r.out));
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(c.in_left, r.left);
    }
}

TEST(GconvReading, ThreadsAtOnce) {
    const bytes euc = euc_text(13, 5000);
    const bytes want = module_decode(euc);
    descriptor keep("UCS-2BE", "EUC-KR-KSX1001");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                descriptor cd("UCS-2BE", "EUC-KR-KSX1001");
                if (read_whole(cd, euc, want.size() + 64) != want) ++failures[t];
            }
        });
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Descriptors of both directions opened and closed on many threads at once,
// none held throughout, so that the C library makes and drops its steps
// while other threads use them; then a child process, forked with
// descriptors open, converts with them and with new ones.
TEST(GconvAdapter, OpenAndCloseOnManyThreadsThenFork) {
    const bytes text = utf8(u"A\uAC00\uB098 ");
    const bytes euc = hex("41 B0A1 B3AA 20");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                descriptor w("EUC-KR-KSX1001", "UTF-8");
                descriptor r("UTF-8", "EUC-KR-KSX1001");
                if (!w.ok() || !r.ok() || w.convert(text, 64).out != euc ||
                    read_whole(r, euc, 64) != text)
                    ++failures[t];
            }
        });
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    descriptor open_before("EUC-KR-KSX1001", "UTF-8");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        descriptor fresh("UTF-8", "EUC-KR-KSX1001");
        const bool ok = open_before.convert(text, 64).out == euc && fresh.ok() &&
                        fresh.convert(euc, 64).out == text;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
