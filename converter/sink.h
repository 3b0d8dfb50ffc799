// The output stage: turns the UCS-2BE text of the decoding module into the
// code set the user asked for (UTF-8 by the converter itself, any other
// through the C library's iconv(3)) and writes it. A character the target
// lacks follows the unmappable policy: the sink asks its owner what to write
// in its place.
#ifndef ICV_CONVERTER_SINK_H
#define ICV_CONVERTER_SINK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "output.h"

namespace icv {

class Sink {
  public:
    // What to write for a character the target lacks, as UCS-2BE text;
    // transliterated: the sink writes the C library's substitute (the answer
    // is then ignored); text_offset: the character's offset in the text
    // given to write() for this input.
    using Unmappable =
        std::function<std::string(char32_t c, bool transliterated, uint64_t text_offset)>;

    virtual ~Sink() = default;
    // The output; nullptr converts without writing (--check).
    void set_output(Output *output) { output_ = output; }
    void set_unmappable(Unmappable u) { unmappable_ = std::move(u); }
    // Whether a character the target lacks is first transliterated by the
    // C library.
    void set_translit(bool on) { translit_ = on; }
    // Which hex strings of the text become the raw byte they name (IL--XX,
    // NI--XX): the bytes the user had in the output's code set, which no
    // conversion must touch.
    void set_restore(bool illegal, bool unmappable) {
        restore_illegal_ = illegal;
        restore_unmappable_ = unmappable;
    }
    // Converts and writes [p, p + n) of UCS-2BE text (whole units); false
    // with error() set when the output fails.
    bool write(const char *p, size_t n);
    // Ends the text: held characters, a shift back to the initial state.
    bool finish();
    // A new input: its lines are counted from 1, its text from offset 0.
    void begin_input() {
        line_ = 1, column_ = 0, stream_ = 0;
        spans_.clear();
        span_end_ = 0;
    }
    // The text [text_offset, text_offset + bytes), which may be empty, is
    // what the converter wrote for one character of the input (a hex
    // string, or nothing for one it discarded): it takes one column. Given
    // in text order, before the text is written.
    void one_column(uint64_t text_offset, uint64_t bytes) {
        spans_.push_back({text_offset, text_offset + bytes});
    }
    // Whether the target lacks any characters at all, and the unit u.
    virtual bool may_lack() const { return false; }
    virtual bool lacks(uint32_t) { return false; }
    // The line and column (in characters, from 1) of the character the sink
    // is asking about, in the text as the module wrote it, whose lines are
    // those of the input.
    uint64_t line() const { return line_; }
    uint64_t column() const { return column_ + 1; }
    const std::string &error() const { return error_; }
    virtual const char *name() const = 0;

  protected:
    // Converts text (whole units) and writes it.
    virtual bool convert(const char *p, size_t n) = 0;
    // Writes the shift back to the initial state.
    virtual bool reset() { return true; }
    bool emit(const char *p, size_t n);
    // Counts the lines and columns of the text [from, to), whose offset in
    // the text given to write() is at.
    void track(const char *from, const char *to, uint64_t at);

    Output *output_ = nullptr;
    Unmappable unmappable_;
    bool translit_ = false;
    std::string error_;
    uint64_t line_ = 1, column_ = 0;  // where track() has counted to
    uint64_t piece_offset_ = 0;       // text offset of what convert() is given

  private:
    // The length of the start of a hex string at units[0, n): 6 for a whole
    // one, 0 for none.
    size_t hex_group(const unsigned char *units, size_t n) const;

    // Counts the lines and columns of [from, to), each unit a character.
    void count_units(const char *from, const char *to);

    struct Span {
        uint64_t from, to;
    };
    std::deque<Span> spans_;  // one_column() texts not yet counted
    uint64_t span_end_ = 0;   // the end of the last one counted
    bool restore_illegal_ = false;
    bool restore_unmappable_ = false;
    std::string held_;     // units that may begin a hex string
    uint64_t stream_ = 0;  // bytes of text given to write() for this input
};

// The sink for an output code set; nullptr with error set when the C library
// does not know it.
std::unique_ptr<Sink> make_sink(const std::string &code_set, std::string &error);

}  // namespace icv

#endif
