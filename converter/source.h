// The input stage: turns the input as the user has it (UTF-8, UTF-16, any
// code set the C library's iconv(3) reads, or UCS-2BE) into the UCS-2BE text
// the conversion module reads, and composes conjoining-jamo sequences into the
// modern syllables they spell.
//
// Whatever the module cannot be given as UCS-2 travels in the text as a
// marker the module stops at (EILSEQ), with an event beside it:
//  - an illegal unit of the input (one per maximal subpart of an invalid
//    UTF-8 sequence) is a lone low surrogate;
//  - a character above U+FFFF is its surrogate pair, always whole in one fill.
// UCS-2BE input has no markers: its surrogates are the module's to judge.
//
// Every position of the UCS-2BE text maps back to the input: the byte offset
// and the bytes of the character (a UTF-8 sequence, a CP949 pair, the three
// jamo of a composed syllable).
#ifndef ICV_CONVERTER_SOURCE_H
#define ICV_CONVERTER_SOURCE_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "page_buffer.h"

namespace icv {

// What stands at a marker.
struct SourceEvent {
    enum Kind : uint8_t { Illegal, Astral };
    Kind kind;
    uint64_t text_offset;  // byte offset of the marker in the UCS-2BE text
    uint64_t offset;       // byte offset in the input
    // Astral: the character. Illegal: the character when the input's code
    // set has it but UCS-2 does not (U+FFFE, U+FFFF), else 0.
    char32_t code_point;
    std::string bytes;  // the input's bytes
    bool cut = false;   // Illegal: the input ends inside the character
};

// A place in the input.
struct SourcePosition {
    uint64_t offset = 0;  // byte offset
    std::string bytes;    // the character's bytes
};

// One character read from the input: consumed 0 when more input is needed
// (or none is left at the end).
struct CharRead {
    size_t consumed = 0;
    char32_t cp = 0;
    bool illegal = false;  // consumed bytes form one illegal unit
    bool none = false;     // consumed bytes give no character (a byte-order mark, a shift)
    bool cut = false;      // illegal: the input ends inside the character
};

// One decoded character (or illegal unit, or composed sequence) at a time:
// the rule both the bulk decoder and the position lookup follow.
struct SourceStep {
    size_t consumed = 0;  // input bytes; 0: more input is needed
    unsigned units = 0;   // UCS-2 units written (0 to 2)
    char16_t unit[2] = {0, 0};
    bool illegal = false;   // an illegal unit: unit[0] is the marker
    bool cut = false;       // illegal: the input ends inside the character
    bool astral = false;    // a character above U+FFFF: unit[] is its pair
    bool composed = false;  // a jamo sequence composed into unit[0]
};

// What the input stage's own pass over the text of its last fill found, when
// it read in place and nothing composed: the line feeds and the legacy units
// (converter/legacy.h), so that the converter need not look for them again.
struct TextScan {
    bool valid = false;
    uint64_t from = 0, to = 0;     // the text offsets it covers
    bool lines = true;             // the line feeds were counted (see set_lazy_lines)
    uint64_t feeds = 0;            // line feeds
    uint64_t after_last_feed = 0;  // text offset just past the last of them
    std::vector<uint64_t> legacy;  // text offsets of the legacy units
    // Where lines were not counted: the text is the input's own bytes, text
    // offset t at input offset t + input_delta.
    uint64_t input_delta = 0;
};

class Source {
  public:
    Source();
    virtual ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // Starts an input.
    void begin();
    // Reads fd and writes UCS-2BE text to out (room >= 16). Returns the bytes
    // written, 0 at the end of the input, -1 with errno on a read error.
    // With view, text decoded ahead is left where it is: *view points at it
    // (nullptr: it is at out), valid until the next fill.
    ssize_t fill(int fd, char *out, size_t room, char **view = nullptr);
    bool at_end() const { return eof_ && carry_ == 0; }

    uint64_t input_bytes() const { return raw_total_; }
    // Input bytes read but not yet decoded (a character cut by the last read).
    size_t pending_bytes() const { return carry_; }
    uint64_t composed() const { return composed_; }
    // The characters read so far (a composed sequence or an illegal unit is
    // one; an odd last byte of UCS-2 one).
    uint64_t characters() const { return characters_; }
    // Offsets of the UCS-2BE text are byte offsets, as the converter counts.
    // The event whose marker is at text_offset, or nullptr.
    const SourceEvent *event_at(uint64_t text_offset) const;
    // Where the character whose first unit is at text_offset came from.
    SourcePosition position(uint64_t text_offset);
    // Whether any character of the text [from, to) was composed of jamo:
    // its units are then not the input's own bytes.
    bool composed_in(uint64_t from, uint64_t to) const;
    // Forgets what lies before text_offset.
    void release(uint64_t text_offset);
    // The text from text_offset on is at base (until the next fill): where
    // the text is the input itself, its bytes are read from there.
    void set_window(const char *base, uint64_t text_offset) {
        window_ = base;
        window_off_ = text_offset;
    }
    const TextScan &scan() const { return scan_; }
    // For input that can be read again: a fill that reads in place leaves the
    // line feeds uncounted (scan().lines false), for the reporter to count
    // from the input when a message needs a line.
    void set_lazy_lines(bool lazy) { lazy_lines_ = lazy; }
    // The input's own code set, as messages name it.
    virtual const char *name() const = 0;
    // For a large input read from a regular file, set before begin(): the
    // input is decoded on a thread of its own, blocks ahead of the text
    // fill() gives, where the code set has a decoder for it (make_decoder),
    // the input does not start as mostly ASCII, there are two CPUs or more
    // and a thread can be made; the text, the events, the positions and the
    // counts are the same.
    void set_read_ahead(bool on) { read_ahead_ = on; }
    // Ends the decoding thread of the input, if any: at the end of an input,
    // also after a stop. The text of the last fill stays until begin().
    void finish();

  protected:
    // Called as an input starts: a decoder with a state of its own goes back
    // to the initial state.
    virtual void restart() {}
    // One character of the input's code set at in[0, len); at_eof: no more
    // input follows.
    virtual CharRead read_char(const unsigned char *in, size_t len, bool at_eof) = 0;
    // One step: a character, or the jamo sequence that composes with it.
    SourceStep step(const unsigned char *in, size_t len, bool at_eof);
    // The bytes at the start of the input that give no text (a byte-order
    // mark); SIZE_MAX when more input is needed to tell.
    virtual size_t mark_length(const unsigned char *, size_t, bool) { return 0; }
    // Whether an odd last byte goes to the module as it is (UCS-2 input,
    // whose truncation the module reports).
    virtual bool passes_odd_byte() const { return false; }
    // Whether the input is its own text wherever nothing composes (UCS-2BE):
    // it is then read straight into the text, and a read without a jamo is
    // neither decoded nor copied.
    virtual bool reads_in_place() const { return false; }
    // Decodes in[0, len) into out (UCS-2BE, room bytes) as far as whole steps
    // go, recording events; returns the input bytes consumed and sets written
    // (bytes). The default runs step() in a loop; decoders override it with a
    // fast path that gives the same result.
    virtual size_t decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out,
                          size_t room, size_t &written);
    // A decoder of the same code set and options for the thread that
    // decodes ahead, with a state of its own; nullptr: the code set is
    // decoded where fill() is called.
    virtual std::unique_ptr<Source> make_decoder() const { return nullptr; }
    // Runs step() from in[0] on while whole steps fit: the slow path that
    // fast paths fall back on. Returns the input bytes consumed.
    size_t decode_steps(const unsigned char *in, size_t len, bool at_eof, unsigned char *out,
                        size_t room, size_t &written, size_t in_base, size_t out_base);
    // Records what a step at in_pos, written at out_pos, of the decode call
    // found.
    void note(const SourceStep &s, size_t out_pos, size_t in_pos, const unsigned char *bytes);

    // A decoder that finds the line feeds and legacy units of the text it
    // writes as it decodes (what the converter looks for) records them in
    // finds_ for the text of a decode call, offsets from its out, and sets
    // finds_valid_; fill() gives them as scan().
    struct Finds {
        static constexpr size_t CAP = 1024;
        uint64_t feeds = 0;
        size_t after_last_feed = 0;  // just past the last line feed
        size_t found = 0;            // legacy units (also past CAP)
        uint32_t legacy[CAP];
    };
    bool finds_valid_ = false;
    Finds finds_;

    bool compose_ = true;
    // Set while position() walks a segment again, so that a decoder with a
    // state of its own (the C library's) does not disturb the decoding.
    bool walking_ = false;
    bool walk_started_ = false;  // the walk is at the start of a segment

  private:
    // The input bytes of one decode call and the text they gave. The bytes
    // stay where they were read (view) until the read buffer is next
    // written; only a segment whose text is still in use is copied then.
    struct Segment {
        uint64_t text_start, text_end;
        uint64_t offset;  // input offset of the first byte
        size_t length;    // input bytes
        std::string bytes;
        const unsigned char *view = nullptr;
        bool same = false;      // the bytes are the text's own (and not kept)
        bool gone = false;      // released: the bytes were not kept
        bool composed = false;  // a step of it composed jamo
        const unsigned char *data() const {
            return view != nullptr ? view : reinterpret_cast<const unsigned char *>(bytes.data());
        }
    };
    struct Cursor {
        uint64_t segment_start = UINT64_MAX;  // text_start of the segment walked
        size_t pos = 0;                       // input bytes of it walked
        uint64_t text = 0;                    // text offset reached
    };

    // Decoding ahead (source_ahead.cpp).
    struct Ahead;
    bool start_ahead(int fd);
    // finish(), and the blocks go.
    void drop_ahead();
    ssize_t fill_ahead(char *out, size_t room, char **view);
    std::unique_ptr<Ahead> ahead_;
    bool read_ahead_ = false;

    // fill() for a source that reads in place.
    ssize_t fill_in_place(int fd, char *out, size_t room);
    // scan() for the used bytes of text a fill writes at text_ from what a
    // pass over it found (offsets from its start; any at or past used are
    // left out): nothing when legacy units went uncounted.
    void set_scan(size_t used, const Finds &f);
    static void copy_finds(Finds &to, const Finds &from);
    ssize_t fill_decoded(int fd, char *out, size_t room);
    // Before raw_ is written: the segments whose bytes are still there are
    // copied if their text is in use, and the undecoded bytes go to the front.
    void settle();

    // Input bytes a decoded read takes at most; raw_ holds twice as many,
    // what a read in place may give the decoder when it meets a jamo.
    static constexpr size_t RAW_SIZE = 64 * 1024;
    static constexpr size_t RAW_ROOM = 2 * RAW_SIZE;
    PageBuffer<unsigned char> raw_ = page_buffer<unsigned char>(RAW_ROOM);
    size_t carry_ = 0;
    size_t carry_at_ = 0;  // where in raw_ the carry_ bytes are
    bool eof_ = false;
    bool started_ = false;    // the start of the input was looked at
    uint64_t raw_total_ = 0;  // input bytes read
    uint64_t raw_done_ = 0;   // input bytes decoded
    uint64_t text_ = 0;       // text bytes written
    uint64_t composed_ = 0;
    uint64_t characters_ = 0;
    std::deque<SourceEvent> events_;
    std::deque<Segment> segments_;
    // The byte buffers of released segments, reused by the next ones, so a
    // long input makes no allocation a read.
    std::vector<std::string> spare_bytes_;
    uint64_t released_ = 0;  // text before this offset is forgotten
    bool lazy_lines_ = false;
    Cursor cursor_;
    TextScan scan_;
    const char *window_ = nullptr;
    uint64_t window_off_ = 0;
};

// The source for an input code set: nullptr for UCS-2BE when nothing is to be
// composed (the module reads the input as it is). error is set when the C
// library does not know the code set.
std::unique_ptr<Source> make_source(const std::string &code_set, bool compose, std::string &error);

// Whether a code set is one the converter decodes itself.
bool is_utf8(const std::string &code_set);

}  // namespace icv

#endif
