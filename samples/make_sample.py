#!/usr/bin/env python3
"""Writes korean.ucs2be, the UCS-2BE form of korean.txt (UTF-8).

Fails if the text has a character outside the Basic Multilingual Plane or one
that KS X 1001 lacks, so the sample always converts exactly.

    python3 samples/make_sample.py [--check]

--check compares the result with the checked-in korean.ucs2be instead of
writing it.
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "korean.txt"
TARGET = HERE / "korean.ucs2be"


def ksx1001_hangul(ch):
    """True for a hangul syllable that KS X 1001 lists (rows B0 to C8)."""
    b = ch.encode("euc_kr")
    return len(b) == 2 and 0xB0 <= b[0] <= 0xC8


def main():
    text = SOURCE.read_text(encoding="utf-8")
    for pos, ch in enumerate(text):
        if ord(ch) > 0xFFFF:
            sys.exit(f"{SOURCE.name}: character {pos} U+{ord(ch):04X} is outside UCS-2")
        if 0xAC00 <= ord(ch) <= 0xD7A3:
            ok = ksx1001_hangul(ch)
        else:
            try:
                ok = ord(ch) < 0x80 or len(ch.encode("euc_kr")) == 2
            except UnicodeEncodeError:
                ok = False
        if not ok:
            sys.exit(f"{SOURCE.name}: character {pos} U+{ord(ch):04X} {ch!r} is not in KS X 1001")
    data = text.encode("utf-16-be")
    if "--check" in sys.argv[1:]:
        if TARGET.read_bytes() != data:
            sys.exit(f"{TARGET.name} is out of date; run {pathlib.Path(__file__).name}")
        return
    TARGET.write_bytes(data)
    print(f"{TARGET.name}: {len(text)} characters, {len(data)} bytes")


if __name__ == "__main__":
    main()
