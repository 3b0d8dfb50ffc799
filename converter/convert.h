// The converter's driver: streams one input after another through a module
// descriptor in fixed-size buffers, applies the chosen policies, and reports
// where illegal and unmappable characters are.
#ifndef ICV_CONVERTER_CONVERT_H
#define ICV_CONVERTER_CONVERT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "icv_host.h"
#include "output.h"

namespace icv {

enum class IllegalPolicy { Stop, Discard, Replace, Hex };
enum class UnmappablePolicy { Replace, Discard, Hex, Translit };

struct Settings {
    IllegalPolicy illegal = IllegalPolicy::Stop;
    UnmappablePolicy unmappable = UnmappablePolicy::Replace;
    int restore_flags = 0;  // ICV_HOST_BEHAV_*_RESTORE bits
    bool silent = false;    // no warnings, no per-character lines
    bool verbose = false;   // a line for every unmappable character, per-file summaries
    bool check = false;     // convert into nothing, report on standard output
    bool progress = false;  // progress line on standard error
    bool translit_available = false;
    std::string translit_path;
};

struct Counts {
    uint64_t bytes = 0;             // input bytes read
    uint64_t unmappable = 0;        // characters the target lacks
    uint64_t unmappable_bytes = 0;  // their input bytes (the module's result count)
    uint64_t illegal = 0;           // illegal sequences (a surrogate pair is one)
    void add(const Counts &o) {
        bytes += o.bytes;
        unmappable += o.unmappable;
        unmappable_bytes += o.unmappable_bytes;
        illegal += o.illegal;
    }
    uint64_t characters() const { return bytes / 2; }
};

enum class Outcome { Ok, Stopped, Failed };

class Converter {
  public:
    Converter(icv_host_module *module, const Settings &settings, Output &output);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Opens the descriptors; false with error() set.
    bool open();

    // Converts one input to the end (or until a stop) and ends it with a
    // flushing reset. name is what messages call the input.
    Outcome convert(const std::string &name, int fd);

    const Counts &totals() const { return totals_; }
    const Counts &last_file() const { return file_; }
    const std::string &error() const { return error_; }

    // The offending characters seen so far, most frequent first.
    void print_frequency_table(FILE *to) const;

  private:
    enum class Step { Done, NeedMore, Stop, Fail };
    enum Kind : uint32_t { Unmappable = 0, Illegal = 1 };

    Step convert_buffer(size_t len, size_t &consumed);
    Step handle_illegal(char *&in, size_t &left);
    Step handle_truncated(char *&in, size_t &left);
    bool make_room();
    bool flush_output();
    bool flush_reset();

    void account(const char *start, const char *end, size_t result);
    void locate_unmappable(const char *start, const char *end, uint64_t bytes);
    uint64_t probe_count(const char *start, const char *end);
    size_t probe_one(const char *unit);
    std::string exact_bytes(const char32_t *units, size_t n);
    std::string target_bytes(char32_t c);
    std::string makeup_bytes(char32_t syllable);
    std::string uhc_bytes(char32_t syllable);

    void report_unmappable(const char *p);
    void report_illegal(const char *p, size_t left);
    void check_byte_order(const unsigned char *p, size_t n);
    void warn_once(bool &done, const std::string &text);

    uint64_t offset_of(const char *p) const { return buf_off_ + uint64_t(p - in_.get()); }
    void advance_to(uint64_t offset);
    std::string where(uint64_t offset);
    bool message_allowed();
    void emit(const std::string &line, bool always = false);
    void progress(bool final);

    icv_host_module *module_;
    const Settings &settings_;
    Output &output_;
    icv_host_conv *main_ = nullptr;
    icv_host_conv *probe_ = nullptr;
    int main_flags_ = 0;
    int policy_flags_ = 0;
    bool locate_ = false;
    std::string error_;

    std::unique_ptr<char[]> in_;
    std::unique_ptr<char[]> out_;
    std::unique_ptr<char[]> scratch_;
    char *out_ptr_ = nullptr;
    size_t out_left_ = 0;

    // The input being converted.
    std::string name_;
    bool eof_ = false;
    uint64_t size_ = 0;     // 0 when unknown
    uint64_t buf_off_ = 0;  // input offset of in_[0]
    uint64_t cursor_ = 0;   // lines are counted up to here
    uint64_t line_ = 1;
    uint64_t line_start_ = 0;         // offset of the current line's first character
    uint64_t pair_low_ = UINT64_MAX;  // offset of a low surrogate already reported with its pair
    Counts file_;
    Counts totals_;
    unsigned messages_ = 0;  // per-character messages shown for this input

    std::map<uint64_t, uint64_t> frequency_;  // (kind << 32 | code point) -> count
    bool warned_little_endian_ = false;
    bool warned_utf16_ = false;
    bool warned_translit_ = false;
    std::vector<int16_t> uhc_index_;  // per syllable: index among those the target lacks, or -1

    double started_ = 0;
    double last_progress_ = 0;
    bool progress_shown_ = false;
};

}  // namespace icv

#endif
