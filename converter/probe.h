// A second descriptor of the same module that discards unmappable characters:
// it counts the unmappable bytes of a range without touching the main
// conversion, and tells what the target writes for a character.
#ifndef ICV_CONVERTER_PROBE_H
#define ICV_CONVERTER_PROBE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "icv_host.h"

namespace icv {

class Probe {
  public:
    Probe() = default;
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Opens the descriptor; false with err filled.
    bool open(icv_host_module *module, icv_host_error *err);

    // The number of unmappable input bytes in [start, end).
    uint64_t count(const char *start, const char *end);
    // The same for the one character at unit.
    size_t count_one(const char *unit);

    // The target's bytes for UCS-2 units converted exactly (at most 8); empty
    // when the target lacks one of them.
    std::string exact_bytes(const char32_t *units, size_t n);
    std::string target_bytes(char32_t c) { return exact_bytes(&c, 1); }
    // The target's eight-byte make-up form of a hangul syllable; empty when
    // it cannot write it.
    std::string makeup_bytes(char32_t syllable);

    // What a CP949 encoder writes for a syllable that KS X 1001 lacks; empty
    // for the others.
    std::string uhc_bytes(char32_t syllable);
    // The UCS-2 units the module writes for [p, p + n) read alone (what it
    // holds at the end included); 0 when it is illegal or incomplete.
    size_t units_of(const char *p, size_t n);
    // The bytes at the end of [p, p + n) that the module, reading it alone,
    // holds unwritten (the start of a make-up form); 0 when it is illegal.
    size_t held_bytes(const char *p, size_t n);

    // The i-th of the 2,350 syllables that KS X 1001 has, in code point order
    // (which is also their code order); 0 when the target does not have
    // exactly that many.
    char32_t ksx1001_syllable(unsigned i);

  private:
    void index_syllables();

    icv_host_conv *cd_ = nullptr;
    std::unique_ptr<char[]> scratch_;
    std::vector<int16_t> uhc_index_;  // per syllable: index among those KS X 1001 lacks, or -1
    std::vector<char32_t> ksx1001_syllables_;  // the syllables the target writes in rows B0-C8
    bool indexed_ = false;
};

}  // namespace icv

#endif
