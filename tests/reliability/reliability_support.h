// Shared by the reliability tests: the two builds of the module, and a seeded
// generator of text drawn from what EUC-KR can represent and from what it
// cannot.
#ifndef ICV_TESTS_RELIABILITY_SUPPORT_H
#define ICV_TESTS_RELIABILITY_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encodings/KS_X_1001_uni2euc_table.h"
#include "generic_iconv/generic_iconv.h"
#include "support/bytes.h"
#include "support/module.h"
#include "support/test_modules.h"

namespace icv_test {

// The two builds, loaded once; a build that does not load stops the run.
inline const Module &fast() {
    static const Module &m = required_module(ICV_MODULE_FAST);
    return m;
}
inline const Module &generic() {
    static const Module &m = required_module(ICV_MODULE_GENERIC);
    return m;
}

// For tests parameterised over the two builds.
inline const char *const kBuilds[] = {"fast", "generic"};
inline const Module &build(const std::string &name) {
    return name == "fast" ? fast() : generic();
}

// Characters by what EUC-KR does with them, taken from the mapping table and
// its rules: the characters EUC-KR represents, by kind, and characters that it
// lacks and that no other EUC-KR converter represents either (everything
// unmapped outside the ranges where converters are known to differ).
struct Repertoire {
    std::vector<uint16_t> hangul, hanja, symbols, unmapped;

    Repertoire() {
        std::vector<bool> in_table(0x10000);
        for (const auto &e : icv::uni2euc_tbl) {
            in_table[e[0]] = true;
            const uint32_t lead = e[1] >> 8;
            if (e[0] >= 0xAC00 && e[0] <= 0xD7A3 && lead != 0xC9)
                hangul.push_back(uint16_t(e[0]));
            else if (lead >= 0xCA)
                hanja.push_back(uint16_t(e[0]));
            else if (lead <= 0xAC)
                symbols.push_back(uint16_t(e[0]));
        }
        for (uint32_t u = 0xA0; u < 0xFFFE; ++u) {
            const bool contested = (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xD800 && u <= 0xDFFF) ||
                                   (u >= 0xF700 && u <= 0xF7BB) || u == 0xFEFF || u == 0x20A9 ||
                                   u == 0x327E;
            if (!in_table[u] && !contested) unmapped.push_back(uint16_t(u));
        }
    }
};

inline const Repertoire &repertoire() {
    static const Repertoire r;
    return r;
}

// Text in the proportions of Korean prose: mostly hangul and spaces, some
// ASCII words, digits and punctuation, a little hanja and symbols, and now and
// then a character that EUC-KR lacks (when `unmapped` is true).
inline std::vector<uint16_t> korean_like_text(std::mt19937 &rng, size_t n, bool unmapped) {
    const Repertoire &r = repertoire();
    // Hangul by a skewed frequency: a few hundred syllables carry most text.
    std::geometric_distribution<size_t> common(0.01);
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<uint16_t> t;
    t.reserve(n);
    while (t.size() < n) {
        const int k = kind(rng);
        auto pick = [&](const std::vector<uint16_t> &v) { return v[rng() % v.size()]; };
        if (k < 55)
            t.push_back(r.hangul[common(rng) % r.hangul.size()]);
        else if (k < 70)
            t.push_back(u' ');
        else if (k < 85)
            t.push_back(uint16_t(u'!' + rng() % 94));
        else if (k < 93)
            t.push_back(pick(r.hanja));
        else if (k < 98 || !unmapped)
            t.push_back(pick(r.symbols));
        else
            t.push_back(pick(r.unmapped));
    }
    return t;
}

}  // namespace icv_test

#endif
