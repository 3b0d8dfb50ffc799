// The converter's conversion: streams one input after another through a
// module descriptor in fixed-size buffers and applies the chosen policies.
// What it finds goes to its Reporter.
#ifndef ICV_CONVERTER_CONVERT_H
#define ICV_CONVERTER_CONVERT_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "euckr_chars.h"
#include "icv_host.h"
#include "output.h"
#include "page_buffer.h"
#include "probe.h"
#include "report.h"
#include "settings.h"
#include "sink.h"
#include "source.h"

namespace icv {

class Converter {
  public:
    // legacy_codes: the conversion writes the legacy codes of legacy.h, which
    // are then counted, reported and, with --standard-codes, avoided.
    Converter(icv_host_module *module, const Settings &settings, Output &output, bool legacy_codes);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // The stages around the module: the input decoded by source (nullptr:
    // the module reads the input as it is), the output encoded by sink
    // (nullptr: written as the module writes it). Set before open().
    void set_stages(Source *source, Sink *sink);
    // The text goes from the source to the sink as it is, the module only
    // answering questions (a conversion between two other code sets that
    // still gets the converter's diagnostics).
    void set_pass_through(bool on) { pass_through_ = on; }

    // Opens the descriptors; false with error() set.
    bool open();
    // Whether the module has its transliteration library (after open).
    bool translit_loaded() const { return translit_loaded_; }

    // Converts one input to the end (or until a stop) and ends it with a
    // flushing reset. name is what messages call the input.
    Outcome convert(const std::string &name, int fd);

    const Counts &totals() const { return totals_; }
    const Counts &last_file() const { return file_; }
    const std::string &error() const { return error_; }
    const Reporter &reporter() const { return reporter_; }

  private:
    enum class Step { Done, NeedMore, Stop, Fail };

    Step convert_buffer(size_t len, size_t &consumed);
    Step convert_range(char *&in, char *end);
    Step handle_illegal(char *&in, size_t &left);
    Step handle_truncated(char *&in, size_t &left);
    Step handle_legacy(char *&in);
    Step handle_event(const SourceEvent &event, char *&in, size_t &left);
    Step convert_range_hex(char *&in, char *end);
    Step copy_range(char *&in, char *end);
    const char *find_unmappable(const char *start, const char *end);
    bool hex_from_source() const { return hex_from_source_; }
    bool source_hex_needed(size_t len) const;
    std::string sink_unmappable(char32_t c, bool transliterated, uint64_t text_offset);
    std::string unmappable_text(const std::string &own) const;
    void note_sink_places(const char *start, const char *end, const char *out_start);
    bool write_out(const char *p, size_t n);
    // The offset in the sink's text of the next byte written.
    uint64_t sink_text_at() const { return sink_text_ + uint64_t(out_ptr_ - out_.get()); }
    // The bytes of text at the sink text offset at stand for one character
    // of the input, whatever their length (by default, all written since).
    void one_column(uint64_t at, uint64_t bytes = UINT64_MAX);
    bool put(const std::string &bytes);
    std::string in_target(const std::string &ascii) const;
    bool make_room();
    bool flush_output();
    // At the end of a read: flush_output, or when whole pages go to a file
    // (paged_), the whole pages once they fill half the buffer, the rest
    // waiting for the next.
    bool flush_pages();
    bool flush_reset();
    // Waits until the output given to write() is written; false with error_
    // set when a write failed.
    bool drain_output();
    void end_unreadable(size_t carry);

    uint64_t input_read() const {
        return source_ != nullptr ? source_->input_bytes() : file_.bytes;
    }
    void account(const char *start, const char *end, size_t result);
    void locate_unmappable(const char *start, const char *end, uint64_t bytes, bool report);
    // The input's own bytes of the character whose first unit is at p.
    size_t own_size(const char *p) {
        return source_->position(buf_off_ + uint64_t(p - in_.get())).bytes.size();
    }

    icv_host_module *module_;
    Source *source_ = nullptr;
    Sink *sink_ = nullptr;
    bool pass_through_ = false;
    // Where in the input the characters the sink's code set lacks are, by
    // their offset in the text the sink is given.
    struct SinkPlace {
        uint64_t text_offset;
        uint64_t offset;
        std::string bytes;
    };
    std::deque<SinkPlace> sink_places_;
    // The start of a make-up form that the module read in earlier calls and
    // holds, its character not yet written: its input offset and bytes.
    uint64_t held_offset_ = 0;
    std::string held_;
    uint64_t sink_text_ = 0;  // text given to the sink for this input
    const Settings &settings_;
    Output &output_;
    Probe probe_;
    Reporter reporter_;
    icv_host_conv *main_ = nullptr;
    int main_flags_ = 0;    // restore and unmappable policies
    int policy_flags_ = 0;  // the same with the illegal policy
    bool legacy_codes_;
    bool euckr_input_;  // characters of one or two bytes, not of two
    bool ucs2_output_;  // text the converter writes itself takes two bytes a character
    bool translit_loaded_ = false;
    // The summary is shown, and the text is the input stage's: the input
    // bytes of the unmappable characters are counted one by one, from the
    // input's own bytes rather than the module's two a character.
    bool own_bytes_ = false;
    // Hex strings of unmappable characters of the buffer being converted are
    // written from the input's own bytes (source_hex_needed).
    bool hex_from_source_ = false;
    std::string error_;

    // The text being converted: in the converter's own buffer, or, from a
    // fill that leaves it where the input stage decoded it, there (until
    // the next fill).
    struct Text {
        PageBuffer<char> own;
        char *at = nullptr;
        char *get() const { return at; }
    };
    Text in_;
    PageBuffer<char> out_;
    char *out_ptr_ = nullptr;
    size_t out_left_ = 0;
    bool paged_ = false;  // this input is written in whole pages

    // The input being converted.
    std::string name_;
    bool eof_ = false;
    uint64_t buf_off_ = 0;           // input offset of in_[0]
    const char *buf_end_ = nullptr;  // end of the input read into in_
    Counts file_;
    EuckrChars chars_;  // EUC-KR input: its characters so far
    Counts totals_;
};

}  // namespace icv

#endif
