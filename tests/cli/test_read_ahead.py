#!/usr/bin/env python3
"""A large UTF-8 file is decoded on a thread of its own, ahead of the
conversion; from a pipe it is decoded where it is converted. The same input
both ways gives the same output, messages, positions, counts and exit status,
with what messages point at placed around the blocks and pieces the thread
decodes (256 and 64 KiB of input), and also when no thread can be made."""
import os
import subprocess
import unittest

from test_icv import ERROR, EXACT, ICV, LOSSY, MODULE_DIR, STOPPED, TempDirTest, clean_env

KIB = 1 << 10


def line(i):
    return f"{i:06d} 가나다 abc 漢字 한국어\n".encode()


def body(size):
    """About size bytes of whole lines."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += line(i)
        i += 1
    return bytes(out)


class TestReadAhead(TempDirTest):
    # What messages point at: an illegal sequence, a cut one, an unmappable
    # character, a legacy one, a character above U+FFFF, a jamo sequence
    # that composes, each placed just before, at and past the boundaries.
    ODD = [b"\xff", b"\xe2\x82", "é".encode(), "\u3400".encode(), "😀".encode(),
           "\u1100\u1161\u11a8".encode()]

    def make(self, size, places, tail=b""):
        data = bytearray(body(size))
        for k, at in enumerate(sorted(places, reverse=True)):
            # At a line start, so that a character is never cut.
            at = data.rfind(b"\n", 0, at) + 1
            data[at:at] = self.ODD[k % len(self.ODD)]
        return bytes(data) + tail

    def both(self, data, *args, env=None):
        src = self.write("in", data)
        cmd = [ICV, "--module-dir", MODULE_DIR, "-f", "UTF-8"] + list(args)
        env = env or clean_env()
        with open(src, "rb") as f:
            ahead = subprocess.run(cmd, stdin=f, capture_output=True, env=env)
        with open(src, "rb") as f:
            cat = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            piped = subprocess.run(cmd, stdin=cat.stdout, capture_output=True, env=env)
            cat.stdout.close()
            cat.wait()
        return ahead, piped

    def assert_same(self, data, *args, status=None, env=None):
        ahead, piped = self.both(data, *args, env=env)
        self.assertEqual(ahead.stderr.decode(), piped.stderr.decode())
        self.assertEqual(ahead.returncode, piped.returncode)
        self.assertEqual(ahead.stdout, piped.stdout)
        if status is not None:
            self.assertEqual(ahead.returncode, status, ahead.stderr)
        return ahead

    def test_same_as_from_a_pipe(self):
        bounds = [64 * KIB * k for k in range(1, 13)]
        places = [b + d for b in bounds for d in (-3, 0, 2)]
        data = self.make(3 * 256 * KIB + 12345, places)
        for args, status in ((["-c"], LOSSY), (["--illegal=hex", "--unmappable=hex"], LOSSY),
                             (["--check"], STOPPED), (["--verbose", "-c"], LOSSY),
                             (["--standard-codes", "--illegal=replace"], LOSSY),
                             ([], STOPPED)):
            with self.subTest(args=args):
                r = self.assert_same(data, *args, status=status)
        # Nothing past the stop: no more output than input before the first
        # illegal sequence.
        first = min(data.find(b"\xff"), data.find(b"\xe2\x82"))
        self.assertLess(len(r.stdout), first)
        self.assertGreater(len(r.stdout), first // 2)

    def test_ends_and_marks(self):
        clean = body(700 * KIB)
        for name, data, status in (
            ("clean", clean, EXACT),
            ("mark", b"\xef\xbb\xbf" + clean, EXACT),
            ("cut at the end", clean + b"\xe2\x82", STOPPED),
            ("jamo at the end", clean + "\u1100\u1161".encode(), EXACT),
            ("block of one byte more", body(256 * KIB + 1) * 2, EXACT),
        ):
            with self.subTest(name):
                self.assert_same(data, status=status)
                self.assert_same(data, "-c", "--verbose")

    @unittest.skipUnless(os.environ.get("ICV_NO_THREADS"), "needs the no_threads library")
    def test_without_a_thread(self):
        env = clean_env(LD_PRELOAD=os.environ["ICV_NO_THREADS"])
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        data = self.make(600 * KIB, [100 * KIB, 300 * KIB, 500 * KIB])
        self.assert_same(data, "-c", "--verbose", status=LOSSY, env=env)
        self.assert_same(data, status=STOPPED, env=env)

    @unittest.skipUnless(os.environ.get("ICV_READ_FAILS"), "needs the read_fails library")
    def test_a_read_that_fails_far_in(self):
        # The read fails inside a character, in the third block: the text
        # before it is written, and the message counts the cut bytes.
        data = body(900 * KIB)
        cut = data.index("가".encode(), 600 * KIB) + 2
        env = clean_env(LD_PRELOAD=os.environ["ICV_READ_FAILS"], ICV_READ_FAILS_AFTER=str(cut))
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        r = self.assert_same(data, status=ERROR, env=env)
        self.assertEqual(r.stdout, data[:cut - 2].decode().encode("euc-kr"))
        self.assertIn("Input/output error; 2 bytes of a character it ended inside were dropped",
                      r.stderr.decode())

if __name__ == "__main__":
    unittest.main()
