// The records shared by the entry points, the conversion engine and the
// encodings, the engine's constants, and the module's exported C interface.
//
// The engine's nouns:
//   inc          an encoding's own 32-bit number for a character, whose
//                meaning the encoding fixes (a code unit, or a multibyte
//                character's bytes read as one big-endian number); every
//                character travels source inc -> UCS-4 -> target inc.
//   UCS-4        a Unicode value in 32 bits: the pivot between two incs.
//   descriptor   an encoding_desc: one encoding's constants and operations
//                (its "slots"); the engine is written once against it and
//                names no encoding.
//   state        an iconv_state: one open conversion; the conversion
//                descriptor handed to the host is a pointer to it.
//   udata        an encoding's private data in a state (from_enc_udata,
//                to_enc_udata), made by init_udata and freed at close.
//   binding      the code that joins a source and a target descriptor into a
//                module and opens states for them.
//   inc list     the target incs that stand for one source character, written
//                all or nothing by the output step.
//   illegal      input the source cannot read, or a character without a
//                UCS-4 value.
//   non-identical  a valid character that the target lacks.
//   hex string   "IL--" or "NI--" and two hex digits per byte of a replaced
//                character (hex_string.h); restoring turns such groups in the
//                input back into raw bytes.
//   held         characters kept in the state from one call for the next: a
//                hex group cut by the end of the input (restore_buf), a
//                composition in progress (comp_buf).
//   string mode  a conversion for the one-shot _icv_iconvstr (via_iconvstr).
//   out of room  the output cannot take the next character whole; said in one
//                way only: error = E2BIG.
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/hex_string.h"
#include "generic_iconv/icv_assert.h"
#include "generic_iconv/translit.h"

// The inc of bytes that carry no character (a byte-order mark): nothing is
// written for it.
#define NO_CHAR_INC 0xFFFFFFFFu
// The lowest composition key; incs from here up may stand for a sequence.
#define COMPOSED_INC_MIN 0xFFFF0000u

// Behaviour bits of iconv_state::flags. Bits not named here are stored and
// reported, and change nothing.
#define STRFLAG_SKIP_NUL 0x0001u       // string mode: a NUL is consumed, nothing written
#define STRFLAG_SUBSTITUTE 0x0002u     // illegal input becomes the target's "?"
#define BEHAV_ILLEGAL_DISCARD 0x0100u  // illegal input is dropped
#define BEHAV_ILLEGAL_HEX 0x0200u      // illegal input becomes "IL--" hex text
#define BEHAV_ILLEGAL_RESTORE 0x0400u  // "IL--XX" in the input becomes the byte XX
#define BEHAV_NON_ID_DISCARD 0x0800u   // a non-identical character is dropped
#define BEHAV_NON_ID_HEX 0x1000u       // a non-identical character becomes "NI--" hex text
#define BEHAV_NON_ID_RESTORE 0x2000u   // "NI--XX" in the input becomes the byte XX
#define BEHAV_NON_ID_TRANSLIT 0x4000u  // a non-identical character is transliterated
#define BEHAV_RESTORE_ANY (BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_RESTORE)
#define BEHAV_DISCARD_ANY (BEHAV_ILLEGAL_DISCARD | BEHAV_NON_ID_DISCARD)

// Requests of _icv_iconvctl.
#define CTL_GET_FLAGS 1u     // *arg = flags
#define CTL_GET_DISCARD 2u   // *arg = 1 if either discard bit is set
#define CTL_GET_TRANSLIT 3u  // *arg = 1 if BEHAV_NON_ID_TRANSLIT is set
#define CTL_SET_FLAGS 4u     // flags = *arg
#define CTL_SET_DISCARD 5u   // both discard bits set (*arg != 0) or cleared
#define CTL_SET_TRANSLIT 6u  // BEHAV_NON_ID_TRANSLIT set (*arg != 0) or cleared
#define CTL_GET_STATUS 7u    // *arg = ctl_status

// A hex replacement string takes one inc per character, HEX_GROUP_LEN per
// byte of the replaced character; a reader may hand over up to
// GENERIC_HELD_BYTES_MAX raw bytes for one character.
#define GENERIC_HELD_BYTES_MAX 24u
// Capacity of the inc list of one character, in incs: room for the longest
// hex replacement string that can arise.
#define GENERIC_INC_LIST_LEN (icv::HEX_GROUP_LEN * GENERIC_HELD_BYTES_MAX)
// Capacity of the UCS-4 form of one character, in values.
#define GENERIC_UCS4_LIST_LEN 16u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct iconv_state iconv_state;
typedef struct encoding_desc encoding_desc;

// Direct conversion of one source inc into one target inc (optional).
// INC_TO_INC_ILLEGAL: illegal input; INC_TO_INC_NON_IDENTICAL: non-identical;
// otherwise (> 0) one target inc stored.
typedef int32_t (*inc_to_inc_fn)(uint32_t *target_inc, uint32_t source_inc);
enum { INC_TO_INC_ILLEGAL = -1, INC_TO_INC_NON_IDENTICAL = 0 };

// What matching held incs against a composition table decides: a whole
// sequence (its key stored), a proper beginning of one, or no entry.
enum { COMPOSE_WHOLE = 1, COMPOSE_BEGINNING = 0, COMPOSE_NO_ENTRY = -1 };

// One entry of a composition table: seq[0..seq_len) stands for key.
typedef struct comp_item {
    uint32_t seq[4];
    size_t seq_len;  // 1 to 4
    uint32_t key;
} comp_item;

struct iconv_state {
    int32_t error;        // pending error of the running call: 0, E2BIG, EINVAL, EILSEQ
    uint32_t flags;       // behaviour bits
    size_t non_id_count;  // input bytes of non-identical characters in this call
    int32_t from_wchar;   // nonzero: source read with read_wchar
    int32_t to_wchar;     // nonzero: target written with output_wchar
    int32_t ctl_status;   // reported by CTL_GET_STATUS
    const encoding_desc *from_enc;
    const encoding_desc *to_enc;
    translit_entry_fn translit_fn;  // the library's "transliterate", or null
    inc_to_inc_fn inc_to_inc;       // optional direct source-to-target conversion
    void *from_enc_udata;           // source's private data, freed at close
    void *to_enc_udata;             // target's private data, freed at close
    void *translit_lib;             // handle of the transliteration library, or null
    int32_t via_iconvstr;           // nonzero: one-shot string mode
    int32_t comp_mode;              // 0: compose while reading; 1: expand while writing
    const comp_item *comp_table;    // null: composition off
    size_t comp_len;
    uint32_t comp_buf[4];  // source incs of a composition in progress
    size_t comp_buf_len;
    uint32_t restore_buf[icv::HEX_GROUP_LEN];  // incs of a hex group being recognised
    size_t restore_len;
    uint8_t held_bytes[GENERIC_HELD_BYTES_MAX];  // raw bytes of the current character
    size_t held_len;                             // 0: raw bytes are taken from the input buffer
};

struct encoding_desc {
    const uint32_t *non_id_chars;
    // Replacement characters. Copied unchanged as target incs for a
    // non-identical character, and converted value by value through
    // ucs4_to_inc for substituted illegal input, so each value's inc must equal
    // its UCS-4 value. Required.
    size_t non_id_chars_len;
    // Byte length of non_id_chars, 4 per character. Required.
    const uint32_t *non_id_prefix;
    // "NI--" as four incs of this encoding; the source's copy is compared with
    // the input when restoring. Required.
    size_t non_id_prefix_len;
    // 16; the engine assumes four characters and does not read it.
    const uint32_t *illegal_prefix;
    // "IL--" as four incs of this encoding; used like non_id_prefix. Required.
    size_t illegal_prefix_len;
    // 16; not read by the engine.
    int32_t (*hex_to_int)(uint32_t ch);
    // Value 0 to 15 of the inc ch when it is a hex digit, else NOT_HEX_DIGIT. Called on the
    // source while restoring; required when restoring is enabled.
    int32_t (*init_udata)(void **udata);
    // Creates the private data if *udata is null, then puts it in its initial
    // state. > 0: success; <= 0: failure with errno set (ENOMEM). Called at
    // open and at the end of every reset. Null: no private data.
    void (*save_udata)(void *udata);
    // Remembers the private data as a checkpoint: the source's at the top of
    // every loop pass, the target's before one character's incs are written.
    // Null: skipped.
    void (*restore_udata)(void *udata);
    // Puts the private data back to the last checkpoint: the target's after a
    // failed write, the source's when a call ends with an error, after a
    // restore mismatch and at a reset with an output buffer. Null: skipped.
    int32_t (*read_char)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
    // Reads one character at inbuf (inbytesleft >= 1); result: bytes consumed.
    //   character: *inc stored, result > 0, error untouched;
    //   no character (a byte-order mark): *inc = NO_CHAR_INC, result > 0;
    //   truncated: error = EINVAL, result 0;
    //   illegal: error = EILSEQ, result = length of the bad sequence (>= 1).
    // Required unless from_wchar.
    int32_t (*read_wchar)(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);
    // As read_char, for process-code wide characters; used when from_wchar is
    // set, and then required.
    int32_t (*output_char)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
    // Writes one target inc; result: bytes written, > 0. No room: error =
    // E2BIG, result 0, nothing written. Required unless to_wchar.
    int32_t (*output_wchar)(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);
    // As output_char, writing wide characters; used when to_wchar is set, and
    // then required.
    int32_t (*output_reset)(iconv_state *st, char *outbuf, size_t outbytesleft);
    // Writes the bytes that return the target to its initial state at a reset
    // with an output buffer; result: bytes written. No room: error = E2BIG.
    // Null: nothing is written.
    int32_t (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
    // Stores the UCS-4 value(s) of inc and their byte length. > 0: success;
    // <= 0: no UCS-4 value (illegal input). Never called with NO_CHAR_INC.
    // Required unless inc_to_inc is set.
    int32_t (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
    // Stores the target inc(s) for the UCS-4 value(s); result: byte length of
    // the incs (4 per inc); <= 0: no identical character (non-identical).
    // Must give exactly one inc for "I", "L", "N", "-" and the hex digits.
    // Required unless inc_to_inc is set.
};

// The module's exported interface. What an encoding exports (its descriptor,
// any conversions of its own) is declared in that encoding's header.
extern const int _lib_version;

iconv_state *_icv_open(const char *tocode, const char *fromcode);
iconv_state *_icv_open_attr(int flag, void *reserved);
size_t _icv_iconv(iconv_state *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft);
void _icv_close(iconv_state *cd);
int _icv_iconvctl(iconv_state *cd, int request, void *arg);
size_t _icv_iconvstr(char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flag);

int _generic_iconv_open(iconv_state *st);
size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft);
void _generic_iconv_close(iconv_state *st);

#ifdef __cplusplus
}
#endif

// The failure value of the open entries and of the conversion entries.
#define ICV_OPEN_FAILED ((iconv_state *)~(uintptr_t)0)
#define ICV_CONV_FAILED ((size_t)-1)

// Marks a definition as part of the module's exported C interface; every
// other name stays hidden.
#ifdef __cplusplus
#define ICV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ICV_EXPORT __attribute__((visibility("default")))
#endif

#endif
