// A transliteration library for the engine tests. Each build gives one fixed
// answer, chosen by ENGINE_TRANSLIT_ANSWER, whatever character it is asked
// about; a build with ENGINE_TRANSLIT_NO_ENTRY has no "transliterate" at all.
//
// The library counts its calls and keeps the last question in exported
// variables, so that a test can see whether, and with what, the engine asked.
// The answers that misstate their length never write past the engine's area:
// they test that the engine does not read past it either. Those that state
// more than the area fill it with values that convert, so that an engine that
// believed them would walk on past its end, where AddressSanitizer sees it.
#include <cstddef>
#include <cstdint>

#include "generic_iconv/translit.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) unsigned translit_calls = 0;
__attribute__((visibility("default"))) uint32_t translit_last_in = 0;
__attribute__((visibility("default"))) size_t translit_last_in_len = 0;
}

#ifndef ENGINE_TRANSLIT_NO_ENTRY

namespace {

enum class answer {
    one,            // U+0065
    two,            // U+0065 U+0027
    empty,          // an answer of no characters
    decline,        // no answer (result 0)
    lacking,        // U+0065 U+00E9: the second value has no EUC-KR code
    too_long,       // the area filled with U+0065, 4096 bytes stated
    partial_value,  // two values written, 6 bytes stated
    full_area,      // the area filled with U+0065, its whole length stated
    past_area,      // the area filled with U+0065, one value more stated
};

constexpr answer kAnswer = answer::ENGINE_TRANSLIT_ANSWER;

void fill(uint32_t *out, size_t count, uint32_t value) {
    for (size_t i = 0; i < count; ++i) out[i] = value;
}

}  // namespace

ENGINE_EXPORT int32_t transliterate(uint32_t *out, size_t *out_len, const uint32_t *in,
                                    size_t in_len) {
    ++translit_calls;
    translit_last_in_len = in_len;
    translit_last_in = in_len >= sizeof(uint32_t) ? in[0] : 0;
    switch (kAnswer) {
        case answer::one:
            out[0] = 0x65;
            *out_len = 4;
            return 1;
        case answer::two:
            out[0] = 0x65;
            out[1] = 0x27;
            *out_len = 8;
            return 1;
        case answer::empty:
            *out_len = 0;
            return 1;
        case answer::decline:
            return 0;
        case answer::lacking:
            out[0] = 0x65;
            out[1] = 0xE9;
            *out_len = 8;
            return 1;
        case answer::too_long:
            fill(out, TRANSLIT_AREA_LEN, 0x65);
            *out_len = 4096;
            return 1;
        case answer::partial_value:
            out[0] = 0x65;
            out[1] = 0x65;
            *out_len = 6;
            return 1;
        case answer::full_area:
            fill(out, TRANSLIT_AREA_LEN, 0x65);
            *out_len = TRANSLIT_AREA_LEN * sizeof(uint32_t);
            return 1;
        case answer::past_area:
            fill(out, TRANSLIT_AREA_LEN, 0x65);
            *out_len = (TRANSLIT_AREA_LEN + 1) * sizeof(uint32_t);
            return 1;
    }
    return 0;
}

#endif
