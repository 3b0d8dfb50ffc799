#!/usr/bin/env python3
"""Generate translit/translit_data.h, the answers of cjkv_translit.so.1.

The transliteration library is asked only for characters that EUC-KR lacks
and answers with a substitute made of characters that EUC-KR has. Its data
comes from Unicode's own character data (Python's unicodedata) and a short
hand-kept list, in this order of preference for each character:

  hand     the hand-kept list HAND below (typographic punctuation, currency
           signs, modifier letters used as punctuation, a few letters,
           invisible characters);
  jamo     a conjoining hangul jamo becomes the compatibility jamo of the same
           name ("HANGUL CHOSEONG KIYEOK" -> "HANGUL LETTER KIYEOK");
  equiv    a character canonically equivalent to one EUC-KR has becomes that
           one (U+00C5 -> U+212B ANGSTROM SIGN);
  decomp   the compatibility decomposition, recomposed (fullwidth and
           halfwidth forms, ligatures, squared and enclosed characters,
           spaces), each part in EUC-KR or itself answerable;
  strip    for a letter only: the same with its combining marks removed
           (U+00E9 -> "e"); the kana voicing marks are kept;
  named    for a Latin, Greek or Cyrillic letter only: the letter its name
           says it is built on ("LATIN CAPITAL LETTER D WITH STROKE" -> "D");
  hangul   a hangul syllable outside KS X 1001 becomes the KS X 1001 make-up
           sequence: the filler U+3164, initial, medial and final consonant
           (or the filler again) as compatibility jamo. These are computed at
           run time from three small jamo tables and a bit set of the
           syllables that EUC-KR has; every one is checked here by decoding
           its eight bytes with Python's euc_kr codec.

What EUC-KR has is taken from Python's euc_kr codec, restricted to what the
module's own table holds: ASCII, and every two-byte code of the KS X 1001
rows 0xA1-0xAC, 0xB0-0xC8 and 0xCA-0xFD that the codec decodes to one
character, plus the hangul filler 0xA4D4 (U+3164). The module also maps, and
so the library must decline, U+3400-U+3D2D (an alias of each KS X 1001
syllable), the five syllables it places in row 0xC9, and the private-use
values U+F700-U+F7BB that stand for the user-defined rows. An answer may use
only ASCII and KS X 1001 characters outside the user-defined rows 0xC9 and
0xFE. Any key that EUC-KR has, any answer value outside that set, an answer
longer than the engine's area, or a make-up sequence that the codec does not
read back as its syllable stops the generator; nothing is written then.

Usage:
  gen_translit_data.py [--output PATH]   write the header (default: the one in
                                         translit/ of this repository)
  gen_translit_data.py --check           regenerate into a temporary file and
                                         compare it byte for byte with the
                                         checked-in header; exit 1 on difference
  gen_translit_data.py --stats           print the number of answers by kind
"""

import argparse
import os
import re
import sys

from generated_file import write_or_check
import unicodedata

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "translit", "translit_data.h")
AREA_HEADER = os.path.join(REPO_ROOT, "generic_iconv", "translit.h")
GENERATOR = "tools/gen_translit_data.py"

KSX1001_ROWS = list(range(0xA1, 0xAD)) + list(range(0xB0, 0xC9)) + list(range(0xCA, 0xFE))
TRAIL_BYTES = range(0xA1, 0xFF)
HANGUL_FILLER = 0x3164
FILLER_CODE = 0xA4D4

# Values the module maps besides the codec's KS X 1001 characters.
HANGUL_ALIASES = range(0x3400, 0x3D2E)
ROW_C9_SYLLABLES = [0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C]
USER_DEFINED = range(0xF700, 0xF7BC)
NOT_MAPPED = [0x20A9, 0x00E9, 0x00A0]   # sanity: the module has none of these

SYLLABLE_FIRST, SYLLABLE_COUNT = 0xAC00, 11172
INITIALS, MEDIALS, FINALS = 19, 21, 28  # FINALS counts "no final" as index 0

MAX_CODE_POINT = 0x10FFFF
EXPECTED_UNIDATA = "14.0.0"

# The hand-kept list: (character, substitute, reason), one line each. The
# substitute is a string of characters that EUC-KR has.
HAND = [
    (0x00A2, "\uFFE0", "cent sign: the fullwidth cent sign is KS X 1001's cent"),
    (0x00A3, "\uFFE1", "pound sign: the fullwidth pound sign is KS X 1001's pound"),
    (0x00A5, "\uFFE5", "yen sign: the fullwidth yen sign is KS X 1001's yen"),
    (0x00A6, "|", "broken bar: the plain vertical bar"),
    (0x00A9, "(C)", "copyright sign: its usual ASCII spelling"),
    (0x00AB, "<<", "left guillemet: its usual ASCII spelling"),
    (0x00AC, "\uFFE2", "not sign: the fullwidth not sign is KS X 1001's not sign"),
    (0x00AF, "\uFFE3", "macron: the fullwidth macron is KS X 1001's overline"),
    (0x00BB, ">>", "right guillemet: its usual ASCII spelling"),
    (0x0189, "D", "African capital D: drawn as D with stroke"),
    (0x0237, "j", "dotless j: the base letter"),
    (0x1E9E, "SS", "capital sharp s: written SS in capitals"),
    (0x02B9, "'", "modifier prime: the apostrophe"),
    (0x02BA, "\"", "modifier double prime: the quotation mark"),
    (0x02BB, "'", "modifier turned comma (okina): the apostrophe"),
    (0x02BC, "'", "modifier apostrophe: the apostrophe"),
    (0x02C6, "^", "modifier circumflex: the ASCII circumflex"),
    (0x02C8, "'", "modifier vertical line (stress mark): the apostrophe"),
    (0x02CB, "`", "modifier grave: the ASCII grave accent"),
    (0x02DC, "~", "small tilde: the ASCII tilde"),
    (0x200B, "", "zero width space: invisible, dropped"),
    (0x200C, "", "zero width non-joiner: invisible, dropped"),
    (0x200D, "", "zero width joiner: invisible, dropped"),
    (0x200E, "", "left-to-right mark: invisible, dropped"),
    (0x200F, "", "right-to-left mark: invisible, dropped"),
    (0x2010, "-", "hyphen: the hyphen-minus"),
    (0x2012, "-", "figure dash: the hyphen-minus"),
    (0x2013, "-", "en dash: the hyphen-minus"),
    (0x2014, "--", "em dash: two hyphen-minus, the typewriter spelling"),
    (0x2016, "\u2225", "double vertical line: KS X 1001's parallel sign has that glyph"),
    (0x201A, ",", "single low-9 quotation mark: the comma"),
    (0x201B, "'", "single high-reversed-9 quotation mark: the apostrophe"),
    (0x201E, ",,", "double low-9 quotation mark: two commas"),
    (0x201F, "\"", "double high-reversed-9 quotation mark: the quotation mark"),
    (0x2022, "\u00B7", "bullet: the middle dot, KS X 1001's nearest dot"),
    (0x2027, "\u00B7", "hyphenation point: the middle dot"),
    (0x2035, "`", "reversed prime: the grave accent"),
    (0x2039, "<", "single left angle quotation mark: less-than"),
    (0x203A, ">", "single right angle quotation mark: greater-than"),
    (0x203E, "\uFFE3", "overline: the fullwidth macron is KS X 1001's overline"),
    (0x2043, "-", "hyphen bullet: the hyphen-minus"),
    (0x2044, "/", "fraction slash: the solidus"),
    (0x202A, "", "left-to-right embedding: invisible direction control, dropped"),
    (0x202B, "", "right-to-left embedding: invisible direction control, dropped"),
    (0x202C, "", "pop directional formatting: invisible direction control, dropped"),
    (0x202D, "", "left-to-right override: invisible direction control, dropped"),
    (0x202E, "", "right-to-left override: invisible direction control, dropped"),
    (0x2053, "~", "swung dash: the ASCII tilde"),
    (0x2060, "", "word joiner: invisible, dropped"),
    (0x2066, "", "left-to-right isolate: invisible direction control, dropped"),
    (0x2067, "", "right-to-left isolate: invisible direction control, dropped"),
    (0x2068, "", "first strong isolate: invisible direction control, dropped"),
    (0x2069, "", "pop directional isolate: invisible direction control, dropped"),
    (0x20A9, "\uFFE6", "won sign: the fullwidth won sign is KS X 1001's won"),
    (0x2117, "(P)", "sound recording copyright: its usual ASCII spelling"),
    (0x2212, "-", "minus sign: the hyphen-minus"),
    (0x2215, "/", "division slash: the solidus"),
    (0x2216, "\\", "set minus: the reverse solidus"),
    (0x2217, "*", "asterisk operator: the asterisk"),
    (0x2219, "\u00B7", "bullet operator: the middle dot"),
    (0x2223, "|", "divides: the vertical bar"),
    (0x2236, ":", "ratio: the colon"),
    (0x301C, "\uFF5E", "wave dash: the fullwidth tilde, drawn the same in CJK fonts"),
    (0x301D, "\u201C", "reversed double prime quotation mark: the opening double quote"),
    (0x301E, "\u201D", "double prime quotation mark: the closing double quote"),
    (0x30FB, "\u00B7", "katakana middle dot: KS X 1001's middle dot serves both"),
    (0x30FC, "\u2015", "prolonged sound mark: the full-width horizontal bar keeps kana width"),
    (0xFEFF, "", "zero width no-break space: invisible, dropped"),
]


class DataError(Exception):
    """Data that does not have the expected content."""


def check(cond, message):
    if not cond:
        raise DataError(message)


def u(cp):
    return f"U+{cp:04X}"


def area_len():
    """TRANSLIT_AREA_LEN from the call contract header."""
    with open(AREA_HEADER, encoding="ascii") as header:
        m = re.search(r"#define\s+TRANSLIT_AREA_LEN\s+(\d+)u?", header.read())
    check(m is not None, f"no TRANSLIT_AREA_LEN in {AREA_HEADER}")
    return int(m.group(1))


def euckr_repertoire():
    """{Unicode value: EUC code} of the KS X 1001 characters EUC-KR has."""
    by_uni = {}
    for lead in KSX1001_ROWS:
        for trail in TRAIL_BYTES:
            raw = bytes([lead, trail])
            try:
                text = raw.decode("euc_kr")
            except UnicodeDecodeError:
                continue
            check(len(text) == 1, f"codec decodes {raw.hex()} to {len(text)} characters")
            cp = ord(text)
            check(cp not in by_uni, f"codec decodes two codes to {u(cp)}")
            check(text.encode("euc_kr") == raw,
                  f"codec does not encode {u(cp)} back to {raw.hex()}")
            by_uni[cp] = lead * 256 + trail
    check(FILLER_CODE not in by_uni.values(), "codec now decodes 0xA4D4 on its own")
    check(chr(HANGUL_FILLER).encode("euc_kr") == bytes([FILLER_CODE >> 8, FILLER_CODE & 0xFF]),
          "codec does not encode the hangul filler as 0xA4D4")
    by_uni[HANGUL_FILLER] = FILLER_CODE
    # The module's 8,231 codes less the five of row 0xC9.
    check(len(by_uni) == 8226, f"{len(by_uni)} KS X 1001 characters, expected 8226")
    return by_uni


class Repertoire:
    """What the module maps (keys must avoid it) and what an answer may use."""

    def __init__(self):
        self.ksx = euckr_repertoire()
        self.extra = (set(HANGUL_ALIASES) | set(ROW_C9_SYLLABLES) | set(USER_DEFINED))
        for cp in NOT_MAPPED:
            check(not self.mapped(cp), f"{u(cp)} is expected to have no EUC-KR code")

    def mapped(self, cp):
        return cp < 0x80 or cp in self.ksx or cp in self.extra

    def usable(self, cp):
        """An answer value: ASCII or a KS X 1001 code outside rows 0xC9/0xFE
        (self.ksx holds none of those rows)."""
        return cp < 0x80 or cp in self.ksx


def is_letter(cp):
    return unicodedata.category(chr(cp)).startswith("L")


# The kana voicing marks make other letters of a kana (KA -> GA), not
# accented forms of the same letter, so a letter keeps them.
KANA_VOICING_MARKS = "\u3099\u309A"


def is_strippable_mark(ch):
    return unicodedata.category(ch).startswith("M") and ch not in KANA_VOICING_MARKS


def jamo_to_compat(rep):
    """{conjoining jamo: compatibility jamo} for every one EUC-KR has.

    Each compatibility jamo decomposes to one conjoining jamo, mostly an
    initial or a medial; a final (and any other conjoining jamo) gets the
    compatibility jamo of the same name ("HANGUL JONGSEONG KIYEOK" ->
    "HANGUL LETTER KIYEOK"). Where both apply they must agree.
    """
    result, by_name = {}, {}
    for compat in range(0x3131, 0x318F):
        check(rep.usable(compat), f"{u(compat)} is not in EUC-KR")
        by_name[unicodedata.name(chr(compat))] = compat
        nfkd = unicodedata.normalize("NFKD", chr(compat))
        check(len(nfkd) == 1, f"{u(compat)} decomposes to {len(nfkd)} characters")
        result[ord(nfkd)] = compat
    blocks = [range(0x1100, 0x1200), range(0xA960, 0xA980), range(0xD7B0, 0xD800)]
    for cp in (c for block in blocks for c in block):
        m = re.fullmatch(r"HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) (.+)",
                         unicodedata.name(chr(cp), ""))
        if not m:
            continue
        named = by_name.get("HANGUL FILLER" if m.group(2) == "FILLER"
                            else "HANGUL LETTER " + m.group(2))
        if named is None:
            continue
        check(result.setdefault(cp, named) == named,
              f"{u(cp)}: decomposition gives {u(result[cp])}, name gives {u(named)}")
    return result


def hangul_tables(jamo):
    """Compatibility jamo for each initial, medial and final index."""
    def compat(cp):
        check(cp in jamo, f"no compatibility jamo for {u(cp)}")
        return jamo[cp]
    initials = [compat(0x1100 + i) for i in range(INITIALS)]
    medials = [compat(0x1161 + i) for i in range(MEDIALS)]
    finals = [HANGUL_FILLER] + [compat(0x11A8 + i) for i in range(FINALS - 1)]
    for table in (initials, medials, finals):
        for cp in table:
            check(cp == HANGUL_FILLER or 0x3131 <= cp <= 0x318E, f"{u(cp)} is not a jamo")
    return initials, medials, finals


def hangul_answers(rep, jamo, tables):
    """The make-up sequences, and the bit set of syllables EUC-KR has."""
    initials, medials, finals = tables
    answers = {}
    mapped_bits = []
    for i in range(SYLLABLE_COUNT):
        cp = SYLLABLE_FIRST + i
        if rep.mapped(cp):
            mapped_bits.append(1)
            continue
        mapped_bits.append(0)
        seq = [HANGUL_FILLER, initials[i // (MEDIALS * FINALS)],
               medials[i % (MEDIALS * FINALS) // FINALS], finals[i % FINALS]]
        # The arithmetic must agree with Unicode's decomposition of the syllable.
        parts = [jamo.get(ord(c)) for c in unicodedata.normalize("NFD", chr(cp))]
        check(seq[1:] == (parts + [HANGUL_FILLER])[:3],
              f"{u(cp)}: jamo {seq[1:]} differ from its decomposition {parts}")
        raw = b""
        for value in seq:
            encoded = chr(value).encode("euc_kr")
            check(len(encoded) == 2 and encoded[0] == 0xA4,
                  f"{u(cp)}: jamo {u(value)} is not in row 0xA4")
            raw += encoded
        check(raw.decode("euc_kr") == chr(cp),
              f"{u(cp)}: make-up bytes {raw.hex()} decode to {raw.decode('euc_kr', 'replace')!r}")
        answers[cp] = seq
    check(sum(mapped_bits) == 2350 + len(ROW_C9_SYLLABLES),
          f"{sum(mapped_bits)} syllables have an EUC-KR code, expected 2355")
    return answers, mapped_bits


class Answers:
    """Finds the answer for every character outside the hangul syllables."""

    def __init__(self, rep, jamo):
        self.rep = rep
        self.jamo = jamo
        self.hand = {}
        for cp, text, reason in HAND:
            check(cp not in self.hand, f"{u(cp)} is twice in HAND")
            check(reason, f"{u(cp)} in HAND has no reason")
            check(not rep.mapped(cp), f"{u(cp)} in HAND has an EUC-KR code")
            for value in map(ord, text):
                check(rep.usable(value), f"HAND answer for {u(cp)} uses {u(value)}")
            self.hand[cp] = [ord(ch) for ch in text]
        self.equiv = {}
        for cp in sorted(set(range(0x80)) | set(rep.ksx)):
            self.equiv.setdefault(unicodedata.normalize("NFD", chr(cp)), cp)
        self.memo = {}
        self.busy = set()

    def answer(self, cp):
        """(kind, values) or None."""
        if cp in self.memo:
            return self.memo[cp]
        check(cp not in self.busy, f"answers for {u(cp)} refer to each other")
        self.busy.add(cp)
        found = self._find(cp)
        self.busy.discard(cp)
        self.memo[cp] = found
        return found

    def _find(self, cp):
        if cp in self.hand:
            return "hand", self.hand[cp]
        return self.automatic(cp)

    def automatic(self, cp):
        """The answer from Unicode's data alone, without HAND."""
        if cp in self.jamo:
            return "jamo", [self.jamo[cp]]
        ch = chr(cp)
        equiv = self.equiv.get(unicodedata.normalize("NFD", ch))
        if equiv is not None and equiv != cp:
            return "equiv", [equiv]
        nfkd = unicodedata.normalize("NFKD", ch)
        if nfkd != ch:
            values = self._spell(cp, unicodedata.normalize("NFC", nfkd))
            if values is not None:
                return "decomp", values
        if not is_letter(cp):
            return None
        bare = "".join(c for c in nfkd if not is_strippable_mark(c))
        if bare != nfkd and any(is_letter(ord(c)) for c in bare):
            values = self._spell(cp, unicodedata.normalize("NFC", bare))
            if values is not None:
                return "strip", values
        base = self.named_base(cp)
        if base is not None:
            values = self._spell(cp, chr(base))
            if values is not None:
                return "named", values
        return None

    def named_base(self, cp):
        """The letter a letter's name says it is built on, or None.

        "LATIN SMALL LETTER D WITH HOOK" is built on "LATIN SMALL LETTER D":
        letters with a stroke, hook, bar or tail that have no decomposition.
        """
        m = re.fullmatch(r"((?:LATIN|GREEK|CYRILLIC) (?:CAPITAL|SMALL) LETTER [A-Z]+) WITH .+",
                         unicodedata.name(chr(cp), ""))
        if not m:
            return None
        try:
            return ord(unicodedata.lookup(m.group(1)))
        except KeyError:
            return None

    def _spell(self, owner, text):
        """Values for text: each character kept or replaced by its answer.

        A character whose normal forms lead back to itself is not spelt by
        its own answer.
        """
        values = []
        for ch in text:
            cp = ord(ch)
            if self.rep.usable(cp):
                values.append(cp)
                continue
            if cp == owner or self.rep.mapped(cp):
                return None
            found = self.answer(cp)
            if found is None:
                return None
            values += found[1]
        return values


def build(limit):
    rep = Repertoire()
    jamo = jamo_to_compat(rep)
    tables = hangul_tables(jamo)
    hangul, mapped_bits = hangul_answers(rep, jamo, tables)

    finder = Answers(rep, jamo)
    entries = []
    for cp in range(MAX_CODE_POINT + 1):
        if 0xD800 <= cp <= 0xDFFF or SYLLABLE_FIRST <= cp < SYLLABLE_FIRST + SYLLABLE_COUNT:
            continue
        if rep.mapped(cp):
            continue
        found = finder.answer(cp)
        if found is not None:
            entries.append((cp, found[0], found[1]))

    for cp, kind, values in entries:
        check(not rep.mapped(cp), f"key {u(cp)} has an EUC-KR code")
        check(len(values) <= limit, f"{u(cp)}: answer of {len(values)} values, area holds {limit}")
        for value in values:
            check(rep.usable(value), f"{u(cp)}: answer value {u(value)} is not usable")
            check(value <= 0xFFFF, f"{u(cp)}: answer value {u(value)} beyond the BMP")
    for cp, values in finder.hand.items():
        auto = finder.automatic(cp)
        check(auto is None or auto[1] != values,
              f"HAND entry for {u(cp)} repeats the {auto[0] if auto else ''} answer")
    return tables, mapped_bits, hangul, entries


def build_pool(entries):
    """One shared array of values; identical answers share one slice."""
    pool, where, placed = [], {}, []
    for cp, _, values in entries:
        key = tuple(values)
        if key not in where:
            where[key] = len(pool)
            pool += values
        placed.append((cp, where[key], len(values)))
    check(len(pool) < 0x10000, f"pool of {len(pool)} values needs wider offsets")
    return pool, placed


def wrap(items, per_line, indent="  "):
    return [indent + ", ".join(items[i:i + per_line]) + ","
            for i in range(0, len(items), per_line)]


def render(tables, mapped_bits, entries):
    initials, medials, finals = tables
    pool, placed = build_pool(entries)
    longest = max([4] + [len(values) for _, _, values in entries])
    words = []
    for w in range(0, len(mapped_bits), 64):
        bits = mapped_bits[w:w + 64]
        words.append(sum(bit << n for n, bit in enumerate(bits)))

    def hex16(values):
        return [f"0x{v:04X}" for v in values]

    lines = [
        f"/* Generated by {GENERATOR} from Unicode {unicodedata.unidata_version} "
        "character data; do not edit by hand. */",
        "#ifndef CJKV_TRANSLIT_DATA_H",
        "#define CJKV_TRANSLIT_DATA_H",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace translit_data {",
        "",
        "// The hangul syllables: SYLLABLE_FIRST + (initial * 21 + medial) * 28 + final.",
        f"inline constexpr uint32_t SYLLABLE_FIRST = 0x{SYLLABLE_FIRST:04X};",
        f"inline constexpr uint32_t SYLLABLE_COUNT = {SYLLABLE_COUNT};",
        "",
        "// The hangul filler, first of a make-up sequence and its final when the",
        "// syllable has none; then the compatibility jamo (row 0xA4 of KS X 1001) of",
        "// each initial, medial and final index. Final index 0 (none) is the filler.",
        f"inline constexpr uint16_t HANGUL_FILLER = 0x{HANGUL_FILLER:04X};",
        f"inline constexpr uint16_t hangul_initial_tbl[{INITIALS}] = {{",
        *wrap(hex16(initials), 10),
        "};",
        f"inline constexpr uint16_t hangul_medial_tbl[{MEDIALS}] = {{",
        *wrap(hex16(medials), 10),
        "};",
        f"inline constexpr uint16_t hangul_final_tbl[{FINALS}] = {{",
        *wrap(hex16(finals), 10),
        "};",
        "",
        "// Bit i (word i / 64, bit i % 64) is set when syllable SYLLABLE_FIRST + i has",
        f"// its own EUC-KR code ({sum(mapped_bits)} syllables); those are declined.",
        f"inline constexpr uint64_t hangul_mapped_tbl[{len(words)}] = {{",
        *wrap([f"0x{w:016X}" for w in words], 4),
        "};",
        "",
        "// An answer: values pool_tbl[offset .. offset + len) for the character key.",
        "struct entry {",
        "    uint32_t key;",
        "    uint16_t offset;",
        "    uint16_t len;",
        "};",
        "",
        f"// Every other answered character, sorted by key ({len(placed)} entries).",
        f"inline constexpr entry translit_tbl[{len(placed)}] = {{",
        *wrap([f"{{0x{cp:04X}, {off}, {n}}}" for cp, off, n in placed], 5),
        "};",
        "",
        "// The values of all answers; identical answers share one slice.",
        f"inline constexpr uint16_t pool_tbl[{len(pool)}] = {{",
        *wrap(hex16(pool), 10),
        "};",
        "",
        "// The longest answer, in values.",
        f"inline constexpr std::size_t LONGEST_ANSWER = {longest};",
        "",
        "}  // namespace translit_data",
        "",
        "#endif",
        "",
    ]
    return "\n".join(lines)


def stats(hangul, entries):
    counts = {"hangul": len(hangul)}
    for _, kind, _ in entries:
        counts[kind] = counts.get(kind, 0) + 1
    bmp = sum(1 for cp, _, _ in entries if cp <= 0xFFFF)
    longest = max(entries, key=lambda e: len(e[2]))
    lines = [f"{kind:8} {n}" for kind, n in counts.items()]
    lines.append(f"{'total':8} {len(hangul) + len(entries)} "
                 f"({len(hangul) + bmp} in the BMP)")
    lines.append(f"longest  {len(longest[2])} values, for {u(longest[0])}")
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT,
                        help="header to write, or with --check to compare against")
    parser.add_argument("--check", action="store_true",
                        help="compare fresh data with the existing header; exit 1 on difference")
    parser.add_argument("--stats", action="store_true",
                        help="print the number of answers by kind")
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])

    if unicodedata.unidata_version != EXPECTED_UNIDATA:
        print(f"{prog}: this Python has Unicode {unicodedata.unidata_version}; the checked-in "
              f"data was made from {EXPECTED_UNIDATA}", file=sys.stderr)
        if args.check:
            return 1
    try:
        tables, mapped_bits, hangul, entries = build(area_len())
    except DataError as err:
        print(f"{prog}: data check failed: {err}", file=sys.stderr)
        return 1
    text = render(tables, mapped_bits, entries)
    if args.stats:
        print(stats(hangul, entries))

    return write_or_check(args.output, text, args.check, prog, GENERATOR)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
