// The converter's side of the input and output stages: what the input stage
// marked (an illegal unit of the input, a character above U+FFFF), and a
// character the output code set lacks, each under its policy.
#include <iconv.h>
#include <string.h>

#include <algorithm>

#include "convert.h"
#include "describe.h"

namespace icv {
namespace {

// The EUC-KR code of c, as the C library writes it; empty when it has none.
std::string euckr_code(char32_t c) {
    const iconv_t cd = iconv_open("EUC-KR", "UCS-2BE");
    if (cd == iconv_t(-1)) return {};
    char unit[2] = {char(c >> 8), char(c)}, code[8];
    char *in = unit, *out = code;
    size_t left = 2, room = sizeof code;
    const size_t r = iconv(cd, &in, &left, &out, &room);
    iconv_close(cd);
    return r == size_t(-1) ? std::string() : std::string(code, size_t(out - code));
}

}  // namespace

Converter::Step Converter::handle_event(const SourceEvent &event, char *&in, size_t &left) {
    // Whatever restore recognition holds goes out first, as it would before
    // any character that cannot continue a hex string.
    if (settings_.restore_flags != 0 && !flush_reset()) return Step::Fail;
    const auto *bytes = reinterpret_cast<const unsigned char *>(event.bytes.data());
    const size_t units = event.kind == SourceEvent::Astral ? 4 : 2;
    std::string instead;
    if (event.kind == SourceEvent::Illegal) {
        ++file_.illegal;
        reporter_.source_illegal(event);
        switch (settings_.illegal) {
            case IllegalPolicy::Stop:
                if (!settings_.check) return Step::Stop;
                break;
            case IllegalPolicy::Discard:
                break;
            case IllegalPolicy::Replace:
                instead.assign(1, '?');
                break;
            case IllegalPolicy::Hex:
                instead = hex_string(HEX_ILLEGAL_PREFIX, bytes, event.bytes.size());
                break;
        }
    } else {
        // EUC-KR has no character above U+FFFF, nor does the module's
        // transliteration offer one: they are unmappable.
        ++file_.unmappable;
        file_.unmappable_bytes += event.bytes.size();
        reporter_.astral(event);
        instead = unmappable_text(event.bytes);
    }
    const uint64_t at = sink_text_at();
    if (!put(in_target(instead))) return Step::Fail;
    one_column(at);
    in += units;
    left -= units;
    return Step::Done;
}

void Converter::one_column(uint64_t at, uint64_t bytes) {
    if (bytes == UINT64_MAX) bytes = sink_text_at() - at;
    // A single unit is a column as it is.
    if (sink_ != nullptr && sink_->may_lack() && bytes != 2) sink_->one_column(at, bytes);
}

// Whether hex strings of the unmappable characters of in_[0, len) are
// written here, from the input's own bytes, rather than by the module from
// the UCS-2BE text. UCS-2BE input is its own text but where jamo composed.
bool Converter::source_hex_needed(size_t len) const {
    if (source_ == nullptr || settings_.unmappable != UnmappablePolicy::Hex) return false;
    return strcmp(source_->name(), "UCS-2BE") != 0 ||
           source_->composed_in(buf_off_, buf_off_ + len);
}

// The first unmappable character of [start, end), or end: blocks the probe
// finds clean are passed over whole.
const char *Converter::find_unmappable(const char *start, const char *end) {
    constexpr ptrdiff_t BLOCK = 512;
    for (const char *p = start; end - p >= 2;) {
        const char *block_end = end - p > BLOCK ? p + BLOCK : end;
        if (probe_.count(p, block_end) == 0) {
            p = block_end;
            continue;
        }
        for (; block_end - p >= 2; p += 2)
            if (probe_.count_one(p) > 0) return p;
    }
    return end;
}

// [in, end) converted with each unmappable character cut out and written as
// the hex string of its bytes in the input.
Converter::Step Converter::convert_range_hex(char *&in, char *end) {
    while (in < end) {
        char *const stop = const_cast<char *>(find_unmappable(in, end));
        const Step step = convert_range(in, stop);
        if (step != Step::Done || in != stop || stop == end) return step;
        if (settings_.restore_flags != 0 && !flush_reset()) return Step::Fail;
        const uint64_t off = buf_off_ + uint64_t(in - in_.get());
        const std::string bytes = source_->position(off).bytes;
        if (!put(in_target(hex_string(HEX_NON_ID_PREFIX,
                                      reinterpret_cast<const unsigned char *>(bytes.data()),
                                      bytes.size()))))
            return Step::Fail;
        ++file_.unmappable;
        file_.unmappable_bytes += bytes.size();
        // Each one is reported as for UCS-2BE input: with --verbose or --check.
        if (reporter_.wants_unmappable()) reporter_.unmappable(in);
        in += 2;
    }
    return Step::Done;
}

// [in, end) copied to the output as it is, up to each marker of the source,
// which goes to its policy.
Converter::Step Converter::copy_range(char *&in, char *end) {
    while (end - in >= 2) {
        char *p = in;
        while (end - p >= 2 && (static_cast<unsigned char>(*p) & 0xF8) != 0xD8) p += 2;
        if (p != in) {
            const size_t n = size_t(p - in);
            if (out_left_ < n && !make_room()) return Step::Fail;
            const size_t room = std::min(n, out_left_);
            memcpy(out_ptr_, in, room);
            out_ptr_ += room;
            out_left_ -= room;
            in += room;
            continue;
        }
        const SourceEvent *e = source_->event_at(buf_off_ + uint64_t(in - in_.get()));
        size_t left = size_t(end - in);
        if (e == nullptr) return Step::Fail;  // the source writes no surrogate but its markers
        const Step step = handle_event(*e, in, left);
        if (step != Step::Done) return step;
    }
    return Step::Done;
}

// After a module call that read [start, end) and wrote from out_start on:
// for each character it wrote that the sink's code set lacks, where in the
// input it came from. The input is walked one EUC-KR character at a time (a
// make-up form of eight bytes that spells one syllable as one), counting the
// units each gives, from the start of a make-up form the module held from
// earlier calls on.
void Converter::note_sink_places(const char *start, const char *end, const char *out_start) {
    const uint64_t start_offset = buf_off_ + uint64_t(start - in_.get());
    const uint64_t end_offset = buf_off_ + uint64_t(end - in_.get());
    if (held_offset_ + held_.size() != start_offset) held_.clear();
    const std::string held = held_;
    const uint64_t held_offset = held_offset_;
    // What the module holds after this call: the start of a make-up form
    // that ends the input it has read. A form is made of pairs A4 xx, and
    // any other character ends one: the module's state is known from where
    // the pairs before the end begin (what it held before this call
    // included), and the probe, reading them, holds what it holds.
    const char *run = end;
    while (run - start >= 2 && static_cast<unsigned char>(run[-2]) == 0xA4 &&
           static_cast<unsigned char>(run[-1]) >= 0xA1)
        run -= 2;
    held_.clear();
    if (run != end || !held.empty()) {
        const std::string pairs = (run == start ? held : std::string()) + std::string(run, end);
        const size_t n = std::min(probe_.held_bytes(pairs.data(), pairs.size()), pairs.size());
        held_.assign(pairs, pairs.size() - n, n);
        held_offset_ = end_offset - n;
    }

    const uint64_t base = sink_text_ + uint64_t(out_start - out_.get());
    const char *p = start;
    size_t held_walked = 0;  // bytes of held walked
    size_t walked = 0;       // units given by the characters before the current one
    size_t here = 0;         // units given by the current character
    uint64_t at = 0;         // its input offset
    std::string bytes;       // and bytes
    // Moves to the next character; false at the end of the call's input.
    const auto next = [&] {
        walked += here;
        here = 1;
        if (held_walked < held.size()) {
            // The held form, completed by the first bytes of this call's input.
            const size_t rest = 8 - held.size();
            if (held_walked == 0 && size_t(end - start) >= rest) {
                bytes = held + std::string(start, rest);
                if (probe_.units_of(bytes.data(), 8) == 1) {
                    at = held_offset;
                    held_walked = held.size();
                    p = start + rest;
                    return true;
                }
            }
            // Or not: each of its pairs is a jamo of its own.
            at = held_offset + held_walked;
            bytes = held.substr(held_walked, 2);
            held_walked += 2;
            return true;
        }
        if (p >= end) return false;
        const auto b = static_cast<unsigned char>(*p);
        size_t len = b < 0x80 || end - p < 2 ? 1 : 2;
        if (b == 0xA4 && static_cast<unsigned char>(p[1]) == 0xD4 && end - p >= 8 &&
            probe_.units_of(p, 8) == 1)
            len = 8;
        here = len == 1 ? 1 : std::max<size_t>(1, probe_.units_of(p, len));
        at = buf_off_ + uint64_t(p - in_.get());
        bytes.assign(p, len);
        p += len;
        return true;
    };
    for (const char *u = out_start; out_ptr_ - u >= 2; u += 2) {
        if (!sink_->lacks(be16(u))) continue;
        const auto index = size_t(u - out_start) / 2;
        bool found = true;
        while (found && walked + here <= index) found = next();
        if (!found) return;  // written from what the module held otherwise
        sink_places_.push_back({base + 2 * index, at, bytes});
    }
}

// What the unmappable policy writes for a character the converter's own
// stages find (the module decides the others): own is the input's bytes.
std::string Converter::unmappable_text(const std::string &own) const {
    switch (settings_.unmappable) {
        case UnmappablePolicy::Replace:
        case UnmappablePolicy::Translit:
            return "?";
        case UnmappablePolicy::Discard:
            return {};
        case UnmappablePolicy::Hex:
            return hex_string(HEX_NON_ID_PREFIX,
                              reinterpret_cast<const unsigned char *>(own.data()), own.size());
    }
    return {};
}

// A character of the decoded text that the output code set lacks.
std::string Converter::sink_unmappable(char32_t c, bool transliterated, uint64_t text_offset) {
    ++file_.unmappable;
    while (!sink_places_.empty() && sink_places_.front().text_offset < text_offset)
        sink_places_.pop_front();
    const SinkPlace *place =
        !sink_places_.empty() && sink_places_.front().text_offset == text_offset
            ? &sink_places_.front()
            : nullptr;
    // The input's own bytes, counted and for a hex string: the make-up form
    // or the code as read, else the character's UCS-2 unit.
    std::string own = place != nullptr ? place->bytes : euckr_code(c);
    if (own.empty()) own = {char(c >> 8), char(c & 0xFF)};
    file_.unmappable_bytes += own.size();
    const std::string instead = unmappable_text(own);
    const std::string written = transliterated    ? "; transliterated"
                                : instead.empty() ? "; discarded"
                                                  : "; written as \"" + instead + "\"";
    reporter_.sink_unmappable(c, written, sink_->line(), sink_->column(),
                              place != nullptr ? place->offset : UINT64_MAX,
                              place != nullptr ? place->bytes : std::string());
    return in_target(instead);
}

}  // namespace icv
