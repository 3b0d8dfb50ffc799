#!/usr/bin/env python3
"""End-to-end tests of icv with the code sets people have: UTF-8, UTF-16,
UCS-2LE, CP949 and the C library's others as input, UTF-8 and the C library's
code sets as output, conjoining jamo composed. Python's codecs are the oracle;
the texts are Python's own CJK codec test files where they are installed.

Environment as for test_icv.py.

    python3 test_icv_encodings.py [TestClass ...]
"""
import codecs
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_icv import (EXACT, LOSSY, STOPPED, ERROR, PEAK_RSS, TRANSLIT, clean_env, icv,  # noqa: E402
                      run_measured, u, PEAK_RSS_LIMIT_KIB)


def cjk_text(name):
    """A text of Python's CJK codec tests, or None where they are not installed."""
    try:
        import test
    except ImportError:
        return None
    path = os.path.join(os.path.dirname(test.__file__), "cjkencodings", name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def euckr(text):
    """Python's EUC-KR bytes of text, which must be in KS X 1001."""
    return text.encode("euc_kr")


def in_ksx1001(c):
    """Whether Python writes c as KS X 1001 (one byte or a two-byte code; its
    make-up forms for other syllables are eight bytes)."""
    try:
        return len(c.encode("euc_kr")) in (1, 2)
    except UnicodeEncodeError:
        return False


def maximal_subparts(data):
    """Python's UTF-8 decoder, as a list of ('char', c) and ('bad', bytes),
    one 'bad' per maximal subpart of an invalid sequence."""
    out = []
    pos = 0
    while pos < len(data):
        try:
            out.extend(("char", c) for c in data[pos:].decode("utf-8"))
            break
        except UnicodeDecodeError as e:
            out.extend(("char", c) for c in data[pos:pos + e.start].decode("utf-8"))
            out.append(("bad", data[pos + e.start:pos + e.end]))
            pos += e.end
    return out


def hexes(prefix, data):
    return b"".join(prefix + b"%02X" % b for b in data)


def require_text(test, name):
    data = cjk_text(name)
    if data is None:
        test.skipTest("Python's cjkencodings test files are not installed")
    return data


class TestUtf8Input(unittest.TestCase):
    """UTF-8 and UTF-16 read by the converter's own decoders."""

    def test_real_text_in_every_utf_form(self):
        text = require_text(self, "euc_kr-utf8.txt").decode("utf-8")
        # The characters of KS X 1001: every form gives Python's EUC-KR bytes.
        plain = "".join(c for c in text if in_ksx1001(c))
        expected = euckr(plain)
        for name, data in [("UTF-8", plain.encode("utf-8")),
                           ("UTF-16", plain.encode("utf-16")),
                           ("UTF-16LE", plain.encode("utf-16-le")),
                           ("UTF-16BE", plain.encode("utf-16-be")),
                           ("UCS-2LE", plain.encode("utf-16-le")),
                           ("utf8", plain.encode("utf-8"))]:
            with self.subTest(code_set=name):
                r = icv("-f", name, "-t", "EUC-KR", input=data)
                self.assertEqual((r.returncode, r.stdout), (EXACT, expected), r.stderr.decode())

    def test_python_text_as_python_writes_it(self):
        # Python writes the syllables KS X 1001 lacks as make-up forms, which
        # icv writes with --unmappable=translit; --standard-codes keeps it
        # from the codes other decoders do not read back.
        if not TRANSLIT:
            self.skipTest("the transliteration library is not built")
        utf8 = require_text(self, "euc_kr-utf8.txt")
        r = icv("-f", "UTF-8", "-t", "EUC-KR", "--unmappable=translit", "--standard-codes",
                input=utf8)
        self.assertEqual(r.stdout, require_text(self, "euc_kr.txt"))
        self.assertEqual(r.returncode, LOSSY)

    def test_random_text_against_python(self):
        # Characters of every length, illegal bytes and characters above
        # U+FFFF, across the decoder's read and vector-step boundaries; hex
        # strings carry the input's bytes, one illegal unit per maximal subpart.
        rng = random.Random(24)
        pool = [chr(c) for c in list(range(0x20, 0x7F)) + list(range(0x391, 0x3C9)) +
                list(range(0x410, 0x44F)) + list(range(0xAC00, 0xAD00)) +
                list(range(0x4E00, 0x4F00)) + list(range(0x3131, 0x318E))]
        pool = [c for c in pool if in_ksx1001(c)]
        bad = [b"\xff", b"\x80", b"\xc0\xaf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
               b"\xe2\x82", b"\xf1\x80\x80", b"\xc2"]
        astral = ["\U0001F600", "\U00020000", "\U0010FFFD"]
        for size in (40, 300, 70000):
            with self.subTest(size=size):
                parts = []
                while sum(map(len, parts)) < size:
                    roll = rng.random()
                    if roll < 0.02:
                        parts.append(rng.choice(bad))
                    elif roll < 0.03:
                        parts.append(rng.choice(astral).encode("utf-8"))
                    else:
                        parts.append("".join(rng.choice(pool) for _ in range(rng.randint(1, 40)))
                                     .encode("utf-8"))
                data = b"".join(parts)
                expected = b""
                lossy = False
                for kind, v in maximal_subparts(data):
                    lossy = lossy or kind == "bad" or ord(v) > 0xFFFF
                    if kind == "bad":
                        expected += hexes(b"IL--", v)
                    elif ord(v) > 0xFFFF:
                        expected += hexes(b"NI--", v.encode("utf-8"))
                    else:
                        expected += euckr(v)
                r = icv("-f", "UTF-8", "--illegal=hex", "--unmappable=hex", input=data)
                self.assertEqual(r.stdout, expected)
                self.assertEqual(r.returncode, LOSSY if lossy else EXACT)

    def test_characters_above_u_ffff_are_unmappable(self):
        text = "가😀나\n".encode("utf-8")
        rows = [
            ([], b"\xb0\xa1?\xb3\xaa\n", LOSSY),
            (["-c"], b"\xb0\xa1\xb3\xaa\n", LOSSY),
            (["--unmappable=hex"], b"\xb0\xa1NI--F0NI--9FNI--98NI--80\xb3\xaa\n", LOSSY),
            (["--unmappable=translit"], b"\xb0\xa1?\xb3\xaa\n", LOSSY),
        ]
        for args, out, status in rows:
            with self.subTest(args=args):
                r = icv("-f", "UTF-8", *args, input=text)
                self.assertEqual((r.returncode, r.stdout), (status, out))
        for code_set in ("UTF-16LE", "UTF-32"):
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, input="가😀나\n".encode(code_set.lower().replace("-", "_")))
                self.assertEqual((r.returncode, r.stdout), (LOSSY, b"\xb0\xa1?\xb3\xaa\n"))
        r = icv("-f", "UTF-8", "--check", input=text)
        self.assertEqual(r.returncode, LOSSY)
        self.assertIn("unmappable character at byte 3: F0 9F 98 80, U+1F600", r.stdout.decode())
        self.assertIn("U+1F600", r.stdout.decode().split("count")[-1])

    def test_hex_strings_carry_the_input_bytes(self):
        rows = [
            (["-f", "UTF-8"], "é", b"NI--C3NI--A9"),
            (["-f", "UTF-8", "--standard-codes"], "뢔", b"NI--EBNI--A2NI--94"),
            (["-f", "UCS-2LE"], "é", b"NI--E9NI--00"),
            (["-f", "UCS-2BE"], "é", b"NI--00NI--E9"),
            (["-f", "UTF-16BE"], "😀", b"NI--D8NI--3DNI--DENI--00"),
            # Jamo composed into a syllable: their six bytes, not the unit.
            (["-f", "UCS-2BE"], "\u1104\u1169\u11b7", b"NI--11NI--04NI--11NI--69NI--11NI--B7"),
            # Read by the C library: the byte-order mark is no part of it.
            (["-f", "UTF-32"], "é", hexes(b"NI--", "é".encode("utf-32")[4:])),
        ]
        for args, text, out in rows:
            with self.subTest(args=args, text=text):
                codec = {"UTF-8": "utf-8", "UCS-2LE": "utf-16-le",
                         "UTF-32": "utf-32"}.get(args[1], "utf-16-be")
                r = icv(*args, "--unmappable=hex", "--verbose", input=text.encode(codec))
                self.assertEqual((r.returncode, r.stdout), (LOSSY, out))
                self.assertIn("written as " + out.decode(), r.stderr.decode())

    def test_noncharacters_are_illegal_in_their_own_bytes(self):
        # U+FFFE and U+FFFF, which UCS-2 calls illegal, in code sets that
        # have them: messages and hex strings give the input's bytes, which
        # --restore gives back.
        rows = [
            ("UTF-8", b"A\xef\xbf\xbeB\xef\xbf\xbf", b"\xef\xbf\xbe", b"\xef\xbf\xbf",
             ["1: EF BF BE", "5: EF BF BF"]),
            ("UTF-16LE", b"A\x00\xfe\xffB\x00\xff\xff", b"\xfe\xff", b"\xff\xff",
             ["2: FE FF", "6: FF FF"]),
            ("UTF-16", b"\xff\xfeA\x00\xfe\xffB\x00", b"\xfe\xff", b"",
             ["4: FE FF"]),
            ("UTF-32BE", b"\x00\x00\x00A\x00\x00\xff\xfe\x00\x00\x00B",
             b"\x00\x00\xff\xfe", b"", ["4: 00 00 FF FE"]),
            ("UCS-2LE", b"A\x00\xfe\xffB\x00", b"\xfe\xff", b"", ["2: FE FF"]),
            ("UCS-2BE", b"\x00A\xff\xfe\x00B", b"\xff\xfe", b"", ["2 (character 1): FF FE"]),
        ]
        for code_set, data, first, second, places in rows:
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, "--illegal=hex", input=data)
                out = b"A" + hexes(b"IL--", first) + b"B" + hexes(b"IL--", second)
                self.assertEqual((r.returncode, r.stdout), (LOSSY, out))
                found = [line.split("at byte ")[1].split(",")[0]
                         for line in r.stderr.decode().splitlines() if "illegal input" in line]
                self.assertEqual(found, places, r.stderr.decode())
        there = icv("-f", "UTF-8", "--illegal=hex", input=rows[0][1])
        back = icv("-f", "EUC-KR", "-t", "UTF-8", "--restore=illegal", input=there.stdout)
        self.assertEqual((back.returncode, back.stdout), (EXACT, rows[0][1]))

    def test_summaries_count_the_input_bytes_of_unmappable_characters(self):
        nfd = unicodedata.normalize("NFD", "A똠B")
        rows = [
            (["-f", "UTF-8", "--check"], nfd.encode(), 9),
            (["-f", "UTF-8", "--verbose"], "A∆".encode(), 3),
            (["-f", "UTF-8", "--verbose", "--standard-codes"], "A\u3400".encode(), 3),
            (["-f", "UCS-2BE", "--verbose"], u(nfd), 6),
            (["-f", "UTF-16LE", "--check"], "A∆😀".encode("utf-16-le"), 6),
        ]
        for args, data, count in rows:
            for policy in ("replace", "hex", "discard"):
                with self.subTest(args=args, policy=policy):
                    r = icv(*args, "--unmappable=" + policy, input=data)
                    self.assertEqual(r.returncode, LOSSY)
                    self.assertIn(" unmappable (%d input bytes)" % count,
                                  (r.stdout + r.stderr).decode())

    def test_illegal_input_is_placed_in_the_input(self):
        data = "A가\nBé\xff".encode("utf-8").replace(b"\xc3\xbf", b"\xff")
        r = icv("-f", "UTF-8", input=data)
        self.assertEqual(r.returncode, STOPPED)
        self.assertIn("(standard input):2:3: illegal input at byte 8: FF, not UTF-8",
                      r.stderr.decode())
        r = icv("-f", "UTF-8", "--verbose", "--illegal=discard", input=data)
        self.assertIn("2:2: unmappable character at byte 6: C3 A9, U+00E9", r.stderr.decode())
        # A character above U+FFFF is one column.
        r = icv("-f", "UTF-8", input="\n가😀".encode() + b"\xff")
        self.assertIn("2:3: illegal input at byte 8: FF", r.stderr.decode())
        # A UTF-16 lone half, and an odd last byte.
        r = icv("-f", "UTF-16LE", "--illegal=hex", input=b"A\x00\x00\xd8B\x00C")
        self.assertEqual((r.returncode, r.stdout), (LOSSY, b"AIL--00IL--D8BIL--43"))
        # A character the end cuts short is said alike in every code set: an
        # odd last byte, a last high surrogate, the start of a UTF-8 sequence;
        # --check lists it.
        odd = "at byte 4: 1 byte left over (42)"
        for code_set, data, said in [
                ("UTF-16LE", b"A\x00\n\x00B", odd), ("UTF-16", b"\x00A\x00\nB", odd),
                ("UTF-16BE", b"\x00A\x00\nB", odd), ("UCS-2BE", b"\x00A\x00\nB", odd),
                ("UCS-2LE", b"A\x00\n\x00B", odd),
                ("UTF-16BE", b"\x00A\x00\n\xd8\x3d", "at byte 4: 2 bytes left over (D8 3D)"),
                ("UTF-8", b"A\n\xe2\x82", "at byte 2: 2 bytes left over (E2 82)")]:
            with self.subTest(code_set=code_set, data=data):
                r = icv("-f", code_set, input=data)
                self.assertEqual((r.returncode, r.stdout), (STOPPED, b"A\n"))
                self.assertIn("2:1: input ends inside a character " + said + "; conversion stopped",
                              r.stderr.decode())
                r = icv("-f", code_set, "--check", input=data)
                self.assertEqual(r.stdout.decode().splitlines()[-1].split(),
                                 ["1", "illegal"] + said.split("(")[1].rstrip(")").split())

    def test_any_split_of_the_reads(self):
        # Reads that end inside a sequence, a jamo run or a UTF-16 pair: the
        # same bytes as one read.
        text = "A가\u1100\u1161\u11a8é😀\u1112\u1161" + "漢字 Ж\n"
        for code_set, data in [("UTF-8", text.encode("utf-8") + b"\xe2\x82" + b"x\xff"),
                               ("UTF-16LE", text.encode("utf-16-le") + b"\x00\xd8x\x00"),
                               ("UCS-2BE", u(text.replace("😀", "")))]:
            with self.subTest(code_set=code_set):
                args = ["-f", code_set, "--illegal=hex", "--unmappable=hex"]
                whole = icv(*args, input=data)
                cmd = [os.environ.get("ICV_BIN", "icv"), "--module-dir",
                       os.environ.get("ICV_TEST_MODULE_DIR", "")] + args
                for size in (1, 2, 3, 5):
                    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, env=clean_env())
                    for i in range(0, len(data), size):
                        proc.stdin.write(data[i:i + size])
                        proc.stdin.flush()
                        time.sleep(0.002)
                    out, _ = proc.communicate()
                    self.assertEqual((proc.returncode, out), (whole.returncode, whole.stdout), size)

    def test_streaming_utf8_in_bounded_memory(self):
        if not PEAK_RSS:
            self.skipTest("ICV_PEAK_RSS is not set")
        block = ("가나다라 마바사 abc 漢字 " * 2000).encode("utf-8")
        blocks = 64 * 1024 * 1024 // len(block)
        work = tempfile.mkdtemp(prefix="icv_enc_")
        self.addCleanup(shutil.rmtree, work, True)

        def feed(pipe):
            for _ in range(blocks):
                pipe.write(block)

        cmd = [os.environ.get("ICV_BIN", "icv"), "--module-dir",
               os.environ.get("ICV_TEST_MODULE_DIR", ""), "-f", "UTF-8"]
        status, digest, err, rss = run_measured(cmd, feed, work)
        self.assertEqual(status, EXACT, err)
        import hashlib
        self.assertEqual(digest, hashlib.sha256(euckr(block.decode()) * blocks).hexdigest())
        self.assertLess(rss, PEAK_RSS_LIMIT_KIB)


class TestComposition(unittest.TestCase):
    """Conjoining jamo that spell a modern syllable are that syllable."""

    TEXT = "한국어 맞춤법 검사기, 가나다 각 힝\n"

    def test_nfd_converts_as_the_syllables(self):
        nfd = unicodedata.normalize("NFD", self.TEXT)
        expected = euckr(self.TEXT)
        for code_set, data in [("UTF-8", nfd.encode("utf-8")), ("UTF-16BE", u(nfd)),
                               ("UCS-2BE", u(nfd)), ("UCS-2LE", nfd.encode("utf-16-le"))]:
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, input=data)
                self.assertEqual((r.returncode, r.stdout), (EXACT, expected), r.stderr.decode())
        syllables = sum(1 for c in self.TEXT if 0xAC00 <= ord(c) <= 0xD7A3)
        r = icv("-f", "UTF-8", "--check", input=nfd.encode("utf-8"))
        self.assertIn(f"{syllables} conjoining-jamo sequences composed", r.stdout.decode())
        r = icv("-f", "UTF-8", "--no-compose", input=nfd.encode("utf-8"))
        self.assertEqual(r.returncode, LOSSY)
        self.assertNotIn(b"\xc7\xd1", r.stdout)

    def test_only_jamo_compose(self):
        rows = [
            # A syllable without a final takes one; U+F981 stays itself (NFC
            # would make it U+5973, another code); old jamo do not compose.
            ("\uac00\u11a8", euckr("각")),
            ("\uf981", euckr("\uf981")),
            ("\u1100\u1161\u11a8\u11a8", euckr("각") + b"?"),
            ("\u1100\u1100\u1161", b"?" + euckr("가")),
            ("\u1113\u1161", b"??"),
        ]
        for text, expected in rows:
            with self.subTest(text=ascii(text)):
                r = icv("-f", "UTF-8", input=text.encode("utf-8"))
                self.assertEqual(r.stdout, expected)
        self.assertNotEqual(euckr("\uf981"), euckr(unicodedata.normalize("NFC", "\uf981")))

    def test_sequences_at_every_offset(self):
        # A final after a syllable, wherever the decoder's steps fall.
        for k in range(70):
            with self.subTest(offset=k):
                text = "a" * k + "가\u11a8" + "나" * 20
                r = icv("-f", "UTF-8", input=text.encode("utf-8"))
                self.assertEqual(r.stdout, euckr("a" * k + "각" + "나" * 20))

    def test_sequences_across_read_boundaries(self):
        seq = "\u1112\u1161\u11ab"  # 한
        for code_set, encode, unit in [("UTF-8", lambda s: s.encode("utf-8"), 1),
                                       ("UCS-2BE", u, 2)]:
            for shift in range(0, 8):
                with self.subTest(code_set=code_set, shift=shift):
                    lead = "a" * (65536 // unit - shift)
                    text = lead + seq + "b" + lead + seq
                    r = icv("-f", code_set, input=encode(text))
                    self.assertEqual((r.returncode, r.stdout), (EXACT, euckr(text.replace(seq, "한"))))


class TestOtherCodeSets(unittest.TestCase):
    """Code sets read and written through the C library's iconv(3)."""

    def test_cp949_input(self):
        cp949 = require_text(self, "cp949.txt")
        text = cp949.decode("cp949")
        expected = b"".join(euckr(c) if in_ksx1001(c) else b"?" for c in text)
        r = icv("-f", "CP949", input=cp949)
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, LOSSY if expected.count(b"?") > text.count("?") else EXACT)

    def test_cp949_into_other_code_sets(self):
        cp949 = require_text(self, "cp949.txt")
        r = icv("-f", "CP949", "-t", "UTF-8", input=cp949)
        self.assertEqual((r.returncode, r.stdout), (EXACT, require_text(self, "cp949-utf8.txt")))
        # Illegal bytes to the policy, in the output's code set.
        r = icv("-f", "UHC", "-t", "UTF-16BE", "--illegal=hex", input=b"A\x8c\x63\xffB")
        self.assertEqual((r.returncode, r.stdout), (LOSSY, "A똠IL--FFB".encode("utf-16-be")))
        self.assertIn("illegal input at byte 3: FF, not UHC", r.stderr.decode())

    def test_euckr_input_that_is_something_else_is_named(self):
        rows = [
            ("한국어 텍스트입니다\n".encode("utf-8"), "looks like UTF-8", "icv -f UTF-8 -t EUC-KR"),
            ("똠방각하 쓔".encode("cp949"), "looks like CP949",
             "icv -f CP949 -t UTF-8 reads it, icv -f CP949 -t EUC-KR --unmappable=translit"),
        ]
        for data, what, how in rows:
            with self.subTest(what=what):
                r = icv("-f", "EUC-KR", "-t", "UTF-8", "--illegal=replace", input=data)
                warnings = [l for l in r.stderr.decode().splitlines() if "warning" in l]
                self.assertEqual(len(warnings), 1, r.stderr.decode())
                self.assertIn(what, warnings[0])
                self.assertIn(how, warnings[0])
        r = icv("-f", "EUC-KR", "-t", "UTF-8", input=euckr("한국어 텍스트\n"))
        self.assertNotIn("warning", r.stderr.decode())

    def test_euckr_output_in_other_code_sets(self):
        source = require_text(self, "euc_kr.txt")
        text = source.decode("euc_kr")
        for code_set, codec in [("UTF-8", "utf-8"), ("UTF-16LE", "utf-16-le"),
                                ("UTF-16BE", "utf-16-be"), ("UCS-2BE", "utf-16-be")]:
            with self.subTest(code_set=code_set):
                r = icv("-f", "EUC-KR", "-t", code_set, input=source)
                self.assertEqual((r.returncode, r.stdout), (EXACT, text.encode(codec)),
                                 r.stderr.decode())

    def test_random_euckr_to_utf8_against_python(self):
        # Characters of one, two and three UTF-8 bytes in every mix, across
        # the encoder's steps.
        rng = random.Random(8)
        pool = [c for c in map(chr, list(range(0x20, 0x7F)) + list(range(0x391, 0x3C9)) +
                               list(range(0x410, 0x44F)) + list(range(0xAC00, 0xAE00)) +
                               [0xB7, 0xDF, 0xE6, 0x2015, 0x3000, 0x4E00, 0x4E01])
                if in_ksx1001(c)]
        for size in (5, 17, 100, 70000):
            with self.subTest(size=size):
                text = "".join(rng.choice(pool) for _ in range(size)) + "\n"
                r = icv("-f", "EUC-KR", "-t", "UTF-8", input=euckr(text))
                self.assertEqual((r.returncode, r.stdout), (EXACT, text.encode("utf-8")))

    def test_targets_that_lack_characters(self):
        data = euckr("A가\u201cB")
        rows = [
            ([], b"A??B", LOSSY),
            (["-c"], b"AB", LOSSY),
            (["--unmappable=hex"], b"ANI--B0NI--A1NI--A1NI--B0B", LOSSY),
            (["-t", "ISO-8859-1//TRANSLIT"], b"A?\"B", LOSSY),
        ]
        for args, out, status in rows:
            with self.subTest(args=args):
                r = icv("-f", "EUC-KR", "-t", "ISO-8859-1", *args, input=data)
                self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr.decode())
        # Placed in the input, a make-up form with its eight bytes, which
        # --restore gives back going the other way.
        makeup = b"\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1"
        data = b"Z\n" + euckr("A") + makeup + b"\n"
        r = icv("-f", "EUC-KR", "-t", "ISO-8859-1", "--unmappable=hex", "--verbose", input=data)
        self.assertEqual(r.stdout, b"Z\nA" + hexes(b"NI--", makeup) + b"\n")
        self.assertIn("2:2: unmappable character at byte 3: A4 D4 A4 A8 A4 C7 A4 B1, U+B620",
                      r.stderr.decode())
        back = icv("-f", "ISO-8859-1", "-t", "EUC-KR", "--restore=unmappable", input=r.stdout)
        self.assertEqual((back.returncode, back.stdout), (EXACT, data))
        # After an illegal byte, whatever stands for it is one column, and a
        # make-up form keeps its eight bytes; so in text a CP949 reader hands on.
        data = b"A\xa4\xd4\xa4\xa8\x80" + makeup + b"B"
        rows = [("EUC-KR", data, "1:5: unmappable character at byte 6: "
                 "A4 D4 A4 A8 A4 C7 A4 B1, U+B620"),
                ("CP949", b"A\xff\xb0\xa1\n\xff\xb0\xa1", "2:2: unmappable character U+AC00")]
        for code_set, text, said in rows:
            for policy in ("hex", "discard", "replace"):
                with self.subTest(code_set=code_set, policy=policy):
                    r = icv("-f", code_set, "-t", "ISO-8859-1", "--unmappable=hex",
                            "--illegal=" + policy, "--verbose", input=text)
                    self.assertIn(said, r.stderr.decode())
        r = icv("-f", "EUC-KR", "-t", "ISO-8859-1", "--unmappable=hex", "--illegal=hex", input=data)
        back = icv("-f", "ISO-8859-1", "-t", "EUC-KR", "--restore=both", input=r.stdout)
        self.assertEqual(back.stdout, data)

    def test_stateful_targets_keep_one_shift_state(self):
        # What stands for a character the target lacks is written in the
        # target's state of the moment: read back by Python, it is the text.
        jp = b"\xa1\xa1\xa8\xa1\xa1\xa1"  # U+3000, U+00C6 (none in JIS X 0208), U+3000
        kr = b"\xb0\xa1\xc9\xa1\xb0\xa1"  # 가, U+F700 (none in KS X 1001), 가
        rows = [
            ("ISO-2022-JP", jp, ["--unmappable=translit"], "\u3000AE\u3000", "transliterated"),
            ("ISO-2022-JP//TRANSLIT", jp, [], "\u3000AE\u3000", "transliterated"),
            ("ISO-2022-JP", jp, [], "\u3000?\u3000", 'written as "?"'),
            ("ISO-2022-JP", jp, ["--unmappable=hex"], "\u3000NI--A8NI--A1\u3000", "NI--A8"),
            ("ISO-2022-KR", kr, ["--unmappable=translit"], "가?가", 'written as "?"'),
            ("ISO-2022-KR", kr, [], "가?가", 'written as "?"'),
            ("ISO-2022-KR", kr, ["--unmappable=hex"], "가NI--C9NI--A1가", "NI--C9"),
        ]
        for code_set, data, args, text, said in rows:
            with self.subTest(code_set=code_set, args=args):
                r = icv("-f", "EUC-KR", "-t", code_set, "--verbose", *args, input=data)
                if b"does not know the code set" in r.stderr:
                    self.skipTest(code_set + " is not in the C library")
                codec = code_set.split("//")[0].replace("-", "_").lower()
                self.assertEqual((r.returncode, r.stdout.decode(codec)), (LOSSY, text))
                self.assertIn(said, r.stderr.decode())

    def test_hex_strings_restore_what_the_user_had(self):
        # Through EUC-KR and back, hex strings across buffer boundaries.
        for original in ["Aé가😀B".encode() + b"\xff\n", ("é가" * 60000).encode() + b"\xe2\x82"]:
            with self.subTest(size=len(original)):
                there = icv("-f", "UTF-8", "--unmappable=hex", "--illegal=hex", input=original)
                self.assertEqual(there.returncode, LOSSY)
                back = icv("-f", "EUC-KR", "-t", "UTF-8", "--restore=both", input=there.stdout)
                self.assertEqual((back.returncode, back.stdout), (EXACT, original))

    def test_default_output_is_the_locales(self):
        data = euckr("가\n")
        r = icv("-f", "EUC-KR", input=data, env=clean_env(LC_ALL="C.UTF-8"))
        self.assertEqual((r.returncode, r.stdout), (EXACT, "가\n".encode()))
        r = icv("-f", "EUC-KR", input=data, env=clean_env(LC_ALL="C"))
        self.assertEqual((r.returncode, r.stdout), (LOSSY, b"?\n"))

    def test_refusals(self):
        rows = [
            (["-f", "UTF-8", "-t", "UTF-16"], "converts to or from EUC-KR; UTF-8 to UTF-16 is neither"),
            (["-f", "NO-SUCH-SET"], "does not know the code set 'NO-SUCH-SET'"),
            (["-f", "EUC-KR", "-t", "NO-SUCH-SET"], "does not know the code set 'NO-SUCH-SET'"),
            (["-f", "UTF-8", "-t", "CP949"], "this converter writes EUC-KR"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = icv(*args, input=b"A")
                self.assertEqual(r.returncode, ERROR)
                self.assertIn(message, r.stderr.decode())


class TestOptionOrder(unittest.TestCase):
    """//TRANSLIT, //IGNORE and -c mean the same in any order."""

    def test_orders_agree(self):
        orders = [["-t", "EUC-KR//TRANSLIT", "-c"], ["-c", "-t", "EUC-KR//TRANSLIT"],
                  ["-t", "EUC-KR//TRANSLIT//IGNORE"], ["-t", "EUC-KR//IGNORE//TRANSLIT"],
                  ["-t", "EUC-KR//IGNORE", "-t", "EUC-KR//TRANSLIT"]]
        for code_set, data in [("UCS-2BE", u("Aé") + b"\xd8\x00" + u("B")),
                               ("UTF-8", "Aé".encode() + b"\xff" + b"B")]:
            with self.subTest(code_set=code_set):
                results = {(r.returncode, r.stdout) for r in
                           (icv("-f", code_set, *args, input=data) for args in orders)}
                self.assertEqual(results, {(LOSSY, b"A" + (b"e" if TRANSLIT else b"?") + b"B")})


class TestPeers(unittest.TestCase):
    """Byte for byte what iconv(1) and uconv write, where they agree."""

    def test_peers_agree(self):
        text = require_text(self, "euc_kr-utf8.txt").decode("utf-8")
        # What every peer has: KS X 1001 without the two codes of 1998.
        text = "".join(c for c in text if in_ksx1001(c) and c not in "\u20ac\u00ae")
        utf8, expected = text.encode("utf-8"), euckr(text)
        peers = [p for p in ("iconv", "uconv") if shutil.which(p)]
        if not peers:
            self.skipTest("neither iconv(1) nor uconv is installed")
        for peer in peers:
            with self.subTest(peer=peer):
                there = subprocess.run([peer, "-f", "UTF-8", "-t", "EUC-KR"], input=utf8,
                                       capture_output=True).stdout
                back = subprocess.run([peer, "-f", "EUC-KR", "-t", "UTF-8"], input=expected,
                                      capture_output=True).stdout
                self.assertEqual((there, back), (expected, utf8))
        self.assertEqual(icv("-f", "UTF-8", input=utf8).stdout, expected)
        self.assertEqual(icv("-f", "EUC-KR", "-t", "UTF-8", input=expected).stdout, utf8)


if __name__ == "__main__":
    unittest.main(verbosity=2)
