// What the user chose on the command line and what a run counts: shared by
// the conversion, the reporting and the final status.
#ifndef ICV_CONVERTER_SETTINGS_H
#define ICV_CONVERTER_SETTINGS_H

#include <cstdint>
#include <string>

namespace icv {

enum class IllegalPolicy { Stop, Discard, Replace, Hex };
enum class UnmappablePolicy { Replace, Discard, Hex, Translit };

struct Settings {
    IllegalPolicy illegal = IllegalPolicy::Stop;
    UnmappablePolicy unmappable = UnmappablePolicy::Replace;
    int restore_flags = 0;        // ICV_HOST_BEHAV_*_RESTORE bits
    bool standard_codes = false;  // legacy codes are treated as unmappable
    bool silent = false;          // no warnings, no per-character lines
    bool verbose = false;         // a line for every unmappable character, per-file summaries
    bool check = false;           // convert into nothing, report on standard output
    bool progress = false;        // progress on standard error
    bool compose = true;          // conjoining-jamo sequences become syllables
    std::string translit_path;    // where the module looks for its library
};

struct Counts {
    uint64_t bytes = 0;       // input bytes read
    uint64_t unmappable = 0;  // characters the target lacks (or legacy under --standard-codes)
    uint64_t unmappable_bytes = 0;  // their input bytes (shown in a summary)
    uint64_t illegal = 0;           // illegal sequences (a surrogate pair is one)
    uint64_t legacy = 0;            // characters whose code other decoders do not read back
    uint64_t composed = 0;          // conjoining-jamo sequences composed into a syllable
    // EUC-KR input: its characters as a reader sees them (euckr_chars.h).
    // UCS-2BE input has none counted, and two bytes to every character.
    bool one_byte_units = false;
    uint64_t euckr_characters = 0;
    void add(const Counts &o) {
        bytes += o.bytes;
        one_byte_units = o.one_byte_units;
        euckr_characters += o.euckr_characters;
        unmappable += o.unmappable;
        unmappable_bytes += o.unmappable_bytes;
        illegal += o.illegal;
        legacy += o.legacy;
        composed += o.composed;
        stage_counted = o.stage_counted;
        stage_characters += o.stage_characters;
    }
    // Read by the input stage: its characters (a composed sequence is one, an
    // illegal unit one), counted there.
    bool stage_counted = false;
    uint64_t stage_characters = 0;
    uint64_t characters() const {
        if (stage_counted) return stage_characters;
        return one_byte_units ? euckr_characters : bytes / 2;
    }
};

// How one input ended: converted to its end, stopped at illegal input, not
// readable (the next input may still be converted), or failed so that the run
// cannot go on (the output could not be written).
enum class Outcome { Ok, Stopped, Unreadable, Failed };

}  // namespace icv

#endif
