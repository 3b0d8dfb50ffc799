// The C library's iconv(3) through the gconv adapter ("EUC-KR-KSX1001",
// steps to and from the C library's internal form) beside the C library's own
// "EUC-KR", on the corpora of icv_bench: writing from UCS-2BE, and reading
// the same text back to UTF-8 and to UCS-2BE.
//
// The repertoire is the set of BMP characters that both map exactly to the
// same bytes; the corpora are drawn from it, both outputs are checked to be
// identical, then each round times one whole-corpus call (and a flush) of
// each, interleaved, and the table shows medians over the rounds and the
// median of the per-round ratios.
#include <errno.h>
#include <iconv.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"

namespace {

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "gconv_bench: %s\n", what.c_str());
    std::exit(1);
}

// Owns one iconv descriptor, which is why copying is deleted: a copy would close it twice. to_ is
// a borrowed pointer, so the names passed in must outlive the object; the callers here pass string
// literals.
class converter {
  public:
    // The name has to tell two converters apart in messages, so when the target is UTF-8 or
    // UCS-2BE, which both sides share, the source name is kept instead: reading EUC-KR-KSX1001 to
    // UTF-8 is reported as EUC-KR-KSX1001.
    explicit converter(const char *to, const char *from = "UCS-2BE")
        : to_(std::string(to) == "UCS-2BE" || std::string(to) == "UTF-8" ? from : to),
          cd_(iconv_open(to, from)) {
        if (cd_ == iconv_t(-1))
            die(std::string("iconv_open(") + to + ", " + from + "): " + strerror(errno));
    }
    ~converter() { iconv_close(cd_); }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    const char *name() const { return to_; }

    // Output bytes, or -1 when the call failed, left input or converted
    // something inexactly.
    long convert(const unsigned char *in, size_t n, unsigned char *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (iconv(cd_, &ip, &il, &op, &ol) != 0 || il != 0) return -1;
        if (iconv(cd_, nullptr, nullptr, &op, &ol) != 0) return -1;
        return long(cap - ol);
    }

  private:
    const char *to_;
    iconv_t cd_;
};

// Sends the candidates through both converters one at a time, so a refusal drops a single
// character. The result decides what the corpora may contain and must be built before them.
bench::repertoire shared_repertoire(converter &a, converter &b) {
    bench::repertoire rep;
    for (uint32_t c = 1; c < 0x10000; ++c) {
        // Surrogates are not characters on their own, U+FEFF may be taken as a byte order mark,
        // and U+FFFE and U+FFFF are noncharacters. Starting at 1 leaves out NUL too.
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c >= 0xFFFE) continue;
        const unsigned char in[2] = {uint8_t(c >> 8), uint8_t(c)};
        unsigned char oa[8], ob[8];
        const long na = a.convert(in, 2, oa, sizeof oa);
        const long nb = b.convert(in, 2, ob, sizeof ob);
        // na > 0 rules out both failure and empty output before na is used as a length. A leading
        // question mark is accepted for U+003F alone, since for another character it would be a
        // substitute.
        if (na > 0 && na == nb && memcmp(oa, ob, size_t(na)) == 0 && (oa[0] != '?' || c == '?'))
            rep.add(uint16_t(c), uint8_t(na));
    }
    rep.finish();
    return rep;
}

// The timed span covers the conversion and its flush; the length check comes after the clock
// stops. A failed call gives -1, which cannot equal the expected length, so it ends the run
// instead of passing as a fast time.
double seconds_of(converter &c, const bench::corpus &corpus, std::vector<unsigned char> &out) {
    const auto t0 = std::chrono::steady_clock::now();
    const long n = c.convert(corpus.ucs2be.data(), corpus.ucs2be.size(), out.data(), out.size());
    const auto t1 = std::chrono::steady_clock::now();
    if (n != long(corpus.euc_bytes)) die(std::string(c.name()) + " failed on " + corpus.name);
    return std::chrono::duration<double>(t1 - t0).count();
}

// One whole-text call and a flush; the output length, checked.
double seconds_of(converter &c, const std::vector<unsigned char> &in, size_t want,
                  std::vector<unsigned char> &out, const std::string &corpus) {
    const auto t0 = std::chrono::steady_clock::now();
    const long n = c.convert(in.data(), in.size(), out.data(), out.size());
    const auto t1 = std::chrono::steady_clock::now();
    if (n != long(want)) die(std::string(c.name()) + " failed reading " + corpus);
    return std::chrono::duration<double>(t1 - t0).count();
}

// Sorts its own copy, so the caller's rounds keep their order. An even count gives the upper
// middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Nanoseconds per call of fn, median over rounds of n calls each, ours and
// the peer interleaved.
template <typename F>
double ns_per_call(F &&fn, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

// One iconv call and a flush on a descriptor; false when it failed.
bool convert_once(iconv_t cd, const std::string &in, std::vector<char> &out) {
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    return iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0 &&
           iconv(cd, nullptr, nullptr, &op, &ol) == 0;
}

void short_strings(int rounds) {
    // 36 characters of Korean text with spaces and punctuation.
    const std::string utf8 =
        "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xeb\xac\xb8\xec\x9e\x90\xec\x97\xb4\xec\x9d\x84 "
        "\xeb\xb3\x80\xed\x99\x98\xed\x95\xa9\xeb\x8b\x88\xeb\x8b\xa4. \xea\xb0\x80\xeb\x82\x98"
        "\xeb\x8b\xa4\xeb\x9d\xbc \xeb\xa7\x88\xeb\xb0\x94\xec\x82\xac 12345, "
        "\xec\x95\x84\xec\x9e\x90\xec\xb0\xa8!";
    // The text has 22 syllables and 14 ASCII characters, hence 80 bytes in UTF-8, 58 in EUC-KR and
    // 72 in UCS-2BE. The largest output written here is the WCHAR_T form of the last table, 144
    // bytes with a four-byte wchar_t.
    std::vector<char> out(256);
    iconv_t to_euc = iconv_open("EUC-KR", "UTF-8");
    std::string euc(128, '\0');
    {
        char *ip = const_cast<char *>(utf8.data());
        size_t il = utf8.size();
        char *op = euc.data();
        size_t ol = euc.size();
        if (iconv(to_euc, &ip, &il, &op, &ol) != 0) die("the short string");
        euc.resize(euc.size() - ol);
        iconv_close(to_euc);
    }
    std::string ucs2(128, '\0');
    {
        iconv_t cd = iconv_open("UCS-2BE", "UTF-8");
        char *ip = const_cast<char *>(utf8.data());
        size_t il = utf8.size();
        char *op = ucs2.data();
        size_t ol = ucs2.size();
        if (iconv(cd, &ip, &il, &op, &ol) != 0) die("the short string");
        ucs2.resize(ucs2.size() - ol);
        iconv_close(cd);
    }
    // One table line: the same input through our pair and the peer's. reused picks between timing
    // calls on a kept descriptor and timing whole open, convert, close cycles; a goal of 0 prints
    // no verdict.
    struct row {
        const char *what;
        const char *ours_to, *ours_from, *peer_to, *peer_from;
        const std::string *in;
        bool reused;
        double goal;  // ours at most (cycles) or at least (reused) this ratio
    };
    const row rows[] = {
        {"open+convert+close, writing from UTF-8", "EUC-KR-KSX1001", "UTF-8", "EUC-KR", "UTF-8",
         &utf8, false, 1.0},
        {"open+convert+close, reading to UTF-8", "UTF-8", "EUC-KR-KSX1001", "UTF-8", "EUC-KR", &euc,
         false, 1.0},
        {"reused, writing from UCS-2BE", "EUC-KR-KSX1001", "UCS-2BE", "EUC-KR", "UCS-2BE", &ucs2,
         true, 5.0},
        {"reused, writing from UTF-8", "EUC-KR-KSX1001", "UTF-8", "EUC-KR", "UTF-8", &utf8, true,
         3.0},
        {"reused, reading to UTF-8", "UTF-8", "EUC-KR-KSX1001", "UTF-8", "EUC-KR", &euc, true, 0},
    };
    std::printf("\nShort strings (36 characters): ns per call, median of %d rounds\n", rounds);
    std::printf("%-40s | %10s %10s | %s\n", "", "ours", "glibc", "ours/glibc time");
    for (const row &r : rows) {
        const std::string &in = *r.in;
        // Opened for the cycle rows as well, so those time iconv_open while another descriptor of
        // the same pair is alive, not the first load of a converter.
        iconv_t ours = iconv_open(r.ours_to, r.ours_from);
        iconv_t peer = iconv_open(r.peer_to, r.peer_from);
        if (ours == iconv_t(-1) || peer == iconv_t(-1)) die(std::string("iconv_open: ") + r.what);
        const auto cycle = [&](const char *to, const char *from) {
            iconv_t cd = iconv_open(to, from);
            if (cd == iconv_t(-1) || !convert_once(cd, in, out)) die(r.what);
            iconv_close(cd);
        };
        const auto ours_fn = [&] {
            if (r.reused) {
                if (!convert_once(ours, in, out)) die(r.what);
            } else {
                cycle(r.ours_to, r.ours_from);
            }
        };
        const auto peer_fn = [&] {
            if (r.reused) {
                if (!convert_once(peer, in, out)) die(r.what);
            } else {
                cycle(r.peer_to, r.peer_from);
            }
        };
        // A cycle costs more than a call, so it is repeated a tenth as often. The two runs of n /
        // 10 calls that follow warm up both sides, and their times are dropped.
        const int n = r.reused ? 200000 : 20000;
        ns_per_call(ours_fn, n / 10);
        ns_per_call(peer_fn, n / 10);
        std::vector<double> a, b, ratio;
        for (int k = 0; k < rounds; ++k) {
            const double x = ns_per_call(ours_fn, n);
            const double y = ns_per_call(peer_fn, n);
            a.push_back(x);
            b.push_back(y);
            // Time against time, so lower is better here: 40 ns against 200 ns gives 0.20, printed
            // as 5.0x faster. The corpus tables divide the other way round.
            ratio.push_back(x / y);
        }
        const double q = median(ratio);
        // The two kinds of goal point in opposite directions: for reused rows q = 0.20 becomes 5
        // and meets a goal of 5.0, while for cycle rows q itself must not exceed the goal, so 0.90
        // meets 1.0.
        const char *verdict = r.goal == 0 ? ""
                              : r.reused  ? (1 / q >= r.goal ? "  goal met" : "  goal MISSED")
                                          : (q <= r.goal ? "  goal met" : "  goal MISSED");
        std::printf("%-40s | %10.0f %10.0f | %6.2f (%.1fx faster)%s\n", r.what, median(a),
                    median(b), q, 1 / q, verdict);
        iconv_close(ours);
        iconv_close(peer);
    }

    // Reused descriptors on several threads at once, each with its own
    // descriptor of the same pair, so that all share the C library's steps:
    // the mean over the threads of each one's time a call, timed from its
    // first call to its last.
    const int threads = 4;
    // Returns the mean time of one call as a thread sees it, not the combined throughput: four
    // threads at 100 ns each give 100, not 25.
    const auto on_threads = [&](const char *to, const char *from, const std::string &in) {
        const int n = 200000;
        std::vector<std::thread> pool;
        // Sized before the threads start and written at one index per thread, so no lock is
        // needed; the joins below come before the values are read.
        std::vector<double> ns(threads);
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                iconv_t cd = iconv_open(to, from);
                std::vector<char> buffer(256);
                // This first conversion checks the descriptor and warms it up outside the timed
                // span. buffer belongs to the thread, because threads sharing out would write over
                // one another.
                if (cd == iconv_t(-1) || !convert_once(cd, in, buffer)) die("threads");
                ns[size_t(t)] = ns_per_call(
                    [&] {
                        if (!convert_once(cd, in, buffer)) die("threads");
                    },
                    n);
                iconv_close(cd);
            });
        for (std::thread &t : pool) t.join();
        double sum = 0;
        for (double x : ns) sum += x;
        return sum / threads;
    };
    {
        std::vector<double> a, b, ratio;
        for (int k = 0; k < rounds; ++k) {
            const double x = on_threads("EUC-KR-KSX1001", "UCS-2BE", ucs2);
            const double y = on_threads("EUC-KR", "UCS-2BE", ucs2);
            a.push_back(x);
            b.push_back(y);
            ratio.push_back(x / y);
        }
        const double q = median(ratio);
        char what[64];
        // Fewer CPUs than threads time the sharing of a CPU, not the threads.
        cpu_set_t cpus;
        // Counts the CPUs this process may run on, not those installed. If the call fails the
        // count is 0, so the line is marked as having few CPUs and the unset mask is not read.
        const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        std::snprintf(what, sizeof what, "reused, from UCS-2BE, %d threads%s", threads,
                      usable < threads ? ", few CPUs" : "");
        std::printf("%-40s | %10.0f %10.0f | %6.2f (%.1fx faster)\n", what, median(a), median(b), q,
                    1 / q);
    }

    // The bound of a step after the C library's own first step: that step
    // alone (to its internal form, WCHAR_T), reused, beside the C library's
    // EUC-KR. No step through the internal form can be faster than this.
    std::printf("\nThe C library's first step alone (to WCHAR_T), reused, beside its EUC-KR:\n");
    for (const auto &[from, in] :
         {std::pair<const char *, const std::string *>{"UCS-2BE", &ucs2}, {"UTF-8", &utf8}}) {
        iconv_t alone = iconv_open("WCHAR_T", from);
        iconv_t peer = iconv_open("EUC-KR", from);
        if (alone == iconv_t(-1) || peer == iconv_t(-1)) die("iconv_open: the bound");
        const auto alone_fn = [&] {
            if (!convert_once(alone, *in, out)) die("the bound");
        };
        const auto peer_fn = [&] {
            if (!convert_once(peer, *in, out)) die("the bound");
        };
        std::vector<double> a, b, ratio;
        for (int k = 0; k < rounds; ++k) {
            const double x = ns_per_call(alone_fn, 200000);
            const double y = ns_per_call(peer_fn, 200000);
            a.push_back(x);
            b.push_back(y);
            // This is the step's share of a full EUC-KR call: 50 ns against 200 ns gives 0.25, and
            // by the bound above a converter behind that step could then be at most 4 times as
            // fast as the C library's.
            ratio.push_back(x / y);
        }
        const double q = median(ratio);
        char what[64];
        std::snprintf(what, sizeof what, "from %s, first step alone", from);
        std::printf("%-40s | %10.0f %10.0f | %6.2f (%.1fx faster)\n", what, median(a), median(b), q,
                    1 / q);
        iconv_close(alone);
        iconv_close(peer);
    }
}

}  // namespace

// Runs in stages that rest on one another: the search path, the shared repertoire, the corpora
// drawn from it, the untimed comparison, then the tables. A missed goal is printed but leaves the
// exit status at 0; die gives 1.
int main(int argc, char **argv) {
    std::string gconv_dir = ICV_BENCH_GCONV_DIR;
    int rounds = 9;
    double mib = 4;
    std::string catalogue_dir = "/usr/share/locale/ko/LC_MESSAGES";
    bool short_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i continues behind the
        // value. It must be called once per option, or it would swallow the following option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--gconv-dir")
            gconv_dir = value();
        else if (a == "--rounds")
            rounds = std::max(1, atoi(value().c_str()));
        else if (a == "--mib")
            mib = atof(value().c_str());
        else if (a == "--catalogue-dir")
            catalogue_dir = value();
        else if (a == "--short-only")
            short_only = true;
        else
            die("usage: gconv_bench [--gconv-dir DIR] [--rounds N] [--mib X] "
                "[--catalogue-dir DIR|none] [--short-only]");
    }
    const std::string &path = gconv_dir;
    // Must come before the first iconv_open, because glibc reads GCONV_PATH when it first sets up
    // its converters.
    if (setenv("GCONV_PATH", path.c_str(), 1) != 0) die("setenv");
    if (short_only) {
        std::printf("GCONV_PATH=%s\n", path.c_str());
        short_strings(rounds);
        return 0;
    }
    converter peer("EUC-KR");
    converter adapter("EUC-KR-KSX1001");
    const bench::repertoire rep = shared_repertoire(adapter, peer);
    // The groups hold two-byte characters, so the 127 added are the ASCII characters U+0001 to
    // U+007F, NUL having been skipped.
    std::printf("GCONV_PATH=%s; repertoire %zu characters (%zu hangul, %zu hanja, %zu symbols)\n",
                path.c_str(), rep.hangul.size() + rep.hanja.size() + rep.symbols.size() + 127,
                rep.hangul.size(), rep.hanja.size(), rep.symbols.size());

    const size_t units = size_t(mib * 1024 * 1024 / 2);
    const uint64_t seed = 20240607;
    std::vector<bench::corpus> corpora;
    corpora.push_back(bench::make_realistic(rep, units, seed));
    corpora.push_back(bench::make_hangul_only(rep, units, seed + 1));
    corpora.push_back(bench::make_ksx1001_uniform(rep, units, seed + 2));
    corpora.push_back(bench::make_ascii(rep, units, seed + 3));
    if (catalogue_dir != "none") {
        bench::corpus c;
        if (bench::make_catalogue(rep, catalogue_dir, units, c)) corpora.push_back(std::move(c));
    }

    // Both write the same bytes before anything is timed.
    for (const bench::corpus &c : corpora) {
        std::vector<unsigned char> a(c.euc_bytes + 16), b(c.euc_bytes + 16);
        const long na = adapter.convert(c.ucs2be.data(), c.ucs2be.size(), a.data(), a.size());
        const long nb = peer.convert(c.ucs2be.data(), c.ucs2be.size(), b.data(), b.size());
        // Comparing na with the expected length first also rules out -1, which would turn into a
        // huge size in memcmp.
        if (na != long(c.euc_bytes) || nb != na || memcmp(a.data(), b.data(), size_t(na)) != 0)
            die("the two conversions differ on the " + c.name + " corpus");
    }

    std::printf(
        "\nMiB/s of UCS-2BE input, median of %d rounds; ratio: median of per-round ratios\n",
        rounds);
    std::printf("%-10s | %16s %16s | %s\n", "corpus", "ours (adapter)", "glibc EUC-KR",
                "ours/glibc");
    int met = 0, korean = 0;
    for (const bench::corpus &c : corpora) {
        // One output buffer serves both converters and all rounds, and the two warm-up calls touch
        // its pages before anything is recorded.
        std::vector<unsigned char> out(c.euc_bytes + 16);
        std::vector<double> ta, tb, ratio;
        seconds_of(adapter, c, out);  // warm-up
        seconds_of(peer, c, out);
        for (int r = 0; r < rounds; ++r) {
            // Alternates which side goes first, so that neither keeps one position throughout. In
            // round 0 the adapter runs as x before the peer and a copies x; in round 1 x is 0 and
            // the adapter runs after the peer as a. Either way each side runs once.
            const bool adapter_first = r % 2 == 0;
            const double x = adapter_first ? seconds_of(adapter, c, out) : 0;
            const double y = seconds_of(peer, c, out);
            const double a = adapter_first ? x : seconds_of(adapter, c, out);
            ta.push_back(a);
            tb.push_back(y);
            // Peer time over adapter time is the adapter's speed-up: 10 ms against 2 ms gives 5,
            // just enough for the target.
            ratio.push_back(y / a);
        }
        const double size_mib = double(c.ucs2be.size()) / (1024 * 1024);
        const double q = median(ratio);
        const bool is_korean = c.name != "ascii";
        if (is_korean) {
            ++korean;
            met += q >= 5.0;
        }
        std::printf("%-10s | %16.1f %16.1f | %6.2f%s\n", c.name.c_str(), size_mib / median(ta),
                    size_mib / median(tb), q,
                    is_korean ? (q >= 5.0 ? "  target >= 5 met" : "  target >= 5 MISSED") : "");
    }
    std::printf("\nKorean corpora at least 5x the C library's EUC-KR: %d of %d\n", met, korean);

    // Reading: the EUC-KR text of each corpus back to UTF-8 and to UCS-2BE,
    // both readers checked to write the same bytes first.
    struct target {
        const char *name;
        double goal;
    };
    for (const target t : {target{"UTF-8", 1.6}, target{"UCS-2BE", 2.5}}) {
        converter ours(t.name, "EUC-KR-KSX1001");
        converter theirs(t.name, "EUC-KR");
        std::printf("\nReading to %s: MiB/s of EUC-KR input, median of %d rounds\n", t.name,
                    rounds);
        std::printf("%-10s | %16s %16s | %s\n", "corpus", "ours (adapter)", "glibc EUC-KR",
                    "ours/glibc");
        int read_met = 0, read_korean = 0;
        for (const bench::corpus &c : corpora) {
            std::vector<unsigned char> euc(c.euc_bytes + 16);
            // The peer's output can serve both readers, as it was shown above to equal the
            // adapter's. That check also proved that this conversion does not give -1.
            const long n = peer.convert(c.ucs2be.data(), c.ucs2be.size(), euc.data(), euc.size());
            euc.resize(size_t(n));
            // A two-byte code grows to three bytes in UTF-8 and an ASCII byte to two in UCS-2BE,
            // so the text at most doubles; four times leaves ample room.
            std::vector<unsigned char> a(euc.size() * 4 + 16), b(a.size());
            const long na = ours.convert(euc.data(), euc.size(), a.data(), a.size());
            const long nb = theirs.convert(euc.data(), euc.size(), b.data(), b.size());
            if (na < 0 || na != nb || memcmp(a.data(), b.data(), size_t(na)) != 0)
                die("the two readers differ on the " + c.name + " corpus");
            std::vector<double> ta, tb, ratio;
            // No warm-up is needed here: the comparison above has just run both readers over these
            // same buffers.
            for (int r = 0; r < rounds; ++r) {
                const bool ours_first = r % 2 == 0;
                const double x = ours_first ? seconds_of(ours, euc, size_t(na), a, c.name) : 0;
                const double y = seconds_of(theirs, euc, size_t(na), b, c.name);
                const double z = ours_first ? x : seconds_of(ours, euc, size_t(na), a, c.name);
                ta.push_back(z);
                tb.push_back(y);
                ratio.push_back(y / z);
            }
            const double size_mib = double(euc.size()) / (1024 * 1024);
            const double q = median(ratio);
            const bool is_korean = c.name != "ascii";
            if (is_korean) {
                ++read_korean;
                read_met += q >= t.goal;
            }
            std::printf("%-10s | %16.1f %16.1f | %6.2f%s\n", c.name.c_str(), size_mib / median(ta),
                        size_mib / median(tb), q,
                        is_korean ? (q >= t.goal ? "  goal met" : "  goal MISSED") : "");
        }
        std::printf("Korean corpora at least %.1fx the C library's EUC-KR: %d of %d\n", t.goal,
                    read_met, read_korean);
    }

    // Short strings: open, convert 36 characters and close, and a reused
    // descriptor, beside the C library's own EUC-KR, both directions.
    short_strings(rounds);
    return 0;
}
