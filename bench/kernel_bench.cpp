// Each run kernel of the registry alone, in both directions, on the
// benchmark's generated corpora: the figures behind the kernel tables in
// bench/README.md. A corpus is converted in one call, with the caches warm or
// with the input and output flushed to memory first: UCS-2BE to EUC-KR by the
// encoding direction's kernels, and its EUC-KR bytes back by the decoding
// direction's. Each kernel's output is checked against the expected bytes
// before it is timed.
//
// Usage: kernel_bench [Google Benchmark options], for example
//   kernel_bench --benchmark_filter='hangul' --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache.h"
#include "corpus.h"
#include "encodings/EUC-KR_decoding.h"
#include "encodings/KS_X_1001.h"
#include "encodings/hangul_makeup.h"
#include "kernels/registry.h"

namespace {

using namespace icv::kernels;

constexpr size_t UNITS = size_t(2) << 20;  // 4 MiB of UCS-2BE, as icv_bench
constexpr uint64_t SEED = 20240607;

// Every character the kernels of both directions convert: those with a code,
// NUL and the filler that opens a make-up form aside.
const bench::repertoire &kernel_repertoire() {
    static const bench::repertoire rep = [] {
        bench::repertoire r;
        for (uint32_t u = 1; u < 0x10000; ++u) {
            const uint32_t code = icv::ksx1001::uni2euc_index[u];
            if (code != 0 && code != icv::hangul::FILLER_CODE)
                r.add(uint16_t(u), code > 0xFF ? 2 : 1);
        }
        r.finish();
        return r;
    }();
    return rep;
}

const std::vector<bench::corpus> &corpora() {
    static const std::vector<bench::corpus> all = [] {
        const bench::repertoire &r = kernel_repertoire();
        return std::vector<bench::corpus>{
            bench::make_realistic(r, UNITS, SEED), bench::make_hangul_only(r, UNITS, SEED),
            bench::make_ksx1001_uniform(r, UNITS, SEED), bench::make_ascii(r, UNITS, SEED)};
    }();
    return all;
}

// The corpus in EUC-KR: the index applied character by character.
std::vector<unsigned char> euckr_bytes(const bench::corpus &c) {
    std::vector<unsigned char> v;
    for (uint16_t u : c.units) {
        const uint32_t code = icv::ksx1001::uni2euc_index[u];
        if (code > 0xFF) v.push_back(uint8_t(code >> 8));
        v.push_back(uint8_t(code));
    }
    return v;
}

// What reading the EUC-KR corpus gives: each code as the decoder reads it,
// which for a character that shares its code with another (KS X 1001 maps a
// few codes from two code points) is the one the code stands for.
std::vector<unsigned char> ucs2be_read_back(const bench::corpus &c) {
    std::vector<unsigned char> v;
    for (uint16_t u : c.units) {
        const uint32_t code = icv::ksx1001::uni2euc_index[u];
        const uint16_t back = code <= 0x7F ? uint16_t(code) : icv::euckr::euc2uni_index[code];
        v.push_back(uint8_t(back >> 8));
        v.push_back(uint8_t(back));
    }
    return v;
}

void convert(benchmark::State &state, const kernel_entry &k, const bench::corpus &c,
             bool from_memory) {
    if (!runnable(k)) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    const bool encoding = k.dir == direction::ucs2be_to_euckr;
    const std::vector<unsigned char> euckr = euckr_bytes(c);
    const std::vector<unsigned char> &source = encoding ? c.ucs2be : euckr;
    const std::vector<unsigned char> read_back =
        encoding ? std::vector<unsigned char>{} : ucs2be_read_back(c);
    const std::vector<unsigned char> &want = encoding ? euckr : read_back;
    const unsigned char *const in = source.data();
    const unsigned char *const in_end = in + source.size();
    std::vector<unsigned char> out(c.ucs2be.size());
    const run_end first = k.run(in, in_end, out.data(), out.data() + out.size());
    if (first.in != in_end || size_t(first.out - out.data()) != want.size() ||
        std::memcmp(out.data(), want.data(), want.size()) != 0) {
        state.SkipWithError("the kernel did not write the expected bytes");
        return;
    }
    for (auto _ : state) {
        if (from_memory) {
            state.PauseTiming();
            bench::flush_from_caches(in, source.size());
            bench::flush_from_caches(out.data(), out.size());
            state.ResumeTiming();
        }
        run_end r = k.run(in, in_end, out.data(), out.data() + out.size());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
    state.counters["chars"] =
        benchmark::Counter(double(c.units.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// memcpy of the corpus into a buffer of its size, the ceiling the ASCII
// figures are compared with.
void copy(benchmark::State &state, const bench::corpus &c, bool from_memory) {
    std::vector<unsigned char> out(c.ucs2be.size());
    for (auto _ : state) {
        if (from_memory) {
            state.PauseTiming();
            bench::flush_from_caches(c.ucs2be.data(), c.ucs2be.size());
            bench::flush_from_caches(out.data(), out.size());
            state.ResumeTiming();
        }
        std::memcpy(out.data(), c.ucs2be.data(), c.ucs2be.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.ucs2be.size()));
    state.counters["chars"] =
        benchmark::Counter(double(c.units.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The encoding direction's kernels keep their names of old
    // ("avx2/hangul/warm"); the decoding direction's carry theirs.
    for (size_t i = 0; i < registry_size; ++i)
        for (const bench::corpus &c : corpora())
            for (const bool from_memory : {false, true})
                benchmark::RegisterBenchmark(
                    ((registry[i].dir == direction::ucs2be_to_euckr
                          ? std::string()
                          : std::string(name_of(registry[i].dir)) + "/") +
                     registry[i].name + "/" + c.name + (from_memory ? "/memory" : "/warm"))
                        .c_str(),
                    [i, &c, from_memory](benchmark::State &s) {
                        convert(s, registry[i], c, from_memory);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    for (const bench::corpus &c : corpora())
        for (const bool from_memory : {false, true})
            benchmark::RegisterBenchmark(
                ("memcpy/" + c.name + (from_memory ? "/memory" : "/warm")).c_str(),
                [&c, from_memory](benchmark::State &s) { copy(s, c, from_memory); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
