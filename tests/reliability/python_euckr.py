#!/usr/bin/env python3
"""Python's euc_kr codec as a reference for the differential tests.

  python_euckr.py table OUT
      For every code point U+0000-U+FFFF one line: the hex bytes of its
      encoding, or "-" when the codec refuses it.
  python_euckr.py encode IN OUT [IN OUT ...]
      Decodes each IN as UCS-2BE and writes its encoding to OUT, with "?" for
      every character the codec refuses.
  python_euckr.py decode_pairs OUT
      For every two bytes with a first byte 0x80-0xFF, in order, one line: the
      UTF-16BE hex of their decoding, or "-" when the codec refuses them.
  python_euckr.py decode IN OUT
      Decodes IN as EUC-KR and writes it as UTF-16BE to OUT; exit 1 when the
      codec refuses it.
"""
import sys


def table(out_path):
    with open(out_path, "w") as out:
        for cp in range(0x10000):
            try:
                out.write(chr(cp).encode("euc_kr").hex() + "\n")
            except UnicodeEncodeError:
                out.write("-\n")


def encode(pairs):
    for in_path, out_path in zip(pairs[0::2], pairs[1::2]):
        with open(in_path, "rb") as f:
            text = f.read().decode("utf-16-be")
        with open(out_path, "wb") as f:
            f.write(text.encode("euc_kr", errors="replace"))


def decode_pairs(out_path):
    with open(out_path, "w") as out:
        for lead in range(0x80, 0x100):
            for trail in range(0x100):
                try:
                    out.write(bytes([lead, trail]).decode("euc_kr").encode("utf-16-be").hex()
                              + "\n")
                except UnicodeDecodeError:
                    out.write("-\n")


def decode(in_path, out_path):
    with open(in_path, "rb") as f:
        text = f.read().decode("euc_kr")
    with open(out_path, "wb") as f:
        f.write(text.encode("utf-16-be"))


def main(argv):
    if len(argv) == 3 and argv[1] == "table":
        table(argv[2])
    elif len(argv) >= 4 and argv[1] == "encode" and len(argv) % 2 == 0:
        encode(argv[2:])
    elif len(argv) == 3 and argv[1] == "decode_pairs":
        decode_pairs(argv[2])
    elif len(argv) == 4 and argv[1] == "decode":
        try:
            decode(argv[2], argv[3])
        except UnicodeDecodeError:
            return 1
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
