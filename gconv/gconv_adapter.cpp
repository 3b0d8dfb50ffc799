// A conversion step for the C library's iconv(3): the C library loads this
// file as a gconv module and calls gconv_init, gconv and gconv_end. The file
// registers the name EUC-KR-KSX1001 in both directions through the C
// library's internal form (UCS-4 in host byte order, four bytes a
// character): writing runs through UCS-2BE%EUC-KR.so, reading through
// EUC-KR%UCS-2BE.so, both loaded by the host loader library, which the
// adapter finds from its own real location (host_library.h).
//
// Writing. Flags of the step: __GCONV_TRANSLIT (//TRANSLIT) turns on the
// module's transliteration, "?" where it has none; __GCONV_IGNORE_ERRORS
// (//IGNORE, iconv -c) drops characters EUC-KR lacks and skips illegal
// input; without either, a character EUC-KR lacks stops the step with
// illegal input at that character, as the C library's own converters stop.
// The characters whose codes reading does not give back as written
// (NOT_BACK) count as characters EUC-KR lacks and never reach the module.
// As in the C library's own steps, a call that skipped something still
// converts the rest and then reports illegal input, and the count of
// irreversible conversions grows by one per character converted inexactly,
// skipped or replaced.
//
// Reading: every character as the decoding module reads it, the make-up
// form as the one syllable it spells. Illegal input stops the step, or is
// skipped and counted under __GCONV_IGNORE_ERRORS; a character cut by the
// end of the input is incomplete input. The C library tells a step of the
// end of the input only by the flush call, so the codes of a make-up form
// the input has not yet decided (at most three) are held in the
// descriptor's state between calls: the next call goes on from them, a
// flush writes them as the jamo they are, and a reset drops them.
//
// Per-descriptor state: the C library calls gconv_init and gconv_end once
// per step, and a step may serve many descriptors at once, with no call when
// one of them is closed. The modules are loaded once per process
// (load_pair), and each thread keeps one module descriptor a direction
// (thread_descriptors): every gconv call borrows its thread's for its
// duration and gives it back empty. Everything a C library descriptor holds
// between calls is in its __statep: the incomplete-input bytes that the C
// library asks a writing step to keep (consume_incomplete), or the held codes
// of a reading step.
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <limits.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

#include "encodings/hangul_makeup.h"
#include "generic_iconv/icv_assert.h"
#include "host_library.h"
#include "kernels/utf/ucs4_to_ucs2be.h"
#include "kernels/utf/utf8_encode_avx2.h"

#define ICV_GCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using byte = unsigned char;

// What the step reads.
enum class source_form {
    internal_ucs4,  // the C library's internal form, 4 bytes a character
    ucs2be,         // UCS-2BE, 2 bytes a character
};

// The most output one character can give: two bytes of EUC-KR without
// transliteration; with it, six values of a transliteration, two bytes each
// (the eight-byte make-up form of a hangul syllable is shorter).
constexpr size_t MAX_OUT_PLAIN = 2;
constexpr size_t MAX_OUT_TRANSLIT = 12;

// Characters the module writes with codes that reading the name does not give
// back as written, which writing therefore treats as characters EUC-KR lacks:
// U+3400-U+3D2D, which the module writes as the codes of the syllables
// U+AC00-U+D79D that KS X 1001 has, in their order, and U+F759-U+F75D, which
// it writes as the user-defined codes C9FA-C9FE that reading gives as five
// syllables. The syllables themselves, and the rest of U+F700-U+F7BB, keep
// their codes.
constexpr icv::utf::ucs2_stops NOT_BACK{{0x3400, 0xF759}, {0x3D2D, 0xF75D}};

// Characters handed to the module in one call.
constexpr size_t CHUNK_CHARS = 4096;

enum class target_form;

// What a step is, read by every call on every thread that converts through
// the step. It has its cache lines to itself: the C library makes a step on
// the thread that opens the first descriptor of its pair, and when the step
// shared a line with something that thread then writes at every call (its
// own descriptor's data, most likely), four threads converting at once took
// twice as long a call as one.
struct alignas(64) step_state {
    bool reading;  // from EUC-KR-KSX1001
    source_form source;
    target_form target;
    icv_gconv::host_library host;
    icv_host_module *module;
    // The conversion function of the next step, when it is a loaded module.
    std::atomic<__gconv_fct> next_fct;
};

// The loader library and a module, loaded by the first step of a direction
// that a process opens and kept for the life of the process: the C library
// opens and closes a step with every descriptor, and loading each time cost
// some thirty system calls an open. The adapter is linked with -z nodelete,
// so this survives the C library unloading and reloading it. A load is
// published with one compare-exchange and no lock, so threads opening at
// once are safe (the one that loses drops its own load) and a fork at any
// moment leaves a usable state. A failed load is not kept: the next open
// tries again.
struct loaded_pair {
    icv_gconv::host_library host;
    icv_host_module *module;
};
std::atomic<loaded_pair *> loaded_pairs[2];  // writing, reading

// The module descriptors a thread keeps between gconv calls, one a
// direction, with the flag word last set on each (-1 when not known). A
// module descriptor holds nothing between calls (everything a C library
// descriptor holds is in its state), and the modules stay loaded for the
// life of the process, so a thread's descriptor serves every step and every
// C library descriptor of its direction on that thread, with no atomic
// operation; the end of the thread closes them. A call made while its
// thread's descriptor is lent (a chain through the same direction twice)
// opens another and closes it after.
struct thread_descriptors {
    icv_host_conv *cd[2] = {};
    int flags[2] = {-1, -1};
    ~thread_descriptors() {
        for (int d = 0; d < 2; ++d)
            if (cd[d] != nullptr)
                loaded_pairs[d].load(std::memory_order_acquire)->host.close(cd[d]);
    }
};
thread_local thread_descriptors kept;

// The thread's module descriptor of the step's direction, lent to one gconv
// call with the flag word it needs (set only when it is not already) and
// given back when the call ends; a new one when the thread's is lent
// already. Empty when no descriptor can be opened.
class lent_descriptor {
  public:
    lent_descriptor(const step_state &s, int flags) : s_(s), d_(s.reading ? 1 : 0) {
        thread_descriptors &k = kept;
        if (k.cd[d_] != nullptr) {
            cd_ = k.cd[d_];
            flags_ = k.flags[d_];
            k.cd[d_] = nullptr;
        } else {
            cd_ = s.host.open(s.module, nullptr);
        }
        if (cd_ != nullptr && flags_ != flags) {
            s.host.ctl(cd_, ICV_HOST_CTL_SET_FLAGS, &flags);
            flags_ = flags;
        }
    }
    ~lent_descriptor() {
        if (cd_ == nullptr) return;
        thread_descriptors &k = kept;
        if (k.cd[d_] == nullptr) {
            k.cd[d_] = cd_;
            k.flags[d_] = flags_;
        } else {
            s_.host.close(cd_);
        }
    }
    lent_descriptor(const lent_descriptor &) = delete;
    lent_descriptor &operator=(const lent_descriptor &) = delete;
    icv_host_conv *get() const { return cd_; }

  private:
    const step_state &s_;
    const int d_;
    icv_host_conv *cd_ = nullptr;
    int flags_ = -1;
};

// The module's flag word for the step's flags.
int module_flags(int step_flags) {
    if (step_flags & __GCONV_TRANSLIT) return ICV_HOST_BEHAV_NON_ID_TRANSLIT;
    if (step_flags & __GCONV_IGNORE_ERRORS) return ICV_HOST_BEHAV_NON_ID_DISCARD;
    return 0;
}

// One conversion through the module, and what came of it.
struct module_run {
    size_t consumed;       // input bytes
    size_t non_identical;  // characters converted inexactly
    int error;             // 0, E2BIG, EILSEQ or EINVAL
};

// Converts the UCS-2BE bytes [in, in + n) into [*out, out_end).
//
// A failed module call reports no count, so when it consumed something the
// consumed part is converted again: the module is deterministic and writes
// the same bytes over the same place, and this time it succeeds with the
// count.
module_run run_module(const icv_gconv::host_library &host, icv_host_conv *cd, const byte *in,
                      size_t n, byte **out, byte *out_end) {
    char *ip = reinterpret_cast<char *>(const_cast<byte *>(in));
    size_t left = n;
    char *op = reinterpret_cast<char *>(*out);
    size_t room = size_t(out_end - *out);
    const size_t r = host.convert(cd, &ip, &left, &op, &room);
    module_run run{n - left, 0, 0};
    if (r != ICV_HOST_FAILED) {
        run.non_identical = r / 2;
    } else {
        run.error = errno;
        if (run.consumed != 0) {
            char *ip2 = reinterpret_cast<char *>(const_cast<byte *>(in));
            size_t left2 = run.consumed;
            char *op2 = reinterpret_cast<char *>(*out);
            size_t room2 = size_t(out_end - *out);
            const size_t r2 = host.convert(cd, &ip2, &left2, &op2, &room2);
            if (r2 != ICV_HOST_FAILED) run.non_identical = r2 / 2;
        }
    }
    *out = reinterpret_cast<byte *>(op);
    return run;
}

// Writes the n characters of the internal form at in as UCS-2BE at out, up
// to the first that is beyond UCS-2 or in NOT_BACK; the number written.
size_t narrow(const byte *in, size_t n, byte *out) {
    size_t done = icv::utf::ucs4_to_ucs2be_blocks(in, n, out, NOT_BACK);
    for (; done < n; ++done) {
        uint32_t c;
        memcpy(&c, in + 4 * done, 4);
        if (c > 0xFFFF || icv::utf::stops_at(NOT_BACK, c)) break;
        out[2 * done] = byte(c >> 8);
        out[2 * done + 1] = byte(c);
    }
    return done;
}

// One pass of the step over its input: the loop of a gconv step without the
// hand-over to the next step.
class converter {
  public:
    converter(const step_state &s, icv_host_conv *cd, int step_flags, bool counting)
        : source_(s.source),
          host_(s.host),
          cd_(cd),
          translit_((step_flags & __GCONV_TRANSLIT) != 0),
          // Without a count to report skipped characters in, the C library's
          // steps stop at them; so does this one.
          ignore_(counting && (step_flags & __GCONV_IGNORE_ERRORS) != 0),
          strict_(!translit_ && !ignore_),
          max_out_(translit_ ? MAX_OUT_TRANSLIT : MAX_OUT_PLAIN) {}

    // Converts from *in to *out, moving both, and adds to *irreversible.
    // The first `skip` bytes of the first character's output are not
    // written: the next step of a chain already took them. Result:
    // __GCONV_EMPTY_INPUT when all input was used, __GCONV_FULL_OUTPUT,
    // __GCONV_INCOMPLETE_INPUT at a partial character at the end, or
    // __GCONV_ILLEGAL_INPUT at an illegal character, or at the end of the
    // input when a character was skipped.
    int run(const byte **in, const byte *in_end, byte **out, byte *out_end, size_t *irreversible,
            size_t skip = 0) {
        skipped_ = false;
        if (skip != 0 && size_t(in_end - *in) >= unit()) {
            const int status = rest_of_first(in, out, out_end, irreversible, skip);
            if (status != __GCONV_OK) return status;
        }
        int status = source_ == source_form::internal_ucs4
                         ? run_internal(in, in_end, out, out_end, irreversible)
                         : run_ucs2be(in, in_end, out, out_end, irreversible);
        if (skipped_ && status == __GCONV_EMPTY_INPUT) status = __GCONV_ILLEGAL_INPUT;
        return status;
    }

    size_t unit() const { return source_ == source_form::internal_ucs4 ? 4 : 2; }

  private:
    // Writes the output of the character at *in without its first `skip`
    // bytes, all or nothing. __GCONV_OK when it was written or the
    // character writes nothing, else the status that ends the pass.
    int rest_of_first(const byte **in, byte **out, byte *out_end, size_t *irreversible,
                      size_t skip) {
        byte whole[4 * MAX_OUT_TRANSLIT];
        byte *w = whole;
        const byte *p = *in;
        size_t count = 0;
        const int status = source_ == source_form::internal_ucs4
                               ? run_internal(&p, *in + 4, &w, whole + sizeof whole, &count)
                               : run_ucs2be(&p, *in + 2, &w, whole + sizeof whole, &count);
        if (p == *in) return status == __GCONV_EMPTY_INPUT ? __GCONV_OK : status;
        const size_t tail = size_t(w - whole) > skip ? size_t(w - whole) - skip : 0;
        if (tail > size_t(out_end - *out)) return __GCONV_FULL_OUTPUT;
        memcpy(*out, whole + skip, tail);
        *out += tail;
        *in = p;
        *irreversible += count;
        return __GCONV_OK;
    }

    // Characters to hand over next: as many as surely fit the room, so that
    // the module rarely stops for want of it, at least one. 0 when the pass
    // ends, with *status set: the input is used up (a partial character at
    // its end is incomplete input) or there is no room.
    size_t next_piece(const byte *in, const byte *in_end, const byte *out, const byte *out_end,
                      size_t in_unit, int *status) const {
        const size_t available = size_t(in_end - in) / in_unit;
        if (available == 0) {
            if (in != in_end) *status = __GCONV_INCOMPLETE_INPUT;
            return 0;
        }
        if (out == out_end) {
            *status = __GCONV_FULL_OUTPUT;
            return 0;
        }
        const size_t room = size_t(out_end - out);
        return std::max<size_t>(1, std::min({available, CHUNK_CHARS, room / max_out_}));
    }

    // Handles what came of a module call; false when the pass ends with
    // *status.
    bool settle(const module_run &run, const byte **in, size_t in_unit, size_t *irreversible,
                int *status) {
        *in += run.consumed / 2 * in_unit;
        *irreversible += run.non_identical;
        if (ignore_ && !translit_ && run.non_identical != 0) skipped_ = true;
        switch (run.error) {
            case 0:
                return true;
            case E2BIG:
                *status = __GCONV_FULL_OUTPUT;
                return false;
            case EILSEQ:
                return skip_illegal(in, in_unit, irreversible, status);
            default:  // EINVAL: never, the module is handed whole characters
                *status = __GCONV_INCOMPLETE_INPUT;
                return false;
        }
    }

    bool skip_illegal(const byte **in, size_t in_unit, size_t *irreversible, int *status) {
        if (!ignore_) {
            *status = __GCONV_ILLEGAL_INPUT;
            return false;
        }
        *in += in_unit;
        ++*irreversible;
        skipped_ = true;
        return true;
    }

    int run_internal(const byte **in, const byte *in_end, byte **out, byte *out_end,
                     size_t *irreversible) {
        byte ucs2[2 * CHUNK_CHARS];
        int status = __GCONV_EMPTY_INPUT;
        while (true) {
            const size_t want = next_piece(*in, in_end, *out, out_end, 4, &status);
            if (want == 0) return status;
            const size_t n = narrow(*in, want, ucs2);
            if (n != 0) {
                if (!settle(run_piece(ucs2, 2 * n, out, out_end), in, 4, irreversible, &status))
                    return status;
                continue;
            }
            // A character beyond UCS-2 or one that does not come back:
            // outside Unicode it is illegal input, otherwise a character
            // EUC-KR lacks.
            uint32_t c;
            memcpy(&c, *in, 4);
            if (!(c > 0x10FFFF ? skip_illegal(in, 4, irreversible, &status)
                               : lacking(in, 4, out, irreversible, &status)))
                return status;
        }
    }

    int run_ucs2be(const byte **in, const byte *in_end, byte **out, byte *out_end,
                   size_t *irreversible) {
        int status = __GCONV_EMPTY_INPUT;
        while (true) {
            const size_t want = next_piece(*in, in_end, *out, out_end, 2, &status);
            if (want == 0) return status;
            size_t n = 0;
            while (n < want &&
                   !icv::utf::stops_at(NOT_BACK, uint32_t((*in)[2 * n]) << 8 | (*in)[2 * n + 1]))
                ++n;
            if (n != 0) {
                if (!settle(run_piece(*in, 2 * n, out, out_end), in, 2, irreversible, &status))
                    return status;
                continue;
            }
            if (!lacking(in, 2, out, irreversible, &status)) return status;
        }
    }

    // A character EUC-KR lacks that the module is not handed, handled as the
    // module handles those: a stop without a policy, dropped under //IGNORE,
    // else "?" (the transliteration library has nothing for any of them).
    // There is room for one byte. False when the pass ends with *status.
    bool lacking(const byte **in, size_t in_unit, byte **out, size_t *irreversible, int *status) {
        if (strict_) return skip_illegal(in, in_unit, irreversible, status);
        if (ignore_ && !translit_) {
            skipped_ = true;
        } else {
            **out = '?';
            ++*out;
        }
        *in += in_unit;
        ++*irreversible;
        return true;
    }

    // The module's conversion of the UCS-2BE bytes [in, in + n). Without a
    // policy for characters EUC-KR lacks, the module's "?" for one is taken
    // back: the piece is converted again a character at a time as far as
    // the first such character, where it ends with illegal input.
    module_run run_piece(const byte *in, size_t n, byte **out, byte *out_end) {
        byte *const start = *out;
        const module_run run = run_module(host_, cd_, in, n, out, out_end);
        if (!strict_ || run.non_identical == 0) return run;
        *out = start;
        for (size_t done = 0; done < run.consumed; done += 2) {
            byte *const before = *out;
            const module_run one = run_module(host_, cd_, in + done, 2, out, out_end);
            if (one.non_identical != 0) {
                *out = before;
                return {done, 0, EILSEQ};
            }
            ICV_ASSERT(one.error == 0 && one.consumed == 2);
        }
        ICV_ASSERT(!"a count without a character EUC-KR lacks");
        return run;
    }

    source_form source_;
    const icv_gconv::host_library &host_;
    icv_host_conv *cd_;
    bool translit_;
    bool ignore_;
    bool strict_;
    size_t max_out_;
    bool skipped_ = false;
};

// The conversion function of the next step. The C library keeps the
// function of a loaded module in a protected form that only it can call
// through; the module's own symbol is the same function, found by the file
// name the step carries. Builtin steps hold a plain pointer.
__gconv_fct next_function(step_state &s, const __gconv_step *next) {
    if (next->__shlib_handle == nullptr) return next->__fct;
    if (__gconv_fct f = s.next_fct.load(std::memory_order_acquire)) return f;
    if (next->__modname == nullptr) return nullptr;
    void *handle = dlopen(next->__modname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto f = reinterpret_cast<__gconv_fct>(dlsym(handle, "gconv"));
    // The C library holds the file loaded as long as the step exists.
    dlclose(handle);
    s.next_fct.store(f, std::memory_order_release);
    return f;
}

// Bytes of a partial character kept in the descriptor's state between calls
// (consume_incomplete): the count in the low three bits of __count, the bytes
// in __value.__wchb.
size_t held_count(const __mbstate_t *st) {
    return size_t(st->__count & 7);
}

// In the middle of a chain, the bytes of the first character's output that
// the next step already took: bits 3 to 7 of __count.
constexpr int TAKEN_SHIFT = 3;
constexpr int TAKEN_MASK = 0x1F << TAKEN_SHIFT;
size_t taken_count(const __mbstate_t *st) {
    return size_t((st->__count & TAKEN_MASK) >> TAKEN_SHIFT);
}
void set_taken_count(__mbstate_t *st, size_t n) {
    st->__count = (st->__count & ~TAKEN_MASK) | int(n << TAKEN_SHIFT);
}

void hold_bytes(__mbstate_t *st, const byte **in, const byte *in_end) {
    size_t n = held_count(st);
    while (*in < in_end && n < sizeof st->__value.__wchb) st->__value.__wchb[n++] = char(*(*in)++);
    st->__count = (st->__count & ~7) | int(n);
}

// What came of the character begun by held bytes.
struct held_result {
    bool converted;  // the character was converted or skipped
    int status;      // the pass's status for it
};

// Converts a character begun by held bytes, once the input completes it;
// when it cannot be converted, the bytes stay held.
held_result complete_held(converter &conv, __mbstate_t *st, const byte **in, const byte *in_end,
                          byte **out, byte *out_end, size_t *irreversible) {
    const size_t have = held_count(st);
    const size_t need = conv.unit() - have;
    if (size_t(in_end - *in) < need) {
        hold_bytes(st, in, in_end);
        return {false, __GCONV_INCOMPLETE_INPUT};
    }
    byte unit[4];
    memcpy(unit, st->__value.__wchb, have);
    memcpy(unit + have, *in, need);
    const byte *p = unit;
    const int status = conv.run(&p, unit + conv.unit(), out, out_end, irreversible);
    if (p == unit) return {false, status};
    *in += need;
    st->__count &= ~7;
    return {true, status};
}

// The codes of a make-up form that a reading step holds between calls: the
// second bytes of their row-0xA4 codes (the filler first), in __value.__wchb,
// their number in bits 8 and 9 of __count.
struct held_codes {
    size_t count = 0;
    byte second[3] = {};
};

constexpr int HELD_SHIFT = 8;
constexpr int HELD_MASK = 3 << HELD_SHIFT;
constexpr byte JAMO_ROW = 0xA4;

// The number of held codes, read without the codes.
size_t held_number(const __mbstate_t *st) {
    return size_t((st->__count & HELD_MASK) >> HELD_SHIFT);
}

held_codes load_held(const __mbstate_t *st) {
    held_codes h;
    h.count = held_number(st);
    memcpy(h.second, st->__value.__wchb, sizeof h.second);
    return h;
}

void store_held(__mbstate_t *st, const held_codes &h) {
    st->__count = (st->__count & ~HELD_MASK) | int(h.count << HELD_SHIFT);
    memcpy(st->__value.__wchb, h.second, sizeof h.second);
}

// Hands the held codes back to the module descriptor, which holds them again
// as it did when they were taken: they begin a make-up form and decide
// nothing on their own.
void give_held(const icv_gconv::host_library &host, icv_host_conv *cd, const held_codes &h) {
    if (h.count == 0) return;
    byte codes[2 * 3];
    for (size_t i = 0; i < h.count; ++i) {
        codes[2 * i] = JAMO_ROW;
        codes[2 * i + 1] = h.second[i];
    }
    char *ip = reinterpret_cast<char *>(codes);
    size_t left = 2 * h.count;
    byte scratch[16];
    char *op = reinterpret_cast<char *>(scratch);
    size_t room = sizeof scratch;
    const size_t r = host.convert(cd, &ip, &left, &op, &room);
    ICV_ASSERT(r != ICV_HOST_FAILED && left == 0 && room == sizeof scratch);
}

// Takes what the module descriptor holds, leaving it in its initial state.
// It holds only codes of an unfinished make-up form, or those of them it had
// no room to write once the input showed they make up nothing, at most
// three, which its flush writes as their compatibility jamo.
held_codes take_held(const icv_gconv::host_library &host, icv_host_conv *cd) {
    byte jamo[2 * sizeof held_codes::second];
    char *op = reinterpret_cast<char *>(jamo);
    size_t room = sizeof jamo;
    const size_t r = host.reset(cd, &op, &room);
    ICV_ASSERT(r != ICV_HOST_FAILED);
    held_codes h;
    h.count = (sizeof jamo - room) / 2;
    for (size_t i = 0; i < h.count; ++i) {
        const uint32_t u = uint32_t(jamo[2 * i]) << 8 | jamo[2 * i + 1];
        ICV_ASSERT(u >= 0x3131 && u <= 0x318E);
        const uint32_t code = icv::hangul::jamo_code(u);
        h.second[i] = byte(code);
    }
    return h;
}

// What a reading step writes: the C library's internal form, or, as a direct
// step, UCS-2BE or UTF-8.
enum class target_form {
    internal_ucs4,
    ucs2be,
    utf8,
};

// The most bytes one character takes in the form.
constexpr size_t max_unit(target_form f) {
    return f == target_form::internal_ucs4 ? 4 : f == target_form::ucs2be ? 2 : 3;
}

// The bytes character c (in the BMP) takes in the form.
size_t unit_of(target_form f, uint32_t c) {
    if (f != target_form::utf8) return max_unit(f);
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

// Writes character c at out; the number of bytes written.
size_t put(target_form f, uint32_t c, byte *out) {
    switch (f) {
        case target_form::internal_ucs4:
            memcpy(out, &c, 4);
            return 4;
        case target_form::ucs2be:
            out[0] = byte(c >> 8);
            out[1] = byte(c);
            return 2;
        default:
            if (c < 0x80) {
                out[0] = byte(c);
                return 1;
            }
            if (c < 0x800) {
                out[0] = byte(0xC0 | c >> 6);
                out[1] = byte(0x80 | (c & 0x3F));
                return 2;
            }
            out[0] = byte(0xE0 | c >> 12);
            out[1] = byte(0x80 | (c >> 6 & 0x3F));
            out[2] = byte(0x80 | (c & 0x3F));
            return 3;
    }
}

// Writes n UCS-2BE values in the form; the bytes written. Room for n
// characters of max_unit(f) bytes is there.
size_t put_all(target_form f, const byte *ucs2, size_t n, byte *out, const byte *out_end) {
    byte *const start = out;
    if (f == target_form::internal_ucs4) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t c = uint32_t(ucs2[2 * i]) << 8 | ucs2[2 * i + 1];
            memcpy(out + 4 * i, &c, 4);
        }
        return 4 * n;
    }
    size_t i = 0;
#if defined(ICV_UTF8_ENCODE_AVX2)
    // The vector encoder writes up to 16 bytes past what it encodes.
    const size_t room = size_t(out_end - out);
    if (room >= 16 && icv::utf::has_avx2()) {
        size_t made = 0;
        i = icv::utf::encode_utf8_avx2(ucs2, std::min(n, (room - 16) / 3), out, made);
        out += made;
    }
#else
    (void)out_end;
#endif
    for (; i < n; ++i) {
        const uint32_t c = uint32_t(ucs2[2 * i]) << 8 | ucs2[2 * i + 1];
        if (c < 0x80) {
            *out++ = byte(c);
            // A run of ASCII, eight characters a step.
            while (i + 9 <= n) {
                uint64_t w;
                memcpy(&w, ucs2 + 2 * (i + 1), 8);
                uint64_t v;
                memcpy(&v, ucs2 + 2 * (i + 5), 8);
                // Big-endian pairs: an ASCII value has a zero first byte and
                // a second byte below 0x80.
                if (((w | v) & 0x80FF80FF80FF80FFull) != 0) break;
                for (size_t k = 0; k < 8; ++k) out[k] = ucs2[2 * (i + 1 + k) + 1];
                out += 8;
                i += 8;
            }
        } else if (c < 0x800) {
            out[0] = byte(0xC0 | c >> 6);
            out[1] = byte(0x80 | (c & 0x3F));
            out += 2;
        } else {
            out[0] = byte(0xE0 | c >> 12);
            out[1] = byte(0x80 | (c >> 6 & 0x3F));
            out[2] = byte(0x80 | (c & 0x3F));
            out += 3;
        }
    }
    return size_t(out - start);
}

// The compatibility jamo of a held code.
uint32_t held_jamo(byte second) {
    return 0x3131 + (uint32_t(second) - 0xA1);
}

// Writes held codes as their jamo when they all fit in [*out, out_end).
bool put_held(target_form f, const held_codes &h, byte **out, const byte *out_end) {
    size_t need = 0;
    for (size_t i = 0; i < h.count; ++i) need += unit_of(f, held_jamo(h.second[i]));
    if (need > size_t(out_end - *out)) return false;
    for (size_t i = 0; i < h.count; ++i) *out += put(f, held_jamo(h.second[i]), *out);
    return true;
}

// The held codes after the first `taken`.
held_codes codes_after(const held_codes &h, size_t taken) {
    held_codes rest;
    rest.count = h.count - taken;
    memcpy(rest.second, h.second + taken, rest.count);
    return rest;
}

// Writes as many of the held codes as fit in [*out, out_end) as their jamo,
// in order; returns the codes not written. Once the first is written the
// rest are jamo already decided (no code after the filler is the filler).
held_codes put_fitting(target_form f, const held_codes &h, byte **out, const byte *out_end) {
    size_t done = 0;
    for (; done < h.count; ++done) {
        const uint32_t jamo = held_jamo(h.second[done]);
        if (unit_of(f, jamo) > size_t(out_end - *out)) break;
        *out += put(f, jamo, *out);
    }
    return codes_after(h, done);
}

// Held codes that are jamo already: what is left of codes of which only
// some were written (for want of room, or the next step took only some), in
// the step's state or in the module descriptor. Codes the module holds for a
// make-up form begin with the filler, and no code after it is the filler.
bool is_decided(const held_codes &h) {
    return h.count != 0 && h.second[0] != byte(icv::hangul::FILLER_CODE);
}

// One pass of a reading step over its input, through a module descriptor
// that holds what the descriptor's state held at the start.
class reader {
  public:
    reader(const step_state &s, icv_host_conv *cd, int step_flags, bool counting)
        : host_(s.host),
          cd_(cd),
          form_(s.target),
          ignore_(counting && (step_flags & __GCONV_IGNORE_ERRORS) != 0) {}

    // Converts from *in to *out, moving both, and adds one to *irreversible
    // per illegal sequence skipped. Result as for a writing pass.
    int run(const byte **in, const byte *in_end, byte **out, byte *out_end, size_t *irreversible) {
        decided_ = held_codes{};
        bool skipped = false;
        int status = __GCONV_EMPTY_INPUT;
        while (step(in, in_end, out, out_end, irreversible, &skipped, &status)) {}
        if (skipped && status == __GCONV_EMPTY_INPUT) status = __GCONV_ILLEGAL_INPUT;
        return status;
    }

    // Codes the pass took from the module descriptor that are jamo already
    // decided and not yet written (it had room for only some of them): the
    // step holds them, and the module descriptor holds nothing.
    const held_codes &decided() const { return decided_; }

  private:
    // One module call; false when the pass ends with *status.
    bool step(const byte **in, const byte *in_end, byte **out, byte *out_end, size_t *irreversible,
              bool *skipped, int *status) {
        if (*in == in_end) {
            *status = __GCONV_EMPTY_INPUT;
            return false;
        }
        const size_t out_room = size_t(out_end - *out);
        const size_t room = std::min(out_room / max_unit(form_), CHUNK_CHARS);
        if (room == 0) {
            *status = __GCONV_FULL_OUTPUT;
            if (out_room != 0 && form_ == target_form::utf8)
                return last_character(in, in_end, out, out_end);
            return false;
        }
        // UCS-2BE is written in place; the other forms from a copy.
        byte ucs2[2 * CHUNK_CHARS];
        byte *const target = form_ == target_form::ucs2be ? *out : ucs2;
        char *ip = reinterpret_cast<char *>(const_cast<byte *>(*in));
        size_t left = size_t(in_end - *in);
        char *op = reinterpret_cast<char *>(target);
        size_t op_left = form_ == target_form::ucs2be ? out_room & ~size_t(1) : 2 * room;
        const size_t given = op_left;
        const size_t r = host_.convert(cd_, &ip, &left, &op, &op_left);
        const int error = r == ICV_HOST_FAILED ? errno : 0;
        const size_t written = (given - op_left) / 2;
        *out += form_ == target_form::ucs2be ? 2 * written
                                             : put_all(form_, ucs2, written, *out, out_end);
        const bool moved = reinterpret_cast<const byte *>(ip) != *in || written != 0;
        *in = reinterpret_cast<const byte *>(ip);
        switch (error) {
            case 0:
                return true;
            case E2BIG:
                if (moved) return true;
                *status = __GCONV_FULL_OUTPUT;
                return false;
            case EINVAL:
                // A byte that begins no character is illegal, also last.
                if (**in != 0x80 && **in != 0xFF) {
                    *status = __GCONV_INCOMPLETE_INPUT;
                    return false;
                }
                // What the module holds before it is written first, as the
                // module writes it before any illegal input it stops at.
                if (!write_held(out, out_end, status)) return false;
                break;
            default:
                break;
        }
        if (!ignore_) {
            *status = __GCONV_ILLEGAL_INPUT;
            return false;
        }
        if (size_t(out_end - *out) < max_unit(form_)) {
            *status = __GCONV_FULL_OUTPUT;
            return false;
        }
        skip_illegal(in, in_end, out);
        ++*irreversible;
        *skipped = true;
        return true;
    }

    // With room for less than the longest UTF-8 character: the next
    // character when it fits, else everything as it was. Always ends the
    // pass with full output.
    bool last_character(const byte **in, const byte *in_end, byte **out, byte *out_end) {
        const held_codes before = take_held(host_, cd_);
        // Jamo the module has decided on: the next of them takes three
        // bytes, more than there is room for.
        if (is_decided(before)) {
            decided_ = before;
            return false;
        }
        give_held(host_, cd_, before);
        byte ucs2[2];
        char *ip = reinterpret_cast<char *>(const_cast<byte *>(*in));
        size_t left = size_t(in_end - *in);
        char *op = reinterpret_cast<char *>(ucs2);
        size_t op_left = sizeof ucs2;
        host_.convert(cd_, &ip, &left, &op, &op_left);
        if (op_left == 0) {
            const uint32_t c = uint32_t(ucs2[0]) << 8 | ucs2[1];
            if (unit_of(form_, c) <= size_t(out_end - *out)) {
                *out += put(form_, c, *out);
                *in = reinterpret_cast<const byte *>(ip);
                return false;
            }
        }
        take_held(host_, cd_);
        give_held(host_, cd_, before);
        return false;
    }

    // Writes what the module holds, as much as fits; false with *status
    // when not all of it fits.
    bool write_held(byte **out, byte *out_end, int *status) {
        const held_codes h = take_held(host_, cd_);
        const held_codes rest = put_fitting(form_, h, out, out_end);
        if (rest.count == 0) return true;
        if (rest.count == h.count && !is_decided(h))
            give_held(host_, cd_, h);
        else
            decided_ = rest;
        *status = __GCONV_FULL_OUTPUT;
        return false;
    }

    // Moves past the illegal sequence at *in, as long as the module reads
    // it: the module drops it under its own discarding policy, given the
    // sequence and the byte after it. When that byte is a character of its
    // own, the module converts it too (there is room for it).
    void skip_illegal(const byte **in, const byte *in_end, byte **out) {
        int flags = ICV_HOST_BEHAV_ILLEGAL_DISCARD;
        host_.ctl(cd_, ICV_HOST_CTL_SET_FLAGS, &flags);
        byte ucs2[2];
        char *ip = reinterpret_cast<char *>(const_cast<byte *>(*in));
        size_t left = std::min<size_t>(2, size_t(in_end - *in));
        char *op = reinterpret_cast<char *>(ucs2);
        size_t op_left = sizeof ucs2;
        host_.convert(cd_, &ip, &left, &op, &op_left);
        flags = 0;
        host_.ctl(cd_, ICV_HOST_CTL_SET_FLAGS, &flags);
        const auto *after = reinterpret_cast<const byte *>(ip);
        // A lone illegal byte at the end, which the module leaves as cut.
        if (after == *in) after = *in + 1;
        if (op_left == 0) *out += put(form_, uint32_t(ucs2[0]) << 8 | ucs2[1], *out);
        *in = after;
    }

    const icv_gconv::host_library &host_;
    icv_host_conv *cd_;
    target_form form_;
    bool ignore_;
    held_codes decided_;
};

// The C library's canonical names of UCS-2BE.
bool is_ucs2be_name(const char *name) {
    return strcasecmp(name, "UNICODEBIG//") == 0 || strcasecmp(name, "UCS-2BE//") == 0;
}

constexpr const char *OWN_NAME = "EUC-KR-KSX1001//";

// The flush of a reading step: the held codes written as their jamo; they
// stay held when there is no room for them or the next step does not take
// them. A reset (do_flush 2) drops them.
int flush_reading(const step_state &s, __gconv_step *step, __gconv_step_data *data,
                  __gconv_fct next, size_t *irreversible, int do_flush, int consume_incomplete) {
    const target_form form = s.target;
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    int status = __GCONV_OK;
    if (do_flush == 1 && held_number(data->__statep) != 0) {
        const held_codes h = load_held(data->__statep);
        byte *out = data->__outbuf;
        byte *const start = out;
        if (last) {
            // As many jamo as fit; the rest stay held for the retry, so that
            // a flush through a small buffer goes on a jamo a call.
            const held_codes rest = put_fitting(form, h, &out, data->__outbufend);
            data->__outbuf = out;
            if (rest.count != 0) {
                store_held(data->__statep, rest);
                return __GCONV_FULL_OUTPUT;
            }
        } else if (!put_held(form, h, &out, data->__outbufend)) {
            return __GCONV_FULL_OUTPUT;
        } else if (out > start) {
            const byte *outerr = start;
            const int result = next(step + 1, data + 1, &outerr, out, nullptr, irreversible, 0,
                                    consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
                // The next step wrote the jamo it took; the rest stay held
                // for the retry.
                size_t taken = 0;
                for (const byte *p = start; taken < h.count && p < outerr; ++taken)
                    p += unit_of(form, held_jamo(h.second[taken]));
                store_held(data->__statep, codes_after(h, taken));
                return result;
            }
        }
    }
    memset(data->__statep, 0, sizeof *data->__statep);
    if (!last)
        status = next(step + 1, data + 1, nullptr, nullptr, nullptr, irreversible, do_flush,
                      consume_incomplete);
    return status;
}

// The held codes after the jamo of the first ones, which took `bytes` bytes
// of output: what is left when the next step took only some of the jamo
// that the module writes at once for held codes the input decides are no
// syllable.
held_codes jamo_after(target_form f, const held_codes &h, size_t bytes) {
    size_t taken = 0;
    for (size_t used = 0; taken < h.count && used < bytes; ++taken)
        used += unit_of(f, held_jamo(h.second[taken]));
    ICV_ASSERT(taken > 0 && taken < h.count);
    return codes_after(h, taken);
}

// A round of a reading step: decided jamo first, as many as fit (full output
// when not all do), then the pass over the input; afterwards *held is what
// the pass left decided, if anything.
int run_round(reader &conv, target_form f, held_codes *held, const byte **in, const byte *in_end,
              byte **out, byte *out_end, size_t *irreversible) {
    if (is_decided(*held)) {
        *held = put_fitting(f, *held, out, out_end);
        if (held->count != 0) return __GCONV_FULL_OUTPUT;
    }
    const int status = conv.run(in, in_end, out, out_end, irreversible);
    if (conv.decided().count != 0) *held = conv.decided();
    return status;
}

// Whether the module descriptor may hold codes after a round that began with
// `held` and consumed [start, end): what it holds ends the consumed input and
// is made of row-0xA4 codes, so without held codes at the start and without
// 0xA4 as the first byte of the last two consumed, it holds nothing, and the
// call that would take its codes is saved.
bool may_hold(const held_codes &held, const byte *start, const byte *end) {
    return held.count != 0 || (end - start >= 2 && end[-2] == JAMO_ROW);
}

// Input bytes a short reading call converts in one piece.
constexpr size_t SHORT_BYTES = 512;

// The common call of a reading step that is last in its chain: nothing held
// before, the whole input of at most SHORT_BYTES converted in one module
// call, and nothing held after (the module holds codes only when the last
// code it read is of row 0xA4), with room for the longest output. True when
// that is what happened; false with the module descriptor as it was and
// nothing changed but output bytes past data->__outbuf, which the full pass
// then writes again the same.
bool short_reading_call(const step_state &s, icv_host_conv *cd, __gconv_step_data *data,
                        const unsigned char **inptrp, const unsigned char *inend,
                        unsigned char **outbufstart) {
    const size_t bytes = size_t(inend - *inptrp);
    if ((data->__flags & __GCONV_IS_LAST) == 0 || outbufstart != nullptr || bytes == 0 ||
        bytes > SHORT_BYTES || (bytes >= 2 && inend[-2] == JAMO_ROW) ||
        held_number(data->__statep) != 0)
        return false;
    byte ucs2[2 * SHORT_BYTES];
    byte *const out = data->__outbuf;
    const size_t out_room = size_t(data->__outbufend - out);
    byte *const target = s.target == target_form::ucs2be ? out : ucs2;
    char *ip = reinterpret_cast<char *>(const_cast<byte *>(*inptrp));
    size_t left = bytes;
    char *op = reinterpret_cast<char *>(target);
    size_t room = s.target == target_form::ucs2be ? out_room & ~size_t(1) : sizeof ucs2;
    const size_t given = room;
    if (s.host.convert(cd, &ip, &left, &op, &room) == ICV_HOST_FAILED) {
        // What the module read before it stopped is dropped; the full pass
        // reads it again.
        s.host.reset(cd, nullptr, nullptr);
        return false;
    }
    ICV_ASSERT(left == 0);
    const size_t n = (given - room) / 2;
    if (s.target == target_form::ucs2be) {
        data->__outbuf = out + 2 * n;
    } else {
        if (n * max_unit(s.target) > out_room) return false;
        data->__outbuf = out + put_all(s.target, ucs2, n, out, data->__outbufend);
    }
    *inptrp = inend;
    ++data->__invocation_counter;
    return true;
}

// A conversion call of a reading step: rounds as in a writing step, each
// from the codes the state holds at its start.
int gconv_reading(step_state &s, __gconv_step *step, __gconv_step_data *data,
                  const unsigned char **inptrp, const unsigned char *inend,
                  unsigned char **outbufstart, size_t *irreversible, __gconv_fct next,
                  int consume_incomplete) {
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    const lent_descriptor lent(s, 0);
    icv_host_conv *const cd = lent.get();
    if (cd == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
    if (short_reading_call(s, cd, data, inptrp, inend, outbufstart)) return __GCONV_EMPTY_INPUT;
    size_t count_sink = 0;
    size_t *const count = irreversible != nullptr ? irreversible : &count_sink;
    reader conv(s, cd, data->__flags, irreversible != nullptr);
    byte *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    byte *const outend = data->__outbufend;
    byte *const buffer = outbuf;
    held_codes held = load_held(data->__statep);
    int status = __GCONV_OK;

    while (true) {
        // What the round starts from: codes the module holds again, or
        // jamo already decided (codes the next step took only some of), which
        // the round writes first.
        const byte *const round_in = *inptrp;
        const held_codes round_held = held;
        const bool decided = is_decided(held);
        if (!decided) give_held(s.host, cd, held);
        size_t round_irreversible = 0;
        bool partly_taken = false;
        status =
            run_round(conv, s.target, &held, inptrp, inend, &outbuf, outend, &round_irreversible);
        if (outbufstart == nullptr) ++data->__invocation_counter;
        if (outbufstart == nullptr && !last) {
            // Hand the output to the next step. When it takes only part,
            // convert the round again from its start, as far as the part
            // taken; jamo written at once, of which it took only some, leave
            // the rest decided.
            if (outbuf > buffer) {
                const byte *outerr = buffer;
                const int result = next(step + 1, data + 1, &outerr, outbuf, nullptr, irreversible,
                                        0, consume_incomplete);
                if (result != __GCONV_EMPTY_INPUT) {
                    if (outerr != outbuf) {
                        take_held(s.host, cd);
                        held = round_held;
                        if (!decided) give_held(s.host, cd, held);
                        *inptrp = round_in;
                        byte *const limit = s.target == target_form::internal_ucs4
                                                ? buffer + size_t(outerr - buffer) / 4 * 4
                                                : const_cast<byte *>(outerr);
                        outbuf = buffer;
                        round_irreversible = 0;
                        run_round(conv, s.target, &held, inptrp, inend, &outbuf, limit,
                                  &round_irreversible);
                        if (outbuf != limit) {
                            // The rest of what the next step took is the
                            // first jamo of what is held where the round
                            // stopped short.
                            const held_codes stop = is_decided(held) ? held : take_held(s.host, cd);
                            held = jamo_after(s.target, stop, size_t(limit - outbuf));
                            partly_taken = true;
                            outbuf = limit;
                        }
                        if (outbuf == buffer) --data->__invocation_counter;
                    }
                    if (result != __GCONV_OK) status = result;
                } else if (status == __GCONV_FULL_OUTPUT) {
                    status = __GCONV_OK;
                }
            }
        }
        *count += round_irreversible;
        if (!partly_taken && !is_decided(held))
            held = may_hold(decided ? held_codes{} : round_held, round_in, *inptrp)
                       ? take_held(s.host, cd)
                       : held_codes{};
        if (outbufstart != nullptr) {
            *outbufstart = outbuf;
            break;
        }
        if (last) {
            data->__outbuf = outbuf;
            break;
        }
        if (status != __GCONV_OK) break;
        outbuf = buffer;
    }
    store_held(data->__statep, held);
    return status;
}

const loaded_pair *load_pair(bool reading) {
    std::atomic<loaded_pair *> &slot = loaded_pairs[reading ? 1 : 0];
    if (loaded_pair *p = slot.load(std::memory_order_acquire)) return p;
    auto *fresh = new (std::nothrow) loaded_pair{};
    if (fresh == nullptr) return nullptr;
    char dir[PATH_MAX];
    if (!icv_gconv::open_host_library(&fresh->host, dir)) {
        delete fresh;
        return nullptr;
    }
    fresh->module = reading ? fresh->host.load("EUC-KR", "UCS-2BE", dir, nullptr)
                            : fresh->host.load("UCS-2BE", "EUC-KR", dir, nullptr);
    loaded_pair *winner = nullptr;
    if (fresh->module != nullptr &&
        slot.compare_exchange_strong(winner, fresh, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
        return fresh;
    fresh->host.unload(fresh->module);
    icv_gconv::close_host_library(&fresh->host);
    delete fresh;
    return winner;
}

}  // namespace

namespace {

// Characters a short call converts in one piece.
constexpr size_t SHORT_CHARS = 256;

// The common call of a writing step that is last in its chain: the whole
// input, of at most SHORT_CHARS whole characters that the module is handed
// as they are, converted exactly in one module call into room for the
// longest output. True when that is what happened (the input is used up and
// the output written); false with nothing changed but output bytes past
// data->__outbuf, which the full pass then writes again the same.
bool short_last_call(const step_state &s, icv_host_conv *cd, __gconv_step_data *data,
                     const unsigned char **inptrp, const unsigned char *inend,
                     unsigned char **outbufstart, int consume_incomplete) {
    if ((data->__flags & __GCONV_IS_LAST) == 0 || outbufstart != nullptr ||
        s.source != source_form::internal_ucs4 ||
        (consume_incomplete && held_count(data->__statep) != 0))
        return false;
    const size_t bytes = size_t(inend - *inptrp);
    const size_t n = bytes / 4;
    if (n == 0 || n > SHORT_CHARS || bytes % 4 != 0) return false;
    const size_t max_out =
        (data->__flags & __GCONV_TRANSLIT) != 0 ? MAX_OUT_TRANSLIT : MAX_OUT_PLAIN;
    if (size_t(data->__outbufend - data->__outbuf) < n * max_out) return false;
    byte ucs2[2 * SHORT_CHARS];
    if (narrow(*inptrp, n, ucs2) != n) return false;
    char *ip = reinterpret_cast<char *>(ucs2);
    size_t left = 2 * n;
    char *op = reinterpret_cast<char *>(data->__outbuf);
    size_t room = size_t(data->__outbufend - data->__outbuf);
    if (s.host.convert(cd, &ip, &left, &op, &room) != 0 || left != 0) return false;
    *inptrp = inend;
    data->__outbuf = reinterpret_cast<byte *>(op);
    ++data->__invocation_counter;
    return true;
}

}  // namespace

ICV_GCONV_EXPORT int gconv_init(struct __gconv_step *step) {
    bool reading = false;
    source_form source = source_form::internal_ucs4;
    target_form target = target_form::internal_ucs4;
    const char *const from = step->__from_name;
    const char *const to = step->__to_name;
    // Writing is named by its source alone: a configuration written for an
    // earlier adapter, which registered it from UCS-2BE under other names,
    // keeps working until it is removed.
    if (strcasecmp(from, "INTERNAL") == 0)
        source = source_form::internal_ucs4;
    else if (is_ucs2be_name(from))
        source = source_form::ucs2be;
    else if (strcasecmp(from, OWN_NAME) != 0)
        return __GCONV_NOCONV;
    else if (strcasecmp(to, "INTERNAL") == 0)
        reading = true;
    else if (is_ucs2be_name(to))
        reading = true, target = target_form::ucs2be;
    else if (strcasecmp(to, "ISO-10646/UTF8/") == 0)
        reading = true, target = target_form::utf8;
    else
        return __GCONV_NOCONV;

    const loaded_pair *pair = load_pair(reading);
    if (pair == nullptr) return __GCONV_NOCONV;
    auto *s = new (std::nothrow) step_state{};
    if (s == nullptr) return __GCONV_NOMEM;
    s->reading = reading;
    s->source = source;
    s->target = target;
    s->host = pair->host;
    s->module = pair->module;

    step->__data = s;
    if (reading) {
        step->__min_needed_from = 1;
        step->__max_needed_from = 2;
        step->__min_needed_to = target == target_form::utf8 ? 1 : int(max_unit(target));
        step->__max_needed_to = int(max_unit(target));
        step->__stateful = 1;
    } else {
        const int unit = source == source_form::internal_ucs4 ? 4 : 2;
        step->__min_needed_from = unit;
        step->__max_needed_from = unit;
        step->__min_needed_to = 1;
        step->__max_needed_to = int(MAX_OUT_TRANSLIT);
        step->__stateful = 0;
    }
    return __GCONV_OK;
}

ICV_GCONV_EXPORT void gconv_end(struct __gconv_step *step) {
    auto *s = static_cast<step_state *>(step->__data);
    if (s == nullptr) return;
    delete s;
    step->__data = nullptr;
}

ICV_GCONV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                           const unsigned char **inptrp, const unsigned char *inend,
                           unsigned char **outbufstart, size_t *irreversible, int do_flush,
                           int consume_incomplete) {
    auto &s = *static_cast<step_state *>(step->__data);
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    __gconv_step *const next_step = step + 1;
    __gconv_step_data *const next_data = data + 1;
    __gconv_fct next = nullptr;
    if (!last) {
        next = next_function(s, next_step);
        if (next == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
    }
    if (s.reading) {
        if (do_flush)
            return flush_reading(s, step, data, next, irreversible, do_flush, consume_incomplete);
        return gconv_reading(s, step, data, inptrp, inend, outbufstart, irreversible, next,
                             consume_incomplete);
    }

    // Flush or reset: the step writes nothing and holds nothing but the
    // partial-character bytes, which a reset drops; the rest of the chain
    // flushes after it.
    if (do_flush) {
        memset(data->__statep, 0, sizeof *data->__statep);
        if (last) return __GCONV_OK;
        return next(next_step, next_data, nullptr, nullptr, nullptr, irreversible, do_flush,
                    consume_incomplete);
    }

    const lent_descriptor lent(s, module_flags(data->__flags));
    icv_host_conv *const cd = lent.get();
    if (cd == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;

    if (short_last_call(s, cd, data, inptrp, inend, outbufstart, consume_incomplete))
        return __GCONV_EMPTY_INPUT;

    size_t count_sink = 0;
    size_t *const count = irreversible != nullptr ? irreversible : &count_sink;
    converter conv(s, cd, data->__flags, irreversible != nullptr);
    byte *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    byte *const outend = data->__outbufend;
    int status = __GCONV_OK;

    // The output of every round starts here; in the middle of a chain it is
    // the buffer between this step and the next.
    byte *const buffer = outbuf;
    bool held_skipped = false;
    if (consume_incomplete && held_count(data->__statep) != 0) {
        const held_result held =
            complete_held(conv, data->__statep, inptrp, inend, &outbuf, outend, count);
        if (!held.converted) {
            if (outbufstart == nullptr && last) data->__outbuf = outbuf;
            return held.status;
        }
        held_skipped = held.status == __GCONV_ILLEGAL_INPUT;
    }

    while (true) {
        const byte *const round_in = *inptrp;
        byte *const round_out = outbuf;
        const size_t taken = last ? 0 : taken_count(data->__statep);
        size_t round_irreversible = 0;
        status = conv.run(inptrp, inend, &outbuf, outend, &round_irreversible, taken);
        if (held_skipped && status == __GCONV_EMPTY_INPUT) status = __GCONV_ILLEGAL_INPUT;
        held_skipped = false;

        if (outbufstart != nullptr) {
            *outbufstart = outbuf;
            *count += round_irreversible;
            break;
        }
        ++data->__invocation_counter;
        if (last) {
            data->__outbuf = outbuf;
            *count += round_irreversible;
            break;
        }
        if (*inptrp != round_in) set_taken_count(data->__statep, 0);

        // Hand the output to the next step. When it takes only part of it,
        // convert this round again from its start, as far as the part taken,
        // so that the input stops right after the characters handed on. When
        // it took part of one character's output (a transliteration of
        // several characters), the input stops on that character and the
        // state remembers how much of its output is gone.
        if (outbuf > buffer) {
            const byte *outerr = buffer;
            const int result = next(next_step, next_data, &outerr, outbuf, nullptr, irreversible, 0,
                                    consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
                if (outerr != outbuf) {
                    *inptrp = round_in;
                    outbuf = round_out;
                    round_irreversible = 0;
                    byte *const limit = std::max(const_cast<byte *>(outerr), round_out);
                    conv.run(inptrp, inend, &outbuf, limit, &round_irreversible, taken);
                    const size_t part = size_t(limit - outbuf) + (*inptrp == round_in ? taken : 0);
                    set_taken_count(data->__statep, part);
                    if (outbuf == buffer) --data->__invocation_counter;
                }
                if (result != __GCONV_OK) status = result;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;
            }
        }
        *count += round_irreversible;
        if (status != __GCONV_OK) break;
        outbuf = buffer;
    }

    if (consume_incomplete && status == __GCONV_INCOMPLETE_INPUT)
        hold_bytes(data->__statep, inptrp, inend);
    return status;
}
