#!/usr/bin/env python3
"""Generate encodings/KS_X_1001_uni2euc_table.h, the Unicode-to-EUC-KR table uni2euc_tbl,
and encodings/KS_X_1001_euc2uni_table.h, the EUC-KR-to-Unicode table
euc2uni_full_tbl.

The table holds one (Unicode value, EUC code) pair for every character of
KS X 1001 as carried by EUC-KR, plus a few deliberate extras (listed below),
sorted by Unicode value so that the encoding can binary-search it. The
EUC-to-Unicode table is derived from the same pairs: one per distinct EUC code,
the hangul codes with their syllable (never the U+3400 alias), sorted by EUC
code.

The bulk of the pairs comes from Python's built-in euc_kr codec: every
two-byte code of the symbol rows (0xA1-0xAC), the hangul rows (0xB0-0xC8) and
the hanja rows (0xCA-0xFD) is decoded on its own, and a code that the codec
does not decode is a position without a character. The result is then checked
against everything the table is known to contain: totals, rows, gaps, blocks,
duplicates and a set of telling characters. Any mismatch stops the generator
with a message; nothing is written then.

Usage:
  gen_ksx1001_tables.py [--output PATH] [--euc2uni-output PATH]
                                       write the headers (default: the ones in
                                       encodings/ of this repository)
  gen_ksx1001_tables.py --check           regenerate both and compare them byte
                                       for byte with the checked-in headers;
                                       exit 1 on difference
"""

import argparse
import os
import sys

from generated_file import write_or_check

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "encodings", "KS_X_1001_uni2euc_table.h")
DEFAULT_EUC2UNI_OUTPUT = os.path.join(REPO_ROOT, "encodings", "KS_X_1001_euc2uni_table.h")
GENERATOR = "tools/gen_ksx1001_tables.py"

SYMBOL_ROWS = range(0xA1, 0xAD)
HANGUL_ROWS = range(0xB0, 0xC9)
HANJA_ROWS = range(0xCA, 0xFE)
TRAIL_BYTES = range(0xA1, 0xFF)

# Deliberate extras, each a list of (Unicode value, EUC code).

# The hangul filler. The codec treats 0xA4D4 as the start of an eight-byte
# composed-syllable sequence and refuses it on its own, but as a character it
# is the compatibility jamo U+3164, the one position of row 0xA4 between
# U+3163 and U+3165.
FILLER_EXTRA = [(0x3164, 0xA4D4)]

# Five hangul syllables outside the 2,350 of KS X 1001, placed in the
# user-defined row 0xC9.
ROW_C9_EXTRA = [
    (0xB894, 0xC9FA),
    (0xC330, 0xC9FB),
    (0xC3BC, 0xC9FC),
    (0xC4D4, 0xC9FD),
    (0xCB2C, 0xC9FE),
]

# A second way to every hangul syllable: the i-th hangul code in ascending EUC
# order (i from 0) is also reached from U+3400 + i. Built by hangul_alias_extra().
HANGUL_ALIAS_BASE = 0x3400

# What the finished table must contain.
TOTAL_ENTRIES = 10581
DISTINCT_CODES = 8231
FIRST_ENTRY = (0x00A1, 0xA2AE)
LAST_ENTRY = (0xFFE6, 0xA3DC)

# Per lead byte of the symbol rows: number of codes, first code's Unicode
# value, and the inclusive code ranges that have no entry.
SYMBOL_ROW_LAYOUT = {
    0xA1: (94, 0x3000, []),
    0xA2: (71, 0x21D2, [(0xA2E8, 0xA2FE)]),
    0xA3: (94, 0xFF01, []),
    0xA4: (94, 0x3131, []),
    0xA5: (68, 0x2170, [(0xA5AB, 0xA5AF), (0xA5BA, 0xA5C0), (0xA5D9, 0xA5E0),
                        (0xA5F9, 0xA5FE)]),
    0xA6: (68, 0x2500, [(0xA6E5, 0xA6FE)]),
    0xA7: (79, 0x3395, [(0xA7F0, 0xA7FE)]),
    0xA8: (91, 0x00C6, [(0xA8A5, 0xA8A5), (0xA8A7, 0xA8A7), (0xA8B0, 0xA8B0)]),
    0xA9: (94, 0x00E6, []),
    0xAA: (83, 0x3041, [(0xAAF4, 0xAAFE)]),
    0xAB: (86, 0x30A1, [(0xABF7, 0xABFE)]),
    0xAC: (66, 0x0410, [(0xACC2, 0xACD0), (0xACF2, 0xACFE)]),
}

# Per group of lead bytes (inclusive): distinct codes and entries.
ROW_GROUP_COUNTS = [
    (0xA1, 0xAC, 988, 988),
    (0xAD, 0xAF, 0, 0),
    (0xB0, 0xC8, 2350, 4700),
    (0xC9, 0xC9, 5, 5),
    (0xCA, 0xFD, 4888, 4888),
    (0xFE, 0xFE, 0, 0),
]

# Per Unicode block (inclusive): entries. Together they cover every entry.
UNICODE_BLOCK_COUNTS = [
    (0x00A1, 0x00FE, 32),
    (0x0111, 0x02DD, 25),
    (0x0391, 0x03C9, 48),
    (0x0401, 0x0451, 66),
    (0x2015, 0x203B, 13),
    (0x2074, 0x2084, 6),
    (0x20AC, 0x20AC, 1),
    (0x2103, 0x212B, 8),
    (0x2153, 0x2179, 26),
    (0x2190, 0x21D4, 12),
    (0x2200, 0x22A5, 37),
    (0x2312, 0x2312, 1),
    (0x2460, 0x24E9, 82),
    (0x2500, 0x254B, 68),
    (0x2592, 0x2592, 1),
    (0x25A0, 0x25D1, 25),
    (0x2605, 0x266D, 19),
    (0x3000, 0x3015, 17),
    (0x3041, 0x3093, 83),
    (0x30A1, 0x30F6, 86),
    (0x3131, 0x318E, 94),
    (0x3200, 0x327F, 58),
    (0x3380, 0x33DD, 80),
    (0x3400, 0x3D2D, 2350),
    (0x4E00, 0x9F9C, 4620),
    (0xAC00, 0xD79D, 2355),
    (0xF900, 0xFA0B, 268),
    (0xFF01, 0xFFE6, 100),
]

# The exact set of Unicode values below U+0100 that have an entry.
BELOW_0100 = (
    [0x00A1, 0x00A4, 0x00A7, 0x00A8, 0x00AA, 0x00AD, 0x00AE]
    + list(range(0x00B0, 0x00B5))
    + list(range(0x00B6, 0x00BB))
    + list(range(0x00BC, 0x00C0))
    + [0x00C6, 0x00D0, 0x00D7, 0x00D8, 0x00DE, 0x00DF, 0x00E6, 0x00F0, 0x00F7,
       0x00F8, 0x00FE]
)

# Characters whose mapping differs between the usual variants of this
# character set; the table must have exactly these.
TELLING_ROWS = [
    (0xA1A4, 0x00B7),
    (0xA1A9, 0x00AD),
    (0xA1AA, 0x2015),
    (0xA1AB, 0x2225),
    (0xA1AC, 0xFF3C),
    (0xA1AD, 0x223C),
    (0xA1CB, 0xFFE0),
    (0xA1CC, 0xFFE1),
    (0xA1CD, 0xFFE5),
    (0xA1FE, 0xFFE2),
    (0xA2A6, 0xFF5E),
    (0xA3DC, 0xFFE6),
    (0xA3FE, 0xFFE3),
    (0xA2E6, 0x20AC),
    (0xA2E7, 0x00AE),
]

# Unicode values that must have no entry: the won sign (its fullwidth form is
# the one in the table), one Latin-1 letter, and values next to the ranges.
ABSENT = [0x00A0, 0x00E9, 0x20A9, 0x3D2E, 0xAC02, 0xD7A3]

# Single lookups the encoding's users rely on.
SPOT_CHECKS = [
    (0xAC00, 0xB0A1),
    (0x3400, 0xB0A1),
    (0xAC01, 0xB0A2),
    (0xD79D, 0xC8FE),
    (0x3D2D, 0xC8FE),
    (0x4E00, 0xECE9),
    (0xF900, 0xCBD0),
]

HANJA_UNIFIED = (0x4E00, 0x9F9C, 4620)
HANJA_COMPAT = (0xF900, 0xFA0B, 268)
HANJA_FIRST = (0xCAA1, 0x4F3D)
HANJA_LAST = (0xFDFE, 0x8A70)

PAIRS_PER_LINE = 5


class TableError(Exception):
    """A generated table that does not have the expected content."""


def check(cond, message):
    if not cond:
        raise TableError(message)


def codes_of_rows(rows):
    return [lead * 256 + trail for lead in rows for trail in TRAIL_BYTES]


def decode_with_codec():
    """Decodes every code of the KS X 1001 rows with the euc_kr codec.

    Returns {EUC code: Unicode value}; codes the codec refuses are left out.
    """
    mapping = {}
    for code in codes_of_rows(list(SYMBOL_ROWS) + list(HANGUL_ROWS) + list(HANJA_ROWS)):
        try:
            text = bytes([code >> 8, code & 0xFF]).decode("euc_kr")
        except UnicodeDecodeError:
            continue
        check(len(text) == 1,
              f"codec decodes 0x{code:04X} to {len(text)} characters, expected one")
        mapping[code] = ord(text)
    return mapping


def hangul_alias_extra(hangul_codes):
    return [(HANGUL_ALIAS_BASE + i, code) for i, code in enumerate(sorted(hangul_codes))]


def build_table():
    by_code = decode_with_codec()
    for uni, code in FILLER_EXTRA:
        check(code not in by_code,
              f"codec now decodes 0x{code:04X} itself; drop it from FILLER_EXTRA")
        by_code[code] = uni

    entries = [(uni, code) for code, uni in by_code.items()]
    hangul_codes = [code for code in by_code if (code >> 8) in HANGUL_ROWS]
    entries += hangul_alias_extra(hangul_codes)
    entries += ROW_C9_EXTRA
    entries.sort()
    return entries


def verify(entries):
    """Checks the finished table; raises TableError on the first mismatch."""
    unis = [uni for uni, _ in entries]
    by_uni = dict(entries)
    per_code = {}
    for uni, code in entries:
        per_code.setdefault(code, []).append(uni)

    check(len(entries) == TOTAL_ENTRIES,
          f"{len(entries)} entries, expected {TOTAL_ENTRIES}")
    check(len(per_code) == DISTINCT_CODES,
          f"{len(per_code)} distinct codes, expected {DISTINCT_CODES}")
    for prev, cur in zip(unis, unis[1:]):
        check(prev < cur, f"Unicode order broken at U+{prev:04X}, U+{cur:04X}")
    check(entries[0] == FIRST_ENTRY, f"first entry is {fmt(entries[0])}")
    check(entries[-1] == LAST_ENTRY, f"last entry is {fmt(entries[-1])}")

    # Values and codes stay where the encoding expects them: no ASCII, no
    # private-use values handled by rule, nothing beyond the BMP, both code
    # bytes in 0xA1-0xFE.
    for uni, code in entries:
        check(0x80 <= uni <= 0xFFFF, f"Unicode value out of range: {fmt((uni, code))}")
        check(not 0xF700 <= uni <= 0xF7BB,
              f"private-use value mapped by rule has an entry: {fmt((uni, code))}")
        check(0xA1 <= code >> 8 <= 0xFE and 0xA1 <= code & 0xFF <= 0xFE,
              f"code byte out of 0xA1-0xFE: {fmt((uni, code))}")
    check(min(per_code) == 0xA1A1 and max(per_code) == 0xFDFE,
          f"codes range 0x{min(per_code):04X}-0x{max(per_code):04X}, expected 0xA1A1-0xFDFE")

    def codes_in(lo, hi):
        return [code for code in per_code if lo <= code <= hi]

    def entries_in(lo, hi):
        return sum(len(per_code[code]) for code in codes_in(lo, hi))

    for lead_lo, lead_hi, n_codes, n_entries in ROW_GROUP_COUNTS:
        lo, hi = lead_lo * 256 + 0xA1, lead_hi * 256 + 0xFE
        got_codes, got_entries = len(codes_in(lo, hi)), entries_in(lo, hi)
        check((got_codes, got_entries) == (n_codes, n_entries),
              f"rows 0x{lead_lo:02X}-0x{lead_hi:02X}: {got_codes} codes and "
              f"{got_entries} entries, expected {n_codes} and {n_entries}")

    for lead, (n_codes, first_uni, gaps) in SYMBOL_ROW_LAYOUT.items():
        row = sorted(codes_in(lead * 256 + 0xA1, lead * 256 + 0xFE))
        check(len(row) == n_codes, f"row 0x{lead:02X}: {len(row)} codes, expected {n_codes}")
        first = lead * 256 + 0xA1
        check(row[0] == first and per_code[first] == [first_uni],
              f"row 0x{lead:02X}: first code maps from {per_code.get(first)}, "
              f"expected U+{first_uni:04X}")
        missing = [code for code in codes_of_rows([lead]) if code not in per_code]
        expected_missing = [code for lo, hi in gaps for code in range(lo, hi + 1)]
        check(missing == expected_missing,
              f"row 0x{lead:02X}: positions without entry {hexlist(missing)}, "
              f"expected {hexlist(expected_missing)}")
    for i, code in enumerate(codes_of_rows([0xA4])):
        check(per_code[code] == [0x3131 + i],
              f"row 0xA4 out of jamo order at 0x{code:04X}: {per_code[code]}")

    covered = 0
    for lo, hi, n in UNICODE_BLOCK_COUNTS:
        got = sum(1 for uni in unis if lo <= uni <= hi)
        check(got == n, f"block U+{lo:04X}-U+{hi:04X}: {got} entries, expected {n}")
        covered += got
    check(covered == len(entries),
          f"{len(entries) - covered} entries lie outside the listed Unicode blocks")

    below = [uni for uni in unis if uni < 0x100]
    check(below == BELOW_0100,
          f"entries below U+0100: {hexlist(below)}, expected {hexlist(BELOW_0100)}")

    for code, uni in TELLING_ROWS:
        check(by_uni.get(uni) == code and uni in per_code.get(code, []),
              f"telling row 0x{code:04X} = U+{uni:04X} is missing")
    for uni, code in SPOT_CHECKS:
        check(by_uni.get(uni) == code, f"U+{uni:04X} should give 0x{code:04X}")
    for uni in ABSENT:
        check(uni not in by_uni, f"U+{uni:04X} must have no entry")

    # Duplicates: exactly the hangul codes, each with its syllable and its
    # U+3400 alias; the syllables rise with the code.
    hangul = sorted(codes_in(0xB0A1, 0xC8FE))
    dup_codes = sorted(code for code, us in per_code.items() if len(us) > 1)
    check(dup_codes == hangul,
          f"{len(dup_codes)} codes have several entries; expected exactly the "
          f"{len(hangul)} hangul codes")
    prev_syllable = 0
    for i, code in enumerate(hangul):
        alias, syllable = sorted(per_code[code])
        check(alias == HANGUL_ALIAS_BASE + i and 0xAC00 <= syllable <= 0xD79D,
              f"hangul code 0x{code:04X} has entries {hexlist(per_code[code])}")
        check(syllable > prev_syllable,
              f"hangul syllables do not rise with the code at 0x{code:04X}")
        prev_syllable = syllable
    check(not any(0x3D2E <= uni <= 0x4DFF for uni in unis),
          "entries between U+3D2E and U+4DFF")
    for uni, code in ROW_C9_EXTRA:
        check(per_code[code] == [uni], f"0x{code:04X} should come from U+{uni:04X} only")

    # Hanja: unified and compatibility ideographs, one entry each.
    hanja = sorted(codes_in(0xCAA1, 0xFDFE))
    hanja_unis = [per_code[code][0] for code in hanja]
    for lo, hi, n in (HANJA_UNIFIED, HANJA_COMPAT):
        got = sum(1 for uni in hanja_unis if lo <= uni <= hi)
        check(got == n, f"{got} hanja in U+{lo:04X}-U+{hi:04X}, expected {n}")
    check(len(hanja) == HANJA_UNIFIED[2] + HANJA_COMPAT[2],
          f"{len(hanja)} hanja codes")
    check((hanja[0], hanja_unis[0]) == HANJA_FIRST,
          f"first hanja is 0x{hanja[0]:04X} = U+{hanja_unis[0]:04X}")
    check((hanja[-1], hanja_unis[-1]) == HANJA_LAST,
          f"last hanja is 0x{hanja[-1]:04X} = U+{hanja_unis[-1]:04X}")


# ---- The EUC-to-Unicode direction -------------------------------------------

# The hangul filler and the first and last codes: single lookups of the
# decoding table.
EUC2UNI_SPOT_CHECKS = [
    (0xA1A1, 0x3000),
    (0xA4D4, 0x3164),
    (0xB0A1, 0xAC00),
    (0xC8FE, 0xD79D),
    (0xCAA1, 0x4F3D),
    (0xFDFE, 0x8A70),
]


def is_hangul_alias(uni):
    return HANGUL_ALIAS_BASE <= uni < HANGUL_ALIAS_BASE + ROW_GROUP_COUNTS[2][2]


def build_euc2uni(entries):
    """One (EUC code, Unicode value) pair per distinct code of the finished
    Unicode-to-EUC table, sorted by code: each code with its one Unicode value,
    a hangul code with its syllable rather than its U+3400 alias."""
    by_code = {}
    for uni, code in entries:
        if is_hangul_alias(uni):
            continue
        check(code not in by_code,
              f"0x{code:04X} has two Unicode values besides the alias: "
              f"U+{by_code.get(code, 0):04X} and U+{uni:04X}")
        by_code[code] = uni
    return sorted(by_code.items())


def verify_euc2uni(pairs, entries):
    """Checks the decoding table against the encoding table it came from."""
    codes = [code for code, _ in pairs]
    by_code = dict(pairs)
    encodes = set(entries)
    check(len(pairs) == DISTINCT_CODES,
          f"decoding table has {len(pairs)} entries, expected {DISTINCT_CODES}")
    for prev, cur in zip(codes, codes[1:]):
        check(prev < cur, f"EUC order broken at 0x{prev:04X}, 0x{cur:04X}")
    for code, uni in pairs:
        check((uni, code) in encodes,
              f"0x{code:04X} decodes to U+{uni:04X}, which does not encode back to it")
        check(not is_hangul_alias(uni), f"0x{code:04X} decodes to the alias U+{uni:04X}")
        lead = code >> 8
        check(lead not in (0xC9, 0xFE) or (uni, code) in ROW_C9_EXTRA,
              f"user-defined position 0x{code:04X} has an entry (they are mapped by rule)")
    hangul = [uni for code, uni in pairs if (code >> 8) in HANGUL_ROWS]
    check(len(hangul) == ROW_GROUP_COUNTS[2][2] and all(0xAC00 <= u <= 0xD79D for u in hangul),
          "hangul codes do not all decode to syllables of U+AC00-U+D79D")
    for uni, code in ROW_C9_EXTRA:
        check(by_code.get(code) == uni, f"0x{code:04X} should decode to U+{uni:04X}")
    for code, uni in EUC2UNI_SPOT_CHECKS + [(c, u) for c, u in TELLING_ROWS]:
        check(by_code.get(code) == uni, f"0x{code:04X} should decode to U+{uni:04X}")


def render_header(guard, comment, length_name, table_name, pairs):
    """A generated header holding one constexpr table of pairs and its length."""
    lines = [
        f"/* Generated by {GENERATOR}; do not edit by hand. */",
        f"#ifndef {guard}",
        f"#define {guard}",
        "",
        "#include <stddef.h>",
        "#include <stdint.h>",
        "",
        "namespace icv {",
        "",
        f"// {comment}",
        f"inline constexpr size_t {length_name} = {len(pairs)};",
        f"inline constexpr uint32_t {table_name}[{length_name}][2] = {{",
    ]
    lines += pair_lines(pairs)
    lines += ["};", "", "}  // namespace icv", "", "#endif", ""]
    return "\n".join(lines)


def render_euc2uni(pairs):
    return render_header("KS_X_1001_EUC2UNI_TABLE_H",
                         "(EUC code, Unicode value) for every code of KS X 1001, sorted by code.",
                         "EUC2UNI_FULL_TBL_LEN", "euc2uni_full_tbl", pairs)


def render(entries):
    return render_header("KS_X_1001_UNI2EUC_TABLE_H", "(Unicode value, EUC code) pairs in ascending Unicode order.",
                         "UNI2EUC_TBL_LEN", "uni2euc_tbl", entries)


def pair_lines(pairs):
    """The initialiser lines of a table of pairs, PAIRS_PER_LINE to a line."""
    cells = [f"{{0x{a:04X}, 0x{b:04X}}}" for a, b in pairs]
    return ["  " + ", ".join(cells[i:i + PAIRS_PER_LINE]) + ","
            for i in range(0, len(cells), PAIRS_PER_LINE)]


def fmt(entry):
    return f"(U+{entry[0]:04X}, 0x{entry[1]:04X})"


def hexlist(values):
    return "[" + ", ".join(f"0x{v:04X}" for v in values) + "]"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT,
                        help="header to write, or with --check to compare against")
    parser.add_argument("--euc2uni-output", default=DEFAULT_EUC2UNI_OUTPUT,
                        help="EUC-to-Unicode header to write, or with --check to compare against")
    parser.add_argument("--check", action="store_true",
                        help="compare a fresh table with the existing header; exit 1 on difference")
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])

    try:
        entries = build_table()
        verify(entries)
        euc2uni = build_euc2uni(entries)
        verify_euc2uni(euc2uni, entries)
    except TableError as err:
        print(f"{prog}: table check failed: {err}", file=sys.stderr)
        return 1
    status = write_or_check(args.output, render(entries), args.check, prog, GENERATOR)
    return status | write_or_check(args.euc2uni_output, render_euc2uni(euc2uni), args.check, prog,
                                   GENERATOR)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
