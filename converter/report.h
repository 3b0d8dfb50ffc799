// Reporting for the converter: positions (line and column) in the input,
// per-character messages and their cap, warnings, the byte-order, UTF-8,
// CP949 and legacy-code hints, the frequency table and progress.
#ifndef ICV_CONVERTER_REPORT_H
#define ICV_CONVERTER_REPORT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "euckr_chars.h"
#include "probe.h"
#include "progress.h"
#include "settings.h"
#include "source.h"
#include "text_scan.h"

namespace icv {

class Reporter {
  public:
    // target: the output code set's name; probe answers what it writes.
    // source and target: the conversion's code sets; EUC-KR input has
    // characters of one or two bytes, UCS-2BE input of two.
    Reporter(const Settings &settings, Probe &probe, std::string source, std::string target);

    // A new input; size is 0 when unknown.
    void begin_input(const std::string &name, uint64_t size);
    // Input that can be read again at its offsets (a regular file read from
    // start; -1: none). EUC-KR: the characters of a line are then counted
    // only when a message needs its column, from where they last were.
    void set_rereadable(int fd, off_t start);
    // Warns once per input if the input has a characteristic by which it is
    // not UCS-2BE.
    void first_bytes(const unsigned char *p, size_t n);
    // The input buffer: base holds the input from offset on. Lines are counted
    // in it up to the positions reported.
    void set_window(const char *base, uint64_t offset);
    void advance_to(uint64_t offset);
    // The converter's scan of [from, to) in the window found the line feeds
    // lf: when lines are counted up to from, they now are up to to.
    void counted(const char *from, const char *to, const utf::LineFeeds &lf);
    // The lines of the text from where they are counted up to offset are
    // left uncounted: the input read again (see set_rereadable) has that text
    // at offset + delta, and they are counted from it when a message needs
    // a line.
    void lines_left(uint64_t offset, uint64_t delta);
    // The input ended (whatever the outcome): the legacy-code warning.
    void end_input();

    // One unmappable character at p.
    void unmappable(const char *p);
    // Illegal input at p, with left bytes of the buffer from p on. False when
    // it was already reported as the low half of a surrogate pair.
    bool illegal(const char *p, size_t left);
    // The input ended inside a character: left bytes at p.
    void truncated(const char *p, size_t left);
    // A character with a legacy code (see legacy.h), converted by the table
    // or, with --standard-codes, by the unmappable policy: written holds what
    // went out in its place.
    void legacy(const char *p, const std::string &written);

    // The input stage, whose positions and bytes messages give (nullptr:
    // the module reads the input as it is).
    void set_source(Source *source) { source_ = source; }
    // The output code set as messages name it.
    void set_target(std::string target) { target_ = std::move(target); }
    // An illegal unit the input stage found.
    void source_illegal(const SourceEvent &event);
    // A character above U+FFFF, which the target lacks.
    void astral(const SourceEvent &event);
    // A character the output stage's code set lacks, on the given line and
    // column of the input; written tells what went out instead.
    // offset and bytes: where in the input it is (UINT64_MAX when unknown).
    void sink_unmappable(char32_t c, const std::string &written, uint64_t line, uint64_t column,
                         uint64_t offset, const std::string &bytes);
    // Composed jamo sequences: the line --check adds to a summary.
    static void print_composed(uint64_t n, FILE *to);

    // Whether the module has its transliteration library (known after open).
    void set_translit_loaded(bool loaded) { translit_loaded_ = loaded; }
    // Whether the unmappable characters of a range should be looked for one
    // by one: --check, or --verbose while its messages are not capped.
    bool wants_unmappable() const;

    // Warns that transliteration was asked for without the library.
    void translit_missing(bool installed);
    void warn_once(bool &done, const std::string &text);
    std::string ucs2le_reason(const std::string &bytes);
    void progress(uint64_t bytes, bool final) { progress_.update(bytes, final); }

    // The offending characters seen so far, most frequent first.
    void print_frequency_table(FILE *to) const;

  private:
    // The input ended inside a character: its left bytes, at offset in the
    // input and text_offset in the text.
    void cut_short(uint64_t text_offset, uint64_t offset, const char *bytes, size_t left);
    enum Kind : uint32_t { Unmappable = 0, Illegal = 1, Legacy = 2 };

    uint64_t offset_of(const char *p) const { return base_off_ + uint64_t(p - base_); }
    std::string where(uint64_t offset);
    uint64_t column(uint64_t offset) const;
    std::string at(const char *p);
    // The input's bytes of the character whose text is at p (n bytes of
    // UCS-2BE when the module reads the input as it is).
    std::string input_bytes(const char *p, size_t n);
    std::string policy_text(const std::string &bytes) const;
    std::string illegal_policy_text(const char *bytes, size_t len, bool pair) const;
    void emit_illegal(const std::string &line);
    // Characters above U+FFFF on the current line before offset: each is
    // one column but two units of the text.
    uint64_t pairs_before(uint64_t offset) const;
    // Warns once when EUC-KR input that is illegal at p (left bytes of the
    // buffer from there) looks like UTF-8 or CP949, naming the command that
    // reads it.
    void euckr_hint(const char *p, size_t left);
    // The NI-- hex string of the character at p, from the input's own bytes.
    std::string hex_string_at(const char *p);
    std::string hangul_hints(uint32_t unit);
    std::string legacy_reason(uint32_t unit, const std::string &code);
    bool message_allowed();
    void emit(const std::string &line, bool always = false);

    const Settings &settings_;
    Probe &probe_;
    Source *source_ = nullptr;
    std::deque<uint64_t> pairs_;  // text offsets of the current line's characters above U+FFFF
    std::string target_;
    bool euckr_input_;
    Progress progress_;

    std::string name_;
    const char *base_ = nullptr;  // the buffer holding the input from base_off_ on
    uint64_t base_off_ = 0;
    uint64_t cursor_ = 0;  // lines are counted up to here
    uint64_t line_ = 1;
    uint64_t line_start_ = 0;  // offset of the current line's first character
    EuckrChars line_chars_;    // EUC-KR: the line's characters up to chars_at_
    uint64_t chars_at_ = 0;
    int reread_fd_ = -1;  // the input, read again for columns (see set_rereadable)
    off_t reread_start_ = 0;
    // EUC-KR: counts the line's characters up to offset.
    void count_chars_to(uint64_t offset);
    // Counts the lines left uncounted (lines_left) up to offset, from the
    // input read again.
    void count_left_lines(uint64_t offset);
    bool lines_left_ = false;
    uint64_t left_to_ = 0, left_delta_ = 0;
    uint64_t pair_low_ = UINT64_MAX;  // offset of a low surrogate already reported with its pair
    unsigned messages_ = 0;           // per-character messages shown for this input
    uint64_t legacy_count_ = 0;       // legacy characters in this input
    std::string first_legacy_;        // the first of them, described
    bool misread_ = false;            // the input is probably not UCS-2BE

    std::map<uint64_t, uint64_t> frequency_;  // (kind << 32 | code point) -> count
    // A key of frequency_ for up to four input bytes, packed first byte
    // highest, with their count in the bits from SEQUENCE_SHIFT on.
    static constexpr unsigned SEQUENCE_SHIFT = 40;
    // Counts an illegal sequence as the messages show it (its first four bytes).
    void count_illegal_bytes(const char *bytes, size_t n);
    bool translit_loaded_ = false;
    bool warned_input_ = false;  // one guess about the input's code set
    bool warned_utf16_ = false;
    bool warned_translit_ = false;
};

}  // namespace icv

#endif
