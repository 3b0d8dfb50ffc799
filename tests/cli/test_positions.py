#!/usr/bin/env python3
"""Lines and columns of messages far into an input: past many reads, after
legacy characters (which the scan for them passes over with the line feeds)
and in every input code set, as the text has them."""
import random
import subprocess
import unittest

from test_icv import ICV, TempDirTest, clean_env, icv

LINES = 200000


def text():
    lines = ["가나다"] * LINES
    lines[999] = "가\u3400다"       # legacy, 1000:2
    lines[119999] = "가나\u00e9"    # unmappable, 120000:3
    lines[149999] = "\u3400나다"    # legacy, 150000:1
    return lines


def places(out, kinds):
    found = []
    for line in out.splitlines():
        for kind in kinds:
            if kind in line:
                _, row, col = line.split(": ")[0].split(":")[-3:]
                found.append((kind, int(row), int(col)))
    return found


class TestFarPositions(TempDirTest):
    def test_ucs2be_and_utf8_input(self):
        lines = text()
        data = ("\n".join(lines) + "\n").encode("utf-16-be")
        # A lone low surrogate at 180000:2.
        at = sum(len(s) + 1 for s in lines[:179999]) * 2 + 2
        ucs2 = data[:at] + b"\xdc\x00" + data[at + 2:]
        want = [("legacy code", 1000, 2), ("unmappable character", 120000, 3),
                ("legacy code", 150000, 1), ("illegal input", 180000, 2)]
        kinds = ["legacy code", "unmappable character", "illegal input"]
        self.write("in.ucs2", ucs2)
        r = icv("--check", "-f", "UCS-2BE", "-t", "EUC-KR", self.path("in.ucs2"))
        self.assertEqual(places(r.stdout.decode(), kinds), want, r.stdout.decode()[:2000])
        # UTF-8: an invalid byte in place of the surrogate.
        utf8 = ucs2.replace(b"\xdc\x00", b"\x00?").decode("utf-16-be").encode()
        utf8 = utf8.replace(b"?", b"\xff", 1)
        self.write("in.utf8", utf8)
        r = icv("--check", "-f", "UTF-8", "-t", "EUC-KR", self.path("in.utf8"))
        self.assertEqual(places(r.stdout.decode(), kinds), want, r.stdout.decode()[:2000])

    def test_ucs2be_jamo_composed_across_reads(self):
        # Conjoining jamo near the ends of reads, at shifted places: composed
        # as they are, and the byte offsets of later messages are the input's.
        lines = "가나다\n" * 8190
        for shift in (0, 1, 3, 7):
            with self.subTest(shift=shift):
                head = "a" * shift + lines + "\u1100\u1161\u11a8" + lines + "\u1100\u1161x"
                data = (head + lines * 2 + "\u00e9\n").encode("utf-16-be")
                want = ("a" * shift + lines + "각" + lines + "가x" + lines * 2 + "?\n")
                r = icv("--verbose", "-f", "UCS-2BE", "-t", "EUC-KR", input=data)
                self.assertEqual(r.stdout, want.encode("euc-kr"))
                at = len((head + lines * 2).encode("utf-16-be"))
                self.assertIn(f"{4 * 8190 + 1}:1: unmappable character at byte {at} ",
                              r.stderr.decode())

    def test_ucs2be_file_lines_as_from_a_pipe(self):
        # UCS-2BE from a file, read in place 128 KiB at a time and its lines
        # counted only when a message needs one (from the file read again),
        # against the same bytes from a pipe: messages of every kind, on lines
        # of every length, near the ends of reads and after composed jamo
        # (which shift the text against the input, and send a read in place
        # to the decoder) come out the same; also from standard input that is
        # the file read from an offset.
        rng = random.Random(9)
        specials = ["\u00e9".encode("utf-16-be"), "\u3400".encode("utf-16-be"), b"\xdc\x00",
                    "\u1100\u1161".encode("utf-16-be"), "\u1100\u1161\u11a8".encode("utf-16-be")]
        data = bytearray()
        ends = [65536 + 131072 * k for k in range(6)]
        while len(data) < 800000:
            near = any(0 <= e - len(data) < 64 for e in ends)
            if near or rng.random() < 0.02:
                data += rng.choice(specials)
            elif rng.random() < 0.03:
                data += "\n".encode("utf-16-be")
            else:
                data += rng.choice("가나다 abc").encode("utf-16-be") * rng.randint(1, 90)
        data = bytes(data)
        self.write("in.ucs2", data)
        args = ["--check", "-f", "UCS-2BE", "-t", "EUC-KR"]
        piped = icv(*args, input=data)
        self.assertGreater(piped.stdout.count(b"\n"), 50)
        self.assertEqual(icv(*args, self.path("in.ucs2")).stdout,
                         piped.stdout.replace(b"(standard input)", self.path("in.ucs2").encode()))
        with open(self.path("in.ucs2"), "rb") as f:
            f.seek(2)
            r = subprocess.run([ICV] + args, stdin=f, capture_output=True, env=clean_env())
        self.assertEqual(r.stdout, icv(*args, input=data[2:]).stdout)

    def test_utf8_bytes_at_read_boundaries(self):
        # Unmappable, illegal and legacy characters packed around the places
        # where reads of 64 KiB end, so that messages fall on both sides of
        # each and on characters cut by one: each with its line, column,
        # byte offset and bytes, from a file and from a pipe.
        specials = [("unmappable character", "é".encode()), ("illegal input", b"\xff"),
                    ("legacy code", "\u3400".encode())]
        data, want = bytearray(), []
        line, col = 1, 1
        for boundary in (65536, 2 * 65536, 3 * 65536):
            while len(data) < boundary - 40:
                piece = "가나 ab\n".encode() if boundary - 40 - len(data) > 12 else b"a"
                data += piece
                line, col = (line + 1, 1) if piece.endswith(b"\n") else (line, col + 1)
            for i in range(24):
                kind, b = specials[i % 3]
                want.append((kind, line, col, len(data), " ".join(f"{x:02X}" for x in b)))
                data += b + b"x" * (i % 4)
                col += 1 + i % 4
        data += b"\n"
        self.write("in.utf8", data)
        kinds = [k for k, _ in specials]
        for source in ("file", "pipe"):
            with self.subTest(source=source):
                args = ["--check", "-f", "UTF-8", "-t", "EUC-KR"]
                r = (icv(*args, self.path("in.utf8")) if source == "file" else
                     icv(*args, input=bytes(data)))
                got = []
                for out in r.stdout.decode().splitlines():
                    for kind in kinds:
                        if f": {kind} at byte " in out:
                            head, rest = out.split(f": {kind} at byte ", 1)
                            row, column = head.split(":")[-2:]
                            offset, hexed = rest.split(", ")[0].split(": ")
                            got.append((kind, int(row), int(column), int(offset), hexed))
                self.assertEqual(got, want)

    def test_euckr_input(self):
        lines = ["가나다"] * LINES
        data = ("\n".join(lines) + "\n").encode("euc-kr")
        at = sum(len(s) * 2 + 1 for s in lines[:150001]) + 2
        data = data[:at] + b"\x80" + data[at:]
        # A line of 200001 characters, to which the bad byte's column runs.
        long_line = "가" * 100000 + "a" + "나" * 100000
        data += long_line.encode("euc-kr") + b"\xff\n"
        want = [("illegal input", 150002, 2), ("illegal input", LINES + 1, 200002)]
        self.write("in.euckr", data)
        # From a pipe, from a file (read again for columns), from standard
        # input that is a file, and from one read from an offset on.
        r = icv("--check", "-f", "EUC-KR", "-t", "UCS-2BE", input=data)
        self.assertEqual(places(r.stdout.decode(), ["illegal input"]), want)
        r = icv("--check", "-f", "EUC-KR", "-t", "UCS-2BE", self.path("in.euckr"))
        self.assertEqual(places(r.stdout.decode(), ["illegal input"]), want)
        for skip in (0, 7):
            with open(self.path("in.euckr"), "rb") as f:
                f.seek(skip)
                r = subprocess.run([ICV, "--check", "-f", "EUC-KR", "-t", "UCS-2BE"], stdin=f,
                                   capture_output=True, env=clean_env())
            self.assertEqual(places(r.stdout.decode(), ["illegal input"]),
                             [(k, row - (skip > 0), col) for k, row, col in want], skip)


if __name__ == "__main__":
    unittest.main()
