#include "convert.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "describe.h"
#include "hangul.h"
#include "legacy.h"

namespace icv {
namespace {

// Input is read in chunks of IN_SIZE bytes. An input stage gets twice the
// room for its text, so that it too reads IN_SIZE bytes at a time (the text
// of UTF-8 takes up to twice its bytes): fewer, larger reads. The output
// buffer is large enough for the common expansions (EUC-KR never writes more
// bytes than UCS-2BE reads, hex strings six times as many); when it fills, it
// is written out and the conversion goes on.
constexpr size_t IN_SIZE = 64 * 1024;
constexpr size_t TEXT_SIZE = 2 * IN_SIZE;
constexpr size_t OUT_SIZE = 256 * 1024;
constexpr size_t PAGE = 4096;
// Inputs from this size on are decoded ahead (Source::set_read_ahead).
constexpr uint64_t READ_AHEAD_MIN = 512 * 1024;

int illegal_flags(IllegalPolicy p) {
    switch (p) {
        case IllegalPolicy::Stop:
            return 0;
        case IllegalPolicy::Discard:
            return ICV_HOST_BEHAV_ILLEGAL_DISCARD;
        case IllegalPolicy::Replace:
            return ICV_HOST_STRFLAG_SUBSTITUTE;
        case IllegalPolicy::Hex:
            return ICV_HOST_BEHAV_ILLEGAL_HEX;
    }
    return 0;
}

int unmappable_flags(UnmappablePolicy p) {
    switch (p) {
        case UnmappablePolicy::Replace:
            return 0;
        case UnmappablePolicy::Discard:
            return ICV_HOST_BEHAV_NON_ID_DISCARD;
        case UnmappablePolicy::Hex:
            return ICV_HOST_BEHAV_NON_ID_HEX;
        case UnmappablePolicy::Translit:
            return ICV_HOST_BEHAV_NON_ID_TRANSLIT;
    }
    return 0;
}

char *next_legacy(char *p, char *end) {
    return const_cast<char *>(find_legacy(p, end));
}

}  // namespace

Converter::Converter(icv_host_module *module, const Settings &settings, Output &output,
                     bool legacy_codes)
    : module_(module),
      settings_(settings),
      output_(output),
      reporter_(settings, probe_, icv_host_module_from(module), icv_host_module_to(module)),
      legacy_codes_(legacy_codes),
      euckr_input_(strcmp(icv_host_module_from(module), "EUC-KR") == 0),
      ucs2_output_(strcmp(icv_host_module_to(module), "UCS-2BE") == 0) {
    // The main descriptor carries the restore and unmappable policies. Illegal
    // input always stops it, so the converter sees every illegal character;
    // the chosen illegal policy is then applied to that character alone.
    main_flags_ = settings.restore_flags | unmappable_flags(settings.unmappable);
    policy_flags_ = main_flags_ | illegal_flags(settings.illegal);
}

Converter::~Converter() {
    icv_host_close(main_);
}

void Converter::set_stages(Source *source, Sink *sink) {
    source_ = source;
    sink_ = sink;
    reporter_.set_source(source);
    if (sink_ != nullptr) {
        reporter_.set_target(sink_->name());
        sink_->set_output(settings_.check ? nullptr : &output_);
        sink_->set_translit(settings_.unmappable == UnmappablePolicy::Translit);
        // Restored bytes are the user's bytes in the output's code set: the
        // sink writes them past its conversion, the module does not see them.
        constexpr int RESTORE = ICV_HOST_BEHAV_ILLEGAL_RESTORE | ICV_HOST_BEHAV_NON_ID_RESTORE;
        sink_->set_restore((settings_.restore_flags & ICV_HOST_BEHAV_ILLEGAL_RESTORE) != 0,
                           (settings_.restore_flags & ICV_HOST_BEHAV_NON_ID_RESTORE) != 0);
        main_flags_ &= ~RESTORE;
        policy_flags_ &= ~RESTORE;
        sink_->set_unmappable([this](char32_t c, bool translit, uint64_t at) {
            return sink_unmappable(c, translit, at);
        });
    }
}

bool Converter::open() {
    icv_host_error err;
    main_ = icv_host_open_flags(module_, main_flags_, &err);
    if (main_ == nullptr || !probe_.open(module_, &err)) {
        error_ = err.message;
        return false;
    }
    translit_loaded_ = icv_host_translit_loaded(main_) != 0;
    reporter_.set_translit_loaded(translit_loaded_);
    in_.own = page_buffer<char>(TEXT_SIZE);
    in_.at = in_.own.get();
    out_ = page_buffer<char>(OUT_SIZE);
    out_ptr_ = out_.get();
    out_left_ = OUT_SIZE;
    return true;
}

Outcome Converter::convert(const std::string &name, int fd) {
    name_ = name;
    eof_ = false;
    buf_off_ = 0;
    file_ = Counts{};
    file_.one_byte_units = euckr_input_;
    chars_.restart();
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    reporter_.begin_input(name, regular ? uint64_t(st.st_size) : 0);
    // UCS-2BE read in place from a file that can be read again has its line
    // feeds counted only when a message needs a line (from the input, where
    // the text is its own bytes).
    const bool lazy_lines = source_ != nullptr && sink_ == nullptr && regular &&
                            strcmp(source_->name(), "UCS-2BE") == 0;
    if ((euckr_input_ || lazy_lines) && regular) {
        const off_t start = lseek(fd, 0, SEEK_CUR);
        if (start >= 0) reporter_.set_rereadable(fd, start);
        if (source_ != nullptr) source_->set_lazy_lines(lazy_lines && start >= 0);
    } else if (source_ != nullptr) {
        source_->set_lazy_lines(false);
    }
    // A file system takes writes that end inside a page at a much higher
    // cost, and many small writes cost more than a few large ones: from a
    // file (whose reads never wait) to a file, output goes in whole pages,
    // half a buffer or more at a time, and what is left waits for the next
    // read.
    paged_ = regular && sink_ == nullptr && !settings_.check && output_.regular_file();
    if (settings_.unmappable == UnmappablePolicy::Translit && !translit_loaded_)
        reporter_.translit_missing(access(settings_.translit_path.c_str(), F_OK) == 0);

    Outcome outcome = Outcome::Ok;
    size_t carry = 0;  // unconverted bytes kept at the front of in_
    own_bytes_ =
        source_ != nullptr && (settings_.check || (settings_.verbose && !settings_.silent));
    // A large file is decoded on a thread of its own, ahead of the
    // conversion.
    if (source_ != nullptr) {
        source_->set_read_ahead(regular && uint64_t(st.st_size) >= READ_AHEAD_MIN);
        source_->begin();
    }
    if (sink_ != nullptr) sink_->begin_input();
    sink_places_.clear();
    sink_text_ = 0;
    held_.clear();
    while (!eof_) {
        // Reads end at page boundaries of the input where they can.
        size_t want = IN_SIZE - carry;
        if (source_ == nullptr && want > 2 * PAGE)
            want = ((file_.bytes + want) & ~uint64_t(PAGE - 1)) - file_.bytes;
        // With nothing carried, the text may stay where the input stage has
        // it.
        char *view = nullptr;
        ssize_t n = source_ != nullptr ? source_->fill(fd, in_.get() + carry, TEXT_SIZE - carry,
                                                       carry == 0 ? &view : nullptr)
                                       : read(fd, in_.get() + carry, want);
        in_.at = n > 0 && view != nullptr ? view : in_.own.get();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = "cannot read " + name_ + ": " + strerror(errno);
            outcome = Outcome::Unreadable;
            break;
        }
        if (n == 0) eof_ = true;
        reporter_.set_window(in_.get(), buf_off_);
        if (source_ != nullptr) source_->set_window(in_.get(), buf_off_);
        if (buf_off_ == 0 && file_.bytes == 0 && n > 0 && !euckr_input_ &&
            (source_ == nullptr || strcmp(source_->name(), "UCS-2BE") == 0))
            reporter_.first_bytes(reinterpret_cast<unsigned char *>(in_.get()), size_t(n));
        file_.bytes += uint64_t(n);
        // The character count is only ever shown in a summary.
        if (euckr_input_ && (settings_.check || (settings_.verbose && !settings_.silent)))
            chars_.count_bytes(reinterpret_cast<const unsigned char *>(in_.get() + carry),
                               size_t(n));
        const size_t len = carry + size_t(n);
        // A UCS-2BE character is two bytes: until the end of the input, an
        // odd last byte waits for the next read rather than failing a call.
        // EUC-KR input goes whole: a call that ends inside a character says
        // so (EINVAL), and its tail is carried.
        const size_t pass = eof_ || euckr_input_ ? len : len & ~size_t(1);
        size_t consumed = 0;
        const Step step = convert_buffer(pass, consumed);
        bool lines_left = false;
        if (source_ != nullptr) {
            // The lines of text the input stage's pass looked at whole, or
            // left to be counted from the input.
            const TextScan &scan = source_->scan();
            if (scan.valid && scan.from == buf_off_ && scan.to == buf_off_ + consumed) {
                if (scan.lines) {
                    utf::LineFeeds lf;
                    lf.count = scan.feeds;
                    if (scan.feeds > 0)
                        lf.after_last = in_.get() + (scan.after_last_feed - buf_off_);
                    reporter_.counted(in_.get(), in_.get() + consumed, lf);
                } else {
                    reporter_.lines_left(buf_off_ + consumed, scan.input_delta);
                    lines_left = true;
                }
            }
        }
        // (Nothing consumed: nothing to count, and lines left uncounted stay
        // so.)
        if (!lines_left && consumed > 0) reporter_.advance_to(buf_off_ + consumed);
        if (!(step == Step::Done && !eof_ ? flush_pages() : flush_output())) {
            outcome = Outcome::Failed;
            break;
        }
        if (step != Step::Done) {
            outcome = step == Step::Stop ? Outcome::Stopped : Outcome::Failed;
            break;
        }
        carry = len - consumed;
        memmove(in_.own.get(), in_.get() + consumed, carry);
        in_.at = in_.own.get();
        buf_off_ += consumed;
        if (source_ != nullptr) source_->release(buf_off_);
        reporter_.progress(input_read(), false);
    }
    if (source_ != nullptr) source_->finish();
    if (outcome == Outcome::Ok && !(flush_reset() && flush_output())) outcome = Outcome::Failed;
    if (outcome == Outcome::Ok && sink_ != nullptr && !sink_->finish()) {
        error_ = sink_->error();
        outcome = Outcome::Failed;
    }
    // Output still on its way: a write that failed fails this input, as it
    // would have where it was made.
    if (outcome != Outcome::Failed && !drain_output()) outcome = Outcome::Failed;
    if (outcome == Outcome::Unreadable)
        end_unreadable(source_ != nullptr ? source_->pending_bytes() : carry);
    // Nothing of this input may join the next one.
    if (outcome != Outcome::Ok) icv_host_reset(main_, nullptr, nullptr);
    file_.euckr_characters = chars_.count();
    if (source_ != nullptr) {
        file_.composed = source_->composed();
        file_.stage_counted = true;
        file_.stage_characters = source_->characters();
    }
    reporter_.progress(input_read(), true);
    reporter_.end_input();
    totals_.add(file_);
    return outcome;
}

// Converts in_[0, len) as far as it goes. Done: everything usable was
// converted (consumed may stop short of len at an incomplete character);
// Stop and Fail end the input. With --standard-codes the module never sees a
// legacy character: the ranges between them go to the module, and each of
// them to the unmappable policy here.
Converter::Step Converter::convert_buffer(size_t len, size_t &consumed) {
    char *in = in_.get();
    char *const end = in + len;
    buf_end_ = end;
    hex_from_source_ = source_hex_needed(len);
    Step step = Step::Done;
    while (in < end && step == Step::Done) {
        char *const stop = settings_.standard_codes && legacy_codes_ ? next_legacy(in, end) : end;
        step = pass_through_       ? copy_range(in, stop)
               : hex_from_source() ? convert_range_hex(in, stop)
                                   : convert_range(in, stop);
        if (step != Step::Done || in != stop || stop == end) break;
        step = handle_legacy(in);
    }
    if (step == Step::NeedMore) step = Step::Done;
    consumed = size_t(in - in_.get());
    return step;
}

// Converts [in, end) through the main descriptor as far as it goes.
Converter::Step Converter::convert_range(char *&in, char *end) {
    size_t left = size_t(end - in);
    while (left > 0) {
        char *start = in;
        char *const out_start = out_ptr_;
        const size_t r = icv_host_convert(main_, &in, &left, &out_ptr_, &out_left_);
        const int e = errno;
        if (sink_ != nullptr && sink_->may_lack()) note_sink_places(start, in, out_start);
        if (r != ICV_HOST_FAILED) {
            account(start, in, r);
            return Step::Done;
        }
        // A failed call does not report its count; find it out for what it
        // consumed before the failure.
        if (in != start) account(start, in, probe_.count(start, in));
        if (e == E2BIG) {
            if (!make_room()) return Step::Fail;
        } else if (e == EINVAL) {
            // Otherwise the tail is carried into the next read.
            return eof_ ? handle_truncated(in, left) : Step::Done;
        } else if (e == EILSEQ) {
            const Step step = handle_illegal(in, left);
            if (step != Step::Done) return step;
        } else {
            error_ = name_ + ": conversion failed: " + strerror(e);
            return Step::Fail;
        }
    }
    return Step::Done;
}

// The module stopped at illegal input at in. Reports it and applies the
// illegal policy to that character alone.
Converter::Step Converter::handle_illegal(char *&in, size_t &left) {
    const auto avail = size_t(buf_end_ - in);
    if (source_ != nullptr) {
        const uint64_t off = buf_off_ + uint64_t(in - in_.get());
        if (const SourceEvent *e = source_->event_at(off)) return handle_event(*e, in, left);
        // A character the input's code set has but UCS-2 calls illegal
        // (U+FFFE, U+FFFF): reported and written from the input's own bytes,
        // not from the unit the module read.
        if (strcmp(source_->name(), "UCS-2BE") != 0 && avail >= 2) {
            SourcePosition at = source_->position(off);
            const SourceEvent e{SourceEvent::Illegal, off, at.offset, be16(in),
                                std::move(at.bytes)};
            return handle_event(e, in, left);
        }
    }
    // Keep a high surrogate until the next read shows whether a low one
    // follows, so that a pair is recognised across a chunk boundary. (An
    // illegal EUC-KR byte may be the last one read: no unit is read there.)
    if (!euckr_input_ && avail >= 2 && is_high_surrogate(be16(in)) && avail < 4 && !eof_)
        return Step::NeedMore;
    if (reporter_.illegal(in, avail)) ++file_.illegal;
    const size_t len = euckr_input_ ? euckr_illegal_length(in) : 2;
    if (settings_.illegal == IllegalPolicy::Stop) {
        if (!settings_.check) return Step::Stop;
        in += len;  // --check goes on to find every problem
        left -= len;
        return Step::Done;
    }
    int flags = policy_flags_;
    icv_host_ctl(main_, ICV_HOST_CTL_SET_FLAGS, &flags);
    // Both bytes go in, for the module to see the character whole; it
    // consumes only what is illegal. An ASCII byte after it is converted; a
    // byte that begins a character is left for the next call, which reads
    // that character whole. A byte that is illegal whatever follows (0x80,
    // 0xFF) goes in alone, so that the byte after it is reported on its own,
    // and so does a last byte: what lies beyond it is no part of the input.
    const auto first = static_cast<unsigned char>(in[0]);
    char *p = in;
    size_t n = euckr_input_ && (first == 0x80 || first == 0xFF) ? 1 : std::min<size_t>(2, left);
    const uint64_t written_from = sink_text_at();
    Step step = Step::Done;
    while (icv_host_convert(main_, &p, &n, &out_ptr_, &out_left_) == ICV_HOST_FAILED) {
        if (errno == EINVAL && p != in) break;
        if (errno != E2BIG || !make_room()) {
            error_ = name_ + ": conversion failed: " + strerror(errno);
            step = Step::Fail;
            break;
        }
    }
    flags = main_flags_;
    icv_host_ctl(main_, ICV_HOST_CTL_SET_FLAGS, &flags);
    // What the module wrote: what it held before the character, then its
    // hex string (or nothing), then the converted ASCII byte after it, if
    // it took one. The hex string or the nothing is one column of the text.
    if (step == Step::Done && sink_ != nullptr &&
        (settings_.illegal == IllegalPolicy::Hex || settings_.illegal == IllegalPolicy::Discard)) {
        const size_t taken = size_t(p - in);
        const size_t ascii = taken > len ? taken - len : 0;
        const uint64_t hex =
            settings_.illegal == IllegalPolicy::Hex ? 12 * std::min(taken, len) : 0;
        const uint64_t end = sink_text_at() - 2 * ascii;
        if (end >= written_from + hex) one_column(end - hex, hex);
    }
    held_.clear();  // an illegal character ends a make-up form
    left -= size_t(p - in);
    in = p;
    return step;
}

// The input ended inside a character: the bytes in [in, in + left) can never
// be completed.
Converter::Step Converter::handle_truncated(char *&in, size_t &left) {
    // What the module holds before the cut character (a possible hex string,
    // a make-up sequence in progress) is text that came before it: it goes out
    // first, also when the conversion stops here.
    if (!flush_reset()) return Step::Fail;
    const auto *bytes = reinterpret_cast<const unsigned char *>(in);
    ++file_.illegal;
    reporter_.truncated(in, left);
    const uint64_t at = sink_text_at();
    Step step = Step::Done;
    switch (settings_.illegal) {
        case IllegalPolicy::Stop:
            step = settings_.check ? Step::Done : Step::Stop;
            break;
        case IllegalPolicy::Discard:
            break;
        case IllegalPolicy::Replace: {
            // The module's one-shot call substitutes a truncated tail.
            if (out_left_ < 16 && !make_room()) return Step::Fail;
            size_t n = left, room = out_left_;
            const size_t r = icv_host_convert_string(module_, in, &n, out_ptr_, &room,
                                                     ICV_HOST_STRFLAG_SUBSTITUTE);
            if (r != ICV_HOST_FAILED) {
                out_ptr_ += out_left_ - room;
                out_left_ = room;
            }
            break;
        }
        case IllegalPolicy::Hex:
            if (!put(in_target(hex_string(HEX_ILLEGAL_PREFIX, bytes, left)))) return Step::Fail;
            break;
    }
    if (step == Step::Done) one_column(at);
    in += left;
    left = 0;
    return step;
}

// With --standard-codes: the legacy character at in is unmappable, and its
// replacement follows the unmappable policy as the module's would.
Converter::Step Converter::handle_legacy(char *&in) {
    // Whatever restore recognition holds goes out first, as it would before
    // any character that cannot continue a hex string.
    if (settings_.restore_flags != 0 && !flush_reset()) return Step::Fail;
    const uint32_t unit = be16(in);
    std::string bytes = "?", written = "written as \"?\"";
    switch (settings_.unmappable) {
        case UnmappablePolicy::Replace:
            break;
        case UnmappablePolicy::Discard:
            bytes.clear();
            written = "discarded";
            break;
        case UnmappablePolicy::Hex:
            if (hex_from_source()) {
                const std::string own =
                    source_->position(buf_off_ + uint64_t(in - in_.get())).bytes;
                bytes = hex_string(HEX_NON_ID_PREFIX,
                                   reinterpret_cast<const unsigned char *>(own.data()), own.size());
            } else {
                bytes =
                    hex_string(HEX_NON_ID_PREFIX, reinterpret_cast<const unsigned char *>(in), 2);
            }
            written = "written as " + bytes;
            break;
        case UnmappablePolicy::Translit:
            // Only the syllables have a substitute: their make-up form, which
            // the module writes for the syllables it lacks in the same way.
            if (translit_loaded_ && is_user_row_syllable(unit)) {
                const std::string makeup = probe_.makeup_bytes(unit);
                if (!makeup.empty()) {
                    bytes = makeup;
                    written = "written as its make-up form " +
                              hex_bytes(reinterpret_cast<const unsigned char *>(makeup.data()),
                                        makeup.size());
                }
            }
            break;
    }
    if (!put(bytes)) return Step::Fail;
    ++file_.unmappable;
    file_.unmappable_bytes += source_ != nullptr ? own_size(in) : 2;
    ++file_.legacy;
    reporter_.legacy(in, written);
    in += 2;
    return Step::Done;
}

// ASCII text as the target writes it: as it stands for EUC-KR, each character
// with a zero byte before it for UCS-2BE (also the text a pass-through hands
// to its sink).
std::string Converter::in_target(const std::string &ascii) const {
    if (!ucs2_output_ && !pass_through_) return ascii;
    std::string wide;
    for (char c : ascii) {
        wide += '\0';
        wide += c;
    }
    return wide;
}

bool Converter::put(const std::string &bytes) {
    if (out_left_ < bytes.size() && !make_room()) return false;
    memcpy(out_ptr_, bytes.data(), bytes.size());
    out_ptr_ += bytes.size();
    out_left_ -= bytes.size();
    return true;
}

bool Converter::make_room() {
    if (out_left_ == OUT_SIZE) {
        error_ = name_ + ": the output of one character does not fit the output buffer";
        return false;
    }
    return flush_output();
}

bool Converter::flush_output() {
    const size_t used = OUT_SIZE - out_left_;
    out_ptr_ = out_.get();
    out_left_ = OUT_SIZE;
    if (used == 0) return true;
    return write_out(out_.get(), used);
}

bool Converter::flush_pages() {
    if (!paged_) return flush_output();
    const size_t used = OUT_SIZE - out_left_;
    const size_t pages = used & ~(PAGE - 1);
    if (pages < OUT_SIZE / 2) return true;
    const bool ok = write_out(out_.get(), pages);
    memmove(out_.get(), out_.get() + pages, used - pages);
    out_ptr_ = out_.get() + (used - pages);
    out_left_ = OUT_SIZE - (used - pages);
    return ok;
}

bool Converter::drain_output() {
    if (output_.drain()) return true;
    error_ = output_.error();
    return false;
}

bool Converter::write_out(const char *p, size_t n) {
    if (sink_ != nullptr) {
        // The sink runs under --check too: what the target lacks is counted.
        sink_text_ += n;
        if (sink_->write(p, n)) return true;
        error_ = sink_->error();
        return false;
    }
    if (settings_.check) return true;
    if (!output_.write(p, n)) {
        error_ = output_.error();
        return false;
    }
    return true;
}

// An input that could not be read to its end: what the descriptor held back
// of it is written as it stands, as at the end of an input, and the message
// says so; the bytes of a character it ended inside are dropped.
void Converter::end_unreadable(size_t carry) {
    std::string message = std::move(error_);
    const size_t before = out_left_;
    const bool flushed = flush_reset();
    const bool held = out_left_ != before;
    if (flushed && flush_output() && drain_output()) {
        if (held) message += "; the text it held back was written as it stands";
    } else {
        message += "; the text it held back was dropped (" + error_ + ")";
    }
    if (carry > 0)
        message += "; " + std::to_string(carry) + (carry == 1 ? " byte" : " bytes") +
                   " of a character it ended inside " + (carry == 1 ? "was" : "were") + " dropped";
    error_ = std::move(message);
}

bool Converter::flush_reset() {
    const std::string held = std::move(held_);
    held_.clear();
    const char *out_start = out_ptr_;
    while (icv_host_reset(main_, &out_ptr_, &out_left_) == ICV_HOST_FAILED) {
        if (errno != E2BIG || !make_room()) {
            error_ = name_ + ": final reset failed: " + strerror(errno);
            return false;
        }
        out_start = out_ptr_;
    }
    // The start of a make-up form it held is written as its jamo, one a pair.
    if (!held.empty() && sink_ != nullptr && sink_->may_lack() &&
        size_t(out_ptr_ - out_start) == held.size()) {
        const uint64_t base = sink_text_ + uint64_t(out_start - out_.get());
        for (size_t i = 0; i < held.size(); i += 2)
            if (sink_->lacks(be16(out_start + i)))
                sink_places_.push_back({base + i, held_offset_ + i, held.substr(i, 2)});
    }
    return true;
}

// [start, end) was converted and result bytes of it were unmappable. Legacy
// characters in it were converted by the table; the unmappable ones are
// looked for between them, so that messages come in input order.
void Converter::account(const char *start, const char *end, size_t result) {
    if (!own_bytes_) file_.unmappable_bytes += result;
    file_.unmappable += result / 2;
    const bool report = result > 0 && reporter_.wants_unmappable();
    const bool locate = report || (result > 0 && own_bytes_);
    const char *from = start;  // unmappable characters are looked for from here
    const auto unmappable_to = [&](const char *p) {
        if (!locate || p == from) return;
        const uint64_t n = from == start && p == end ? result : probe_.count(from, p);
        if (n > 0) locate_unmappable(from, p, n, report);
    };
    const auto legacy_at = [&](const char *p) {
        ++file_.legacy;
        reporter_.legacy(p, {});
        from = p + 2;
    };
    if (!legacy_codes_) return unmappable_to(end);
    // The input stage's pass may have found the legacy characters already;
    // the lines are then counted at the end of the read.
    if (source_ != nullptr) {
        const TextScan &scan = source_->scan();
        const uint64_t s = buf_off_ + uint64_t(start - in_.get());
        const uint64_t e = buf_off_ + uint64_t(end - in_.get());
        if (scan.valid && scan.from <= s && e <= scan.to) {
            for (auto it = std::lower_bound(scan.legacy.begin(), scan.legacy.end(), s);
                 it != scan.legacy.end() && *it < e; ++it) {
                const char *p = in_.get() + (*it - buf_off_);
                unmappable_to(p);
                legacy_at(p);
            }
            return unmappable_to(end);
        }
    }
    // Otherwise one pass finds them and the line feeds between them; the
    // reporter takes the lines counted once the messages of a stretch, which
    // count their own, are out.
    utf::LineFeeds lf;
    const char *counted = start;
    for (const char *p = utf::find_legacy(start, end, lf); p != end;
         p = utf::find_legacy(p + 2, end, lf)) {
        unmappable_to(p);
        reporter_.counted(counted, p, lf);
        lf = utf::LineFeeds{};
        counted = p;
        legacy_at(p);
    }
    unmappable_to(end);
    reporter_.counted(counted, end, lf);
}

// Finds the unmappable characters of [start, end), which hold `bytes` bytes
// of them (the module's count): where they are dense, one character at a
// time; otherwise by halving the range with the probe descriptor's counts.
// Each is reported (report) and its input bytes counted (own_bytes_).
void Converter::locate_unmappable(const char *start, const char *end, uint64_t bytes, bool report) {
    const auto len = uint64_t(end - start);
    if (len <= 2 || bytes * 8 >= len) {
        for (const char *p = start; end - p >= 2 && bytes > 0; p += 2) {
            const size_t r = probe_.count_one(p);
            if (r > 0) {
                if (report) reporter_.unmappable(p);
                if (own_bytes_) file_.unmappable_bytes += own_size(p);
                bytes -= std::min<uint64_t>(bytes, r);
            }
        }
        return;
    }
    const char *mid = start + ((end - start) / 2 & ~ptrdiff_t(1));
    const uint64_t left = probe_.count(start, mid);
    if (left > 0) locate_unmappable(start, mid, left, report);
    if (bytes > left) locate_unmappable(mid, end, bytes - left, report);
}

}  // namespace icv
