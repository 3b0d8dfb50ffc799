#!/usr/bin/env python3
"""The C library's iconv program, and iconv(3) from Python's ctypes, running
the gconv adapter of the build tree in both directions, compared byte for
byte with icv and with Python's euc_kr codec.

Environment (set by CTest): ICV_BIN, ICV_MODULE_DIR (the build's module),
ICV_TRANSLIT_MODULE_DIR (a module that transliterates), ICV_GCONV_DIR
(build/gconv), ICV_GCONV_TEST_PATH (the tests' gconv directory, whose adapter
uses the transliterating module), ICV_SOURCE_DIR, ICV_BUILD_DIR, ICV_PRELOAD
(a sanitizer runtime for programs of the system, or empty)."""

import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
ICV = ENV["ICV_BIN"]
SOURCE = ENV["ICV_SOURCE_DIR"]
TTOM_MAKEUP = bytes.fromhex("A4D4A4A8A4C7A4B1")


def system_env(gconv_path):
    env = dict(ENV)
    env.pop("GCONV_PATH", None)
    if gconv_path is not None:
        env["GCONV_PATH"] = gconv_path
    if ENV.get("ICV_PRELOAD"):
        env["LD_PRELOAD"] = ENV["ICV_PRELOAD"]
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def iconv(args, data, gconv_path=None):
    if gconv_path is None:
        gconv_path = ENV["ICV_GCONV_DIR"]
    return subprocess.run(["iconv"] + args, input=data, capture_output=True,
                          env=system_env(gconv_path))


def icv(args, data, module_dir=None):
    # The module's conversion, as the adapter runs it: icv would compose
    # conjoining jamo before it.
    return subprocess.run([ICV, "--module-dir", module_dir or ENV["ICV_MODULE_DIR"],
                           "--no-compose"] + args, input=data, capture_output=True)


def random_text(seed, n):
    """Seeded text over the BMP, weighted to hangul, ASCII and characters
    EUC-KR lacks; no surrogate halves, U+FFFE or U+FFFF."""
    rng = random.Random(seed)
    out = []
    while len(out) < n:
        kind = rng.randrange(5)
        if kind == 0:
            c = 0xAC00 + rng.randrange(11172)
        elif kind == 1:
            c = rng.choice([0x0A, 0x20]) if rng.randrange(4) == 0 else 0x21 + rng.randrange(0x5E)
        elif kind == 2:
            c = 0x4E00 + rng.randrange(0x5200)
        elif kind == 3:
            c = 0xA0 + rng.randrange(0x2000)
        else:
            c = rng.randrange(0x10000)
        if 0xD800 <= c <= 0xDFFF or c >= 0xFFFE:
            continue
        out.append(chr(c))
    return "".join(out)


# Characters the module writes with codes that do not come back as written,
# which the name lacks: U+3400-U+3D2D and U+F759-U+F75D.
NOT_BACK = re.compile("[\u3400-\u3d2d\uf759-\uf75d]")


def as_the_name_writes(text_ucs2, stand_in):
    """The text for icv, with every character that does not come back in the
    name replaced by what the adapter makes of it: "?", "" (dropped), or a
    character icv lacks too."""
    return NOT_BACK.sub(stand_in, text_ucs2.decode("utf-16-be")).encode("utf-16-be")


class TestSameAsIcv(unittest.TestCase):
    def check(self, text_ucs2, text_utf8, icv_args=(), suffix="", module_dir=None,
              gconv_path=None, iconv_args=()):
        stand_in = "?" if suffix == "//TRANSLIT" else ""
        want = icv(list(icv_args), as_the_name_writes(text_ucs2, stand_in), module_dir)
        self.assertIn(want.returncode, (0, 1), want.stderr)
        for source, data in (("UCS-2BE", text_ucs2), ("UTF-8", text_utf8)):
            got = iconv(list(iconv_args) + ["-f", source, "-t", "EUC-KR-KSX1001" + suffix], data,
                        gconv_path)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, want.stdout, source)

    def check_stops_at_first_unmappable(self, text):
        # icv marks the first character EUC-KR lacks; without a suffix iconv
        # writes everything before it and stops there.
        marked = icv(["--unmappable=hex"], as_the_name_writes(text.encode("utf-16-be"), "똠")).stdout
        stop = marked.find(b"NI--")
        self.assertGreaterEqual(stop, 0)
        got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001"], text.encode())
        self.assertEqual(got.returncode, 1)
        self.assertIn(b"illegal input sequence at position", got.stderr)
        self.assertEqual(got.stdout, marked[:stop])

    def test_bundled_sample(self):
        with open(os.path.join(SOURCE, "samples", "korean.ucs2be"), "rb") as f:
            ucs2 = f.read()
        self.check(ucs2, ucs2.decode("utf-16-be").encode("utf-8"))

    def test_random_text(self):
        for seed in (1, 2, 3):
            text = random_text(seed, 50000)
            self.check(text.encode("utf-16-be"), text.encode("utf-8"), ["--unmappable=discard"],
                       iconv_args=["-c"])
            self.check_stops_at_first_unmappable(text)

    def test_random_text_transliterated(self):
        text = random_text(4, 50000)
        self.check(text.encode("utf-16-be"), text.encode("utf-8"),
                   icv_args=["--unmappable=translit"], suffix="//TRANSLIT",
                   module_dir=ENV["ICV_TRANSLIT_MODULE_DIR"],
                   gconv_path=ENV["ICV_GCONV_TEST_PATH"])

    def test_syllable_transliterated_from_either_source(self):
        for source, data in (("UCS-2BE", "똠".encode("utf-16-be")), ("UTF-8", "똠".encode())):
            got = iconv(["-f", source, "-t", "EUC-KR-KSX1001//TRANSLIT"], data,
                        ENV["ICV_GCONV_TEST_PATH"])
            self.assertEqual(got.stdout, TTOM_MAKEUP, source)
        # The C library's own EUC-KR cannot write it.
        got = iconv(["-f", "UTF-8", "-t", "EUC-KR//TRANSLIT"], "똠".encode(), "")
        self.assertNotEqual(got.stdout, TTOM_MAKEUP)


class TestPolicies(unittest.TestCase):
    # é is unmappable; U+FFFE is a character to UTF-8 and illegal to the module.
    TEXT = "가é나\ufffe다".encode("utf-8")

    def test_discarding_matches_icv_c(self):
        want = icv(["-c"], self.TEXT.decode().encode("utf-16-be"))
        self.assertEqual(want.stdout, "가나다".encode("euc-kr"))
        got = iconv(["-c", "-f", "UTF-8", "-t", "EUC-KR-KSX1001"], self.TEXT)
        self.assertEqual(got.stdout, want.stdout)
        got_ignore = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001//IGNORE"], self.TEXT)
        self.assertEqual(got_ignore.stdout, want.stdout)

    def test_exit_status_as_with_the_c_library_own_converters(self):
        # For characters that both EUC-KRs lack, -c and //IGNORE behave alike.
        text = "a\u00e9b\u0100c".encode("utf-8")
        for args in (["-c", "-t", "X"], ["-t", "X//IGNORE"]):
            ours = iconv([a.replace("X", "EUC-KR-KSX1001") for a in args] + ["-f", "UTF-8"], text)
            theirs = iconv([a.replace("X", "EUC-KR") for a in args] + ["-f", "UTF-8"], text, "")
            self.assertEqual(ours.stdout, theirs.stdout, args)
            self.assertEqual(ours.returncode, theirs.returncode, args)

    def test_error_positions(self):
        rows = [
            # input, iconv's message, output before the stop
            ("ab\ufffecd".encode(), b"illegal input sequence at position 2", b"ab"),
            ("가나\ufffe".encode(), b"illegal input sequence at position 6",
             "가나".encode("euc-kr")),
            (b"ab\xea\xb0", b"incomplete character or shift sequence at end of buffer", b"ab"),
        ]
        for data, message, out in rows:
            got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001"], data)
            self.assertEqual(got.returncode, 1, data)
            self.assertIn(message, got.stderr, data)
            self.assertEqual(got.stdout, out, data)

    def test_unmappable_stops_as_with_the_c_library_own_converters(self):
        text = "a\u00e9b".encode()
        ours = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001"], text)
        theirs = iconv(["-f", "UTF-8", "-t", "EUC-KR"], text, "")
        self.assertEqual((ours.returncode, ours.stdout, ours.stderr),
                         (theirs.returncode, theirs.stdout, theirs.stderr))
        self.assertEqual((ours.returncode, ours.stdout), (1, b"a"))
        # //TRANSLIT: a substitute, else "?".
        got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001//TRANSLIT"], "a\u00e9\u0100\u2603b".encode())
        self.assertEqual((got.returncode, got.stdout), (0, b"aeA?b"))

    def test_codes_that_do_not_come_back(self):
        # U+3400 would be written as the codes of 가, U+F759 as C9FA, which
        # reads as 뢔: characters the name lacks, as the system's EUC-KR
        # lacks them. 쌰, written as C9FB, comes back.
        text = "\u3400 \uf759 \u3d2d\n".encode()
        for args in ([], ["-c"], ["//IGNORE"]):
            suffix = args[0] if args[:1] == ["//IGNORE"] else ""
            flags = [a for a in args if a.startswith("-")]
            ours = iconv(flags + ["-f", "UTF-8", "-t", "EUC-KR-KSX1001" + suffix], text)
            theirs = iconv(flags + ["-f", "UTF-8", "-t", "EUC-KR" + suffix], text, "")
            self.assertEqual((ours.returncode, ours.stdout, ours.stderr),
                             (theirs.returncode, theirs.stdout, theirs.stderr), args)
        got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001"], "\u3400 \uf759 \uc330\n".encode())
        self.assertEqual((got.returncode, got.stdout), (1, b""))
        self.assertIn(b"illegal input sequence at position 0", got.stderr)
        got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001//TRANSLIT"],
                    "\u3400 \uf759 \uc330\n".encode())
        self.assertEqual((got.returncode, got.stdout), (0, b"? ? \xc9\xfb\n"))
        back = iconv(["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], got.stdout)
        self.assertEqual(back.stdout, "? ? \uc330\n".encode())


def catalogue_texts():
    """The Korean message catalogues of the machine as text (skipped by the
    tests when there are none, or no msgunfmt)."""
    texts = []
    if not shutil.which("msgunfmt"):
        return texts
    for mo in sorted(glob.glob("/usr/share/locale/ko/LC_MESSAGES/*.mo"))[:40]:
        got = subprocess.run(["msgunfmt", mo], capture_output=True)
        if got.returncode == 0:
            texts.append((os.path.basename(mo), got.stdout.decode("utf-8", "replace")))
    return texts


class TestReading(unittest.TestCase):
    """EUC-KR-KSX1001 read by the C library, against Python's euc_kr codec
    and the decoding module through icv."""

    def check_text(self, label, text):
        euc = text.encode("euc_kr", "ignore")
        want = euc.decode("euc_kr")
        got = iconv(["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], euc)
        self.assertEqual(got.returncode, 0, (label, got.stderr))
        self.assertEqual(got.stdout.decode(), want, label)
        ucs2 = iconv(["-f", "EUC-KR-KSX1001", "-t", "UCS-2BE"], euc)
        ours = icv(["-f", "EUC-KR", "-t", "UCS-2BE"], euc)
        self.assertEqual(ucs2.stdout, ours.stdout, label)
        # And written back, as icv writes it (the syllables Python writes as
        # make-up forms included: five of them have codes of their own here).
        back = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001//TRANSLIT"], want.encode(),
                     ENV["ICV_GCONV_TEST_PATH"])
        ours = icv(["--unmappable=translit"], want.encode("utf-16-be"),
                   ENV["ICV_TRANSLIT_MODULE_DIR"])
        self.assertEqual((back.returncode, back.stdout), (0, ours.stdout), label)

    def test_random_text(self):
        for seed in (5, 6):
            self.check_text(f"seed {seed}", random_text(seed, 30000))

    def test_message_catalogues(self):
        texts = catalogue_texts()
        if not texts:
            self.skipTest("no Korean message catalogues or no msgunfmt")
        for name, text in texts:
            self.check_text(name, text)

    def test_file_ending_with_the_filler(self):
        got = iconv(["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], b"a\xa4\xd4")
        self.assertEqual((got.returncode, got.stdout), (0, "a\u3164".encode()))

    def test_makeup_form_read_as_its_syllable(self):
        got = iconv(["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], TTOM_MAKEUP)
        self.assertEqual(got.stdout, "똠".encode())
        # The C library's own EUC-KR reads four jamo.
        theirs = iconv(["-f", "EUC-KR", "-t", "UTF-8"], TTOM_MAKEUP, "")
        self.assertNotEqual(theirs.stdout, "똠".encode())

    def test_ignore_and_translit_after_reading(self):
        # -c skips illegal input; //TRANSLIT reaches the C library's next step.
        got = iconv(["-c", "-f", "EUC-KR-KSX1001", "-t", "UTF-8"], b"a\x80b\xb0\xa1")
        self.assertEqual(got.stdout, "ab가".encode())
        got = iconv(["-f", "EUC-KR-KSX1001", "-t", "ASCII//TRANSLIT"], b"a\xa1\xa2b")
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(got.stdout.startswith(b"a") and got.stdout.endswith(b"b"))


class TestReadmeMessages(unittest.TestCase):
    """Every message of the C library's iconv that the README's iconv(3)
    section quotes is one it prints for one of these commands."""

    COMMANDS = [
        (["-f", "UTF-8", "-t", "EUC-KR-KSX1001"], "aé".encode()),
        (["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], b"a\x80"),
        (["-f", "EUC-KR-KSX1001", "-t", "UTF-8"], b"a\xb0"),
        (["-f", "UTF-8", "-t", "NO-SUCH-CODE"], b"a"),
        (["-f", "NO-SUCH-CODE", "-t", "UTF-8"], b"a"),
    ]

    def test_quoted_messages(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        section = readme.split("## The C library's iconv(3)")[1].split("\n## ")[0]
        quoted = {" ".join(m.split()) for m in re.findall(r"`(iconv: [^`]+)`", section)}
        self.assertTrue(quoted)
        printed = set()
        for args, data in self.COMMANDS:
            printed.update(iconv(args, data).stderr.decode().splitlines())
        no_such = {m.replace("NO-SUCH-CODE", "EUC-KR-KSX1001") for m in printed}
        for message in quoted:
            self.assertIn(message.strip(), printed | no_such)


CTYPES_CLIENT = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
cd = libc.iconv_open(b"EUC-KR-KSX1001//TRANSLIT", b"UTF-8")
assert cd != ctypes.c_void_p(-1).value, ctypes.get_errno()
src = "가é똠".encode()
inbuf = ctypes.create_string_buffer(src, len(src))
outbuf = ctypes.create_string_buffer(64)
inp, outp = ctypes.c_char_p(ctypes.addressof(inbuf)), ctypes.c_char_p(ctypes.addressof(outbuf))
inleft, outleft = ctypes.c_size_t(len(src)), ctypes.c_size_t(64)
r = libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
sys.stdout.write("%d %d %s" % (r, inleft.value, outbuf.raw[:64 - outleft.value].hex()))
"""


class TestForeignFunctionInterface(unittest.TestCase):
    def test_ctypes_client(self):
        got = subprocess.run([sys.executable, "-c", CTYPES_CLIENT], capture_output=True,
                             env=system_env(ENV["ICV_GCONV_TEST_PATH"]), text=True)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, "2 0 b0a165" + TTOM_MAKEUP.hex())


def manifest_state(path):
    """What a later uninstall would read from the build tree's manifest."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class TestInstalled(unittest.TestCase):
    def test_installed_tree_works_where_it_is_put(self):
        prefix = tempfile.mkdtemp()
        moved = tempfile.mkdtemp()
        os.rmdir(moved)
        # A plain install of the build tree would replace its
        # install_manifest.txt, which lists the user's own install; naming
        # the component writes a manifest of its own, removed here.
        manifest = os.path.join(ENV["ICV_BUILD_DIR"], "install_manifest.txt")
        before = manifest_state(manifest)
        try:
            subprocess.run([ENV.get("CMAKE_COMMAND", "cmake"), "--install", ENV["ICV_BUILD_DIR"],
                            "--prefix", prefix, "--component", "Unspecified"], check=True,
                           capture_output=True)
            os.remove(os.path.join(ENV["ICV_BUILD_DIR"], "install_manifest_Unspecified.txt"))
            self.assertEqual(manifest_state(manifest), before)
            rel = os.path.join(ENV.get("ICV_INSTALL_LIBDIR", "lib"), "icv", "gconv")
            self.assertTrue(os.path.exists(os.path.join(prefix, rel, "gconv-modules")))
            # In place, and moved elsewhere: the adapter finds its module and
            # loader, and the module its transliteration library.
            for root in (prefix, moved):
                if root == moved:
                    shutil.move(prefix, moved)
                got = iconv(["-f", "UTF-8", "-t", "EUC-KR-KSX1001//TRANSLIT"], "가똠".encode(),
                            os.path.join(root, rel))
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stdout, "가".encode("euc-kr") + TTOM_MAKEUP, root)
        finally:
            shutil.rmtree(prefix, ignore_errors=True)
            shutil.rmtree(moved, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
