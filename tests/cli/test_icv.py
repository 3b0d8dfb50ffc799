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
        with open("/dev/full", "wb") as full:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, SAMPLE], stdout=full,
                               stderr=subprocess.PIPE, env=clean_env())
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("write error on standard output: No space left on device", r.stderr.decode())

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
            (["-t", "UTF-8"], ERROR, "no conversion from UCS-2BE to UTF-8"),
            (["-t", "../../etc/x"], ERROR, 'invalid code-set name "../../etc/x"'),
            (["-f", "EUC-KR", "-t", "UCS-2BE"], ERROR, "no conversion from EUC-KR to UCS-2BE"),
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


PEAK_RSS = os.environ.get("ICV_PEAK_RSS", "")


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
        self.assertLess(big_rss, 16 * 1024)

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
                self.assertLess(rss, 16 * 1024)

    def test_progress(self):
        with open(SAMPLE, "rb") as f:
            path = self.write("in.u", f.read() * 10)
        r = icv("--progress", path, "-o", self.path("out"))
        self.assertEqual(r.returncode, EXACT)
        last = r.stderr.decode().split("\r")[-1]
        self.assertRegex(last, r"in\.u: 32\.6 KiB of 32\.6 KiB \(100%\), [0-9.]+ [KMG]?i?B/s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
