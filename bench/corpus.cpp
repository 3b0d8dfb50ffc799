/*
 * Generates the benchmark texts as UCS-2 code units and derives their big-endian bytes, the
 * expected EUC-KR length and the character mix. The caller fills a repertoire with add() and then
 * calls finish(), since the generators draw from the groups that finish() builds. A generator
 * seeds its own rng, appends units and passes the corpus to finalise(). The catalogue corpus uses
 * no random numbers: it decodes installed message files and repeats their text up to the wanted
 * size. An empty character group or a character outside the repertoire ends the program through
 * fail().
 */
#include "corpus.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bench {

namespace {

constexpr uint32_t HANGUL_FIRST = 0xAC00, HANGUL_LAST = 0xD7A3;

// Goes by block range alone, so it means something only for characters already known to be in the
// repertoire.
bool is_hanja(uint32_t u) {
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

// Flushes stdout first so that results already printed come out ahead of the message when both
// streams go to one place.
[[noreturn]] void fail(const char *what) {
    std::fflush(stdout);
    std::fprintf(stderr, "icv_bench: %s\n", what);
    std::exit(2);
}

// Draws ranks 0..n-1 with probability proportional to 1 / (rank + 1)^s, over a
// seeded permutation of the items, so that which syllable is frequent does not
// follow code order.
class zipf_picker {
  public:
    // Builds a table of running sums scaled to end at 1. With three items and s = 1 the weights 1,
    // 0.5 and 0.333 add up to 1.833, which gives the bounds 0.545, 0.818 and 1. The empty check
    // has to come first, because size() - 1 would wrap around below.
    zipf_picker(std::vector<uint16_t> items, double s, rng &r) : items_(std::move(items)) {
        if (items_.empty()) fail("a character group of the shared repertoire is empty");
        // A Fisher-Yates shuffle. It takes size() - 1 draws from r, so building a picker moves the
        // caller's random sequence on.
        for (size_t i = items_.size() - 1; i > 0; --i) std::swap(items_[i], items_[r.below(i + 1)]);
        cdf_.resize(items_.size());
        double sum = 0;
        for (size_t i = 0; i < items_.size(); ++i)
            cdf_[i] = sum += 1.0 / std::pow(double(i + 1), s);
        for (double &c : cdf_) c /= sum;
    }
    // Finds the first bound greater than the draw: with the bounds 0.545, 0.818 and 1, a draw of
    // 0.6 gives index 1. The min keeps the index valid even if the search were to run off the end.
    uint16_t pick(rng &r) const {
        const auto it = std::upper_bound(cdf_.begin(), cdf_.end(), r.uniform());
        return items_[std::min(size_t(it - cdf_.begin()), items_.size() - 1)];
    }

  private:
    std::vector<uint16_t> items_;
    std::vector<double> cdf_;
};

// Common ASCII words of Korean technical and everyday text.
constexpr std::string_view ASCII_WORDS[] = {
    "the",   "file",  "error", "Linux", "USB",  "http",  "www",   "OK",     "PC",
    "CPU",   "app",   "mode",  "data",  "user", "email", "login", "config", "server",
    "Wi-Fi", "GPS",   "TV",    "KTX",   "LG",   "SK",    "IT",    "AI",     "DB",
    "set",   "open",  "close", "print", "menu", "page",  "news",  "blog",   "video",
    "copy",  "paste", "api",   "json",  "html", "code",  "test",  "update", "version",
};

// Symbols that Korean text uses now and then; only those in the repertoire
// are kept.
constexpr uint16_t COMMON_SYMBOLS[] = {
    0x00B7, 0x2026, 0x201C, 0x201D, 0x2018, 0x2019, 0x300C, 0x300D, 0x3008, 0x3009,
    0x300A, 0x300B, 0x203B, 0x25CB, 0x25CF, 0x25A0, 0x25A1, 0x2192, 0x2190, 0x2103,
    0x3131, 0x314B, 0x314E, 0x3160, 0x00D7, 0x2605, 0x2606, 0x2460, 0x2461, 0x2462,
    0x3200, 0x321C, 0x33A1, 0x33CF, 0x2015, 0x00B0, 0xFF5E, 0x223C, 0x25B6, 0x2665,
};

// Checks each character against the repertoire before storing it. It holds references, so the
// repertoire and the output vector must outlive it.
class text_writer {
  public:
    text_writer(const repertoire &rep, std::vector<uint16_t> &out) : rep_(rep), out_(out) {}
    void put(uint32_t u) {
        if (!rep_.has(u)) fail("a generator produced a character outside the shared repertoire");
        out_.push_back(uint16_t(u));
    }
    void put(std::string_view ascii) {
        // The step through unsigned char keeps a negative char from turning into a huge code
        // point.
        for (char c : ascii) put(uint32_t(static_cast<unsigned char>(c)));
    }

  private:
    const repertoire &rep_;
    std::vector<uint16_t> &out_;
};

// Realistic Korean running text: words of one to five hangul syllables drawn
// by a Zipf law, separated by spaces, with ASCII words, numbers, punctuation
// and line breaks, and a little hanja and symbols. About half the characters
// are hangul and half ASCII.
void generate_realistic(const repertoire &rep, size_t units, rng &r, std::vector<uint16_t> &out) {
    // Both pickers shuffle with r as they are built, so swapping these two lines would change the
    // text a given seed produces.
    const zipf_picker hangul(rep.hangul, 1.0, r);
    const zipf_picker hanja(rep.hanja, 1.0, r);
    std::vector<uint16_t> symbol_list;
    for (uint16_t u : COMMON_SYMBOLS)
        if (rep.has(u) && rep.width[u] == 2) symbol_list.push_back(u);
    if (symbol_list.empty()) fail("none of the common symbols is in the shared repertoire");

    text_writer w(rep, out);
    // Cumulative bounds: lengths 1 to 5 have the shares 15, 30, 30, 15 and 10 percent, 2.75
    // syllables on average.
    constexpr double WORD_LEN_CDF[] = {0.15, 0.45, 0.75, 0.90, 1.0};  // 1 to 5 syllables
    constexpr std::string_view PUNCT[] = {".", ",", "?", "!", ":", ")", "\"", "'", "-", ";"};
    size_t line_len = 0;
    // Each pass appends a whole item and its separator, so the text can run past units and is cut
    // back after the loop.
    while (out.size() < units) {
        const double kind = r.uniform();
        const size_t before = out.size();
        // The thresholds are cumulative: 70% hangul words, 12% ASCII words, 8% numbers, 5% hanja
        // words and 5% single symbols.
        if (kind < 0.70) {
            const double l = r.uniform();
            // Walks up the bounds: l = 0.5 passes 0.15 and 0.45 but not 0.75, so the word gets 3
            // syllables.
            size_t len = 1;
            while (len < 5 && l >= WORD_LEN_CDF[len - 1]) ++len;
            for (size_t i = 0; i < len; ++i) w.put(hangul.pick(r));
        } else if (kind < 0.82) {
            w.put(ASCII_WORDS[r.below(std::size(ASCII_WORDS))]);
        } else if (kind < 0.90) {
            const size_t digits = 1 + r.below(4);
            for (size_t i = 0; i < digits; ++i) w.put(uint32_t('0' + r.below(10)));
        } else if (kind < 0.95) {
            const size_t len = 1 + r.below(3);
            for (size_t i = 0; i < len; ++i) w.put(hanja.pick(r));
        } else {
            w.put(symbol_list[r.below(symbol_list.size())]);
        }
        if (r.uniform() < 0.12) w.put(PUNCT[r.below(std::size(PUNCT))]);
        // Counted before the separator is written, so line_len leaves out the spaces between
        // words.
        line_len += out.size() - before;
        if (line_len > 60 && r.uniform() < 0.3) {
            w.put(uint32_t('\n'));
            line_len = 0;
        } else {
            w.put(uint32_t(' '));
        }
    }
    out.resize(units);
}

}  // namespace

void repertoire::add(uint16_t u, uint8_t bytes) {
    member[u] = true;
    width[u] = bytes;
}

// Walks the code points upwards, which gives the groups their code point order. One-byte members
// go into no group and are found through has() alone.
void repertoire::finish() {
    hangul.clear();
    hanja.clear();
    symbols.clear();
    two_byte.clear();
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (!member[u] || width[u] != 2) continue;
        two_byte.push_back(uint16_t(u));
        if (u >= HANGUL_FIRST && u <= HANGUL_LAST)
            hangul.push_back(uint16_t(u));
        else if (is_hanja(u))
            hanja.push_back(uint16_t(u));
        else
            symbols.push_back(uint16_t(u));
    }
}

// Adds up euc_bytes from rep.width, which is 0 for a non-member, so the length is right only if
// every unit belongs to rep.
void finalise(corpus &c, const repertoire &rep) {
    c.ucs2be.resize(2 * c.units.size());
    size_t hangul = 0, ascii = 0, hanja = 0;
    c.euc_bytes = 0;
    for (size_t i = 0; i < c.units.size(); ++i) {
        const uint16_t u = c.units[i];
        // High byte first, whatever the host's byte order: U+AC01 is stored as AC 01.
        c.ucs2be[2 * i] = static_cast<unsigned char>(u >> 8);
        c.ucs2be[2 * i + 1] = static_cast<unsigned char>(u);
        c.euc_bytes += rep.width[u];
        if (u < 0x80)
            ++ascii;
        else if (u >= HANGUL_FIRST && u <= HANGUL_LAST)
            ++hangul;
        else if (is_hanja(u))
            ++hanja;
    }
    // Dividing by 1 for an empty corpus avoids 0/0, which would make the shares NaN.
    const double n = c.units.empty() ? 1.0 : double(c.units.size());
    c.pct_hangul = 100.0 * double(hangul) / n;
    c.pct_ascii = 100.0 * double(ascii) / n;
    c.pct_hanja = 100.0 * double(hanja) / n;
    c.pct_other = 100.0 - c.pct_hangul - c.pct_ascii - c.pct_hanja;
}

namespace {

corpus named(const char *name, const char *description) {
    corpus c;
    c.name = name;
    c.description = description;
    return c;
}

}  // namespace

// The additions and multiplications wrap modulo 2^64 by the rules for unsigned types, so the
// sequence is the same on every platform, and a seed of 0 works like any other.
uint64_t rng::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly. The largest result is (2^53 - 1) /
// 2^53, still below 1.
double rng::uniform() {
    return double(next() >> 11) * 0x1.0p-53;
}

// Scales rather than taking a remainder: a draw of 0.37 with n = 10 gives 3. For n = 0 the result
// is 0, which is no valid index, so lists that may be empty are checked before drawing.
size_t rng::below(size_t n) {
    return size_t(uniform() * double(n));
}

corpus make_realistic(const repertoire &rep, size_t units, uint64_t seed) {
    corpus c = named("realistic",
                     "generated Korean text: Zipf hangul words, ASCII, digits, punctuation, "
                     "some hanja and symbols");
    rng r(seed);
    generate_realistic(rep, units, r, c.units);
    finalise(c, rep);
    return c;
}

corpus make_hangul_only(const repertoire &rep, size_t units, uint64_t seed) {
    corpus c = named("hangul", "hangul syllables only, Zipf over the syllables of KS X 1001");
    rng r(seed);
    const zipf_picker hangul(rep.hangul, 1.0, r);
    c.units.reserve(units);
    for (size_t i = 0; i < units; ++i) c.units.push_back(hangul.pick(r));
    finalise(c, rep);
    return c;
}

corpus make_ksx1001_uniform(const repertoire &rep, size_t units, uint64_t seed) {
    corpus c = named("ksx1001", "uniform over every two-byte character (hangul, hanja, symbols)");
    rng r(seed);
    if (rep.two_byte.empty()) fail("the shared repertoire has no two-byte character");
    c.units.reserve(units);
    // Each character is equally likely, so the mix follows the sizes of the groups rather than
    // their frequency in real text.
    for (size_t i = 0; i < units; ++i)
        c.units.push_back(rep.two_byte[r.below(rep.two_byte.size())]);
    finalise(c, rep);
    return c;
}

corpus make_ascii(const repertoire &rep, size_t units, uint64_t seed) {
    corpus c = named("ascii", "English-like ASCII words, digits, punctuation and line breaks");
    rng r(seed);
    text_writer w(rep, c.units);
    size_t line_len = 0;
    while (c.units.size() < units) {
        const size_t before = c.units.size();
        if (r.uniform() < 0.1) {
            w.put(uint32_t('0' + r.below(10)));
            w.put(uint32_t('0' + r.below(10)));
        } else {
            w.put(ASCII_WORDS[r.below(std::size(ASCII_WORDS))]);
        }
        if (r.uniform() < 0.1) w.put(r.uniform() < 0.5 ? "," : ".");
        line_len += c.units.size() - before;
        // Breaks the line at the first item that takes it past 70 characters, with no random delay
        // as in the realistic text.
        if (line_len > 70) {
            w.put(uint32_t('\n'));
            line_len = 0;
        } else {
            w.put(uint32_t(' '));
        }
    }
    c.units.resize(units);
    finalise(c, rep);
    return c;
}

namespace {

// Reads a GNU message catalogue and appends the decoded, filtered text of
// every translation to out. Catalogues that are not UTF-8 are skipped.
bool read_catalogue(const std::string &path, const repertoire &rep, std::vector<uint16_t> &out) {
    std::ifstream f(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A catalogue header is seven 32-bit words, 28 bytes. A file that could not be opened reads as
    // empty and is turned away here too.
    if (data.size() < 28) return false;
    // Offsets come from the file, so each read is checked against its size and gives 0 beyond the
    // end. The memcpy allows for unaligned offsets.
    auto word = [&](size_t off, bool swap) -> uint32_t {
        if (off + 4 > data.size()) return 0;
        uint32_t v;
        std::memcpy(&v, data.data() + off, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    bool swap;
    // The magic number shows the byte order: if it matches only after swapping, all other words
    // must be swapped as well.
    if (word(0, false) == 0x950412DEu)
        swap = false;
    else if (word(0, true) == 0x950412DEu)
        swap = true;
    else
        return false;
    const uint32_t count = word(8, swap), orig = word(12, swap), trans = word(16, swap);
    // Table entries are 8 bytes, a length followed by an offset. The sums are done in size_t so
    // that large values cannot wrap at 32 bits. The view points into data and must not outlive it.
    auto entry = [&](uint32_t table, uint32_t i) -> std::string_view {
        const uint32_t len = word(table + 8 * size_t(i), swap);
        const uint32_t off = word(table + 8 * size_t(i) + 4, swap);
        if (size_t(off) + len > data.size()) return {};
        return std::string_view(data).substr(off, len);
    };
    for (uint32_t i = 0; i < count; ++i) {
        // Originals are stored sorted, so the empty one comes first and the character set is known
        // before any text is added to out.
        if (entry(orig, i).empty()) {  // the header
            if (entry(trans, i).find("charset=UTF-8") == std::string_view::npos &&
                entry(trans, i).find("charset=utf-8") == std::string_view::npos)
                return false;
            continue;
        }
        const std::string_view s = entry(trans, i);
        bool any = false;
        // The lead byte gives the length and the top bits, and each further byte adds six: EA B0
        // 80 goes from 0x0A through 0x2B0 to 0xAC00.
        for (size_t k = 0; k < s.size();) {
            const auto b = static_cast<unsigned char>(s[k]);
            uint32_t u;
            size_t len;
            if (b < 0x80) {
                u = b;
                len = 1;
            } else if ((b & 0xE0) == 0xC0) {
                u = b & 0x1F;
                len = 2;
            } else if ((b & 0xF0) == 0xE0) {
                u = b & 0x0F;
                len = 3;
            } else if ((b & 0xF8) == 0xF0) {
                u = b & 0x07;
                len = 4;
            } else {
                ++k;
                continue;
            }
            if (k + len > s.size()) break;
            bool ok = true;
            for (size_t j = 1; j < len; ++j) {
                const auto c = static_cast<unsigned char>(s[k + j]);
                ok = ok && (c & 0xC0) == 0x80;
                u = u << 6 | (c & 0x3F);
            }
            // After a malformed sequence only one byte is skipped, so a valid character that
            // starts inside it is still found.
            k += ok ? len : 1;
            // Drops the NUL bytes between plural forms. Characters beyond the BMP fail has(), so
            // the cast below loses nothing.
            if (ok && u != 0 && rep.has(u)) {
                out.push_back(uint16_t(u));
                any = true;
            }
        }
        if (any) out.push_back(uint16_t('\n'));  // plural forms run together
    }
    return true;
}

}  // namespace

bool make_catalogue(const repertoire &rep, const std::string &dir, size_t units, corpus &c) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string_view name(e->d_name);
            if (name.size() > 3 && name.substr(name.size() - 3) == ".mo")
                files.push_back(dir + "/" + std::string(name));
        }
        closedir(d);
    }
    // Directory order is unspecified; sorting makes the same set of files give the same text.
    std::sort(files.begin(), files.end());
    std::vector<uint16_t> text;
    size_t used = 0;
    for (const std::string &f : files) used += read_catalogue(f, rep, text) ? 1 : 0;
    size_t hangul = 0;
    for (uint16_t u : text) hangul += u >= HANGUL_FIRST && u <= HANGUL_LAST;
    // Text without hangul would not stand for Korean messages. c has not been touched yet, so the
    // caller's corpus stays as it was.
    if (hangul == 0) return false;

    c = named("catalogue", "");
    c.units.reserve(units);
    // Appends whole copies and a cut last one: 1000 characters of text and units = 2500 give 1000,
    // 1000 and 500. The hangul check above ensures text is not empty, without which this would
    // never end.
    while (c.units.size() < units)
        c.units.insert(c.units.end(), text.begin(),
                       text.begin() + ptrdiff_t(std::min(text.size(), units - c.units.size())));
    char desc[160];
    std::snprintf(desc, sizeof desc,
                  "translations from %zu Korean message catalogues (%zu distinct characters of "
                  "text, repeated)",
                  used, text.size());
    c.description = desc;
    finalise(c, rep);
    return true;
}

short_strings make_short_strings(const repertoire &rep, size_t count, size_t length,
                                 uint64_t seed) {
    short_strings s;
    s.length = length;
    rng r(seed);
    // One running text is cut every length characters, so a string may start or end in the middle
    // of a word.
    generate_realistic(rep, count * length, r, s.units);
    s.ucs2be.resize(2 * s.units.size());
    for (size_t i = 0; i < s.units.size(); ++i) {
        s.ucs2be[2 * i] = static_cast<unsigned char>(s.units[i] >> 8);
        s.ucs2be[2 * i + 1] = static_cast<unsigned char>(s.units[i]);
    }
    return s;
}

}  // namespace bench
