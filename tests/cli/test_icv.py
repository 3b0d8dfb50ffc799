#!/usr/bin/env python3
"""End-to-end tests of the icv converter, run as a user runs it.

Environment (set by CTest): ICV_BIN, the converter; ICV_TEST_MODULE_DIR, the
directory holding the built module; ICV_SOURCE_DIR; ICV_TRANSLIT_PATH.
ICV_STREAM_MIB sets the size of the streaming run (default 64).

    python3 test_icv.py [TestClass ...]
"""
import hashlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ICV = os.environ.get("ICV_BIN", "icv")
MODULE_DIR = os.environ.get("ICV_TEST_MODULE_DIR", "")
SOURCE_DIR = os.environ.get("ICV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TRANSLIT = os.path.exists(os.environ.get("ICV_TRANSLIT_PATH", "/nonexistent"))
SAMPLE = os.path.join(SOURCE_DIR, "samples", "korean.ucs2be")
SAMPLE_TEXT = os.path.join(SOURCE_DIR, "samples", "korean.txt")

EXACT, LOSSY, STOPPED, ERROR = 0, 1, 2, 3


def u(text):
    return text.encode("utf-16-be")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k != "ICV_MODULE_PATH"}
    env.update(extra)
    return env


def icv(*args, input=b"", module_dir=True, **kw):
    cmd = [ICV] + (["--module-dir", MODULE_DIR] if module_dir else []) + list(args)
    kw.setdefault("env", clean_env())
    return subprocess.run(cmd, input=input, capture_output=True, **kw)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="icv_cli_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class TestPolicies(unittest.TestCase):
    """Each policy option on small inputs: output bytes and exit status."""

    # A, é (unmappable), a lone surrogate half (illegal), B.
    MIXED = u("Aé") + b"\xd8\x00" + u("B")

    def test_policy_table(self):
        MIXED = self.MIXED
        translit_e = b"e" if TRANSLIT else b"?"
        rows = [
            # args, input, output, status
            ([], MIXED, b"A?", STOPPED),
            (["--illegal=stop"], MIXED, b"A?", STOPPED),
            (["--illegal=discard"], MIXED, b"A?B", LOSSY),
            (["--illegal=replace"], MIXED, b"A??B", LOSSY),
            (["--illegal=hex"], MIXED, b"A?IL--D8IL--00B", LOSSY),
            (["--illegal=discard", "--unmappable=discard"], MIXED, b"AB", LOSSY),
            (["--illegal=replace", "--unmappable=hex"], MIXED, b"ANI--00NI--E9?B", LOSSY),
            (["--illegal=discard", "--unmappable=translit"], MIXED, b"A" + translit_e + b"B", LOSSY),
            (["-c"], MIXED, b"AB", LOSSY),
            (["-c", "--unmappable=hex"], MIXED, b"ANI--00NI--E9B", LOSSY),
            (["--unmappable=discard"], u("Aé"), b"A", LOSSY),
            ([], u("가A한"), b"\xb0\xa1A\xc7\xd1", EXACT),
            # A byte-order mark is dropped; NUL is an ordinary character.
            ([], b"\xfe\xff" + u("A\0B"), b"A\0B", EXACT),
            # An odd last byte is an incomplete character.
            ([], u("A") + b"\x00", b"A", STOPPED),
            (["--illegal=discard"], u("A") + b"\x00", b"A", LOSSY),
            (["--illegal=replace"], u("A") + b"\x00", b"A?", LOSSY),
            (["--illegal=hex"], u("A") + b"\x41", b"AIL--41", LOSSY),
            # Hex strings in the input turned back into bytes.
            (["--restore=illegal"], u("xIL--D8y"), b"x\xd8y", EXACT),
            (["--restore=illegal"], u("NI--41"), b"NI--41", EXACT),
            (["--restore=unmappable"], u("NI--41"), b"A", EXACT),
            (["--restore=both"], u("IL--41NI--42il--43"), b"ABil--43", EXACT),
            # A possible group at the very end is written by the final reset.
            (["--restore=illegal"], u("AIL-"), b"AIL-", EXACT),
            # A possible group cut by an odd last byte is text before it.
            (["--restore=illegal"], u("AIL--4") + b"\x00", b"AIL--4", STOPPED),
            (["--restore=illegal", "--illegal=replace"], u("AIL--4") + b"\x00", b"AIL--4?",
             LOSSY),
            (["--restore=illegal", "--illegal=hex"], u("AIL--4") + b"\x00", b"AIL--4IL--00",
             LOSSY),
            # So is a make-up sequence cut inside its next character.
            (["-f", "EUC-KR", "-t", "UCS-2BE"], b"A\xa4\xd4\xa4\xa1\xa4",
             u("A\u3164\u3131"), STOPPED),
            (["-f", "EUC-KR", "-t", "UCS-2BE", "--illegal=replace"], b"A\xa4\xd4\xa4\xa1\xa4",
             u("A\u3164\u3131?"), LOSSY),
            # A stray 0xFF or 0x80 is illegal alone: the character after it is kept.
            (["-f", "EUC-KR", "-t", "UCS-2BE", "-c"], b"a\xff\xb0\xa1b", u("a\uac00b"), LOSSY),
            (["-f", "EUC-KR", "-t", "UCS-2BE", "--illegal=hex"], b"\x80\xb0\xa1",
             u("IL--80\uac00"), LOSSY),
        ]
        for args, data, out, status in rows:
            with self.subTest(args=args, input=data.hex()):
                r = icv(*args, "-s", input=data)
                self.assertEqual(r.stdout, out, r.stderr.decode())
                self.assertEqual(r.returncode, status, r.stderr.decode())

    def test_sample_converts_exactly(self):
        with open(SAMPLE_TEXT, encoding="utf-8") as f:
            expected = f.read().encode("euc_kr")
        r = icv(SAMPLE)
        self.assertEqual(r.returncode, EXACT, r.stderr.decode())
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.stderr, b"")

    def test_round_trip_through_both_modules(self):
        # Text nobody here wrote: Python's encoding of the sample, read back.
        with open(SAMPLE_TEXT, encoding="utf-8") as f:
            text = f.read()
        r = icv("-f", "EUC-KR", "-t", "UCS-2BE", input=text.encode("euc_kr"))
        self.assertEqual(r.returncode, EXACT, r.stderr.decode())
        self.assertEqual(r.stdout, u(text))
        back = icv("-f", "UCS-2BE", "-t", "EUC-KR", input=r.stdout)
        self.assertEqual(back.stdout, text.encode("euc_kr"))

    def test_inputs_are_concatenated_and_each_is_flushed(self):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a"), os.path.join(d, "b")
            with open(a, "wb") as f:
                f.write(u("x IL-"))
            with open(b, "wb") as f:
                f.write(u("-41 y"))
            # The group is not completed across inputs: each ends with a reset.
            r = icv("--restore=illegal", a, "-", b, input=u("|"))
            self.assertEqual(r.stdout, b"x IL-|-41 y")
            self.assertEqual(r.returncode, EXACT)

    def test_options_are_validated(self):
        rows = [
            (["--illegal=bogus"], "--illegal takes stop, discard, replace or hex"),
            (["--unmappable=ignore"], "--unmappable takes replace, discard, hex or translit"),
            (["--restore=all"], "--restore takes illegal, unmappable or both"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["-x"], "unknown option '-x'"),
            (["-f"], "needs an argument"),
            (["--check", "-o", "out"], "-o makes no sense"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = icv(*args)
                self.assertEqual(r.returncode, ERROR)
                self.assertIn(message, r.stderr.decode())
                self.assertIn("Try 'icv --help'", r.stderr.decode())


class TestDiagnostics(TempDirTest):
    """What the converter says about bad input, and where."""

    def test_unmappable_character_with_position(self):
        path = self.write("in.u", u("가\nab\nxé\n"))
        r = icv("--verbose", path)
        self.assertEqual(r.returncode, LOSSY)
        self.assertEqual(
            r.stderr.decode().splitlines(),
            [
                f'icv: {path}:3:2: unmappable character at byte 12 (character 6): 00 E9, '
                'U+00E9 "é" has no EUC-KR code; written as "?"',
                f"{path}: 8 characters, 1 unmappable (2 input bytes), 0 illegal",
            ],
        )
        # Without --verbose: one line saying how much was lost.
        r = icv(path)
        self.assertEqual(
            r.stderr.decode(),
            "icv: 1 unmappable character not converted exactly; --verbose or --check shows where\n",
        )
        self.assertEqual(icv("-s", path).stderr, b"")

    def test_illegal_input_stops_with_position(self):
        path = self.write("in.u", u("ab\n") + b"\xdc\x00" + u("c"))
        r = icv(path)
        self.assertEqual(r.returncode, STOPPED)
        self.assertEqual(r.stdout, b"ab\n")
        expected = (f"icv: {path}:2:1: illegal input at byte 6 (character 3): DC 00, U+DC00 is a "
                    "lone surrogate half, not a character; conversion stopped "
                    "(--illegal=discard, replace or hex goes on)\n")
        self.assertEqual(r.stderr.decode(), expected)
        # -s keeps the line that explains the failure.
        self.assertEqual(icv("-s", path).stderr.decode(), expected)

    def test_messages_per_input_are_capped(self):
        rows = [
            (["--illegal=discard"], b"\xdc\x00", b"", "illegal input at",
             "icv: 300 illegal sequences not converted exactly; --verbose or --check shows where"),
            (["--verbose"], u("é"), b"?", "unmappable character at", "total: 600 characters, "
             "300 unmappable (600 input bytes), 0 illegal"),
        ]
        for args, bad, replaced, what, last in rows:
            with self.subTest(args=args):
                data = (u("a") + bad) * 150
                a, b = self.write("a.u", data), self.write("b.u", data)
                r = icv(*args, a, b)
                self.assertEqual(r.stdout, (b"a" + replaced) * 300)
                lines = r.stderr.decode().splitlines()
                for path in (a, b):
                    shown = [l for l in lines if l.startswith(f"icv: {path}:1:") and what in l]
                    self.assertEqual(len(shown), 100)
                    self.assertIn(f"icv: {path}: more than 100 messages, the rest are not "
                                  "shown; --check lists them all", lines)
                self.assertEqual(lines[-1], last)
                self.assertEqual(icv("--check", *args[:1], a).stdout.decode().count(what), 150)

    def test_noncharacter_and_incomplete_input(self):
        r = icv("--illegal=replace", input=u("a") + b"\xff\xff" + u("b") + b"\x00")
        self.assertEqual(r.stdout, b"a?b?")
        self.assertEqual(
            r.stderr.decode().splitlines()[:2],
            [
                "icv: (standard input):1:2: illegal input at byte 2 (character 1): FF FF, "
                'U+FFFF is not a character; written as "?"',
                "icv: (standard input):1:4: input ends inside a character at byte 6: 1 byte "
                "left over (00); replaced",
            ],
        )

    def test_missing_hangul_syllable_names_the_remedy_and_cp949(self):
        r = icv("--verbose", input=u("똠"))
        msg = r.stderr.decode()
        self.assertIn('U+B620 "똠" has no EUC-KR code; written as "?". It is a hangul syllable '
                      "that KS X 1001 lacks; --unmappable=translit writes its eight-byte make-up "
                      "form A4 D4 A4 A8 A4 C7 A4 B1", msg)
        self.assertIn("a CP949 (UHC) encoder would write 8C 63 instead, which is not EUC-KR", msg)
        if not TRANSLIT:
            self.assertIn("(needs the transliteration library", msg)

    def test_euckr_input_diagnostics(self):
        """EUC-KR input: line:column in characters, the byte offset and the bytes;
        the make-up form reads as its syllable; each policy and a cut tail."""
        data = b"ab\n\xb0\xa1c\x80\x41d\n\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4\xa2\xe8x\xb0"
        path = self.write("in.euc", data)
        rows = [
            ([], STOPPED, u("ab\n가c"), "conversion stopped (--illegal=discard, replace or hex "
             "goes on)"),
            # 80 before an ASCII byte is illegal alone: the A is kept.
            (["--illegal=discard"], LOSSY, u("ab\n가cAd\n가x"), "discarded"),
            (["--illegal=replace"], LOSSY, u("ab\n가c?Ad\n가?x?"), 'written as "?"'),
            (["--illegal=hex"], LOSSY, u("ab\n가cIL--80Ad\n가IL--A2IL--E8xIL--B0"),
             "written as IL--80"),
        ]
        for args, status, out, policy in rows:
            with self.subTest(args=args):
                r = icv("-f", "EUC-KR", "-t", "UCS-2BE", "--verbose", *args, path)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout, out)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(lines[0], f"icv: {path}:2:3: illegal input at byte 6: 80, "
                                 "which does not begin a character: a first byte is 0xA1-0xFE; "
                                 + policy)
                if status == STOPPED:
                    continue
                self.assertIn(f"icv: {path}:3:2: illegal input at byte 18: A2 E8, a code "
                              "without a character in KS X 1001", lines[1])
                self.assertTrue(lines[2].startswith(
                    f"icv: {path}:3:4: input ends inside a character at byte 21: 1 byte left "
                    "over (B0)"), lines[2])

    def test_surrogate_pairs_warn_once(self):
        pair = b"\xd8\x3d\xde\x00"
        r = icv("--illegal=discard", input=u("a") + pair + u("b") + pair)
        self.assertEqual(r.stdout, b"ab")
        lines = r.stderr.decode().splitlines()
        self.assertIn("icv: (standard input):1:2: illegal input at byte 2 (character 1): "
                      'D8 3D DE 00, a UTF-16 surrogate pair for U+1F600 "😀"; UCS-2 has no '
                      "characters above U+FFFF; discarded", lines)
        self.assertEqual(sum("probably UTF-16" in line for line in lines), 1)
        self.assertEqual(sum("illegal input" in line for line in lines), 2)

    def test_little_endian_input_warns_once(self):
        rows = [
            (b"\xff\xfe" + "AB".encode("utf-16-le"), "starts with FF FE"),
            ("hello, world".encode("utf-16-le"), "zero second byte"),
        ]
        for data, message in rows:
            with self.subTest(message=message):
                a = self.write("a", data)
                b = self.write("b", data)
                r = icv("--illegal=discard", a, b)
                warnings = [l for l in r.stderr.decode().splitlines() if "UCS-2LE" in l]
                self.assertEqual(len(warnings), 1, r.stderr.decode())
                self.assertIn(message, warnings[0])
                self.assertNotIn("warning", icv("-s", "-c", a).stderr.decode())
        # Big-endian text, Korean included, draws no warning.
        self.assertNotIn(b"warning", icv(input=u("hello 가나 AC00 \uac00")).stderr)

    def test_positions_across_reads_and_odd_pipe_writes(self):
        text = "a" * 40000 + "\n" + "b" * 30000 + "é" + "c" * 100
        data = u(text)
        proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "--verbose"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=clean_env())

        def feed():
            for i in range(0, len(data), 4093):  # odd-sized writes split characters
                proc.stdin.write(data[i:i + 4093])
                proc.stdin.flush()
            proc.stdin.close()

        errors = []
        threads = [threading.Thread(target=feed),
                   threading.Thread(target=lambda: errors.append(proc.stderr.read()))]
        for t in threads:
            t.start()
        out = proc.stdout.read()
        for t in threads:
            t.join()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()
        err = errors[0]
        self.assertEqual(out, text.replace("é", "?").encode("ascii"))
        self.assertIn("icv: (standard input):2:30001: unmappable character at byte 140002 "
                      "(character 70001)", err.decode())

    def test_surrogate_pair_across_the_read_boundary(self):
        # The high half ends the first 64 KiB read, the low half starts the next.
        path = self.write("in.u", u("a" * 32767) + b"\xd8\x3d\xde\x00" + u("z"))
        r = icv("--illegal=discard", path)
        self.assertEqual(r.stdout, b"a" * 32767 + b"z")
        self.assertIn("illegal input at byte 65534 (character 32767): D8 3D DE 00, a UTF-16 "
                      "surrogate pair", r.stderr.decode())
        self.assertNotIn("lone", r.stderr.decode())


class TestCheck(TempDirTest):
    """--check: every offending character, a summary and a frequency table."""

    def test_report_and_status(self):
        path = self.write("in.u", u("é가\n똠é") + b"\xd8\x00" + u("é"))
        r = icv("--check", path)
        self.assertEqual(r.returncode, STOPPED)  # the conversion would stop at D8 00
        lines = r.stdout.decode().splitlines()
        self.assertEqual(len(lines), 5 + 1 + 4, r.stdout.decode())
        self.assertTrue(lines[0].startswith(f"{path}:1:1: unmappable character at byte 0 "))
        self.assertTrue(lines[1].startswith(f"{path}:2:1: unmappable character at byte 6 "))
        self.assertTrue(lines[2].startswith(f"{path}:2:2: unmappable character at byte 8 "))
        self.assertTrue(lines[3].startswith(f"{path}:2:3: illegal input at byte 10 "))
        self.assertIn("the conversion would stop here", lines[3])
        self.assertTrue(lines[4].startswith(f"{path}:2:4: unmappable character at byte 12 "))
        self.assertEqual(lines[5], f"{path}: 7 characters, 4 unmappable (8 input bytes), 1 illegal")
        self.assertEqual(lines[6].split(), ["count", "kind", "character"])
        self.assertEqual(lines[7].split(), ["3", "unmappable", "U+00E9", '"é"'])
        self.assertEqual(sorted(l.split()[2] for l in lines[8:]), ["U+B620", "U+D800"])
        self.assertEqual(r.stderr, b"")

        self.assertEqual(icv("--check", "--illegal=discard", path).returncode, LOSSY)
        silent = icv("--check", "-s", path).stdout.decode().splitlines()
        self.assertEqual(silent, lines[5:])

    def test_clean_input(self):
        r = icv("--check", SAMPLE)
        self.assertEqual(r.returncode, EXACT)
        self.assertEqual(r.stdout.decode(),
                         f"{SAMPLE}: 1670 characters, 0 unmappable (0 input bytes), 0 illegal\n")
        self.assertEqual(icv("--check", input=u("A")).stdout.decode(),
                         "(standard input): 1 character, 0 unmappable (0 input bytes), 0 illegal\n")


class TestCp949(TempDirTest):
    """Every hangul syllable KS X 1001 lacks: the make-up form and the CP949
    code the converter names, against Python's euc_kr and cp949 codecs."""

    def test_all_syllables(self):
        syllables = "".join(chr(c) for c in range(0xAC00, 0xD7A4))
        path = self.write("hangul.u", u(syllables))
        r = icv("--check", path)
        pattern = re.compile(r"U\+([0-9A-F]{4}) .* hangul syllable that KS X 1001 lacks; "
                             r".*make-up form ((?:[0-9A-F]{2} ){7}[0-9A-F]{2}).*"
                             r"a CP949 \(UHC\) encoder would write ([0-9A-F]{2} [0-9A-F]{2}) ")
        reported = {}
        for line in r.stdout.decode().splitlines():
            m = pattern.search(line)
            if m:
                reported[int(m.group(1), 16)] = (m.group(2), m.group(3))
        missing = [c for c in syllables if len(c.encode("euc_kr")) == 8]
        self.assertEqual(len(missing), 8822)
        # The module maps five syllables outside KS X 1001's hangul rows; all
        # others that KS X 1001 lacks are reported.
        self.assertEqual(len(reported), 8822 - 5)
        for c in missing:
            if ord(c) not in reported:
                continue
            makeup, cp949 = reported[ord(c)]
            self.assertEqual(makeup, c.encode("euc_kr").hex(" ").upper(), hex(ord(c)))
            self.assertEqual(cp949, c.encode("cp949").hex(" ").upper(), hex(ord(c)))


class TestOutput(TempDirTest):
    """-o replaces a file only on success; write errors are never a success."""

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if ".icv-" in n)

    def test_new_and_replaced_files(self):
        src = self.write("in.u", u("가A"))
        old_umask = os.umask(0o022)
        try:
            r = icv("-o", self.path("new"), src)
        finally:
            os.umask(old_umask)
        self.assertEqual(r.returncode, EXACT, r.stderr.decode())
        self.assertEqual(self.read("new"), b"\xb0\xa1A")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new")).st_mode), 0o644)
        self.assertEqual(icv("-o", "-", src).stdout, b"\xb0\xa1A")  # "-" is standard output

        self.write("old", b"previous")
        os.chmod(self.path("old"), 0o600)
        self.assertEqual(icv("-o", self.path("old"), src).returncode, EXACT)
        self.assertEqual(self.read("old"), b"\xb0\xa1A")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("old")).st_mode), 0o600)

        # Through a symbolic link the file it points to is replaced.
        os.symlink("old", self.path("link"))
        self.assertEqual(icv("-o", self.path("link"), self.write("in2.u", u("B"))).returncode, EXACT)
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertEqual(self.read("old"), b"B")
        self.assertEqual(self.leftovers(), [])

    def test_same_path_as_input(self):
        with open(SAMPLE, "rb") as f:
            data = f.read()
        path = self.write("text", data * 50)  # several reads long
        r = icv("-o", path, path)
        self.assertEqual(r.returncode, EXACT, r.stderr.decode())
        with open(SAMPLE_TEXT, encoding="utf-8") as f:
            self.assertEqual(self.read("text"), f.read().encode("euc_kr") * 50)

    def test_failures_leave_the_old_file_and_nothing_else(self):
        self.write("out", b"previous")
        good = self.write("good.u", u("abc"))
        bad = self.write("bad.u", u("ab") + b"\xd8\x00")
        rows = [
            ([bad], STOPPED),
            ([good, os.path.join(self.dir, "missing.u")], ERROR),
            ([good, self.dir], ERROR),  # reading a directory fails
        ]
        for inputs, status in rows:
            with self.subTest(inputs=inputs):
                r = icv("-o", self.path("out"), *inputs)
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn("left unchanged", r.stderr.decode())
                self.assertEqual(self.read("out"), b"previous")
                self.assertEqual(self.leftovers(), [])
        r = icv("-o", self.path("fresh"), bad)
        self.assertFalse(os.path.exists(self.path("fresh")))
        r = icv("-o", os.path.join(self.dir, "no", "such", "dir", "out"), good)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("cannot create a temporary file", r.stderr.decode())

    def test_full_device(self):
        r = icv("-o", "/dev/full", SAMPLE)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("write error on /dev/full: No space left on device", r.stderr.decode())
        # The converted text, the report of --check and what the options
        # list: a write error is said and fails the run the same way.
        for args in ([SAMPLE], ["--check", SAMPLE], ["--version"], ["--help"], ["-l"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                r = subprocess.run([ICV, "--module-dir", MODULE_DIR] + args, stdout=full,
                                   stderr=subprocess.PIPE, env=clean_env())
                self.assertEqual(r.returncode, ERROR)
                self.assertEqual(r.stderr.decode().count("write error on standard output: "
                                                         "No space left on device"), 1)

    def test_closed_pipe_ends_the_run_quietly(self):
        with open(SAMPLE, "rb") as f:
            big = self.write("big.u", f.read() * 2000)  # about 6 MiB
        for ignored in (False, True):
            with self.subTest(sigpipe_ignored=ignored):
                # A filter whose reader goes away dies of SIGPIPE like cat; a
                # caller that ignores SIGPIPE gets status 3. Neither prints.
                preexec = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignored \
                    else (lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL))
                proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, big],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=clean_env(), preexec_fn=preexec)
                proc.stdout.read(10)
                proc.stdout.close()
                err = proc.stderr.read()
                proc.stderr.close()
                proc.wait()
                self.assertEqual(proc.returncode, ERROR if ignored else -signal.SIGPIPE)
                self.assertEqual(err, b"")

    def test_signals_in_the_middle_leave_nothing_behind(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                    signal.SIGALRM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                old = self.write("out", b"old contents")
                proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "-o", old],
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=clean_env())
                proc.stdin.write(u("still reading"))
                proc.stdin.flush()
                time.sleep(0.3)  # the output is open and the first read done
                proc.send_signal(sig)
                proc.wait()
                proc.stdin.close()
                proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("out"), b"old contents")


class TestInputs(TempDirTest):
    """Missing and unreadable inputs, names, listing, help and version."""

    def test_missing_and_unreadable(self):
        r = icv(self.path("missing.u"))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn(f"cannot open {self.path('missing.u')}: No such file or directory",
                      r.stderr.decode())
        r = icv(self.dir)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn(f"cannot read {self.dir}: Is a directory", r.stderr.decode())

    def test_unreadable_file(self):
        path = self.write("secret.u", u("x"))
        os.chmod(path, 0)
        os.chmod(self.dir, 0o755)
        cmd = [ICV, "--module-dir", MODULE_DIR, path]
        if os.geteuid() == 0:
            # Root reads any file; ask for the same as an ordinary user.
            if shutil.which("setpriv") is None:
                self.skipTest("running as root without setpriv")
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
            probe = subprocess.run(cmd[:4] + [ICV, "--version"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("the converter cannot run as nobody here: " + probe.stderr.decode())
        r = subprocess.run(cmd, capture_output=True, env=clean_env())
        self.assertEqual(r.returncode, ERROR)
        self.assertIn(f"cannot open {path}: Permission denied", r.stderr.decode())

    def test_code_set_names(self):
        rows = [
            (["-f", "ucs2be", "-t", "cseuckr"], EXACT, ""),
            (["-f", "UCS-2be", "-t", "euckr"], EXACT, ""),
            (["-t", "UTF-8"], ERROR, "converts to or from EUC-KR; UCS-2BE to UTF-8 is neither"),
            (["-t", "../../etc/x"], ERROR, 'invalid code-set name "../../etc/x"'),
            # The other direction: UCS-2BE bytes are no EUC-KR text.
            (["-f", "euc_kr", "-t", "UCS2BE"], STOPPED, "illegal input at byte 0: AC, a first byte followed by an ASCII byte"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                r = icv(*args, input=u("가"))
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(message, r.stderr.decode())

    def test_module_directory_from_environment(self):
        r = icv(module_dir=False, input=u("가"), env=clean_env(ICV_MODULE_PATH=MODULE_DIR))
        self.assertEqual((r.returncode, r.stdout), (EXACT, b"\xb0\xa1"), r.stderr.decode())
        # --module-dir wins over the environment.
        r = icv("--module-dir", self.dir, module_dir=False, input=u("가"),
                env=clean_env(ICV_MODULE_PATH=MODULE_DIR))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn(self.dir, r.stderr.decode())

    def test_list(self):
        r = icv("-l")
        self.assertEqual(r.returncode, EXACT)
        self.assertIn("UCS-2BE -> EUC-KR\n", r.stdout.decode())
        self.assertIn("EUC-KR -> UCS-2BE\n", r.stdout.decode())
        r = icv("-l", "--verbose")
        self.assertIn("UCS-2BE -> EUC-KR\t" + os.path.join(MODULE_DIR, "UCS-2BE%EUC-KR.so"),
                      r.stdout.decode())
        r = icv("-l", "--module-dir", self.dir, module_dir=False)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("no conversion modules in " + self.dir, r.stderr.decode())

    def test_help_and_version(self):
        r = icv("--help")
        self.assertEqual(r.returncode, EXACT)
        text = r.stdout.decode()
        for part in ["--illegal=stop", "--unmappable=translit", "--restore=", "--check",
                     "--progress", "Exit status:", "  3  usage error", "ICV_MODULE_PATH"]:
            self.assertIn(part, text)
        self.assertEqual("not available: the transliteration library" in text, not TRANSLIT)
        r = icv("--version")
        self.assertEqual(r.returncode, EXACT)
        self.assertTrue(r.stdout.decode().startswith("icv "))
        # iconv(1)'s other two spellings: -? for the help, --usage for a short line.
        r = icv("-?")
        self.assertEqual((r.returncode, r.stdout.decode()), (EXACT, text))
        r = icv("--usage")
        self.assertEqual(r.returncode, EXACT)
        self.assertTrue(r.stdout.decode().startswith("Usage: icv [-lcshV?]"))


PEAK_RSS = os.environ.get("ICV_PEAK_RSS", "")


# The peak resident size a streaming run must stay under, whatever the input
# size. A sanitizer build adds shadow memory and guard zones to every buffer.
PEAK_RSS_LIMIT_KIB = (32 if os.environ.get("ICV_SANITIZE") else 16) * 1024


def run_measured(cmd, feed, workdir):
    """Runs cmd with feed() writing its standard input; returns (status, sha256
    of the output, stderr, peak RSS in KiB). The peak is taken by the small
    peak_rss launcher: a child forked from this Python process would carry
    Python's own peak across exec."""
    report = os.path.join(workdir, "rss")
    proc = subprocess.Popen([PEAK_RSS, report] + cmd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env())
    digest = hashlib.sha256()
    errors = []

    def writer():
        try:
            feed(proc.stdin)
        finally:
            proc.stdin.close()

    threads = [threading.Thread(target=writer),
               threading.Thread(target=lambda: errors.append(proc.stderr.read()))]
    for t in threads:
        t.start()
    while True:
        block = proc.stdout.read(1 << 20)
        if not block:
            break
        digest.update(block)
    for t in threads:
        t.join()
    proc.stdout.close()
    proc.stderr.close()
    proc.wait()
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return proc.returncode, digest.hexdigest(), errors[0], rss


class TestStreaming(TempDirTest):
    """Memory stays flat however large the input."""

    def test_bounded_memory(self):
        mib = int(os.environ.get("ICV_STREAM_MIB", "64"))
        with open(SAMPLE, "rb") as f:
            block = f.read()
        with open(SAMPLE_TEXT, encoding="utf-8") as f:
            encoded = f.read().encode("euc_kr")
        # Blocks of the sample with an unmappable character between them.
        unit = block * 16 + u("é")
        unit_out = encoded * 16 + b"?"
        repeats = mib * 1024 * 1024 // len(unit) + 1
        cmd = [ICV, "--module-dir", MODULE_DIR, "-s"]

        def feed_big(pipe):
            for _ in range(repeats):
                pipe.write(unit)

        status, digest, err, big_rss = run_measured(cmd, feed_big, self.dir)
        self.assertEqual(status, LOSSY, err.decode())
        expected = hashlib.sha256()
        for _ in range(repeats):
            expected.update(unit_out)
        self.assertEqual(digest, expected.hexdigest())

        status, _, err, small_rss = run_measured(cmd, lambda pipe: pipe.write(unit), self.dir)
        self.assertEqual(status, LOSSY, err.decode())
        print(f"peak RSS: {small_rss} KiB for {len(unit)} bytes, {big_rss} KiB for "
              f"{repeats * len(unit) >> 20} MiB", file=sys.stderr)
        self.assertLess(big_rss - small_rss, 1024)
        self.assertLess(big_rss, PEAK_RSS_LIMIT_KIB)

    def test_soak_under_each_policy(self):
        """A long stream with unmappable and illegal characters, under each
        policy, gives exactly the bytes of converting one unit of it alone,
        repeated, in flat memory. ICV_SOAK_MIB sets the size of each run
        (default 16; a few GiB for a soak by hand)."""
        mib = int(os.environ.get("ICV_SOAK_MIB", "16"))
        with open(SAMPLE, "rb") as f:
            block = f.read()
        unmappable = u("é똠")
        illegal = bytes.fromhex("D800")
        policies = [
            ([], False, LOSSY),
            (["-c"], True, LOSSY),
            (["--illegal=replace", "--unmappable=hex"], True, LOSSY),
            (["--illegal=hex", "--unmappable=discard"], True, LOSSY),
            (["--illegal=discard", "--unmappable=translit"], True, LOSSY),
        ]
        for options, with_illegal, expected_status in policies:
            with self.subTest(options=options):
                unit = block * 8 + unmappable + (illegal if with_illegal else b"") + u("\n")
                cmd = [ICV, "--module-dir", MODULE_DIR, "-s"] + options
                one = subprocess.run(cmd, input=unit, capture_output=True, env=clean_env())
                self.assertEqual(one.returncode, expected_status, one.stderr.decode())
                repeats = mib * 1024 * 1024 // len(unit) + 1

                def feed(pipe):
                    for _ in range(repeats):
                        pipe.write(unit)

                status, digest, err, rss = run_measured(cmd, feed, self.dir)
                self.assertEqual(status, expected_status, err.decode())
                expected = hashlib.sha256()
                for _ in range(repeats):
                    expected.update(one.stdout)
                self.assertEqual(digest, expected.hexdigest())
                print(f"soak {' '.join(options) or 'default'}: {repeats * len(unit) >> 20} MiB, "
                      f"peak RSS {rss} KiB", file=sys.stderr)
                self.assertLess(rss, PEAK_RSS_LIMIT_KIB)

    def test_progress(self):
        with open(SAMPLE, "rb") as f:
            path = self.write("in.u", f.read() * 10)
        r = icv("--progress", path, "-o", self.path("out"))
        self.assertEqual(r.returncode, EXACT)
        last = r.stderr.decode().split("\r")[-1]
        self.assertRegex(last, r"in\.u: 32\.6 KiB of 32\.6 KiB \(100%\), [0-9.]+ [KMG]?i?B/s")



BUILT_TRANSLIT = os.environ.get("ICV_TRANSLIT_BUILT", "")
TRANSLIT_PATH = os.environ.get("ICV_TRANSLIT_PATH", "/nonexistent")
NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def nobody_reaches_the_build():
    """Whether an unprivileged user can run the converter where it was built
    (a checkout in a private directory cannot be reached)."""
    try:
        r = subprocess.run([ICV, "--version"], capture_output=True, preexec_fn=as_nobody)
    except PermissionError:
        return False
    return r.returncode == 0


# Root without the capabilities that override file permissions: refused
# writes are refused to it as they are to an ordinary user.
WITHOUT_FILE_PRIVILEGES = ["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner",
                           "--inh-caps=-all"]


def at_translit_path(cmd, library):
    """cmd run in a private mount namespace where the file `library` lies at the
    transliteration library's configured path, whatever is installed there."""
    existing = os.path.dirname(TRANSLIT_PATH)
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing)
    work = tempfile.mkdtemp(prefix="icv_overlay_")
    upper = os.path.join(work, "upper")
    placed = os.path.join(upper, os.path.relpath(TRANSLIT_PATH, existing))
    os.makedirs(os.path.dirname(placed))
    os.makedirs(os.path.join(work, "work"))
    shutil.copy(library, placed)
    script = ('mount --make-rprivate / && mount -t overlay overlay -o '
              f'lowerdir={existing},upperdir={upper},workdir={work}/work {existing} && exec "$@"')
    return ["unshare", "-m", "sh", "-c", script, "sh"] + list(cmd), work


def run_with_library(library, args, **kw):
    cmd, work = at_translit_path([ICV, "--module-dir", MODULE_DIR] + list(args), library)
    try:
        kw.setdefault("env", clean_env())
        return subprocess.run(cmd, capture_output=True, **kw)
    finally:
        shutil.rmtree(work, True)


def overlay_works():
    if os.geteuid() != 0 or not BUILT_TRANSLIT or shutil.which("unshare") is None:
        return False
    cmd, work = at_translit_path(["test", "-f", TRANSLIT_PATH], BUILT_TRANSLIT)
    try:
        return subprocess.run(cmd, capture_output=True).returncode == 0
    finally:
        shutil.rmtree(work, True)


OVERLAY = overlay_works()
needs_overlay = unittest.skipUnless(OVERLAY, "needs root, unshare and overlayfs")
needs_root = unittest.skipUnless(os.geteuid() == 0, "needs root")


class TestOutputTargets(TempDirTest):
    """-o never damages what it names: links, FIFOs, descriptors, devices,
    read-only files, directories, long names and file-size limits."""

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if ".icv-" in n)

    def unprivileged(self):
        """A function that runs icv with the given arguments on standard input
        "A" as a user without file privileges, and that user's id."""
        if os.geteuid() != 0:
            return (lambda *args, input=u("A"): icv(*args, input=input)), os.geteuid()
        if nobody_reaches_the_build():
            def run(*args, input=u("A")):
                return icv(*args, input=input, preexec_fn=as_nobody)
            return run, NOBODY
        if shutil.which("setpriv"):
            def run(*args, input=u("A")):
                cmd = WITHOUT_FILE_PRIVILEGES + [ICV, "--module-dir", MODULE_DIR] + list(args)
                return subprocess.run(cmd, input=input, capture_output=True, env=clean_env())
            return run, 0
        self.skipTest("no way to run the converter without privileges here")

    def test_symlinks_are_followed_and_stay(self):
        real = self.write("real.txt", b"old")
        os.symlink("real.txt", self.path("link"))
        os.symlink(self.path("new.txt"), self.path("dangling"))
        for link, target in (("link", "real.txt"), ("dangling", "new.txt")):
            with self.subTest(link=link):
                r = icv("-o", self.path(link), input=u("가A"))
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(self.read(target), b"\xb0\xa1A")
        self.assertEqual(self.leftovers(), [])
        del real

    def test_descriptors_and_special_files_are_written_in_place(self):
        stdout_was_link = os.path.islink("/dev/stdout")
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(target=name):
                r = icv("-o", name, input=u("가A"))
                self.assertEqual((r.returncode, r.stdout), (EXACT, b"\xb0\xa1A"), r.stderr)
        self.assertEqual(os.path.islink("/dev/stdout"), stdout_was_link)
        # /proc/PID/fd/1 with icv's own pid (exec keeps the shell's).
        r = subprocess.run(["sh", "-c", f'exec {ICV} --module-dir {MODULE_DIR} -o /proc/$$/fd/1'],
                           input=u("가"), capture_output=True, env=clean_env())
        self.assertEqual((r.returncode, r.stdout), (EXACT, b"\xb0\xa1"), r.stderr)
        # Another descriptor, a pipe of its own.
        rd, wr = os.pipe()
        r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-o", f"/dev/fd/{wr}"],
                           input=u("B"), capture_output=True, pass_fds=(wr,), env=clean_env())
        os.close(wr)
        with os.fdopen(rd, "rb") as f:
            self.assertEqual((r.returncode, f.read()), (EXACT, b"B"))
        # Standard output redirected to a regular file: written there, at its offset.
        with open(self.path("redirected"), "wb") as f:
            f.write(b"head:")
            f.flush()
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-o", "/dev/stdout"],
                               input=u("C"), stdout=f, stderr=subprocess.PIPE, env=clean_env())
        self.assertEqual((r.returncode, self.read("redirected")), (EXACT, b"head:C"))
        # Standard output a socket, which cannot be opened by name.
        import socket
        a, b = socket.socketpair()
        with a, b:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-o", "/dev/stdout"],
                               input=u("D"), stdout=a, stderr=subprocess.PIPE, env=clean_env())
            a.shutdown(socket.SHUT_WR)
            self.assertEqual((r.returncode, b.recv(16)), (EXACT, b"D"), r.stderr)
        # A character device.
        r = icv("-o", "/dev/null", input=u("가"))
        self.assertEqual(r.returncode, EXACT)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_fifo_is_written_in_place(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        r = icv("-o", fifo, input=u("가나"))
        reader.join(10)
        self.assertEqual(r.returncode, EXACT, r.stderr)
        self.assertEqual(got, [b"\xb0\xa1\xb3\xaa"])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_named_socket_is_connected_to(self):
        import socket
        path = self.path("sock")
        with socket.socket(socket.AF_UNIX) as server:
            server.bind(path)
            server.listen(1)
            server.settimeout(60)
            got = []

            def serve():
                conn, _ = server.accept()
                with conn:
                    data = b""
                    while chunk := conn.recv(4096):
                        data += chunk
                    got.append(data)

            reader = threading.Thread(target=serve)
            reader.start()
            r = icv("-o", path, input=u("가나"))
            reader.join(10)
        self.assertEqual((r.returncode, got), (EXACT, [b"\xb0\xa1\xb3\xaa"]), r.stderr)
        # Nobody listening any more: an error, and the socket stays.
        r = icv("-o", path, input=u("A"))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("cannot open", r.stderr.decode())
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))

    def test_refused_targets_are_untouched(self):
        os.mkdir(self.path("dir"))
        r = icv("-o", self.path("dir"), input=u("A"))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("Is a directory", r.stderr.decode())
        # Read-only for the user running icv: refused as a redirection refuses it.
        os.chmod(self.dir, 0o777)
        ro = self.write("ro.txt", b"keep")
        os.chmod(ro, 0o444)
        if os.geteuid() == 0:
            unprivileged, owner = self.unprivileged()
            r = unprivileged("-o", ro)
            self.assertEqual(r.returncode, ERROR, r.stderr)
            self.assertIn(f"cannot write {ro}: Permission denied", r.stderr.decode())
            self.assertEqual(self.read("ro.txt"), b"keep")
            # The same user replaces a file it may write, through an unnamed
            # temporary file that it links without privilege.
            r = unprivileged("-o", self.path("mine.txt"))
            self.assertEqual((r.returncode, self.read("mine.txt")), (EXACT, b"A"), r.stderr)
            self.assertEqual(os.stat(self.path("mine.txt")).st_uid, owner)
        self.assertEqual(self.leftovers(), [])

    def test_writable_file_in_read_only_directory_is_written_in_place(self):
        # As iconv(1) writes it: the file keeps its inode, and only a run that
        # succeeds touches it.
        os.chmod(self.dir, 0o755)
        sub = self.path("ro-dir")
        os.mkdir(sub)
        target = os.path.join(sub, "out.txt")
        with open(target, "wb") as f:
            f.write(b"old contents, longer than the new")
        os.chmod(target, 0o666)
        os.chmod(sub, 0o555)
        self.addCleanup(os.chmod, sub, 0o755)
        run, _ = self.unprivileged()
        inode = os.stat(target).st_ino
        r = run("-o", target, input=u("가") + b"\xd8\x00")
        self.assertEqual(r.returncode, STOPPED, r.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old contents, longer than the new")
        r = run("-o", target, input=u("가A"))
        self.assertEqual(r.returncode, EXACT, r.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"\xb0\xa1A")
        self.assertEqual(os.stat(target).st_ino, inode)
        self.assertEqual(os.listdir(sub), ["out.txt"])
        # A new file there still cannot be made.
        r = run("-o", os.path.join(sub, "new.txt"))
        self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertIn("Permission denied", r.stderr.decode())

    def test_long_names(self):
        for name in ["n" * n for n in (200, 244, 250, 255)] + ["한" * 85]:
            with self.subTest(length=len(name.encode())):
                r = icv("-o", self.path(name), input=u("가"))
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertEqual(self.read(name), b"\xb0\xa1")
                self.assertEqual(self.leftovers(), [])

    def test_file_size_limit_is_a_write_error(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        big = u("가") * 100000
        old = self.write("out", b"old")
        r = icv("-o", old, input=big, preexec_fn=limit)
        self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertIn("File too large", r.stderr.decode())
        self.assertEqual(self.read("out"), b"old")
        self.assertEqual(self.leftovers(), [])
        with open(self.path("plain"), "wb") as f:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR], input=big, stdout=f,
                               stderr=subprocess.PIPE, env=clean_env(), preexec_fn=limit)
        self.assertEqual(r.returncode, ERROR)

    def test_signals_from_a_slow_fifo_writer(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                fifo = self.path("in.fifo")
                os.mkfifo(fifo)
                self.write("out", b"old")
                proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "-o", self.path("out"),
                                         fifo], stderr=subprocess.PIPE, env=clean_env())
                with open(fifo, "wb") as w:
                    w.write(u("first part, "))
                    w.flush()
                    time.sleep(0.3)
                    proc.send_signal(sig)
                    proc.wait()
                proc.stderr.close()
                os.unlink(fifo)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("out"), b"old")

    def test_nohup_keeps_sighup_ignored(self):
        for prog in (["nohup"], []):
            with self.subTest(nohup=bool(prog)):
                proc = subprocess.Popen(prog + [ICV, "--module-dir", MODULE_DIR, "-o",
                                                self.path("out")],
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=clean_env(), cwd=self.dir,
                                        preexec_fn=None if prog else
                                        (lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)))
                proc.stdin.write(u("가"))
                proc.stdin.flush()
                time.sleep(0.3)
                proc.send_signal(signal.SIGHUP)
                time.sleep(0.1)
                proc.stdin.write(u("나"))
                proc.stdin.close()
                proc.wait()
                proc.stderr.close()
                self.assertEqual(proc.returncode, EXACT)
                self.assertEqual(self.read("out"), b"\xb0\xa1\xb3\xaa")


class TestNamedTemporaryFile(TempDirTest):
    """Where the file system has no unnamed temporary files (simulated by a
    preloaded library), -o uses a named one that the signals remove."""

    def env(self):
        env = clean_env(LD_PRELOAD=os.environ.get("ICV_NO_TMPFILE", ""))
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        return env

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if ".icv-" in n)

    @unittest.skipUnless(os.environ.get("ICV_NO_TMPFILE"), "needs the no_tmpfile library")
    def test_named_temporary_file(self):
        for name in ("out", "n" * 255):
            with self.subTest(length=len(name)):
                r = icv("-o", self.path(name), input=u("가"), env=self.env())
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertEqual(self.read(name), b"\xb0\xa1")
                self.assertEqual(self.leftovers(), [])
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig.name):
                self.write("out", b"old")
                proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "-o", self.path("out")],
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.env())
                proc.stdin.write(u("still reading"))
                proc.stdin.flush()
                deadline = time.time() + 10
                while not self.leftovers() and time.time() < deadline:
                    time.sleep(0.01)
                self.assertEqual(len(self.leftovers()), 1)
                # The name stays within NAME_MAX and starts with the target's.
                self.assertTrue(self.leftovers()[0].startswith(".out.icv-"))
                proc.send_signal(sig)
                proc.wait()
                proc.stdin.close()
                proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("out"), b"old")


class TestClosedDescriptors(TempDirTest):
    """Standard descriptors closed at start: nothing lands on them."""

    def sh(self, redirect, *args, input=None):
        cmd = " ".join([ICV, "--module-dir", MODULE_DIR] + [f"'{a}'" for a in args])
        return subprocess.run(["sh", "-c", f"exec {cmd} {redirect}"], input=input,
                              capture_output=True, env=clean_env())

    def test_closed_standard_error(self):
        # A warning and an unmappable character's message have nowhere to go.
        r = self.sh("2>&-", "--verbose", "-o", self.path("out"), input=u("é\u3400"))
        self.assertEqual(r.returncode, LOSSY)
        self.assertEqual(self.read("out"), b"?\xb0\xa1")

    def test_closed_standard_input(self):
        keep = self.write("keep.out", b"keep")
        r = self.sh("<&-", "-o", keep)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("cannot read standard input", r.stderr.decode())
        self.assertEqual(self.read("keep.out"), b"keep")
        # Other inputs are still converted, to standard output.
        src = self.write("a.u", u("A"))
        r = self.sh("<&-", src, "-")
        self.assertEqual((r.returncode, r.stdout), (ERROR, b"A"))

    def test_closed_standard_output(self):
        r = self.sh(">&-", input=u("A"))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("standard output", r.stderr.decode())
        # -o still works, and its file is not opened on descriptor 1.
        r = self.sh(">&-", "-o", self.path("out"), input=u("A"))
        self.assertEqual((r.returncode, self.read("out")), (EXACT, b"A"))


class TestNames(unittest.TestCase):
    """iconv(1) spellings: suffixes, aliases, the Windows superset refused."""

    MIXED = u("Aé") + b"\xd8\x00" + u("B")

    def test_suffixes_and_spellings(self):
        e = b"e" if TRANSLIT else b"?"
        rows = [
            (["-t", "EUC-KR//TRANSLIT"], u("Aé"), b"A" + e, LOSSY),
            (["-t", "euc-kr//translit"], u("Aé"), b"A" + e, LOSSY),
            (["-t", "EUC-KR//IGNORE"], self.MIXED, b"AB", LOSSY),
            (["-t", "EUC-KR//TRANSLIT//IGNORE"], self.MIXED, b"A" + e + b"B", LOSSY),
            (["-t", "EUC-KR//IGNORE//TRANSLIT"], self.MIXED, b"A" + e + b"B", LOSSY),
            (["-t", "EUC-KR//TRANSLIT,IGNORE"], self.MIXED, b"A" + e + b"B", LOSSY),
            (["-t", "EUC-KR//"], u("가"), b"\xb0\xa1", EXACT),
            (["-f", "UCS-2BE//IGNORE"], self.MIXED, b"A?", STOPPED),
            (["-t", "EUC_KR"], u("가"), b"\xb0\xa1", EXACT),
            (["-t", "eucKR"], u("가"), b"\xb0\xa1", EXACT),
            (["-t", "euc_kr", "-f", "ucs_2be"], u("가"), b"\xb0\xa1", EXACT),
        ]
        for args, data, out, status in rows:
            with self.subTest(args=args):
                r = icv("-s", *args, input=data)
                self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr.decode())

    def test_windows_superset_is_refused(self):
        for name in ("CP949", "cp949", "UHC", "WINDOWS-949", "KS_C_5601-1987", "ks_c_5601_1987"):
            with self.subTest(name=name):
                r = icv("-t", name, input=u("가"))
                self.assertEqual((r.returncode, r.stdout), (ERROR, b""))
                msg = r.stderr.decode()
                self.assertIn(f"{name} (Unified Hangul Code) is" if name.lower() == "cp949"
                              else f"{name} usually names CP949", msg)
                self.assertIn("this converter writes EUC-KR", msg)

    def test_unknown_suffix(self):
        r = icv("-t", "EUC-KR//FOO", input=u("가"))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("unknown suffix 'FOO'", r.stderr.decode())

    def test_list_shows_the_accepted_names(self):
        out = icv("-l").stdout.decode()
        for name in ("UCS-2BE", "UCS2BE", "EUC-KR", "EUC_KR", "eucKR", "CSEUCKR", "//TRANSLIT",
                     "UCS-2BE -> EUC-KR"):
            self.assertIn(name, out)
        # Every spelling listed is accepted.
        line = next(l for l in out.splitlines() if l.strip().startswith("EUC-KR:"))
        for name in line.split(":", 1)[1].split():
            self.assertEqual(icv("-t", name, input=u("가")).returncode, EXACT, name)


class TestFilter(TempDirTest):
    """Several inputs: unreadable ones reported, the others converted, the
    worst status; exit-status tables that agree."""

    def test_unreadable_inputs_do_not_stop_the_others(self):
        a = self.write("a.u", u("A"))
        lossy = self.write("lossy.u", u("é"))
        os.mkdir(self.path("dir"))
        missing = self.path("missing.u")
        rows = [
            ([a, missing, a], b"AA", ERROR, [f"cannot open {missing}"]),
            ([a, self.path("dir"), a], b"AA", ERROR, ["Is a directory"]),
            ([missing, lossy], b"?", ERROR, [missing, "1 unmappable character not converted"]),
            ([lossy, a], b"?A", LOSSY, []),
            ([a, a], b"AA", EXACT, []),
        ]
        for inputs, out, status, messages in rows:
            with self.subTest(inputs=[os.path.basename(i) for i in inputs]):
                r = icv(*inputs)
                self.assertEqual((r.returncode, r.stdout), (status, out), r.stderr)
                for m in messages:
                    self.assertIn(m, r.stderr.decode())
        # With -o the file stays as it was after an error.
        keep = self.write("keep", b"keep")
        r = icv("-o", keep, a, missing)
        self.assertEqual((r.returncode, self.read("keep")), (ERROR, b"keep"))

    def test_exit_status_tables_agree(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        with open(os.path.join(SOURCE_DIR, "docs", "icv.1"), encoding="utf-8") as f:
            man = f.read()
        section = readme.split("### Exit status", 1)[1]
        rows = dict(re.findall(r"^\| (\d) \| (.*?) \|$", section, re.M))
        man_section = man.split(".SH EXIT STATUS", 1)[1].split(".SH ", 1)[0]
        entries = re.findall(r"^\.B (\d)\n(.*?)(?=^\.TP|^\.PP|\Z)", man_section, re.M | re.S)

        def words(text):
            text = re.sub(r"\\f[BIR]|^\.[A-Z]+ ?|[`*]", "", text.replace("\\-", "-"), flags=re.M)
            return " ".join(text.replace("\\", "").split()).rstrip(".")

        self.assertEqual(sorted(rows), ["0", "1", "2", "3"])
        self.assertEqual({k: words(v) for k, v in entries},
                         {k: words(v) for k, v in rows.items()})


class TestGuesses(TempDirTest):
    """Input that is probably not UCS-2BE draws one warning; real UCS-2BE none."""

    KOREAN = "한국어 문서입니다. 가나다라마바사\n" * 20
    DENSE = "안녕하세요, 한국어 텍스트입니다. 리틀 엔디언.\n"
    NAMES = "아바어아이마라어아디게어아프리칸스어아칸어알바니아어암하라어아랍어아라곤어"

    def warnings(self, data):
        r = icv(input=data)
        return [l for l in r.stderr.decode().splitlines() if "warning" in l], r.returncode

    def test_wrong_code_sets_are_named(self):
        rows = [
            (self.KOREAN.encode("utf-8"), "is valid UTF-8", "icv -f UTF-8 reads it"),
            (("Grüße, café " * 20).encode("utf-8"), "is valid UTF-8", "icv -f UTF-8"),
            (self.KOREAN.encode("utf-16-le"), "probably UCS-2LE", "icv -f UCS-2LE"),
            (("plain Latin text " * 20).encode("utf-16-le"), "zero second byte", "UCS-2LE"),
            # Swapped hangul often lands in the hangul block again (7 of 27 units here).
            (self.DENSE.encode("utf-16-le"), "probably UCS-2LE", "icv -f UCS-2LE"),
            (self.NAMES.encode("utf-16-le"), "probably UCS-2LE", "icv -f UCS-2LE"),
        ]
        for data, what, how in rows:
            with self.subTest(what=what, start=data[:8]):
                warnings, _ = self.warnings(data)
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn(what, warnings[0])
                self.assertIn(how, warnings[0])

    def test_real_ucs2be_draws_no_warning(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for name, data in [("sample", sample), ("korean", self.KOREAN.encode("utf-16-be")),
                           ("mostly ASCII", ("README for the 한국어 build, version 1.2.3; "
                                             "see https://example.org/path?q=1\n" * 30)
                            .encode("utf-16-be")),
                           ("ASCII only", ("plain text\n" * 50).encode("utf-16-be")),
                           ("dense", self.DENSE.encode("utf-16-be")),
                           ("names", self.NAMES.encode("utf-16-be"))]:
            with self.subTest(name):
                self.assertEqual(self.warnings(data)[0], [])


class TestLegacyCodes(TempDirTest):
    """U+3400-U+3D2D and the five syllables of row C9: counted, warned about
    once per input, and avoided with --standard-codes."""

    FIVE = "\ub894\uc330\uc3bc\uc4d4\ucb2c"
    TEXT = "A\u3400B\ub894\u3401"

    def test_counted_and_warned_once_per_input(self):
        a = self.write("a.u", u(self.TEXT))
        r = icv(a, a)
        self.assertEqual(r.returncode, EXACT)
        self.assertEqual(r.stdout, b"A\xb0\xa1B\xc9\xfa\xb0\xa2" * 2)
        warnings = [l for l in r.stderr.decode().splitlines() if "warning" in l]
        self.assertEqual(len(warnings), 2, r.stderr)
        w = warnings[0]
        for part in (f"{a}: 3 characters were given codes", "--standard-codes",
                     f"{a}:1:2: legacy code at byte 2 (character 1): 34 00, U+3400",
                     "code B0 A1", "Unicode 1.1", 'back as U+AC00 "가"'):
            self.assertIn(part, w)
        r = icv("--verbose", input=u("x\ub894"))
        self.assertIn("C9 FA lies in the user-defined row 0xC9", r.stderr.decode())
        self.assertIn("1 legacy", r.stderr.decode())

    def test_standard_codes_apply_the_unmappable_policy(self):
        rows = [
            ([], b"A?B??"),
            (["--unmappable=discard"], b"AB"),
            (["--unmappable=hex"], b"ANI--34NI--00BNI--B8NI--94NI--34NI--01"),
            # The make-up form of U+B894 where the library is found.
            (["--unmappable=translit"],
             b"A?B" + (bytes.fromhex("A4D4A4A9A4C9A4D4") if TRANSLIT else b"?") + b"?"),
            (["-c"], b"AB"),
        ]
        for args, out in rows:
            with self.subTest(args=args):
                r = icv("--standard-codes", "-s", *args, input=u(self.TEXT))
                self.assertEqual((r.returncode, r.stdout), (LOSSY, out))
        # Reported as unmappable characters are: one line each with --verbose,
        # otherwise only the count at the end.
        quiet = icv("--standard-codes", input=u(self.TEXT)).stderr.decode()
        self.assertEqual(quiet, "icv: 3 unmappable characters not converted exactly; "
                                "--verbose or --check shows where\n")
        verbose = icv("--standard-codes", "--verbose", input=u(self.TEXT)).stderr.decode()
        self.assertEqual(verbose.count("treated as unmappable, written as \"?\""), 3, verbose)
        # Restore recognition holding a partial group before a legacy character.
        r = icv("--standard-codes", "--restore=unmappable", "-s", input=u("NI--4\u3400NI--41"))
        self.assertEqual(r.stdout, b"NI--4?A")

    @needs_overlay
    def test_standard_codes_with_transliteration(self):
        r = run_with_library(BUILT_TRANSLIT, ["--standard-codes", "--unmappable=translit", "-s"],
                             input=u(self.TEXT))
        self.assertEqual(r.returncode, LOSSY, r.stderr)
        makeup = bytes.fromhex("A4D4A4A9A4C9A4D4")  # 뢔
        self.assertEqual(r.stdout, b"A?B" + makeup + b"?")

    def test_check_lists_them_as_a_kind_of_their_own(self):
        for extra, status in (([], EXACT), (["--standard-codes"], LOSSY)):
            with self.subTest(extra=extra):
                r = icv("--check", *extra, input=u(self.TEXT + "é"))
                out = r.stdout.decode()
                self.assertEqual(r.returncode, LOSSY if status == EXACT else status)
                self.assertEqual(len(re.findall(r"legacy code at byte", out)), 3, out)
                self.assertRegex(out, r"\n +1  legacy +U\+B894")
                self.assertRegex(out, r"\n +1  unmappable +U\+00E9")

    @needs_overlay
    def test_every_syllable_reads_back(self):
        text = "".join(chr(c) for c in range(0xAC00, 0xD7A4))
        r = run_with_library(BUILT_TRANSLIT, ["--standard-codes", "--unmappable=translit", "-s"],
                             input=u(text))
        self.assertEqual(r.returncode, LOSSY, r.stderr)
        out = r.stdout
        libc = subprocess.run(["iconv", "-f", "EUC-KR", "-t", "UTF-8"], input=out,
                              capture_output=True)
        self.assertEqual(libc.returncode, 0, libc.stderr)
        self.assertEqual(out.decode("euc_kr"), text)
        # Without the option the five codes of row C9 stop the C library's decoder.
        plain = run_with_library(BUILT_TRANSLIT, ["--unmappable=translit", "-s"], input=u(text))
        self.assertNotEqual(subprocess.run(["iconv", "-f", "EUC-KR", "-t", "UTF-8"],
                                           input=plain.stdout, capture_output=True).returncode, 0)


class TestSmallOnes(TempDirTest):
    """Progress on a terminal and elsewhere; option errors as typed."""

    def test_progress(self):
        data = u("가") * 200000
        r = icv("--progress", input=data)
        err = r.stderr.decode()
        self.assertNotIn("\r", err)
        self.assertNotIn("\033", err)
        lines = err.splitlines()
        self.assertTrue(lines and lines[-1].endswith(", done"), err)
        self.assertLessEqual(len(lines), 3)
        # On a terminal the line is redrawn in place.
        import pty
        master, slave = pty.openpty()
        proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "--progress"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave,
                                env=clean_env())
        os.close(slave)
        proc.communicate(data)
        got = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        os.close(master)
        self.assertIn(b"\r", got)
        self.assertIn(b"\033[K", got)

    def test_option_errors_name_the_option_as_typed(self):
        rows = [
            (["--version=1"], "option '--version=1' takes no argument"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["--output"], "option '--output' needs an argument"),
            (["-x"], "unknown option '-x'"),
            (["--ver"], "unknown option '--ver'"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = icv(*args)
                self.assertEqual(r.returncode, ERROR)
                self.assertIn(message, r.stderr.decode())


class TestHostile(TempDirTest):
    """A set-user-ID copy, broken modules, a library that cannot be loaded."""

    @needs_root
    def test_setuid_copy_refuses_module_dir(self):
        os.chmod(self.dir, 0o755)
        copy = self.path("icv")
        shutil.copy(ICV, copy)
        env = clean_env()
        if nobody_reaches_the_build():
            # Raised to nobody when root runs it.
            os.chown(copy, NOBODY, NOBODY)
            os.chmod(copy, 0o4755)
            r = subprocess.run([copy, "--module-dir", MODULE_DIR], input=u("A"),
                               capture_output=True, env=env)
        else:
            # The build is out of nobody's reach: raised to root when nobody
            # runs it, so that its libraries still load.
            os.chown(copy, 0, 0)
            os.chmod(copy, 0o4755)
            r = subprocess.run([copy, "--module-dir", MODULE_DIR], input=u("A"),
                               capture_output=True, env=env, preexec_fn=as_nobody)
        # A sanitized build's leak check cannot run in a set-user-ID process
        # and fails the exit status; the refusal is still there.
        if b"LeakSanitizer has encountered a fatal error" not in r.stderr:
            self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertIn("--module-dir is refused in a set-user-ID", r.stderr.decode())
        # The same copy without set-user-ID converts.
        os.chmod(copy, 0o755)
        r = subprocess.run([copy, "--module-dir", MODULE_DIR], input=u("A"),
                           capture_output=True, env=env)
        self.assertEqual((r.returncode, r.stdout), (EXACT, b"A"), r.stderr)

    def test_broken_module_is_an_error(self):
        module = os.path.join(MODULE_DIR, "UCS-2BE%EUC-KR.so")
        with open(module, "rb") as f:
            whole = f.read()
        for name, data in (("garbage", b"\x7fELF" * 10), ("empty", b"")):
            with self.subTest(name):
                d = os.path.join(self.dir, name)
                os.mkdir(d)
                with open(os.path.join(d, "UCS-2BE%EUC-KR.so"), "wb") as f:
                    f.write(data)
                keep = self.write("keep", b"keep")
                r = icv("--module-dir", d, "-o", keep, input=u("A"), module_dir=False)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertIn("UCS-2BE%EUC-KR.so", r.stderr.decode())
                self.assertEqual(self.read("keep"), b"keep")

    @needs_overlay
    def test_transliteration_without_a_loadable_library_warns(self):
        garbage = self.write("garbage.so", b"not a library\n" * 100)
        r = run_with_library(garbage, ["--unmappable=translit"], input=u("Aé"))
        self.assertEqual((r.returncode, r.stdout), (LOSSY, b"A?"), r.stderr)
        self.assertIn(f"transliteration library {TRANSLIT_PATH} could not be loaded",
                      r.stderr.decode())
        if not TRANSLIT:
            r = icv("--unmappable=translit", input=u("Aé"))
            self.assertIn("is not installed", r.stderr.decode())
        r = run_with_library(BUILT_TRANSLIT, ["--unmappable=translit"], input=u("Aé"))
        self.assertEqual((r.returncode, r.stdout), (LOSSY, b"Ae"), r.stderr)
        self.assertNotIn("transliteration library", r.stderr.decode())


class TestTruncatedFiles(TempDirTest):
    """A module or transliteration library cut short: an error or a warning,
    never a crash."""

    @needs_overlay
    def test_truncated_files(self):
        with open(os.path.join(MODULE_DIR, "UCS-2BE%EUC-KR.so"), "rb") as f:
            module = f.read()
        os.mkdir(self.path("mod"))
        with open(self.path("mod/UCS-2BE%EUC-KR.so"), "wb") as f:
            f.write(module[:len(module) // 3])
        r = icv("--module-dir", self.path("mod"), input=u("A"), module_dir=False)
        self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertIn("UCS-2BE%EUC-KR.so", r.stderr.decode())
        with open(BUILT_TRANSLIT, "rb") as f:
            truncated = self.write("truncated.so", f.read()[:2000])
        r = run_with_library(truncated, ["--unmappable=translit"], input=u("Aé"))
        self.assertEqual((r.returncode, r.stdout), (LOSSY, b"A?"), r.stderr)
        self.assertIn("could not be loaded", r.stderr.decode())


class TestForeignText(TempDirTest):
    """Korean text nobody here wrote: message catalogues and manual pages,
    compared with the C library's iconv and Python's codecs."""

    def texts(self):
        import gettext
        import glob
        import gzip
        found = []
        for mo in sorted(glob.glob("/usr/share/locale/ko/LC_MESSAGES/*.mo"))[:12]:
            try:
                with open(mo, "rb") as f:
                    cat = gettext.GNUTranslations(f)
            except Exception:
                continue
            found.append((mo, "\n".join(v for v in cat._catalog.values() if isinstance(v, str))))
        for page in sorted(glob.glob("/usr/share/man/ko/man1/*.gz"))[:6]:
            with gzip.open(page, "rb") as f:
                try:
                    found.append((page, f.read().decode("utf-8")))
                except UnicodeDecodeError:
                    pass
        return [(n, "".join(c for c in t if ord(c) < 0x10000 and c != "\ufeff"))
                for n, t in found if t]

    @staticmethod
    def expected(text):
        """What icv --standard-codes writes by default: Python's code where it
        has a two-byte or one-byte one, "?" where it has none or writes a
        make-up sequence."""
        out = []
        for c in text:
            try:
                b = c.encode("euc_kr")
            except UnicodeEncodeError:
                b = b"?"
            out.append(b if len(b) <= 2 else b"?")
        return b"".join(out)

    def test_against_the_c_library_and_python(self):
        texts = self.texts()
        if not texts:
            self.skipTest("no Korean catalogues or manual pages here")
        for name, text in texts:
            with self.subTest(os.path.basename(name)):
                expected = self.expected(text)
                r = icv("--standard-codes", input=text.encode("utf-16-be"))
                self.assertEqual(r.stdout, expected, name)
                self.assertNotIn("warning", r.stderr.decode())
                # The characters every decoder agrees on: exact, and the same
                # bytes as the C library's converter.
                clean = "".join(c for c in text if self.expected(c) != b"?" or c == "?")
                data = clean.encode("utf-16-be")
                r = icv(input=data)
                self.assertEqual((r.returncode, r.stdout), (EXACT, clean.encode("euc_kr")), name)
                libc = subprocess.run(["iconv", "-f", "UCS-2BE", "-t", "EUC-KR"], input=data,
                                      capture_output=True)
                self.assertEqual(libc.stdout, r.stdout)
                self.assertEqual(r.stdout.decode("euc_kr"), clean)

    @needs_overlay
    def test_transliterated_text_reads_back(self):
        texts = self.texts()
        if not texts:
            self.skipTest("no Korean catalogues or manual pages here")
        for name, text in texts[:4]:
            with self.subTest(os.path.basename(name)):
                r = run_with_library(BUILT_TRANSLIT, ["-s", "--standard-codes",
                                                      "--unmappable=translit"],
                                     input=text.encode("utf-16-be"))
                back = r.stdout.decode("euc_kr")
                # Every hangul syllable comes back as itself.
                self.assertEqual([c for c in back if 0xAC00 <= ord(c) <= 0xD7A3],
                                 [c for c in text if 0xAC00 <= ord(c) <= 0xD7A3])
                libc = subprocess.run(["iconv", "-f", "EUC-KR", "-t", "UTF-8"], input=r.stdout,
                                      capture_output=True)
                self.assertEqual(libc.returncode, 0, libc.stderr[:200])


if __name__ == "__main__":
    unittest.main(verbosity=2)
