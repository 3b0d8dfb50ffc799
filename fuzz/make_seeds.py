#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small input that reaches one behaviour: every policy flag, hex
replacement groups whole and cut off, the characters with rules of their own
(NUL, byte-order mark, surrogate halves, characters EUC-KR lacks, the alias
ranges), an odd last byte, and ASCII runs long enough for the fast path. The
files are named after what they hold; running the script again rewrites them
identically.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SKIP_NUL, SUBSTITUTE = 0x1, 0x2
IL_DISCARD, IL_HEX, IL_RESTORE = 0x100, 0x200, 0x400
NI_DISCARD, NI_HEX, NI_RESTORE, NI_TRANSLIT = 0x800, 0x1000, 0x2000, 0x4000


def u(text):
    return text.encode("utf-16-be")


def cp(*points):
    return b"".join(struct.pack(">H", p) for p in points)


TEXTS = {
    "empty": b"",
    "ascii": u("Hello, world 123"),
    "ascii_run": u("The quick brown fox jumps over the lazy dog 0123456789"),
    "hangul": u("안녕하세요 반갑습니다"),
    "mixed": u("서울 Seoul 漢字 ※☆€® 2024년"),
    "non_identical": u("café") + cp(0x00A0, 0xAC02, 0x20A9, 0x00E9),
    # Characters EUC-KR lacks that the transliteration library answers for:
    # letters with marks, ligatures, a dash, hangul syllables outside KS X 1001
    # (eight-byte make-up sequences), between hangul and ASCII.
    "translit": u("é ü ñ ﬁ ǅ — 똠 가똠나 ǆ") + cp(0xB620, 0xB621, 0x00E9, 0xAC00),
    "aliases": cp(0x3400, 0x3D2D, 0xB894, 0xCB2C, 0xF700, 0xF75D, 0xF75E, 0xF7BB, 0xF7BC),
    "bom": cp(0xFEFF) + u("AB") + cp(0xFEFF) + u("가"),
    "nul": u("A") + cp(0) + u("B"),
    "surrogate": u("A") + cp(0xD800) + u("B") + cp(0xDFFF),
    "nonchar": u("A") + cp(0xFFFE, 0xFFFF) + u("B"),
    "odd_tail": u("A가") + b"\x00",
    "group_il": u("IL--41IL--d8"),
    "group_ni": u("NI--00NI--E9"),
    "group_offset": u("IIL--41"),
    "group_bad_digit": u("IL--G1il--D8"),
    "group_cut": u("AIL-"),
    "group_then_surrogate": u("IL--4") + cp(0xD800),
    "group_and_hangul": u("NI--4가IL--4Z") + u("IL--7E"),
}

FLAG_SETS = {
    "none": 0,
    "substitute": SUBSTITUTE,
    "il_discard": IL_DISCARD,
    "il_hex": IL_HEX,
    "il_restore": IL_RESTORE,
    "ni_discard": NI_DISCARD,
    "ni_hex": NI_HEX,
    "ni_restore": NI_RESTORE,
    "translit": NI_TRANSLIT,
    "both_hex": IL_HEX | NI_HEX,
    "both_restore": IL_RESTORE | NI_RESTORE,
    "hex_and_restore": IL_HEX | IL_RESTORE | NI_HEX | NI_RESTORE,
    "all_illegal": IL_DISCARD | SUBSTITUTE | IL_HEX,
    "unknown_bit": 0x8000,
    "all_bits": 0xFFFFFFFF,
}

# (text, flags, options) for the conversion and the two-path targets.
STREAM_SEEDS = [
    ("empty", "none", 0x00),
    ("ascii", "none", 0x00),
    ("ascii_run", "none", 0xF8),
    ("hangul", "none", 0x08),
    ("hangul", "none", 0x4E),
    ("mixed", "none", 0x96),
    ("non_identical", "none", 0x10),
    ("non_identical", "ni_discard", 0x12),
    ("non_identical", "ni_hex", 0x44),
    ("non_identical", "translit", 0x20),
    ("translit", "translit", 0x20),
    ("translit", "translit", 0x4E),
    ("translit", "translit", 0xC9),
    ("translit", "ni_hex", 0x10),
    ("aliases", "none", 0x18),
    ("bom", "none", 0x08),
    ("nul", "none", 0x00),
    ("nul", "substitute", 0x01),
    ("surrogate", "none", 0x08),
    ("surrogate", "il_discard", 0x10),
    ("surrogate", "substitute", 0x04),
    ("surrogate", "il_hex", 0x06),
    ("surrogate", "all_illegal", 0x30),
    ("nonchar", "il_hex", 0x08),
    ("odd_tail", "none", 0x00),
    ("odd_tail", "substitute", 0x09),
    ("group_il", "il_restore", 0x00),
    ("group_il", "il_restore", 0x08),
    ("group_ni", "ni_restore", 0x0A),
    ("group_ni", "il_restore", 0x00),
    ("group_offset", "both_restore", 0x10),
    ("group_bad_digit", "il_restore", 0x08),
    ("group_cut", "il_restore", 0x04),
    ("group_then_surrogate", "hex_and_restore", 0x08),
    ("group_and_hangul", "hex_and_restore", 0x5E),
    ("mixed", "unknown_bit", 0x28),
    ("mixed", "all_bits", 0x9A),
]

# (text, flag, output room) for the one-shot string target; room 0xFFFF is
# room for any output.
STRING_SEEDS = [
    ("empty", 0, 0),
    ("ascii", 0, 0xFFFF),
    ("ascii", 0, 5),
    ("hangul", 0, 0xFFFF),
    ("hangul", 0, 3),
    ("mixed", 0, 0xFFFF),
    ("non_identical", 0, 0xFFFF),
    ("aliases", 0, 0xFFFF),
    ("bom", 0, 2),
    ("nul", 0, 0xFFFF),
    ("nul", 0, 1),
    ("nul", SKIP_NUL, 0xFFFF),
    ("surrogate", 0, 0xFFFF),
    ("surrogate", SUBSTITUTE, 0xFFFF),
    ("surrogate", 0x102, 0xFFFF),
    ("odd_tail", 0, 0xFFFF),
    ("odd_tail", SUBSTITUTE, 0xFFFF),
    ("odd_tail", SUBSTITUTE, 3),
    ("group_il", IL_RESTORE | 0x3, 0xFFFF),
    ("mixed", -1, 0xFFFF),
    ("nonchar", SUBSTITUTE | SKIP_NUL, 4),
]

WCHAR_SEEDS = {
    "ascii": b"Hello\x00world",
    "hangul": "안녕하세요".encode("euc_kr"),
    "mixed": "서울 Seoul 漢字".encode("euc_kr"),
    "user_rows": bytes([0xC9, 0xA1, 0xC9, 0xFE, 0xFE, 0xA1, 0xFE, 0xFE]),
    "bad_lead": bytes([0x80, 0x41, 0xA0, 0xA1, 0xFF, 0xA1]),
    "bad_trail": bytes([0xB0, 0x41, 0xA1, 0xFF, 0xA1, 0x80]),
    "cut_lead": bytes([0x41, 0xB0]),
    "cut_bad_lead": bytes([0x41, 0x80]),
    "words": struct.pack("<IIIIII", 0x30001821, 0xF0001821, 0x30000000, 0xFFFFFFFF,
                         0x41, 0x80),
    "word_edges": struct.pack("<IIII", 0x300010A1, 0x30003F7E, 0x30003F7F, 0x10001821),
    "wide_tail": struct.pack("<I", 0x30001821) + b"\x21\x18",
}


def kernel_text(spec):
    """Characters of the kernels target: 'a' ASCII, 'k' two-byte, 's' one
    with a rule of its own, each followed by the characters it picks."""
    out = b""
    for kind, picks in spec:
        top = {"a": 0x80, "k": 0xC0, "s": 0x40}[kind]
        for p in picks:
            out += struct.pack(">H", (top << 8) | p)
    return out


# (name, output room, characters) for the kernels target.
KERNEL_SEEDS = [
    ("ascii_run", 0xFFFF, [("a", range(0x41, 0x41 + 70))]),
    ("two_byte_run", 0xFFFF, [("k", range(0, 7000, 97))]),
    ("mixed_words", 0xFFFF, [("k", range(5)), ("a", [0x20]), ("k", range(100, 104)),
                             ("a", b" Seoul 2024 "), ("k", range(3000, 3040))]),
    ("stop_after_block", 0xFFFF, [("k", range(40)), ("s", [2]), ("k", range(10))]),
    ("nul_in_ascii", 0xFFFF, [("a", b"0123456789abcdefghijklmnopqrstuvwxyz"), ("a", [0]),
                              ("a", b"tail")]),
    ("full_mid_block", 21, [("k", range(200, 240))]),
    ("full_odd_room", 0x3F, [("a", b"ab"), ("k", range(60))]),
]


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for text, flags, options in STREAM_SEEDS:
        name = f"{text}-{flags}-{options:02x}"
        header = struct.pack("<IB", FLAG_SETS[flags], options) + b"\x5a\x13\x00"
        write("convert", name, header + TEXTS[text])
        write("paths", name, header[:4] + bytes([options | 0x80]) + header[5:] + TEXTS[text])
    for text, flag, room in STRING_SEEDS:
        name = f"{text}-{flag & 0xFFFFFFFF:x}-{room}"
        write("iconvstr", name, struct.pack("<IH", flag & 0xFFFFFFFF, room) + TEXTS[text])
    for name, data in WCHAR_SEEDS.items():
        write("wchar", name, data)
    for name, room, spec in KERNEL_SEEDS:
        write("kernels", name, struct.pack("<H", room) + kernel_text(spec))
    return 0


if __name__ == "__main__":
    sys.exit(main())
