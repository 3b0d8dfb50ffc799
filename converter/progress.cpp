/*
 * Turns byte counts into throttled status lines: begin stamps the start time, update checks the
 * monotonic clock against the time of the last line and writes the amount, share and average rate,
 * and interrupt moves off a line that is still being redrawn. begin has to come before an input's
 * updates, because the rate is measured from it.
 */
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "describe.h"

namespace icv {
namespace {

constexpr double TERMINAL_INTERVAL = 0.2;
constexpr double LINE_INTERVAL = 1.0;

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), terminal_(enabled && isatty(2) == 1) {}

void Progress::begin(const std::string &name, uint64_t size) {
    name_ = name;
    size_ = size;
    started_ = last_ = now_seconds();
}

void Progress::update(uint64_t bytes, bool final) {
    if (!enabled_) return;
    const double t = now_seconds();
    const double interval = terminal_ ? TERMINAL_INTERVAL : LINE_INTERVAL;
    // begin sets last_ as well, so an input that ends within the first interval gets just its
    // final line.
    if (!final && t - last_ < interval) return;
    last_ = t;
    const double done = double(bytes);
    const double rate = done / std::max(t - started_, 1e-6);
    std::string line = "icv: " + name_ + ": " + human_size(done);
    if (size_ > 0) {
        char pct[16];
        snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * done / double(size_));
        line += " of " + human_size(double(size_)) + pct;
    }
    line += ", " + human_size(rate) + "/s";
    if (terminal_) {
        // The erase sequence after the text removes the tail of a longer earlier line.
        fprintf(stderr, "\r%s\033[K%s", line.c_str(), final ? "\n" : "");
        drawn_ = !final;
    } else {
        fprintf(stderr, "%s%s\n", line.c_str(), final ? ", done" : "");
    }
}

void Progress::interrupt() {
    if (drawn_) fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace icv
