// Side-by-side benchmark: our module (through the host layer), the C
// library's iconv, ICU and memcpy convert the same UCS-2BE buffers in one run.
//
// Before anything is timed, the shared repertoire is taken from the
// converters themselves (the characters that all of them map exactly and to
// the same bytes), the corpora are drawn from it, and every converter's output
// is compared with every other's; any difference stops the program.
//
// The machine is noisy, so each figure is the median over rounds, and each
// ratio is the median of per-round ratios. In every round each converter runs
// a few times on each buffer, interleaved with the others in an order that
// rotates, and its best run of the round counts.
#include <elf.h>
#include <gnu/libc-version.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cache.h"
#include "converters.h"
#include "corpus.h"

#ifndef ICV_BENCH_MODULE_DIR
#error "ICV_BENCH_MODULE_DIR must name the directory that holds the module"
#endif

namespace {

using bench::byte;
using bench::FAILED;

// Every fatal error goes through here. Stdout is flushed first so that the part of the report
// already printed comes out before the error text. Exit status 2 keeps failures apart from status
// 1, which main returns for missed targets under --require-targets.
[[noreturn]] void die(const std::string &what) {
    std::fflush(stdout);
    std::fprintf(stderr, "icv_bench: %s\n", what.c_str());
    std::exit(2);
}

// The settings of one run, filled with defaults that parse overwrites. The three module
// directories default to macros set by the build, and for the scalar and transliteration builds
// the word "none" means that the build is left out of the run.
struct options {
    int rounds = 15;
    int reps = 3;
    int warmup = 1;
    double mib = 4.0;
    size_t strings = 10000;
    size_t length = 36;
    uint64_t seed = 20240607;
    std::string module_dir = ICV_BENCH_MODULE_DIR;
    std::string scalar_module_dir = ICV_BENCH_SCALAR_MODULE_DIR;
    std::string translit_module_dir = ICV_BENCH_TRANSLIT_MODULE_DIR;
    std::string catalogue_dir = "/usr/share/locale/ko/LC_MESSAGES";
    // A negative number means that the process is not pinned; main pins from 0 upwards.
    int cpu = -1;
    bool require_targets = false;
    // When this is empty, no corpus is written to disk.
    std::string save_dir;
};

void usage(FILE *f) {
    std::fprintf(f,
                 "usage: icv_bench [options]\n"
                 "  --rounds N          timed rounds (default 15)\n"
                 "  --reps N            runs of each converter per round, best kept (default 3)\n"
                 "  --warmup N          untimed rounds first (default 1)\n"
                 "  --mib X             size of each corpus in MiB of UCS-2BE input (default 4)\n"
                 "  --strings N         number of short strings (default 10000)\n"
                 "  --length N          characters per short string (default 36)\n"
                 "  --seed N            seed of the generated corpora (default 20240607)\n"
                 "  --module-dir DIR    where UCS-2BE%%EUC-KR.so is loaded from\n"
                 "  --flags N           behaviour flags of our streaming descriptors (e.g.\n"
                 "                      0x2400: both restore flags; default 0)\n"
                 "                      (default: the build directory, %s)\n"
                 "  --scalar-module-dir DIR  the module built to use its scalar kernel,\n"
                 "                      or \"none\" (default %s)\n"
                 "  --translit-module-dir DIR  the module built to find the transliteration\n"
                 "                      library, or \"none\" (default %s)\n"
                 "  --catalogue-dir DIR Korean message catalogues, or \"none\"\n"
                 "                      (default /usr/share/locale/ko/LC_MESSAGES)\n"
                 "  --cpu N             pin the process to CPU N\n"
                 "  --save-corpora DIR  write each corpus (NAME.ucs2be) and its verified\n"
                 "                      conversion (NAME.euckr) to DIR, for runs of other tools\n"
                 "  --require-targets   exit with status 1 when a target is missed\n",
                 ICV_BENCH_MODULE_DIR, ICV_BENCH_SCALAR_MODULE_DIR, ICV_BENCH_TRANSLIT_MODULE_DIR);
}

// Reads the arguments from left to right, so a repeated option keeps its last value. The --flags
// option is the exception to the options struct: it writes straight into bench::ours_flags, and
// with number base 0, so 0x2400 and 9216 mean the same.
options parse(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i then goes
        // on to the next option. It must be called at most once per option, since each call
        // consumes an argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("option " + a + " needs a value");
            return argv[++i];
        };
        // The std::sto functions throw invalid_argument for text that is no number and
        // out_of_range for one that does not fit. Both derive from logic_error, so one handler
        // turns either into an error that names the option.
        try {
            if (a == "--rounds")
                o.rounds = std::stoi(value());
            else if (a == "--reps")
                o.reps = std::stoi(value());
            else if (a == "--warmup")
                o.warmup = std::stoi(value());
            else if (a == "--mib")
                o.mib = std::stod(value());
            else if (a == "--strings")
                o.strings = std::stoul(value());
            else if (a == "--length")
                o.length = std::stoul(value());
            else if (a == "--seed")
                o.seed = std::stoull(value());
            else if (a == "--module-dir")
                o.module_dir = value();
            else if (a == "--scalar-module-dir")
                o.scalar_module_dir = value();
            else if (a == "--translit-module-dir")
                o.translit_module_dir = value();
            else if (a == "--catalogue-dir")
                o.catalogue_dir = value();
            else if (a == "--flags")
                bench::ours_flags = std::stoi(value(), nullptr, 0);
            else if (a == "--cpu")
                o.cpu = std::stoi(value());
            else if (a == "--require-targets")
                o.require_targets = true;
            else if (a == "--save-corpora")
                o.save_dir = value();
            else if (a == "--help" || a == "-h") {
                // Help that was asked for goes to stdout and ends with status 0; the same text
                // after an unknown option goes to stderr and ends with status 2.
                usage(stdout);
                std::exit(0);
            } else {
                usage(stderr);
                die("unknown option " + a);
            }
        } catch (const std::logic_error &) {
            die("option " + a + " needs a number");
        }
    }
    // The later code leans on these bounds: with at least one round every median has a value to
    // work on, and with at least one repetition every best time is a measured one. Zero warm-up
    // rounds are allowed, and then round 0 is already timed.
    if (o.rounds < 1 || o.reps < 1 || o.warmup < 0 || o.mib <= 0 || o.strings < 1 || o.length < 1 ||
        o.length > 4096)
        die("an option value is out of range");
    return o;
}

// Keeps the compiler from treating a buffer as unused.
void touch(const void *p) {
    // The empty assembly takes the pointer as an input and declares that it may access memory, so
    // the compiler has to finish the stores to the buffer before this point and cannot drop them.
    // It emits no instruction of its own.
    asm volatile("" : : "r"(p) : "memory");
}

// The steady clock never runs backwards or jumps when the system time is set, so the difference is
// a true duration. The call through std::function lies inside the timed span, for every converter
// alike.
double seconds_of(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// Interpolates linearly between the two nearest sorted values. With 15 rounds and q = 0.25, pos is
// 3.5, so the result lies halfway between v[3] and v[4]; the median is v[7] exactly. The vector
// must not be empty. It is taken by value on purpose: sorting the caller's vector would lose the
// round order by which the ratios pair two converters' figures.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t lo = size_t(pos);
    // For q = 1 or a single value, lo is already the last index, so hi is held there and the
    // interpolation adds nothing.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}
double median(const std::vector<double> &v) {
    return quantile(v, 0.5);
}

std::string hex_bytes(const byte *p, size_t n) {
    std::string s;
    // Room for two hex digits, the space and the terminating zero.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// ---------------------------------------------------------------------------
// The converters as the benchmark sees them.

using convert_fn = std::function<size_t(const byte *, size_t, byte *, size_t)>;

// One column of the streaming table. Its position in the vector is also the index of its output
// buffer and of its figures, so entries may not be moved once those have been sized. Our own
// builds and memcpy have peer set to false, which keeps them out of the search for the fastest
// peer.
struct stream_entry {
    const char *name;
    bool peer;  // counts when looking for the fastest peer
    convert_fn run;
};

// Converts every short string with one converter variant; false on failure.
using batch_fn = std::function<bool(const bench::short_strings &, byte *, size_t *)>;

// Wraps a converter of single buffers into one that handles the whole set of strings, so the timer
// is read once per set and not once per string. The callable is copied into the result, but what
// it captured by reference must outlive it.
template <typename F>
batch_fn batch(F f) {
    return [f](const bench::short_strings &s, byte *out, size_t *lens) {
        // Each string gets a slot of fixed size in the output, two bytes per character, whatever
        // it really needs. At 36 characters a slot is 72 bytes, so string 10 starts at byte 720.
        // verify_short uses the same spacing to find the results.
        const size_t in_len = 2 * s.length, cap = 2 * s.length;
        for (size_t i = 0; i < s.count(); ++i) {
            lens[i] = f(s.at(i), in_len, out + cap * i, cap);
            if (lens[i] == FAILED) return false;
        }
        return true;
    };
}

// The ways of calling a converter that are told apart for short strings; each is a column of the
// printed table.
enum class call_kind { reused, open_close, one_shot };

// One variant for the short strings. The pair of group and kind is the key by which main looks up
// its timings, so no pair may occur twice. The group "ours-tl" joins the others when the
// transliteration build is loaded.
struct short_entry {
    const char *group;  // "ours", "glibc", "icu-swap", "icu-pivot"
    call_kind kind;
    batch_fn run;
};

// ---------------------------------------------------------------------------
// The shared repertoire, from the converters themselves.

bench::repertoire find_repertoire(bench::ours &m, bench::libc_iconv &g, bench::icu &u) {
    bench::repertoire rep;
    // Characters left out, by who maps them, as runs of consecutive code points.
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> left_out;
    // Counts characters, while the runs beside it count ranges; the printout needs both, because
    // it shows just the first few ranges.
    std::map<std::string, size_t> left_out_count;
    for (uint32_t c = 1; c < 0x10000; ++c) {
        // Surrogates are no characters on their own, U+FEFF is the byte order mark, which a
        // converter may treat as a signature and not as text, and U+FFFE and U+FFFF are
        // noncharacters. The loop itself starts at 1, which leaves out U+0000.
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c >= 0xFFFE) continue;
        // The high byte comes first in UCS-2BE: U+AC00 becomes AC 00.
        const byte in[2] = {byte(c >> 8), byte(c)};
        byte o1[8], o2[8], o3[8];
        const size_t n1 = m.reused(in, 2, o1, sizeof o1);
        const size_t n2 = g.reused(in, 2, o2, sizeof o2);
        const size_t n3 = u.swap_reused(in, 2, o3, sizeof o3);
        const bool ok1 = n1 != FAILED, ok2 = n2 != FAILED, ok3 = n3 != FAILED;
        // A character that nobody maps is no disagreement, so it is not reported. It does end a
        // run, because the next reported code point no longer follows directly on the last.
        if (!ok1 && !ok2 && !ok3) continue;
        // To be shared, a character needs the same length and the same bytes from all three, and a
        // length of one or two. The lengths are compared first, so that memcmp reads only bytes
        // that each converter reported as written.
        if (ok1 && ok2 && ok3 && n1 == n2 && n2 == n3 && (n1 == 1 || n1 == 2) &&
            std::memcmp(o1, o2, n1) == 0 && std::memcmp(o2, o3, n1) == 0) {
            rep.add(uint16_t(c), uint8_t(n1));
            continue;
        }
        std::string who;
        if (ok1 && ok2 && ok3)
            who = "mapped differently";
        else {
            who = "mapped only by";
            if (ok1) who += " ours";
            if (ok2) who += " glibc";
            if (ok3) who += " icu";
        }
        // Each combination of converters keeps its own runs. If U+00A1 and U+00A2 fall under the
        // same heading they make one run, while a character under another heading between two of
        // them splits it.
        auto &runs = left_out[who];
        if (!runs.empty() && runs.back().second + 1 == c)
            runs.back().second = c;
        else
            runs.emplace_back(c, c);
        ++left_out_count[who];
    }
    // Comes after the last add and before the lists are read, both in the summary below and by the
    // corpus makers later.
    rep.finish();
    std::printf(
        "shared repertoire: %zu characters (%zu hangul, %zu hanja, %zu symbols, "
        "%zu one-byte)\n",
        size_t(std::count(rep.member.begin(), rep.member.end(), true)), rep.hangul.size(),
        rep.hanja.size(), rep.symbols.size(),
        size_t(std::count(rep.width.begin(), rep.width.end(), uint8_t(1))));
    for (const auto &[who, runs] : left_out) {
        std::printf("left out, %s: %zu characters:", who.c_str(), left_out_count[who]);
        // At most six runs are shown for each heading; the dots after them tell that there are
        // more.
        for (size_t i = 0; i < runs.size() && i < 6; ++i) {
            if (runs[i].first == runs[i].second)
                std::printf(" U+%04X", runs[i].first);
            else
                std::printf(" U+%04X-U+%04X", runs[i].first, runs[i].second);
        }
        std::printf("%s\n", runs.size() > 6 ? " ..." : "");
    }
    return rep;
}

// ---------------------------------------------------------------------------
// Checks that every converter produces the same bytes.

void verify_stream(const bench::corpus &c, const std::vector<stream_entry> &convs,
                   std::vector<std::vector<byte>> &outs) {
    // The first converter that is not memcpy becomes the reference, and each later one is compared
    // with it. Since equality carries over, agreement with the reference means that all of them
    // agree.
    const stream_entry *ref = nullptr;
    const std::vector<byte> *ref_out = nullptr;
    for (size_t k = 0; k < convs.size(); ++k) {
        const stream_entry &e = convs[k];
        std::vector<byte> &out = outs[k];
        // The buffer still holds the result for the previous corpus. Filling it with a fixed byte
        // makes output that was counted but never written show up as a difference, where old bytes
        // could have matched by chance.
        std::fill(out.begin(), out.end(), byte(0xEE));
        const size_t n = e.run(c.ucs2be.data(), c.ucs2be.size(), out.data(), out.size());
        // Memcpy converts nothing, so it is checked against the input and never becomes the
        // reference. It is in the list as the yardstick for the ASCII corpus.
        if (std::string(e.name) == "memcpy") {
            if (n != c.ucs2be.size() || std::memcmp(out.data(), c.ucs2be.data(), n) != 0)
                die("memcpy did not copy the " + c.name + " corpus");
            continue;
        }
        if (n == FAILED) die(std::string(e.name) + " failed to convert the " + c.name + " corpus");
        // The expected length comes from the corpus and not from a converter, so even the
        // reference is checked against something other than itself. It also guarantees that the
        // comparison below covers equal lengths.
        if (n != c.euc_bytes)
            die(std::string(e.name) + " wrote " + std::to_string(n) + " bytes for the " + c.name +
                " corpus, expected " + std::to_string(c.euc_bytes));
        if (ref == nullptr) {
            ref = &e;
            ref_out = &out;
            continue;
        }
        const auto mism = std::mismatch(out.begin(), out.begin() + ptrdiff_t(n), ref_out->begin());
        if (mism.first != out.begin() + ptrdiff_t(n)) {
            const size_t at = size_t(mism.first - out.begin());
            // Shows up to 16 bytes around the first difference, starting 8 before it. A difference
            // at byte 20 prints bytes 12 to 27; one at byte 3 prints from byte 0, as the
            // subtraction would wrap below zero.
            const size_t from = at < 8 ? 0 : at - 8;
            die(std::string(e.name) + " and " + ref->name + " differ on the " + c.name +
                " corpus at output byte " + std::to_string(at) + ": " +
                hex_bytes(out.data() + from, std::min<size_t>(16, n - from)) + "vs " +
                hex_bytes(ref_out->data() + from, std::min<size_t>(16, n - from)));
        }
    }
}

void verify_short(const bench::short_strings &s, const std::vector<short_entry> &convs,
                  const bench::repertoire &rep) {
    // The same slot size that batch uses; the two must stay equal, or the comparison would look at
    // the wrong bytes.
    const size_t cap = 2 * s.length;
    std::vector<byte> ref(cap * s.count()), out(cap * s.count());
    std::vector<size_t> ref_len(s.count()), len(s.count());
    // The expected bytes: the corpus's lengths come from the repertoire, and
    // the first variant's bytes are the reference for the rest.
    for (size_t k = 0; k < convs.size(); ++k) {
        // The first variant writes into ref, which is then left alone, while the rest share one
        // buffer. So the first variant has to run before the others, as the loop order ensures.
        std::vector<byte> &o = k == 0 ? ref : out;
        std::vector<size_t> &l = k == 0 ? ref_len : len;
        const char *kind = convs[k].kind == call_kind::reused       ? "reused"
                           : convs[k].kind == call_kind::open_close ? "open-close"
                                                                    : "one-shot";
        const std::string name = std::string(convs[k].group) + " " + kind;
        if (!convs[k].run(s, o.data(), l.data())) die(name + " failed on a short string");
        for (size_t i = 0; i < s.count(); ++i) {
            size_t expected = 0;
            // The units of all strings lie one after another, so character j of string i is at i *
            // length + j. With 30 two-byte and 6 one-byte characters, a string of 36 must give 66
            // bytes.
            for (size_t j = 0; j < s.length; ++j) expected += rep.width[s.units[i * s.length + j]];
            if (l[i] != expected)
                die(name + " wrote " + std::to_string(l[i]) + " bytes for short string " +
                    std::to_string(i) + ", expected " + std::to_string(expected));
            // Only the l[i] bytes that were written are compared. The rest of a slot may hold
            // leftovers from another variant.
            if (k != 0 && std::memcmp(o.data() + cap * i, ref.data() + cap * i, l[i]) != 0)
                die(name + " differs from the first variant on short string " + std::to_string(i));
        }
    }
}

// ---------------------------------------------------------------------------

void save(const std::string &path, const byte *p, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(p), std::streamsize(n));
    // A file that could not be opened is caught here too, because writing to it leaves the stream
    // in a failed state.
    if (!f) die("cannot write " + path);
}

// Sizes of the module's code and static data sections, read from its ELF
// section headers: the file that was loaded, so the figure belongs to this
// run.
std::string section_sizes(const char *path) {
    std::ifstream f(path, std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh;
    // The header can only be copied when the file is long enough. A file that could not be opened
    // gives an empty string and ends here as well.
    if (elf.size() < sizeof eh) return "unreadable";
    // Headers are copied out with memcpy because the bytes of a string need not be aligned as the
    // structures require.
    std::memcpy(&eh, elf.data(), sizeof eh);
    // Besides the magic number and the 64-bit class, the section table has to end within the file
    // and the index of the name table has to lie within the section table. The last condition also
    // rules out a file with no sections, as no index is below zero.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shoff + size_t(eh.e_shnum) * sizeof(Elf64_Shdr) > elf.size() ||
        eh.e_shstrndx >= eh.e_shnum)
        return "not a 64-bit ELF file";
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), elf.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    // This section holds the names; every header gives its own name as an offset into it.
    const Elf64_Shdr &names = sh[eh.e_shstrndx];
    std::string out;
    size_t data_total = 0;
    for (const char *want : {".text", ".rodata", ".data.rel.ro", ".data", ".bss"}) {
        // Sizes of sections with the same name are added up, and a section that is absent counts
        // as 0. The .bss section is included by its size in memory, although it takes no room in
        // the file.
        size_t size = 0;
        for (const Elf64_Shdr &s : sh)
            if (names.sh_offset + s.sh_name < elf.size() &&
                std::strcmp(elf.c_str() + names.sh_offset + s.sh_name, want) == 0)
                size += s.sh_size;
        // Everything in the list except the code counts as static data. With .rodata 1000, .data
        // 200, .bss 50 and no .data.rel.ro, the total is 1250, whatever .text is.
        if (std::strcmp(want, ".text") != 0) data_total += size;
        out += std::string(out.empty() ? "" : ", ") + want + " " + std::to_string(size);
    }
    return out + "; static data " + std::to_string(data_total) + " bytes";
}

std::string cpu_model() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            // The line has the form "model name : text", so the name starts two characters after
            // the colon, past the space. The first such line is enough, though the file repeats it
            // for each logical CPU.
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown CPU";
}

// The CPU's features that the module's kernels and the peers may use, as
// /proc/cpuinfo names them.
std::string cpu_features() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("flags", 0) == 0) {
            std::string out;
            for (const char *want :
                 {"sse2", "ssse3", "sse4_2", "avx", "avx2", "bmi2", "avx512f", "avx512bw",
                  "avx512vl", "avx512dq", "avx512cd", "avx512ifma", "avx512vbmi", "avx512_vbmi2"}) {
                // The name is searched for with a space on both sides, since "avx" alone would
                // also be found inside "avx2". The line gets a space at its end for the same
                // reason, so that its last flag can match.
                const std::string w = std::string(" ") + want + " ";
                if ((line + " ").find(w) != std::string::npos) out += std::string(" ") + want;
            }
            return out.empty() ? " (none of note)" : out;
        }
    return " (unknown)";
}

// A counter of this thread's CPU cycles in user space, where the machine has
// one (perf_event_open); unavailable otherwise.
class cycle_counter {
  public:
    cycle_counter() {
        // Zeroed first, so that every field not set below keeps its default meaning. The size
        // field tells the kernel which form of the structure it was given.
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_CPU_CYCLES;
        // The counter starts stopped and runs only between the enable and disable requests in
        // cycles_of.
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        // The arguments after the attributes mean this thread, on whatever CPU it runs, in no
        // event group. If the kernel refuses, the call gives -1, which the class takes as "not
        // available" and not as an error.
        fd_ = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~cycle_counter() {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns its file descriptor and closes it when destroyed; a copy would close the
    // same number a second time.
    cycle_counter(const cycle_counter &) = delete;
    cycle_counter &operator=(const cycle_counter &) = delete;
    bool available() const { return fd_ >= 0; }
    // Cycles spent in f, or -1.
    double cycles_of(const std::function<void()> &f) const {
        if (fd_ < 0) return -1;
        // The counter is set to zero before it is enabled, so the value read afterwards belongs to
        // this call alone, however often the object is used.
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        f();
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t n = 0;
        // Anything but a full 8-byte value counts as a failed measurement.
        if (read(fd_, &n, sizeof n) != ssize_t(sizeof n)) return -1;
        return double(n);
    }

  private:
    int fd_ = -1;
};

// The goals for the streaming ratios: ours with the kernel it chose,
// and the build that uses its scalar kernel; ASCII is measured against memcpy
// of the same input.
struct stream_goal {
    // Matched by text against the name of a corpus, so renaming a corpus without changing this
    // entry would quietly move it to main's general bound.
    const char *corpus;
    // Lower bounds for the ratio of our throughput to the yardstick. For "realistic", the chosen
    // kernel must reach 6.0 times the fastest peer and the scalar build 4.5 times.
    double chosen, scalar;
    bool vs_memcpy;
};
constexpr stream_goal STREAM_GOALS[] = {
    {"realistic", 6.0, 4.5, false}, {"hangul", 4.5, 2.8, false},    {"ksx1001", 4.5, 3.3, false},
    {"ascii", 1.0, 0.8, true},      {"catalogue", 2.0, 2.0, false},
};

// One judged figure with its quartiles. Throughput ratios are better when higher and time ratios
// when lower, so each result carries the direction of its own bound.
struct target_result {
    std::string what;
    double value, q1, q3;
    bool at_least;  // the target is a lower bound (else an upper bound)
    double bound;
    // Reaching the bound exactly counts as met, in either direction.
    bool met() const { return at_least ? value >= bound : value <= bound; }
};

void print_ratio(const std::string &what, const std::vector<double> &r, const char *target,
                 bool met, bool has_target) {
    std::printf("  %-50s %6.2f  [%5.2f-%5.2f]", what.c_str(), median(r), quantile(r, 0.25),
                quantile(r, 0.75));
    // The target text and the verdict are ignored for a ratio without a target, so such callers
    // may pass anything for them.
    if (has_target) std::printf("  %s  %s", target, met ? "met" : "MISSED");
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const options opt = parse(argc, argv);
    // Pinning comes before any converter is created, so loading, checking and timing all take
    // place on the chosen CPU.
    if (opt.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(opt.cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) die("cannot pin to the requested CPU");
    }

    bench::ours mod(opt.module_dir);
    // These stay null when the directory is "none", and every later use tests for that. They are
    // declared ahead of the converter lists, whose lambdas refer to them, so they are destroyed
    // after those lists.
    std::unique_ptr<bench::ours> scalar_mod, translit_mod;
    if (opt.scalar_module_dir != "none")
        scalar_mod = std::make_unique<bench::ours>(opt.scalar_module_dir);
    if (opt.translit_module_dir != "none")
        translit_mod = std::make_unique<bench::ours>(opt.translit_module_dir);
    bench::libc_iconv libc;
    bench::icu icu;

    UVersionInfo icu_version;
    u_getVersion(icu_version);
    char icu_version_text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(icu_version, icu_version_text);
    std::printf("icv_bench: %s\n", cpu_model().c_str());
    std::printf("module %s (through the host layer); glibc %s iconv; ICU %s\n", mod.file(),
                gnu_get_libc_version(), icu_version_text);
    std::printf("CPU features:%s\n", cpu_features().c_str());
    std::printf("module sections: %s\n", section_sizes(mod.file()).c_str());
    if (scalar_mod)
        std::printf("ours-scalar: %s, built to use its scalar kernel\n", scalar_mod->file());
    if (translit_mod)
        std::printf("ours-tl: %s, built to load the transliteration library from the build tree\n",
                    translit_mod->file());
    std::printf("ours loads the transliteration library from %s, which %s\n",
                ICV_BENCH_TRANSLIT_PATH,
                access(ICV_BENCH_TRANSLIT_PATH, F_OK) == 0 ? "exists" : "is missing");
    std::printf(
        "%d rounds (best of %d runs each) after %d warm-up; corpora of %.2f MiB; "
        "%zu short strings of %zu characters; seed %llu%s\n",
        opt.rounds, opt.reps, opt.warmup, opt.mib, opt.strings, opt.length,
        static_cast<unsigned long long>(opt.seed),
        opt.cpu >= 0 ? ("; pinned to CPU " + std::to_string(opt.cpu)).c_str() : "");

    // The corpora and the short strings are drawn from this set, so it has to be complete before
    // any of them is made.
    const bench::repertoire rep = find_repertoire(mod, libc, icu);
    if (rep.hangul.empty() || rep.hanja.empty())
        die("the converters share no hangul or no hanja; nothing to compare");

    // Two bytes make one character, so the default of 4 MiB gives 2,097,152 characters.
    const size_t units = size_t(opt.mib * 1024 * 1024 / 2);
    std::vector<bench::corpus> corpora;
    // The seeds run from opt.seed to opt.seed + 4 over the generated texts, so a single --seed
    // value fixes the whole input of a run while each text gets a seed of its own.
    corpora.push_back(bench::make_realistic(rep, units, opt.seed));
    corpora.push_back(bench::make_hangul_only(rep, units, opt.seed + 1));
    corpora.push_back(bench::make_ksx1001_uniform(rep, units, opt.seed + 2));
    corpora.push_back(bench::make_ascii(rep, units, opt.seed + 3));
    // A missing catalogue is not an error: the corpus is left out with a notice, and everything
    // below loops over whatever corpora exist.
    if (opt.catalogue_dir != "none") {
        bench::corpus c;
        if (bench::make_catalogue(rep, opt.catalogue_dir, units, c))
            corpora.push_back(std::move(c));
        else
            std::printf(
                "no Korean text in message catalogues under %s; catalogue corpus "
                "skipped\n",
                opt.catalogue_dir.c_str());
    }
    const bench::short_strings shorts =
        bench::make_short_strings(rep, opt.strings, opt.length, opt.seed + 4);

    // Our module must stay first. Index 0 is what the goal selection and the count of wins below
    // take to be "ours", and the saved conversions come from outs[0].
    std::vector<stream_entry> stream = {
        {"ours", false, [&](auto... a) { return mod.reused(a...); }},
        {"glibc", true, [&](auto... a) { return libc.reused(a...); }},
        {"icu-swap", true, [&](auto... a) { return icu.swap_stream(a...); }},
        {"icu-pivot", true, [&](auto... a) { return icu.pivot_stream(a...); }},
        {"memcpy", false, bench::plain_memcpy},
    };
    // Inserted behind the first entry, so "ours" keeps index 0 while all others move up by one.
    // That is why the later code finds memcpy by name and not by a fixed index.
    if (scalar_mod)
        stream.insert(stream.begin() + 1,
                      {"ours-scalar", false, [&](auto... a) { return scalar_mod->reused(a...); }});
    // The first entry supplies the reference bytes in verify_short. Only our module has a one-shot
    // form here, so the other groups show a dash in that column.
    std::vector<short_entry> short_convs = {
        {"ours", call_kind::reused, batch([&](auto... a) { return mod.reused(a...); })},
        {"ours", call_kind::open_close, batch([&](auto... a) { return mod.open_close(a...); })},
        {"ours", call_kind::one_shot, batch([&](auto... a) { return mod.iconvstr(a...); })},
        {"glibc", call_kind::reused, batch([&](auto... a) { return libc.reused(a...); })},
        {"glibc", call_kind::open_close, batch([&](auto... a) { return libc.open_close(a...); })},
        {"icu-swap", call_kind::reused, batch([&](auto... a) { return icu.swap_reused(a...); })},
        {"icu-swap", call_kind::open_close,
         batch([&](auto... a) { return icu.swap_open_close(a...); })},
        {"icu-pivot", call_kind::reused, batch([&](auto... a) { return icu.pivot_reused(a...); })},
        {"icu-pivot", call_kind::open_close,
         batch([&](auto... a) { return icu.pivot_open_close(a...); })},
    };
    if (translit_mod) {
        short_convs.push_back({"ours-tl", call_kind::reused,
                               batch([&](auto... a) { return translit_mod->reused(a...); })});
        short_convs.push_back({"ours-tl", call_kind::open_close,
                               batch([&](auto... a) { return translit_mod->open_close(a...); })});
    }

    // Output buffers as large as the input: room for two bytes per character.
    std::vector<std::vector<byte>> outs(stream.size(), std::vector<byte>(2 * units + 16));
    // Checking goes through the same entries and buffers as the timing, so what is timed is what
    // was compared. It also touches every output page before the first round.
    for (const bench::corpus &c : corpora) {
        verify_stream(c, stream, outs);
        // Saved before the loop moves on, because checking the next corpus overwrites the buffers.
        // Only the first euc_bytes bytes are the conversion; the buffer is larger.
        if (!opt.save_dir.empty()) {
            save(opt.save_dir + "/" + c.name + ".ucs2be", c.ucs2be.data(), c.ucs2be.size());
            save(opt.save_dir + "/" + c.name + ".euckr", outs[0].data(), c.euc_bytes);
        }
    }
    verify_short(shorts, short_convs, rep);
    std::printf(
        "verified: all converters wrote identical bytes on every corpus and short "
        "string\n\n");

    // mibps[corpus][converter][round], ns[variant][round]
    std::vector<std::vector<std::vector<double>>> mibps(
        corpora.size(), std::vector<std::vector<double>>(stream.size()));
    std::vector<std::vector<double>> ns(short_convs.size());
    // All variants write to this one buffer and to the lengths next to it. The contents are not
    // looked at again, since verify_short has already compared them.
    std::vector<byte> short_out(2 * shorts.length * shorts.count());
    std::vector<size_t> short_len(shorts.count());

    // Within a round every converter runs opt.reps times, interleaved with the
    // others, and keeps its best time: an interruption by another process then
    // costs a repetition, not the round.
    for (int round = 0; round < opt.warmup + opt.rounds; ++round) {
        // Warm-up rounds do the same work in full, but their times are thrown away.
        const bool timed = round >= opt.warmup;
        for (size_t ci = 0; ci < corpora.size(); ++ci) {
            const bench::corpus &c = corpora[ci];
            // Larger than any time that can be measured, so the first run always replaces it.
            std::vector<double> best(stream.size(), 1e300);
            // In this loop rep is the number of the repetition and hides the repertoire of the
            // same name.
            for (int rep = 0; rep < opt.reps; ++rep)
                for (size_t j = 0; j < stream.size(); ++j) {
                    // Moves the starting point on by one for each round and each repetition. With
                    // five converters, round 2 and repetition 1 give the order 3, 4, 0, 1, 2.
                    // Every converter still runs exactly once per repetition.
                    const size_t k = (j + size_t(round + rep)) % stream.size();
                    std::vector<byte> &out = outs[k];
                    size_t n = 0;
                    // Each run starts with its input and output in memory,
                    // whatever ran before it. Without this the order decided
                    // what was still cached: with the same module in two
                    // slots, the one run right after the other (which had just
                    // read the same input) came out up to 1.6 times faster.
                    bench::flush_from_caches(c.ucs2be.data(), c.ucs2be.size());
                    bench::flush_from_caches(out.data(), out.size());
                    const double s = seconds_of([&] {
                        // The size is kept for the check after the clock has stopped, so the
                        // comparison with FAILED adds nothing to the timed span.
                        n = stream[k].run(c.ucs2be.data(), c.ucs2be.size(), out.data(), out.size());
                        touch(out.data());
                    });
                    if (n == FAILED) die(std::string(stream[k].name) + " failed in a timed run");
                    best[k] = std::min(best[k], s);
                }
            if (timed)
                for (size_t k = 0; k < stream.size(); ++k)
                    mibps[ci][k].push_back(double(c.ucs2be.size()) / (1024 * 1024) / best[k]);
        }
        // The short strings are not flushed from the caches, unlike the corpora, so these figures
        // are for data that may still be cached from the run before.
        std::vector<double> best(short_convs.size(), 1e300);
        for (int rep = 0; rep < opt.reps; ++rep)
            for (size_t j = 0; j < short_convs.size(); ++j) {
                // The same rotation as for the corpora, over the number of short variants, which
                // may differ from the number of stream entries.
                const size_t k = (j + size_t(round + rep)) % short_convs.size();
                bool ok = true;
                // One measurement covers the whole set of strings. It is divided by their number
                // when recorded: 10,000 strings in 0.5 ms give 50 ns each.
                const double s = seconds_of([&] {
                    ok = short_convs[k].run(shorts, short_out.data(), short_len.data());
                    touch(short_out.data());
                });
                if (!ok) die(std::string(short_convs[k].group) + " failed in a timed short run");
                best[k] = std::min(best[k], s);
            }
        if (timed)
            for (size_t k = 0; k < short_convs.size(); ++k)
                ns[k].push_back(best[k] * 1e9 / double(shorts.count()));
    }

    std::vector<target_result> targets;

    // Cycles per character of each of our builds on each corpus: one more run
    // of each, counted, where the machine has a cycle counter.
    const cycle_counter counter;
    std::vector<std::vector<double>> cycles_per_char(corpora.size(),
                                                     std::vector<double>(stream.size(), -1));
    if (counter.available())
        for (size_t ci = 0; ci < corpora.size(); ++ci)
            for (size_t k = 0; k < stream.size(); ++k) {
                // Compares the first four characters, which lets through both "ours" and
                // "ours-scalar".
                if (std::strncmp(stream[k].name, "ours", 4) != 0) continue;
                const bench::corpus &c = corpora[ci];
                // Both buffers are flushed as in the timed rounds, so the cycles describe the same
                // starting condition as the throughput beside them.
                bench::flush_from_caches(c.ucs2be.data(), c.ucs2be.size());
                bench::flush_from_caches(outs[k].data(), outs[k].size());
                const double n = counter.cycles_of([&] {
                    stream[k].run(c.ucs2be.data(), c.ucs2be.size(), outs[k].data(), outs[k].size());
                    touch(outs[k].data());
                });
                // 6,291,456 cycles over 2,097,152 characters print as 3.00. A failed count of -1
                // stays negative after the division, so the test for >= 0 in the table leaves it
                // out.
                cycles_per_char[ci][k] = n / double(c.ucs2be.size() / 2);
            }

    // Returns the size of the list when the name is absent, which callers must check before using
    // the result as an index.
    auto index_of = [&](const char *name) {
        for (size_t k = 0; k < stream.size(); ++k)
            if (std::strcmp(stream[k].name, name) == 0) return k;
        return stream.size();
    };
    std::printf("Streaming: MiB/s of UCS-2BE input (median of %d rounds)\n", opt.rounds);
    std::printf("%-10s %5s %5s %5s %5s |", "corpus", "hang%", "asci%", "hanj%", "othr%");
    for (const stream_entry &e : stream) std::printf(" %11s", e.name);
    std::printf(" | cycles/char\n");
    std::vector<std::string> goal_lines;
    for (size_t ci = 0; ci < corpora.size(); ++ci) {
        const bench::corpus &c = corpora[ci];
        std::printf("%-10s %5.1f %5.1f %5.1f %5.1f |", c.name.c_str(), c.pct_hangul, c.pct_ascii,
                    c.pct_hanja, c.pct_other);
        for (size_t k = 0; k < stream.size(); ++k) std::printf(" %11.1f", median(mibps[ci][k]));
        std::printf(" |");
        for (size_t k = 0; k < stream.size(); ++k)
            if (cycles_per_char[ci][k] >= 0)
                std::printf(" %s %.2f", stream[k].name, cycles_per_char[ci][k]);
        std::printf("\n");

        // Stays null for a corpus that has no entry in the table of goals.
        const stream_goal *goal = nullptr;
        for (const stream_goal &g : STREAM_GOALS)
            if (c.name == g.corpus) goal = &g;
        // Per round: the fastest peer (or memcpy), and our builds' ratios to it.
        std::vector<int> wins(stream.size());
        // Always present, as memcpy is part of the fixed list.
        const size_t memcpy_k = index_of("memcpy");
        // Divides our figure by the best peer's figure of the same round, so a slow phase of the
        // machine that hits both largely cancels out. In a round with ours at 12,000, glibc at
        // 1,500 and the ICU variants at 2,000 and 1,800, the ratio is 6.0 and icu-swap gets the
        // win.
        auto ratios_of = [&](size_t ours_k) {
            std::vector<double> ratio;
            for (size_t r = 0; r < size_t(opt.rounds); ++r) {
                // This start value names the right column when memcpy is the yardstick. Otherwise
                // the first peer replaces it, because any measured throughput is above 0.
                size_t best = memcpy_k;
                double best_v = 0;
                if (goal != nullptr && goal->vs_memcpy)
                    best_v = mibps[ci][memcpy_k][r];
                else
                    for (size_t k = 0; k < stream.size(); ++k)
                        if (stream[k].peer && mibps[ci][k][r] > best_v) {
                            best_v = mibps[ci][k][r];
                            best = k;
                        }
                // The yardstick of a round does not depend on which of our builds is judged, so
                // wins are counted only in the pass for "ours". Counting in both passes would
                // double them.
                if (ours_k == 0) ++wins[best];
                ratio.push_back(mibps[ci][ours_k][r] / best_v);
            }
            return ratio;
        };
        // "ours" has to come first, because its pass fills the wins from which both lines take the
        // name of the usual yardstick.
        for (const char *ours_name : {"ours", "ours-scalar"}) {
            const size_t k = index_of(ours_name);
            // The scalar build is missing from the list when its directory is "none".
            if (k == stream.size()) continue;
            const std::vector<double> ratio = ratios_of(k);
            // The yardstick that won the most rounds, or the first of them on a tie. It only
            // labels the line; each ratio was already formed with the winner of its own round.
            const size_t usual_best =
                size_t(std::max_element(wins.begin(), wins.end()) - wins.begin());
            // A corpus without a goal of its own is held to twice the fastest peer, for both
            // builds.
            const double bound = goal == nullptr ? 2.0 : (k == 0 ? goal->chosen : goal->scalar);
            const target_result t{"streaming, " + c.name + ", " + ours_name,
                                  median(ratio),
                                  quantile(ratio, 0.25),
                                  quantile(ratio, 0.75),
                                  true,
                                  bound};
            char line[256];
            std::snprintf(line, sizeof line,
                          "  %-10s %-11s / %-9s %6.2f [%5.2f-%5.2f]  target >= %.2f %s",
                          c.name.c_str(), ours_name, stream[usual_best].name, t.value, t.q1, t.q3,
                          bound, t.met() ? "met" : "MISSED");
            // Kept back and printed together after the loop, so that the throughput table is not
            // broken up by ratio lines.
            goal_lines.push_back(line);
            targets.push_back(t);
        }
    }
    std::printf(
        "\n  ratios, median of per-round ratios [q1-q3], to the fastest peer of each round\n"
        "  (ASCII: to memcpy of the same input):\n");
    for (const std::string &l : goal_lines) std::printf("%s\n", l.c_str());
    std::printf("\n");
    for (const bench::corpus &c : corpora)
        std::printf("  %-10s %s\n", c.name.c_str(), c.description.c_str());

    std::printf("\nShort strings: ns per string of %zu characters (median of %d rounds)\n",
                shorts.length, opt.rounds);
    std::printf("  %-10s %10s %11s %9s\n", "", "reused", "open-close", "one-shot");
    // Gives the per-round times of one variant, or null when that combination was not measured, as
    // for glibc one-shot. The pointer leads into ns, which no longer changes at this point.
    auto find = [&](const char *group, call_kind kind) -> const std::vector<double> * {
        for (size_t k = 0; k < short_convs.size(); ++k)
            if (std::strcmp(short_convs[k].group, group) == 0 && short_convs[k].kind == kind)
                return &ns[k];
        return nullptr;
    };
    for (const char *group : {"ours", "ours-tl", "glibc", "icu-swap", "icu-pivot"}) {
        // Each group that was measured has a reused variant, so its absence means that the whole
        // group was left out, as "ours-tl" is without its module.
        if (find(group, call_kind::reused) == nullptr) continue;
        std::printf("  %-10s", group);
        for (call_kind kind : {call_kind::reused, call_kind::open_close, call_kind::one_shot}) {
            const auto *v = find(group, kind);
            // The widths of the headings printed above, so the numbers line up under them.
            const int width = kind == call_kind::reused       ? 10
                              : kind == call_kind::open_close ? 11
                                                              : 9;
            if (v != nullptr)
                std::printf(" %*.1f", width, median(*v));
            else
                std::printf(" %*s", width, "-");
        }
        std::printf("\n");
    }

    // Per-round ratios of our time to a peer's; `fastest_icu` takes the faster
    // ICU variant of each round.
    auto short_ratio = [&](call_kind ours_kind, const char *peer, call_kind peer_kind,
                           const char *ours_group = "ours") {
        // Both variants must have been measured, because the result of find is used without a test
        // for null. That is why the "ours-tl" ratio is asked for only when that module was loaded.
        const auto &o = *find(ours_group, ours_kind);
        std::vector<double> r;
        for (size_t i = 0; i < o.size(); ++i) {
            double p;
            if (std::strcmp(peer, "icu") == 0)
                p = std::min((*find("icu-swap", peer_kind))[i], (*find("icu-pivot", peer_kind))[i]);
            else
                p = (*find(peer, peer_kind))[i];
            // These are times, so below 1 means that ours is faster. With ours at 30 ns and the
            // ICU variants at 150 and 120, the round gives 30 / 120 = 0.25, which meets a bound of
            // 0.3.
            r.push_back(o[i] / p);
        }
        return r;
    };
    std::printf("\n  time ratios, median of per-round ratios [q1-q3]:\n");
    // A ratio with a target: recorded and printed.
    auto short_target = [&](const std::string &what, const std::vector<double> &r, double bound) {
        // The false marks the bound as an upper limit. The result is stored before it is printed,
        // since the verdict is read back from the last entry.
        targets.push_back(
            {"short, " + what, median(r), quantile(r, 0.25), quantile(r, 0.75), false, bound});
        char t[32];
        std::snprintf(t, sizeof t, "target <= %.2f", bound);
        print_ratio(what, r, t, targets.back().met(), true);
    };
    short_target("ours reused / faster ICU reused",
                 short_ratio(call_kind::reused, "icu", call_kind::reused), 0.3);
    // The label records whether the library was there, because the same module is measured either
    // way and the figure has to be read with that in mind.
    short_target(std::string("ours open-close / faster ICU open-close (library ") +
                     (access(ICV_BENCH_TRANSLIT_PATH, F_OK) == 0 ? "present)" : "missing)"),
                 short_ratio(call_kind::open_close, "icu", call_kind::open_close), 0.5);
    if (translit_mod)
        short_target("ours-tl open-close / faster ICU open-close (library present)",
                     short_ratio(call_kind::open_close, "icu", call_kind::open_close, "ours-tl"),
                     0.5);
    // The yardstick here is a different kind of call, as glibc has no one-shot variant in the
    // list.
    short_target("ours one-shot (_icv_iconvstr) / glibc open-close",
                 short_ratio(call_kind::one_shot, "glibc", call_kind::open_close), 1.0);
    // This ratio and the two after it are for information: they have no bound and are not counted
    // among the targets.
    print_ratio("ours reused / glibc reused",
                short_ratio(call_kind::reused, "glibc", call_kind::reused), "", false, false);
    print_ratio("ours open-close / glibc open-close",
                short_ratio(call_kind::open_close, "glibc", call_kind::open_close), "", false,
                false);
    print_ratio("ours one-shot / faster ICU open-close",
                short_ratio(call_kind::one_shot, "icu", call_kind::open_close), "", false, false);

    if (translit_mod) {
        // A descriptor with transliteration on, converting one character that
        // EUC-KR lacks (U+00E9, which the library answers with "e"), then closed.
        const byte one[2] = {0x00, 0xE9};
        byte out[16];
        // Tested once before the timing, because the timed loop ignores the results. Exactly one
        // byte must come back; otherwise the figure would measure something other than a
        // transliteration.
        if (translit_mod->translit_open_close(one, 2, out, sizeof out) != 1 || out[0] != 'e')
            die("ours-tl did not transliterate U+00E9 to \"e\"");
        // A single call is short compared with the cost of reading the clock, so a block of calls
        // is timed and divided: 3 ms for 2000 calls is 1500 ns each.
        constexpr int CALLS = 2000;
        // One value per round without warm-up, repetitions or flushing. The quartiles therefore
        // show the spread between whole blocks, not between single calls.
        std::vector<double> per_call;
        for (int r = 0; r < opt.rounds; ++r)
            per_call.push_back(seconds_of([&] {
                                   for (int i = 0; i < CALLS; ++i) {
                                       translit_mod->translit_open_close(one, 2, out, sizeof out);
                                       touch(out);
                                   }
                               }) *
                               1e9 / CALLS);
        std::printf(
            "\n  ours-tl, transliteration on: open, convert U+00E9, close: %.1f ns "
            "[%.1f-%.1f]",
            median(per_call), quantile(per_call, 0.25), quantile(per_call, 0.75));
        // The one target whose value is a time in nanoseconds and not a ratio; the list of missed
        // targets prints it in the same form as the others.
        targets.push_back({"short, translit open-convert-close", median(per_call),
                           quantile(per_call, 0.25), quantile(per_call, 0.75), false, 2000});
        std::printf("  target <= 2000 ns  %s\n", targets.back().met() ? "met" : "MISSED");
    }

    // Covers every target recorded above, streaming and short. Their number depends on which
    // corpora and builds took part, so the total can differ between runs.
    const size_t met = size_t(std::count_if(targets.begin(), targets.end(),
                                            [](const target_result &t) { return t.met(); }));
    std::printf("\ntargets met: %zu of %zu", met, targets.size());
    for (const target_result &t : targets)
        if (!t.met()) std::printf("; missed: %s (%.2f)", t.what.c_str(), t.value);
    std::printf("\n");
    // Missed targets change the exit status only on request; without --require-targets a finished
    // run gives 0.
    return opt.require_targets && met != targets.size() ? 1 : 0;
}
