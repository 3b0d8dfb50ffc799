// Random inputs converted in one call and converted in pieces: with the input
// split at random places (a split inside a character gives EINVAL, and the
// caller then supplies the rest) and with small output buffers that force
// E2BIG and resumption, both followed by a flushing reset. Both must give the
// same bytes, the same final error and position, and the same count of
// non-identical bytes. That holds for every flag word, the restore bits
// included: a hex group cut by a split is held and decided exactly as one
// call over the joined input decides it.
#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "support/rows.h"

namespace {

using namespace icv_test;

class Property : public ModuleTest {};
ICV_FOR_BOTH_MODULES(Property);

constexpr uint32_t kFlagWords[] = {
    0,
    BEHAV_ILLEGAL_DISCARD,
    STRFLAG_SUBSTITUTE,
    BEHAV_ILLEGAL_HEX,
    BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX,
    BEHAV_NON_ID_DISCARD | STRFLAG_SUBSTITUTE,
    BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD,
    BEHAV_NON_ID_TRANSLIT | BEHAV_ILLEGAL_HEX,
    STRFLAG_SKIP_NUL | kUnnamedBit,
    BEHAV_ILLEGAL_RESTORE,
    BEHAV_NON_ID_RESTORE | BEHAV_ILLEGAL_DISCARD,
    BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_RESTORE | BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX,
    BEHAV_ILLEGAL_RESTORE | STRFLAG_SUBSTITUTE | BEHAV_NON_ID_DISCARD,
};
constexpr int kCasesPerFlagWord = 300;

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }

    // Code units mixing every kind of input the module treats differently.
    std::vector<uint16_t> text() {
        std::vector<uint16_t> u;
        const uint32_t n = below(41);
        while (u.size() < n) {
            const uint32_t kind = below(100);
            if (kind < 20)
                u.push_back(uint16_t(0x20 + below(0x5F)));  // printable ASCII
            else if (kind < 24)
                u.push_back(uint16_t(1 + below(0x1F)));  // control
            else if (kind < 36)
                u.push_back(uint16_t(0xAC00 + below(0x2BA4)));  // hangul, some unmapped
            else if (kind < 42)
                u.push_back(uint16_t(0x4E00 + below(0x51A6)));  // hanja, some unmapped
            else if (kind < 44)
                u.push_back(uint16_t(0xF900 + below(0x12E)));  // compatibility hanja
            else if (kind < 46)
                u.push_back(uint16_t(0x2000 + below(0x1400)));  // symbols, some unmapped
            else if (kind < 48)
                u.push_back(uint16_t(0x3400 + below(0x930)));  // second hangul values
            else if (kind < 50)
                u.push_back(uint16_t(0xF6F0 + below(0xE0)));  // user-defined rows and around
            else if (kind < 55)
                u.push_back(uint16_t(0x80 + below(0x80)));  // Latin-1, mostly unmapped
            else if (kind < 58)
                u.push_back(0xFEFF);  // byte-order mark
            else if (kind < 61)
                u.push_back(0x0000);  // NUL
            else if (kind < 65)
                u.push_back(uint16_t(0xD800 + below(0x800)));  // lone surrogate half
            else if (kind < 66)
                u.push_back(uint16_t(0xFFFE + below(2)));  // non-characters
            else if (kind < 74)
                group(u);
            else
                u.push_back(uint16_t(0x41 + below(26)));  // letters
        }
        return u;
    }

  private:
    // A hex group, sometimes cut short or spoiled.
    void group(std::vector<uint16_t> &u) {
        static const char digits[] = "0123456789ABCDEFabcdef";
        std::string g = below(2) ? "IL--" : "NI--";
        g += digits[below(22)];
        g += digits[below(22)];
        const uint32_t spoil = below(8);
        if (spoil == 0)
            g.resize(1 + below(5));
        else if (spoil == 1)
            g[below(6)] = "GgXil-"[below(6)];
        for (char c : g) u.push_back(uint16_t(uint8_t(c)));
    }

    std::mt19937_64 rng_;
};

Bytes to_bytes(const std::vector<uint16_t> &u) {
    Bytes b;
    for (uint16_t x : u) {
        b.push_back(uint8_t(x >> 8));
        b.push_back(uint8_t(x));
    }
    return b;
}

TEST_P(Property, PiecewiseEqualsOneCall) {
    constexpr size_t kCaps[] = {1, 2, 3, 5, 8, 13, kAmple};
    int failures = 0;
    for (uint32_t flags : kFlagWords) {
        const bool restoring = (flags & BEHAV_RESTORE_ANY) != 0;
        for (int i = 0; i < kCasesPerFlagWord && failures < 5; ++i) {
            const uint64_t seed = uint64_t(flags) << 32 | uint64_t(i);
            Generator gen(seed);
            const std::vector<uint16_t> text = gen.text();
            Bytes in = to_bytes(text);
            if (gen.below(10) == 0)
                in.push_back(uint8_t(gen.below(256)));  // a truncated last character

            Feed feed;
            feed.cap = kCaps[gen.below(std::size(kCaps))];
            feed.check_stops = !restoring;
            const uint32_t splits = in.size() > 1 ? gen.below(5) : 0;
            for (uint32_t k = 0; k < splits; ++k) {
                feed.ends.push_back(1 + gen.below(uint32_t(in.size() - 1)));
            }
            std::sort(feed.ends.begin(), feed.ends.end());
            feed.ends.erase(std::unique(feed.ends.begin(), feed.ends.end()), feed.ends.end());
            feed.ends.push_back(in.size());

            const Outcome whole = run_whole(m(), flags, in);
            const Outcome pieces = run_fed(m(), flags, in, feed);
            const auto same = same_outcome(whole, pieces);
            if (!same) {
                ++failures;
                std::ostringstream ends;
                for (size_t e : feed.ends) ends << ' ' << e;
                ADD_FAILURE() << "seed " << seed << " flags " << flags_name(flags) << " input ["
                              << hex_of(in) << "] chunks ending at" << ends.str()
                              << " output room per call "
                              << (feed.cap == kAmple ? std::string("ample")
                                                     : std::to_string(feed.cap))
                              << ": " << same.message();
            }
        }
    }
}

}  // namespace
