// Benchmark corpora: UCS-2BE buffers built from the characters on which every
// converter under test agrees, so that all of them can be checked to produce
// the same bytes before any of them is timed.
#ifndef ICV_BENCH_CORPUS_H
#define ICV_BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The shared repertoire: the BMP characters that each converter maps, exactly
// and to the same bytes. Filled by the caller from the converters themselves.
struct repertoire {
    std::vector<bool> member = std::vector<bool>(0x10000, false);
    std::vector<uint8_t> width = std::vector<uint8_t>(0x10000, 0);  // output bytes: 1 or 2

    // Groups of the two-byte part, each in code point order.
    std::vector<uint16_t> hangul;    // precomposed syllables U+AC00-U+D7A3
    std::vector<uint16_t> hanja;     // CJK ideographs, unified and compatibility
    std::vector<uint16_t> symbols;   // everything else with a two-byte code
    std::vector<uint16_t> two_byte;  // all of the above

    void add(uint16_t u, uint8_t bytes);
    // Sorts the members into the groups; call once after the last add.
    void finish();
    bool has(uint32_t u) const { return u < 0x10000 && member[u]; }
};

// One corpus: its characters as UCS-2 code units, and their big-endian bytes.
struct corpus {
    std::string name;
    std::string description;
    std::vector<uint16_t> units;
    std::vector<unsigned char> ucs2be;  // 2 * units.size() bytes
    size_t euc_bytes = 0;               // length of the expected EUC-KR output

    // Share of the characters by kind, in percent.
    double pct_hangul = 0, pct_ascii = 0, pct_hanja = 0, pct_other = 0;
};

// Finishes a corpus from its code units: byte-swaps into ucs2be, counts the
// output length and the composition.
void finalise(corpus &c, const repertoire &rep);

// Deterministic 64-bit generator (splitmix64), so that a seed gives the same
// corpora with every standard library.
class rng {
  public:
    explicit rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();        // [0, 1)
    size_t below(size_t n);  // [0, n)

  private:
    uint64_t state_;
};

// Generators. Each produces about `units` characters (exactly, except where
// noted), all members of rep.
corpus make_realistic(const repertoire &rep, size_t units, uint64_t seed);
corpus make_hangul_only(const repertoire &rep, size_t units, uint64_t seed);
corpus make_ksx1001_uniform(const repertoire &rep, size_t units, uint64_t seed);
corpus make_ascii(const repertoire &rep, size_t units, uint64_t seed);

// Messages from the Korean message catalogues (*.mo) in dir, decoded from
// UTF-8, reduced to members of rep, joined by newlines and repeated to about
// `units` characters. Returns false (and leaves c empty) when no catalogue
// gives any text.
bool make_catalogue(const repertoire &rep, const std::string &dir, size_t units, corpus &c);

// Short strings of exactly `length` characters of realistic text, stored one
// after another.
struct short_strings {
    size_t length = 0;
    std::vector<unsigned char> ucs2be;  // count * length * 2 bytes
    std::vector<uint16_t> units;        // the same characters as code units
    size_t count() const { return length == 0 ? 0 : units.size() / length; }
    const unsigned char *at(size_t i) const { return ucs2be.data() + 2 * length * i; }
};
short_strings make_short_strings(const repertoire &rep, size_t count, size_t length, uint64_t seed);

}  // namespace bench

#endif
