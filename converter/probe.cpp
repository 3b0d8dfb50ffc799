#include "probe.h"

#include "hangul.h"

namespace icv {
namespace {

// The probe discards unmappable characters, so what it writes for a range
// never exceeds a few bytes per input character; ranges are at most one read.
constexpr size_t SCRATCH_SIZE = 256 * 1024;

}  // namespace

Probe::~Probe() {
    icv_host_close(cd_);
}

bool Probe::open(icv_host_module *module, icv_host_error *err) {
    cd_ = icv_host_open_flags(module, ICV_HOST_BEHAV_NON_ID_DISCARD, err);
    if (cd_ == nullptr) return false;
    scratch_.reset(new char[SCRATCH_SIZE]);
    return true;
}

uint64_t Probe::count(const char *start, const char *end) {
    char *in = const_cast<char *>(start);
    size_t left = size_t(end - start);
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const size_t r = icv_host_convert(cd_, &in, &left, &out, &room);
    if (r != ICV_HOST_FAILED && left == 0) return r;
    // The range holds illegal input or does not fit: one character at a time.
    icv_host_reset(cd_, nullptr, nullptr);
    uint64_t total = 0;
    for (const char *p = start; end - p >= 2; p += 2) total += count_one(p);
    return total;
}

size_t Probe::count_one(const char *unit) {
    char *in = const_cast<char *>(unit);
    size_t left = 2;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const size_t r = icv_host_convert(cd_, &in, &left, &out, &room);
    if (r == ICV_HOST_FAILED) {
        icv_host_reset(cd_, nullptr, nullptr);
        return 0;
    }
    return r;
}

size_t Probe::units_of(const char *p, size_t n) {
    // Alone: not after what count() left held (the start of a make-up form
    // that ended its range).
    icv_host_reset(cd_, nullptr, nullptr);
    char *in = const_cast<char *>(p);
    size_t left = n;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const size_t r = icv_host_convert(cd_, &in, &left, &out, &room);
    const bool whole =
        r != ICV_HOST_FAILED && left == 0 && icv_host_reset(cd_, &out, &room) != ICV_HOST_FAILED;
    if (!whole) icv_host_reset(cd_, nullptr, nullptr);
    return whole ? size_t(out - scratch_.get()) / 2 : 0;
}

size_t Probe::held_bytes(const char *p, size_t n) {
    icv_host_reset(cd_, nullptr, nullptr);
    char *in = const_cast<char *>(p);
    size_t left = n;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    const bool read = icv_host_convert(cd_, &in, &left, &out, &room) != ICV_HOST_FAILED;
    const char *const written = out;
    // What the reset writes is what it held: one unit for each pair of it.
    if (read && icv_host_reset(cd_, &out, &room) != ICV_HOST_FAILED) return size_t(out - written);
    icv_host_reset(cd_, nullptr, nullptr);
    return 0;
}

std::string Probe::exact_bytes(const char32_t *units, size_t n) {
    char in_units[16];
    if (n > sizeof in_units / 2) return {};
    for (size_t i = 0; i < n; ++i) {
        in_units[2 * i] = char(units[i] >> 8);
        in_units[2 * i + 1] = char(units[i] & 0xFF);
    }
    char *in = in_units;
    size_t left = 2 * n;
    char *out = scratch_.get();
    size_t room = SCRATCH_SIZE;
    if (icv_host_convert(cd_, &in, &left, &out, &room) != 0) {
        icv_host_reset(cd_, nullptr, nullptr);
        return {};
    }
    return std::string(scratch_.get(), out);
}

std::string Probe::makeup_bytes(char32_t syllable) {
    const auto codes = hangul::makeup_sequence(syllable);
    const std::array<char32_t, 4> seq{codes[0], codes[1], codes[2], codes[3]};
    return exact_bytes(seq.data(), seq.size());
}

// Sorts the syllables into those of KS X 1001 (written in the hangul rows
// 0xB0 to 0xC8) and the others; both lists stay empty unless there are
// exactly 2,350 of the first.
void Probe::index_syllables() {
    indexed_ = true;
    std::vector<int16_t> index(HANGUL_COUNT, -1);
    std::vector<char32_t> ksx;
    int16_t next = 0;
    for (unsigned i = 0; i < HANGUL_COUNT; ++i) {
        const std::string b = target_bytes(HANGUL_FIRST + i);
        const auto lead = b.size() == 2 ? static_cast<unsigned char>(b[0]) : 0;
        if (lead >= 0xB0 && lead <= 0xC8)
            ksx.push_back(HANGUL_FIRST + i);
        else
            index[i] = next++;
    }
    if (next != int16_t(UHC_EXTRA_COUNT) || ksx.size() != HANGUL_COUNT - UHC_EXTRA_COUNT) return;
    uhc_index_ = std::move(index);
    ksx1001_syllables_ = std::move(ksx);
}

std::string Probe::uhc_bytes(char32_t syllable) {
    if (!indexed_) index_syllables();
    if (uhc_index_.empty() || !is_hangul_syllable(syllable)) return {};
    const int16_t index = uhc_index_[syllable - HANGUL_FIRST];
    if (index < 0) return {};
    const TwoBytes code = uhc_extra_syllable(unsigned(index));
    return std::string{char(code.lead), char(code.trail)};
}

char32_t Probe::ksx1001_syllable(unsigned i) {
    if (!indexed_) index_syllables();
    return i < ksx1001_syllables_.size() ? ksx1001_syllables_[i] : 0;
}

}  // namespace icv
