// Sixteen threads at once, each with descriptors of its own: each opens a
// descriptor, converts its own input in pieces with its own flags, changes the
// flags with control requests and resets between calls, closes, converts the
// input again as a one-shot string, and does all of it many times over. Every
// run must give exactly what the same run gave on one thread before the
// threads started. Half the threads use the shipped build, half the generic
// one. Run under ThreadSanitizer by tools/ci_sanitizers.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "reliability_support.h"

#if defined(__SANITIZE_THREAD__)
#define RELIABILITY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RELIABILITY_TSAN 1
#endif
#endif

namespace {

using namespace icv_test;

constexpr size_t kThreads = 16;
#ifdef RELIABILITY_TSAN
constexpr size_t kRounds = 300;
#else
constexpr size_t kRounds = 1000;
#endif

// What one run of a script did: every result, errno, count, control answer,
// and every byte written, in order.
struct Trace {
    std::vector<uint64_t> events;
    Bytes out;
    bool operator==(const Trace &) const = default;
};

struct Script {
    const Module *m;
    uint32_t flags;   // at open
    int string_flag;  // of the one-shot conversion
    uint32_t seed;    // of the calls' pieces, rooms and requests
    Bytes input;
};

constexpr uint32_t kFlagWords[] = {
    0,
    STRFLAG_SUBSTITUTE,
    BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD,
    BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX,
    BEHAV_ILLEGAL_RESTORE,
    BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_RESTORE | BEHAV_ILLEGAL_HEX,
    BEHAV_NON_ID_TRANSLIT | STRFLAG_SUBSTITUTE,
    0x8000,
};

Trace run(const Script &s) {
    std::mt19937 rng(s.seed);
    Trace t;
    auto record = [&t](uint64_t v) { t.events.push_back(v); };
    iconv_state *st = s.m->open_attr(int(s.flags), nullptr);
    record(st == ICV_OPEN_FAILED);
    if (st == ICV_OPEN_FAILED) return t;

    const size_t n = s.input.size();
    std::vector<char> in(s.input.begin(), s.input.end()), out(64);
    size_t pos = 0, fed = 0;
    bool need_more = true, stalled = false;
    for (size_t calls = 0; calls < 4 * n + 64; ++calls) {
        if (need_more) {
            if (fed == n) break;
            fed = std::min(n, fed + 1 + rng() % 40);
        }
        switch (rng() % 8) {
            case 0: {
                static constexpr int requests[] = {CTL_SET_FLAGS,    CTL_SET_DISCARD,
                                                   CTL_SET_TRANSLIT, CTL_GET_FLAGS,
                                                   CTL_GET_DISCARD,  CTL_GET_TRANSLIT};
                const int request = requests[rng() % std::size(requests)];
                int32_t arg = request == CTL_SET_FLAGS
                                  ? int32_t(kFlagWords[rng() % std::size(kFlagWords)])
                                  : int32_t(rng() % 2);
                record(uint64_t(s.m->iconvctl(st, request, &arg)));
                record(uint32_t(arg));
                break;
            }
            case 1: {
                char *op = out.data();
                size_t ol = 16;
                record(s.m->iconv(st, nullptr, nullptr, &op, &ol));
                t.out.insert(t.out.end(), out.data(), op);
                break;
            }
            case 2:
                record(s.m->iconv(st, nullptr, nullptr, nullptr, nullptr));
                break;
            default:
                break;
        }
        char *ip = in.data() + pos, *op = out.data();
        size_t il = fed - pos, ol = stalled ? out.size() : rng() % 24;
        const size_t r = s.m->iconv(st, &ip, &il, &op, &ol);
        const int err = r == ICV_CONV_FAILED ? errno : 0;
        record(r);
        record(uint64_t(err));
        record(uint64_t(ip - in.data()));
        t.out.insert(t.out.end(), out.data(), op);
        const bool moved = ip != in.data() + pos || op != out.data();
        pos = size_t(ip - in.data());
        need_more = err != E2BIG;
        stalled = err == E2BIG && !moved;
        if (err == EILSEQ) pos += 2;  // the caller steps over the bad character
    }
    char *op = out.data();
    size_t ol = 16;
    record(s.m->iconv(st, nullptr, nullptr, &op, &ol));
    t.out.insert(t.out.end(), out.data(), op);
    s.m->close(st);

    std::vector<char> whole(s.input.begin(), s.input.end()), dst(n + 8);
    char empty = 0;
    size_t il = n, ol2 = dst.size();
    errno = 0;
    record(
        s.m->iconvstr(whole.empty() ? &empty : whole.data(), &il, dst.data(), &ol2, s.string_flag));
    record(uint64_t(errno));
    record(il);
    t.out.insert(t.out.end(), dst.data(), dst.data() + (dst.size() - ol2));
    return t;
}

// Korean-like text with what the policies act on: characters EUC-KR lacks,
// surrogate halves, byte-order marks, NULs, hex replacement groups whole and
// cut, and sometimes an odd last byte.
Bytes script_input(std::mt19937 &rng) {
    std::vector<uint16_t> text = korean_like_text(rng, 200 + rng() % 400, true);
    const std::vector<std::vector<uint16_t>> extras = {{0xD800},
                                                       {0xDFFF},
                                                       {0xFEFF},
                                                       {0},
                                                       {'I', 'L', '-', '-', '4', '1'},
                                                       {'N', 'I', '-', '-', 'e', '9'},
                                                       {'I', 'L', '-'},
                                                       {'I', 'I', 'L', '-', '-', '7', 'A'}};
    for (size_t k = 0; k < 12; ++k) {
        const auto &e = extras[rng() % extras.size()];
        text.insert(text.begin() + std::ptrdiff_t(rng() % text.size()), e.begin(), e.end());
    }
    Bytes b = units(text);
    if (rng() % 3 == 0) b.push_back(0x41);
    return b;
}

TEST(Threads, SixteenThreadsMatchTheSingleThreadedRuns) {
    std::mt19937 rng(1234);
    std::vector<Script> scripts;
    for (size_t t = 0; t < kThreads; ++t)
        scripts.push_back({t % 2 ? &generic() : &fast(), kFlagWords[t % std::size(kFlagWords)],
                           int(t % 4), uint32_t(rng()), script_input(rng)});
    std::vector<Trace> expected;
    for (const Script &s : scripts) expected.push_back(run(s));

    std::vector<std::atomic<size_t>> mismatches(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t round = 0; round < kRounds; ++round)
                if (!(run(scripts[t]) == expected[t])) ++mismatches[t];
        });
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t].load(), 0u) << "thread " << t << " (" << scripts[t].m->path << ")";
}

}  // namespace
