#!/usr/bin/env python3
"""iconv(1) through the adapter with a FIFO or a crafted file at the
transliteration library's path, in a private mount namespace: the conversion
goes on without the library at once, never hangs or crashes.

Environment: ICV_GCONV_DIR (build/gconv), ICV_TRANSLIT_BUILT (the library the
adapter's module loads), ICV_SOURCE_DIR, ICV_PRELOAD (a sanitizer runtime)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
sys.path.insert(0, os.path.join(ENV["ICV_SOURCE_DIR"], "tests", "cli"))
from test_edges import crafted_copies, write_file  # noqa: E402

LIBRARY = ENV["ICV_TRANSLIT_BUILT"]
TTOM_MAKEUP = bytes.fromhex("A4D4A4A8A4C7A4B1")


def iconv_with_library(make):
    """iconv(1) on A, é and 똠, with make(path) placing a file at the
    library's path in an overlay of its directory."""
    lower = os.path.dirname(LIBRARY)
    work = tempfile.mkdtemp(prefix="icv_gconv_overlay_")
    try:
        os.makedirs(os.path.join(work, "upper"))
        os.makedirs(os.path.join(work, "work"))
        make(os.path.join(work, "upper", os.path.basename(LIBRARY)))
        script = ("mount --make-rprivate / && mount -t overlay overlay -o "
                  f"lowerdir={lower},upperdir={work}/upper,workdir={work}/work {lower} && "
                  'exec "$@"')
        env = {k: v for k, v in ENV.items() if k != "GCONV_PATH"}
        env["GCONV_PATH"] = ENV["ICV_GCONV_DIR"]
        if ENV.get("ICV_PRELOAD"):
            env["LD_PRELOAD"] = ENV["ICV_PRELOAD"]
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", "iconv", "-f", "UTF-8",
                               "-t", "EUC-KR-KSX1001//TRANSLIT"], input="Aé똠".encode(),
                              capture_output=True, env=env, timeout=20)
    finally:
        shutil.rmtree(work, True)


def overlay_works():
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("iconv") is None:
        return False
    try:
        return iconv_with_library(lambda p: shutil.copy(LIBRARY, p)).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


@unittest.skipUnless(overlay_works(), "needs root, unshare, overlayfs and iconv")
class TestCraftedLibrary(unittest.TestCase):
    def test_library_that_cannot_be_loaded(self):
        with open(LIBRARY, "rb") as f:
            real = f.read()
        cases = {"FIFO": os.mkfifo}
        for what, data in crafted_copies(real).items():
            cases[what] = lambda p, data=data: write_file(p, data)
        for what, make in cases.items():
            with self.subTest(what=what):
                r = iconv_with_library(make)
                self.assertEqual((r.returncode, r.stdout), (0, b"A??"), r.stderr)
        # A symbolic link to a copy of the library, outside the overlaid
        # directory, loads it.
        copy_dir = tempfile.mkdtemp(prefix="icv_gconv_library_")
        self.addCleanup(shutil.rmtree, copy_dir, True)
        copy = os.path.join(copy_dir, "library.so")
        shutil.copy(LIBRARY, copy)
        r = iconv_with_library(lambda p: os.symlink(copy, p))
        self.assertEqual((r.returncode, r.stdout), (0, b"Ae" + TTOM_MAKEUP), r.stderr)


if __name__ == "__main__":
    unittest.main()
