#include "source.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "compose.h"
#include "text_scan.h"

namespace icv {
namespace {
constexpr size_t PAGE = 4096;
}  // namespace

void Source::begin() {
    drop_ahead();
    carry_ = carry_at_ = 0;
    released_ = 0;
    eof_ = started_ = false;
    raw_total_ = raw_done_ = text_ = composed_ = characters_ = 0;
    events_.clear();
    segments_.clear();
    cursor_ = Cursor{};
    scan_.valid = false;
    restart();
}

void Source::settle() {
    for (Segment &seg : segments_) {
        if (seg.view == nullptr) continue;
        // A segment past the text in use is only ever asked for its end,
        // unless an odd last byte may end it (a step of its own).
        if (seg.text_end <= released_ && !passes_odd_byte()) {
            seg.gone = true;
        } else {
            if (!spare_bytes_.empty()) {
                seg.bytes = std::move(spare_bytes_.back());
                spare_bytes_.pop_back();
            }
            seg.bytes.assign(reinterpret_cast<const char *>(seg.view), seg.length);
        }
        seg.view = nullptr;
    }
    if (carry_at_ != 0) {
        memmove(raw_.get(), raw_.get() + carry_at_, carry_);
        carry_at_ = 0;
    }
}

ssize_t Source::fill(int fd, char *out, size_t room, char **view) {
    if (view != nullptr) *view = nullptr;
    if (read_ahead_ && ahead_ == nullptr && raw_total_ == 0 && !eof_ && !start_ahead(fd))
        read_ahead_ = false;
    if (ahead_ != nullptr) return fill_ahead(out, room, view);
    settle();
    if (reads_in_place() && carry_ < room / 2 && started_) return fill_in_place(fd, out, room);
    return fill_decoded(fd, out, room);
}

ssize_t Source::fill_in_place(int fd, char *out, size_t room) {
    for (;;) {
        size_t have = carry_;
        memcpy(out, raw_.get(), have);
        carry_ = 0;
        // Reads end at page boundaries of the input where they can, and
        // what they give fits raw_ (for the decoder, at a jamo).
        size_t want = std::min(room, RAW_ROOM) - have;
        if (want > 2 * PAGE) want = ((raw_total_ + want) & ~uint64_t(PAGE - 1)) - raw_total_;
        while (!eof_) {
            const ssize_t n = ::read(fd, out + have, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int e = errno;
                memcpy(raw_.get(), out, have);
                carry_ = have;
                errno = e;
                return -1;
            }
            if (n == 0) eof_ = true;
            have += size_t(n);
            raw_total_ += uint64_t(n);
            break;
        }
        if (have == 0 && eof_) return 0;
        const size_t whole = have & ~size_t(1);
        // One pass finds the jamo, and also the line feeds and legacy units
        // the converter would look for.
        utf::LineFeeds lf;
        scan_.valid = false;
        finds_.found = 0;
        if (utf::scan_input(out, out + whole, lf, finds_.legacy, Finds::CAP, &finds_.found,
                            !lazy_lines_) != out + whole) {
            // Jamo to compose: these bytes take the decoder's way.
            memcpy(raw_.get(), out, have);
            carry_ = have;
            return fill_decoded(fd, out, room);
        }
        // A jamo the next read brings may join a last unit that begins a
        // syllable, which waits;
        // at the end an odd last byte goes as it is, for the module to judge.
        size_t used = whole;
        if (!eof_ && used > 0) {
            const auto *last = reinterpret_cast<const unsigned char *>(out + used - 2);
            if (starts_composition(char32_t(last[0]) << 8 | last[1])) used -= 2;
        }
        if (eof_) used = have;
        characters_ += (used + 1) / 2;
        // A unit held back is neither a line feed nor looked at here.
        finds_.feeds = lf.count;
        finds_.after_last_feed = lf.count > 0 ? size_t(lf.after_last - out) : 0;
        set_scan(used, finds_);
        scan_.lines = !lazy_lines_;
        scan_.input_delta = raw_done_ - text_;
        if (used > 0) {
            Segment seg{text_, text_ + used, raw_done_, used, {}};
            seg.same = true;
            segments_.push_back(std::move(seg));
        }
        carry_ = have - used;
        memcpy(raw_.get(), out + used, carry_);
        raw_done_ += used;
        text_ += used;
        if (used > 0 || at_end()) return ssize_t(used);
    }
}

void Source::set_scan(size_t used, const Finds &f) {
    if (f.found > Finds::CAP || used == 0) return;
    scan_.valid = true;
    scan_.lines = true;
    scan_.from = text_;
    scan_.to = text_ + used;
    scan_.feeds = f.feeds;
    scan_.after_last_feed = f.feeds > 0 ? text_ + f.after_last_feed : 0;
    scan_.legacy.clear();
    for (size_t i = 0; i < f.found; ++i)
        if (f.legacy[i] < used) scan_.legacy.push_back(text_ + f.legacy[i]);
}

ssize_t Source::fill_decoded(int fd, char *out, size_t room) {
    scan_.valid = false;
    // Half the room: no step writes more bytes of text than it reads, apart
    // from code sets read by the C library, whose excess waits in raw_.
    const size_t cap = std::min(RAW_SIZE, room / 2);
    for (;;) {
        settle();
        if (!eof_ && carry_ < cap) {
            const ssize_t n = ::read(fd, raw_.get() + carry_, cap - carry_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) eof_ = true;
            carry_ += size_t(n);
            raw_total_ += uint64_t(n);
        }
        if (carry_ == 0 && eof_) return 0;
        if (!started_) {
            const size_t mark = mark_length(raw_.get(), carry_, eof_);
            if (mark == SIZE_MAX) continue;
            started_ = true;
            memmove(raw_.get(), raw_.get() + mark, carry_ - mark);
            carry_ -= mark;
            raw_done_ += mark;
        }
        size_t written = 0;
        const uint64_t composed_before = composed_;
        auto *text = reinterpret_cast<unsigned char *>(out);
        // A full buffer that still makes no step (a decoder that waits for
        // more than it can hold) is read as if it ended there.
        const bool full = carry_ >= cap;
        finds_valid_ = false;
        size_t used = decode(raw_.get(), carry_, eof_, text, room, written);
        if (used == 0 && written == 0 && full && !eof_)
            used = decode(raw_.get(), carry_, true, text, room, written);
        characters_ += written / 2;
        if (eof_ && passes_odd_byte() && carry_ - used == 1 && written < room) {
            text[written++] = raw_[used++];
            ++characters_;
            finds_valid_ = false;
        }
        if (finds_valid_) set_scan(written, finds_);
        if (used > 0) {
            Segment seg{text_, text_ + written, raw_done_, used, {}};
            seg.view = raw_.get();
            seg.composed = composed_ != composed_before;
            segments_.push_back(std::move(seg));
            carry_at_ = used;
            carry_ -= used;
            raw_done_ += used;
            text_ += written;
        } else if (eof_) {
            // Nothing more can be read: no step can be made of what is left.
            carry_ = 0;
        }
        if (written > 0 || at_end()) return ssize_t(written);
    }
}

SourceStep Source::step(const unsigned char *in, size_t len, bool at_eof) {
    SourceStep s;
    const CharRead a = read_char(in, len, at_eof);
    if (a.consumed == 0) return s;
    s.consumed = a.consumed;
    if (a.none) return s;
    if (a.illegal) {
        // The marker: a lone low surrogate, which the module stops at.
        s.illegal = true;
        s.cut = a.cut;
        s.units = 1;
        s.unit[0] = char16_t(0xDC00 | in[0]);
        return s;
    }
    if (a.cp > 0xFFFF) {
        s.astral = true;
        s.units = 2;
        s.unit[0] = char16_t(0xD800 + ((a.cp - 0x10000) >> 10));
        s.unit[1] = char16_t(0xDC00 + ((a.cp - 0x10000) & 0x3FF));
        return s;
    }
    s.units = 1;
    s.unit[0] = char16_t(a.cp);
    if (!compose_ || !starts_composition(a.cp)) return s;
    // An initial takes a vowel, and the syllable they make (or an open
    // syllable) a final. A step that may go on waits for the next bytes.
    char32_t syllable = a.cp;
    size_t used = a.consumed;
    if (is_modern_initial(a.cp)) {
        if (used == len && !at_eof) return SourceStep{};
        const CharRead v = read_char(in + used, len - used, at_eof);
        if (v.consumed == 0 && !at_eof) return SourceStep{};
        if (v.consumed == 0 || v.illegal || v.none || !is_modern_vowel(v.cp)) return s;
        syllable = compose_initial_vowel(a.cp, v.cp);
        used += v.consumed;
        s.composed = true;
    }
    if (used == len && !at_eof) return SourceStep{};
    const CharRead t = read_char(in + used, len - used, at_eof);
    if (t.consumed == 0 && !at_eof) return SourceStep{};
    if (t.consumed != 0 && !t.illegal && !t.none && is_modern_final(t.cp)) {
        syllable = compose_final(syllable, t.cp);
        used += t.consumed;
        s.composed = true;
    }
    s.consumed = used;
    s.unit[0] = char16_t(syllable);
    return s;
}

size_t Source::decode(const unsigned char *in, size_t len, bool at_eof, unsigned char *out,
                      size_t room, size_t &written) {
    written = 0;
    return decode_steps(in, len, at_eof, out, room, written, 0, 0);
}

size_t Source::decode_steps(const unsigned char *in, size_t len, bool at_eof, unsigned char *out,
                            size_t room, size_t &written, size_t in_base, size_t out_base) {
    size_t pos = 0;
    written = 0;
    while (pos < len) {
        const SourceStep s = step(in + pos, len - pos, at_eof);
        if (s.consumed == 0 || s.units * 2 > room - written) break;
        for (unsigned i = 0; i < s.units; ++i) {
            out[written++] = uint8_t(s.unit[i] >> 8);
            out[written++] = uint8_t(s.unit[i]);
        }
        note(s, out_base + written - s.units * 2, in_base + pos, in + pos);
        pos += s.consumed;
    }
    return pos;
}

void Source::note(const SourceStep &s, size_t out_pos, size_t in_pos, const unsigned char *bytes) {
    if (s.composed) ++composed_;
    // The fast paths count their characters from the units they write.
    if (s.units > 1) characters_ -= s.units - 1;
    if (!s.illegal && !s.astral) return;
    SourceEvent e;
    e.kind = s.illegal ? SourceEvent::Illegal : SourceEvent::Astral;
    e.text_offset = text_ + out_pos;
    e.offset = raw_done_ + in_pos;
    e.cut = s.cut;
    e.code_point =
        s.astral ? 0x10000 + ((char32_t(s.unit[0]) - 0xD800) << 10) + (char32_t(s.unit[1]) - 0xDC00)
                 : 0;
    e.bytes.assign(reinterpret_cast<const char *>(bytes), s.consumed);
    events_.push_back(std::move(e));
}

const SourceEvent *Source::event_at(uint64_t text_offset) const {
    const auto it =
        std::lower_bound(events_.begin(), events_.end(), text_offset,
                         [](const SourceEvent &e, uint64_t off) { return e.text_offset < off; });
    return it != events_.end() && it->text_offset == text_offset ? &*it : nullptr;
}

SourcePosition Source::position(uint64_t text_offset) {
    SourcePosition p;
    p.offset = raw_done_;
    const auto seg = std::find_if(segments_.rbegin(), segments_.rend(),
                                  [&](const Segment &s) { return s.text_start <= text_offset; });
    if (seg == segments_.rend()) return p;
    if (seg->same) {
        const uint64_t at = std::min(text_offset, seg->text_end);
        p.offset = seg->offset + (at - seg->text_start);
        if (window_ != nullptr && at >= window_off_ && at < seg->text_end)
            p.bytes.assign(window_ + (at - window_off_),
                           size_t(std::min<uint64_t>(2, seg->text_end - at)));
        return p;
    }
    if (cursor_.segment_start != seg->text_start || cursor_.text > text_offset)
        cursor_ = Cursor{seg->text_start, 0, seg->text_start};
    const size_t len = seg->length;
    if (seg->gone) {
        p.offset = seg->offset + len;
        return p;
    }
    const unsigned char *bytes = seg->data();
    walking_ = true;
    while (cursor_.pos < len) {
        walk_started_ = cursor_.pos == 0;
        const SourceStep s = step(bytes + cursor_.pos, len - cursor_.pos, true);
        // A step that gives nothing (the odd last byte) is taken whole.
        const size_t n = s.consumed == 0 ? len - cursor_.pos : s.consumed;
        if (cursor_.text + s.units * 2 > text_offset || s.consumed == 0) {
            p.offset = seg->offset + cursor_.pos;
            p.bytes.assign(reinterpret_cast<const char *>(bytes) + cursor_.pos, n);
            walking_ = false;
            return p;
        }
        cursor_.text += s.units * 2;
        cursor_.pos += n;
    }
    walking_ = false;
    p.offset = seg->offset + len;
    return p;
}

bool Source::composed_in(uint64_t from, uint64_t to) const {
    for (const Segment &s : segments_)
        if (s.composed && s.text_start < to && from < s.text_end) return true;
    return false;
}

void Source::release(uint64_t text_offset) {
    released_ = std::max(released_, text_offset);
    while (!events_.empty() && events_.front().text_offset < text_offset) events_.pop_front();
    while (segments_.size() > 1 && segments_.front().text_end <= text_offset) {
        if (cursor_.segment_start == segments_.front().text_start) cursor_ = Cursor{};
        if (!segments_.front().bytes.empty())
            spare_bytes_.push_back(std::move(segments_.front().bytes));
        segments_.pop_front();
    }
}

}  // namespace icv
