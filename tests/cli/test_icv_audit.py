#!/usr/bin/env python3
"""End-to-end tests of icv for faults found from outside: stateful code sets
read through the C library, illegal characters the C library steps over, the
input's own bytes in messages and hex strings, what reports are printed
unasked, and what the help and messages say. Python's codecs are the oracle.

Environment as for test_icv.py.

    python3 test_icv_audit.py [TestClass ...]
"""
import os
import subprocess
import sys
import time
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_icv import EXACT, LOSSY, STOPPED, ICV, MODULE_DIR, TempDirTest, clean_env, icv  # noqa: E402


def icv_split(args, parts):
    """Runs icv with its standard input written in parts, with a pause
    between them, so that a read ends inside a character or a shifted run."""
    proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR] + list(args),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=clean_env())
    for part in parts[:-1]:
        proc.stdin.write(part)
        proc.stdin.flush()
        time.sleep(0.05)
    out, err = proc.communicate(parts[-1])
    return proc.returncode, out, err


# Korean syllables and kana of KS X 1001 with ASCII between them.
KOREAN = "가나다 한국어 ABC 안녕하세요\n"
KANA = "ひらがな カタカナ abc\n"


class TestStatefulInput(TempDirTest):
    """A code set with shifts (ISO-2022-KR, ISO-2022-JP, UTF-7) keeps its
    state across reads, illegal bytes, look-ahead for jamo, and long files."""

    def test_shift_survives_a_read_boundary(self):
        for code_set, codec, text in [("ISO-2022-KR", "iso2022_kr", "가가 a나\n"),
                                      ("ISO-2022-JP", "iso2022_jp", "あい a\n"),
                                      ("UTF-7", "utf-7", "가나다 a\n")]:
            data = text.encode(codec)
            for cut in range(1, len(data)):
                with self.subTest(code_set=code_set, cut=cut):
                    rc, out, err = icv_split(["-f", code_set], [data[:cut], data[cut:]])
                    self.assertEqual((rc, out), (EXACT, text.encode("euc_kr")), err)

    def test_long_files_match_python(self):
        for code_set, codec, text in [("ISO-2022-KR", "iso2022_kr", KOREAN),
                                      ("ISO-2022-JP", "iso2022_jp", KANA),
                                      ("UTF-7", "utf-7", KOREAN)]:
            body = text * 4000  # well past one read
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, input=body.encode(codec))
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertEqual(r.stdout, body.encode("euc_kr"))

    def test_jamo_compose_in_a_stateful_code_set(self):
        # UTF-7 is the stateful code set that has conjoining jamo.
        nfd = unicodedata.normalize("NFD", "가나 한글\n" * 3000)
        r = icv("-f", "UTF-7", input=nfd.encode("utf-7"))
        self.assertEqual(r.returncode, EXACT, r.stderr)
        self.assertEqual(r.stdout, ("가나 한글\n" * 3000).encode("euc_kr"))

    def test_illegal_byte_keeps_the_shift(self):
        r = icv("-f", "ISO-2022-KR", "-c", input=b"\x1b$)C\x0e0!\x80\x800!\x0f\n")
        self.assertEqual(r.stdout, "가가\n".encode("euc_kr"))
        self.assertEqual(r.returncode, LOSSY, r.stderr)

    def test_cut_character_at_the_end_stops(self):
        for code_set, data in [("ISO-2022-KR", b"\x1b$)C\x0e0"), ("ISO-2022-JP", b"\x1b$B$")]:
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, input=data)
                self.assertEqual((r.returncode, r.stdout), (STOPPED, b""), r.stderr)

    def test_each_input_starts_in_the_initial_state(self):
        a = self.path("a")
        b = self.path("b")
        with open(a, "wb") as f:
            f.write(b"\x1b$)C\x0e0!")  # ends shifted
        with open(b, "wb") as f:
            f.write(b"0!\n")
        r = icv("-f", "ISO-2022-KR", a, b)
        self.assertEqual(r.stdout, "가".encode("euc_kr") + b"0!\n", r.stderr)


class TestSteppedOverIllegal(unittest.TestCase):
    """A code set whose C library decoder passes an illegal character before
    it reports it (CP949): the character is still reported and counted."""

    def test_illegal_pair_is_reported(self):
        for data, before, after in [(b"a\xa2\xe8b", b"a", b"b"),
                                    (b"\xb0\xa1\xa2\xe8\xb0\xa1", "가".encode(), "가".encode())]:
            with self.subTest(data=data):
                r = icv("-f", "CP949", "-t", "UTF-8", input=data)
                self.assertEqual((r.returncode, r.stdout), (STOPPED, before), r.stderr)
                self.assertIn(b"A2 E8", r.stderr)
                r = icv("-f", "CP949", "-t", "UTF-8", "-c", input=data)
                self.assertEqual((r.returncode, r.stdout), (LOSSY, before + after), r.stderr)
                r = icv("-f", "CP949", "--check", input=data)
                self.assertIn(b"1 illegal", r.stdout + r.stderr)

    def test_illegal_unit_of_a_wide_code_set_is_whole(self):
        # The C library's UCS-2 and UTF-32 are read by it; a lone surrogate
        # is one illegal unit of its whole width, and what follows it stays
        # in step.
        for code_set, codec, width in [("UCS-2", "utf-16-le", 2), ("UTF-32LE", "utf-32-le", 4)]:
            data = "A".encode(codec) + b"\x00\xd8" + b"\x00" * (width - 2) + "B".encode(codec)
            if code_set == "UCS-2" and icv("-f", "UCS-2", input="A".encode(codec)).stdout != b"A":
                continue  # the C library's UCS-2 is big-endian here
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, "-c", input=data)
                self.assertEqual((r.returncode, r.stdout), (LOSSY, b"AB"), r.stderr)
                self.assertIn(b"byte %d: " % width + data[width:2 * width].hex(" ").upper().encode(),
                              r.stderr)


class TestLittleEndianBytes(TempDirTest):
    """UCS-2LE input: messages and hex strings give the input's own bytes,
    in its order, so that --restore=illegal gives the input back."""

    def test_messages_and_hex_strings(self):
        for data, shown, hexed in [(b"A\x00\x00\xd8B\x00", b"00 D8", b"IL--00IL--D8"),
                                   (b"A\x00\xfe\xffB\x00", b"FE FF", b"IL--FEIL--FF"),
                                   (b"A\x00\x3d\xd8\x00\xdeB\x00", b"3D D8 00 DE",
                                    b"IL--3DIL--D8IL--00IL--DE")]:
            with self.subTest(data=data):
                r = icv("-f", "UCS-2LE", input=data)
                self.assertEqual((r.returncode, r.stdout), (STOPPED, b"A"))
                self.assertIn(b"byte 2: " + shown + b",", r.stderr)
                r = icv("-f", "UCS-2LE", "--illegal=hex", input=data)
                self.assertEqual((r.returncode, r.stdout), (LOSSY, b"A" + hexed + b"B"), r.stderr)
                back = icv("-f", "EUC-KR", "-t", "UCS-2LE", "--restore=illegal", input=r.stdout)
                self.assertEqual(back.stdout, data, back.stderr)

    def test_pair_warning_names_the_code_set_that_reads_it(self):
        for code_set, data, hint in [("UCS-2LE", b"\x3d\xd8\x00\xde", b"-f UTF-16LE"),
                                     ("UCS-2BE", b"\xd8\x3d\xde\x00", b"-f UTF-16BE")]:
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, "-c", input=data)
                self.assertIn(hint, r.stderr)


class TestUnaskedReports(TempDirTest):
    """--unmappable=hex reports each character only with --verbose or
    --check, whatever the input's code set; the summary line always."""

    def test_hex_reports_like_ucs2be(self):
        text = "é가😀é"
        for code_set, codec in [("UCS-2BE", "utf-16-be"), ("UTF-8", "utf-8"),
                                ("UTF-16LE", "utf-16-le"), ("ISO-8859-1", "latin-1")]:
            data = text if code_set.startswith("UTF") else text.replace("😀", "")
            if code_set == "ISO-8859-1":
                data = data.replace("가", "")
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, "--unmappable=hex", input=data.encode(codec))
                self.assertEqual(r.returncode, LOSSY, r.stderr)
                self.assertNotIn(b"unmappable character at", r.stderr)
                self.assertIn(b"not converted exactly", r.stderr)
                r = icv("-f", code_set, "--unmappable=hex", "--verbose", input=data.encode(codec))
                self.assertEqual(r.stderr.count(b"unmappable character at"),
                                 data.count("é") + data.count("😀"), r.stderr)


class TestModuleDirOption(TempDirTest):
    """--module-dir counts for -V and --help, before or after them."""

    def test_version_and_help_name_the_given_directory(self):
        empty = self.path("modules")
        os.mkdir(empty)
        for args in (["-V", "--module-dir", empty], ["--module-dir", empty, "-V"]):
            with self.subTest(args=args):
                r = icv(*args, module_dir=False)
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertIn(("module directory: " + empty + "\n").encode(), r.stdout)
                self.assertIn(b"(not installed)", r.stdout)
        r = icv("--help", "--module-dir", empty, module_dir=False)
        self.assertIn(empty.encode(), r.stdout)
        self.assertIn(b"not available", r.stdout)
        r = icv("-V", module_dir=True)
        self.assertIn(("module directory: " + MODULE_DIR + "\n").encode(), r.stdout)


class TestStoppedOutputMessage(TempDirTest):
    """After a stop, "left unchanged" is said only of a file that is."""

    def test_left_unchanged_only_when_true(self):
        data = "가".encode() + b"\xff"
        target = self.path("out.txt")
        with open(target, "wb") as f:
            f.write(b"old\n")
        r = icv("-f", "UTF-8", "-o", target, input=data)
        self.assertEqual(r.returncode, STOPPED)
        self.assertIn(b"left unchanged", r.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old\n")
        r = icv("-f", "UTF-8", "-o", "/dev/stdout", input=data)
        self.assertEqual((r.returncode, r.stdout), (STOPPED, "가".encode("euc_kr")))
        self.assertNotIn(b"left unchanged", r.stderr)


class TestCutByReadError(TempDirTest):
    """An input that fails to read inside a character says its bytes were
    dropped, whatever its code set."""

    def test_cut_character_is_said(self):
        from test_edges import reset_socket
        for code_set, failed, n in [("UTF-8", b"a\xea\xb0", 2), ("UTF-16LE", b"a\x00\x00", 1),
                                    ("UCS-2LE", b"a\x00\x00", 1), ("CP949", b"a\xb0", 1),
                                    ("EUC-KR", b"a\xb0", 1)]:
            with self.subTest(code_set=code_set):
                sock = reset_socket(failed)
                self.addCleanup(sock.close)
                args = ["-f", code_set] + (["-t", "UTF-8"] if code_set == "EUC-KR" else [])
                r = subprocess.run([ICV, "--module-dir", MODULE_DIR] + args, stdin=sock,
                                   capture_output=True, env=clean_env())
                self.assertEqual(r.stdout, b"a")
                word = "byte" if n == 1 else "bytes"
                self.assertIn("%d %s of a character it ended inside" % (n, word),
                              r.stderr.decode(), r.stderr)


class TestNamesAndHints(unittest.TestCase):
    """What the help, the code set names and the hints tell."""

    def test_windows_names_read_cp949(self):
        data = b"\xb0\xa1\x81\x41"  # a KS X 1001 code and one of the superset's
        for name in ("WINDOWS-949", "KS_C_5601-1987", "ks_c_5601-1987", "CP949", "UHC"):
            with self.subTest(name=name):
                r = icv("-f", name, "-t", "UTF-8", input=data)
                self.assertEqual((r.returncode, r.stdout), (EXACT, "가갂".encode()), r.stderr)

    def test_refusal_of_the_superset_does_not_repeat_itself(self):
        r = icv("-f", "EUC-KR", "-t", "CP949", input=b"")
        self.assertIn(b"CP949 (Unified Hangul Code) is the Windows superset", r.stderr)
        r = icv("-f", "EUC-KR", "-t", "UHC", input=b"")
        self.assertIn(b"UHC usually names CP949 (Unified Hangul Code)", r.stderr)

    def test_help_lists_every_range_standard_codes_takes(self):
        out = icv("--help").stdout.decode()
        self.assertIn("U+F700-U+F7BB", " ".join(out.split()))

    def test_utf8_read_as_euckr_hint_fits_the_target(self):
        data = "가나다 한국어\n".encode()
        r = icv("-f", "EUC-KR", "-t", "UTF-8", input=data)
        self.assertIn(b"already", r.stderr)
        self.assertNotIn(b"-f UTF-8 -t EUC-KR reads", r.stderr)
        r = icv("-f", "EUC-KR", "-t", "UCS-2BE", input=data)
        self.assertIn(b"icv -f UTF-8 -t EUC-KR reads it", r.stderr)


class TestInputByteCounts(unittest.TestCase):
    """The summary counts the input's own bytes of unmappable characters."""

    def test_check_table_lists_whole_sequences(self):
        for code_set, data, rows in [
                ("UTF-8", b"a\xf0\x9f\x98b\x80\xf0\x9f\x98", [b"2  illegal     F0 9F 98",
                                                              b"1  illegal     80\n"]),
                ("CP949", b"a\xa2\xe8b", [b"1  illegal     A2 E8\n"])]:
            with self.subTest(code_set=code_set):
                r = icv("-f", code_set, "--check", input=data)
                for row in rows:
                    self.assertIn(row, r.stdout)

    def test_summary_counts_the_input_bytes(self):
        makeup = b"\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4\n"
        nfd = unicodedata.normalize("NFD", "똠\n").encode()
        for args, data, n in [(["-f", "EUC-KR", "-t", "ISO-8859-1", "--check"], makeup, 8),
                              (["-f", "UTF-8", "--unmappable=hex", "--verbose"], nfd, 9)]:
            with self.subTest(args=args):
                r = icv(*args, input=data)
                self.assertIn(b"1 unmappable (%d input bytes)" % n, r.stdout + r.stderr)


class TestMarkColumns(unittest.TestCase):
    """A leading byte-order mark takes no column, in UTF-8 as in UTF-16 and UTF-32."""

    def test_column_after_a_leading_mark(self):
        for code_set, data in [("UTF-8", b"\xef\xbb\xbfa\xff"), ("UTF-8", b"a\xff"),
                               ("UTF-16", b"\xff\xfea\x00\x00\xdc"),
                               ("UTF-32", "a".encode("utf-32") + b"\x00\xd8\x00\x00")]:
            with self.subTest(code_set=code_set, data=data):
                r = icv("-f", code_set, input=data)
                self.assertEqual((r.returncode, r.stdout), (STOPPED, b"a"))
                self.assertIn(b"(standard input):1:2: illegal input", r.stderr)


if __name__ == "__main__":
    unittest.main()
