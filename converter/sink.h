// The output stage: turns the UCS-2BE text of the decoding module into the
// code set the user asked for (UTF-8 by the converter itself, any other
// through the C library's iconv(3)) and writes it. A character the target
// lacks follows the unmappable policy: the sink asks its owner what to write
// in its place.
#ifndef ICV_CONVERTER_SINK_H
#define ICV_CONVERTER_SINK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output.h"

namespace icv {

class Sink {
  public:
    // What to write for a character the target lacks, as UCS-2BE text;
    // transliterated: the sink has written a substitute already (the answer
    // is then ignored).
    using Unmappable = std::function<std::string(char32_t c, bool transliterated)>;

    virtual ~Sink() = default;
    // The output; nullptr converts without writing (--check).
    void set_output(Output *output) { output_ = output; }
    void set_unmappable(Unmappable u) { unmappable_ = std::move(u); }
    // Whether a character the target lacks is first transliterated by the
    // C library.
    void set_translit(bool on) { translit_ = on; }
    // Converts and writes [p, p + n) of UCS-2BE text (whole units); false
    // with error() set when the output fails.
    virtual bool write(const char *p, size_t n) = 0;
    // Ends the text (a shift back to the initial state).
    virtual bool finish() { return true; }
    const std::string &error() const { return error_; }
    virtual const char *name() const = 0;

  protected:
    bool emit(const char *p, size_t n);

    Output *output_ = nullptr;
    Unmappable unmappable_;
    bool translit_ = false;
    uint64_t text_ = 0;  // UCS-2BE bytes converted so far
    std::string error_;
};

// The sink for an output code set; nullptr with error set when the C library
// does not know it.
std::unique_ptr<Sink> make_sink(const std::string &code_set, std::string &error);

}  // namespace icv

#endif
