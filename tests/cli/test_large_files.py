#!/usr/bin/env python3
"""Files of many reads from a file to a file, where output goes in whole
pages: every byte arrives, in order, at sizes that end anywhere in a page,
through standard output and -o alike, also when the conversion stops.
Output of several MiB to a regular file goes out on a thread of its own, in
chunks of a MiB: the same, at sizes around whole chunks, and its failures."""
import os
import re
import resource
import signal
import subprocess
import time
import unittest

from test_icv import (ERROR, EXACT, ICV, MODULE_DIR, PEAK_RSS, PEAK_RSS_LIMIT_KIB, STOPPED,
                      TempDirTest, clean_env, run_measured)

MIB = 1 << 20


def numbered(lines):
    """Text whose lines all differ, so that bytes out of order show."""
    return "".join(f"{i:07d} 가나다 abc 漢字\n" for i in range(lines))


def icv_run(*args, stdout=None, **kw):
    return subprocess.run([ICV, "--module-dir", MODULE_DIR] + list(args), stdout=stdout,
                          stderr=subprocess.PIPE, env=clean_env(), **kw)


class TestLargeFiles(TempDirTest):
    def test_every_size_arrives_whole(self):
        text = "가나다 abc 漢字\n" * 30000
        for cut in (0, 1, 2, 4095, 4097, 65535, 131073):
            with self.subTest(cut=cut):
                t = text[:len(text) - cut]
                self.write("in", t.encode("utf-16-be"))
                with open(self.path("out1"), "wb") as f:
                    r = subprocess.run([ICV, "-f", "UCS-2BE", "-t", "EUC-KR", self.path("in")],
                                       stdout=f, env=clean_env())
                self.assertEqual(r.returncode, 0)
                r = subprocess.run([ICV, "-f", "UCS-2BE", "-t", "EUC-KR", "-o", self.path("out2"),
                                    self.path("in")], env=clean_env())
                self.assertEqual(r.returncode, 0)
                for name in ("out1", "out2"):
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(f.read(), t.encode("euc-kr"), name)

    def test_a_stop_writes_what_came_before(self):
        text = ("가나다 abc\n" * 40000).encode("utf-16-be")
        data = text + b"\xdc\x00" + text
        self.write("in", data)
        with open(self.path("out"), "wb") as f:
            r = subprocess.run([ICV, "-f", "UCS-2BE", "-t", "EUC-KR", self.path("in")],
                               stdout=f, stderr=subprocess.PIPE, env=clean_env())
        self.assertEqual(r.returncode, STOPPED)
        with open(self.path("out"), "rb") as f:
            self.assertEqual(f.read(), ("가나다 abc\n" * 40000).encode("euc-kr"))


class TestBigOutput(TempDirTest):
    LINE = len(numbered(1).encode("euc-kr"))

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if ".icv-" in n)

    def test_sizes_around_whole_chunks(self):
        # Output of 3 and 4 chunks and a little less and more, from a file,
        # from a pipe (whose output is not held for whole pages), and two
        # inputs one after the other.
        text = numbered(5 * MIB // self.LINE).encode("euc-kr")
        for size in (3 * MIB - 1, 3 * MIB, 3 * MIB + 1, 4 * MIB + 4097):
            with self.subTest(size=size):
                cut = text[:size].decode("euc-kr", "ignore")  # whole characters
                expect = cut.encode("euc-kr")
                src = self.write("in", cut.encode("utf-16-be"))
                with open(self.path("out1"), "wb") as f:
                    self.assertEqual(icv_run("-f", "UCS-2BE", src, stdout=f).returncode, EXACT)
                with open(src, "rb") as f:
                    r = icv_run("-f", "UCS-2BE", "-o", self.path("out2"), stdin=f)
                self.assertEqual(r.returncode, EXACT, r.stderr)
                r = icv_run("-f", "UCS-2BE", "-o", self.path("out3"), src, src)
                self.assertEqual(r.returncode, EXACT, r.stderr)
                self.assertEqual(self.read("out1"), expect)
                self.assertEqual(self.read("out2"), expect)
                self.assertEqual(self.read("out3"), expect + expect)

    def test_appended_to_what_the_file_holds(self):
        text = numbered(4 * MIB // self.LINE)
        src = self.write("in", text.encode("utf-16-be"))
        self.write("out", b"header\n")
        with open(self.path("out"), "ab") as f:
            self.assertEqual(icv_run("-f", "UCS-2BE", src, stdout=f).returncode, EXACT)
        self.assertEqual(self.read("out"), b"header\n" + text.encode("euc-kr"))

    def test_a_write_failure_far_in(self):
        # A file-size limit past the first chunks: standard output keeps the
        # bytes up to the limit, -o keeps the old file.
        text = numbered(8 * MIB // self.LINE)
        src = self.write("in", text.encode("utf-16-be"))
        limit = 2 * MIB + 12345

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with open(self.path("plain"), "wb") as f:
            r = icv_run("-f", "UCS-2BE", src, stdout=f, preexec_fn=limited)
        self.assertEqual(r.returncode, ERROR)
        self.assertEqual(r.stderr.decode(),
                         "icv: write error on standard output: File too large\n")
        self.assertEqual(self.read("plain"), text.encode("euc-kr")[:limit])
        old = self.write("out", b"old")
        r = icv_run("-f", "UCS-2BE", "-o", old, src, preexec_fn=limited)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("File too large", r.stderr.decode())
        self.assertEqual(self.read("out"), b"old")
        self.assertEqual(self.leftovers(), [])

    def test_a_stop_far_in(self):
        text = numbered(4 * MIB // self.LINE)
        data = text.encode("utf-16-be") + b"\xdc\x00" + text.encode("utf-16-be")
        src = self.write("in", data)
        with open(self.path("out"), "wb") as f:
            r = icv_run("-f", "UCS-2BE", src, stdout=f)
        self.assertEqual(r.returncode, STOPPED)
        self.assertEqual(self.read("out"), text.encode("euc-kr"))
        # Messages to the same file: the output around them stays whole.
        with open(self.path("both"), "wb") as f:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-f", "UCS-2BE", src],
                               stdout=f, stderr=subprocess.STDOUT, env=clean_env())
        self.assertEqual(r.returncode, STOPPED)
        message = re.search(rb"icv: [^\n]*\n", self.read("both"))
        self.assertIsNotNone(message)
        self.assertEqual(self.read("both").replace(message.group(0), b""), text.encode("euc-kr"))
        old = self.write("kept", b"old")
        r = icv_run("-f", "UCS-2BE", "-o", old, src)
        self.assertEqual(r.returncode, STOPPED)
        self.assertEqual(self.read("kept"), b"old")
        self.assertEqual(self.leftovers(), [])

    def test_signal_while_chunks_are_on_their_way(self):
        text = numbered(4 * MIB // self.LINE).encode("utf-16-be")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                fifo = self.path("in.fifo")
                os.mkfifo(fifo)
                self.write("out", b"old")
                proc = subprocess.Popen([ICV, "--module-dir", MODULE_DIR, "-f", "UCS-2BE", "-o",
                                         self.path("out"), fifo], stderr=subprocess.PIPE,
                                        env=clean_env())
                with open(fifo, "wb") as w:
                    w.write(text)
                    w.flush()
                    time.sleep(0.3)
                    proc.send_signal(sig)
                    proc.wait()
                proc.stderr.close()
                os.unlink(fifo)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("out"), b"old")

    @unittest.skipUnless(os.environ.get("ICV_NO_THREADS"), "needs the no_threads library")
    def test_without_a_thread(self):
        env = clean_env(LD_PRELOAD=os.environ["ICV_NO_THREADS"])
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        text = numbered(4 * MIB // self.LINE)
        src = self.write("in", text.encode("utf-16-be"))
        with open(self.path("out"), "wb") as f:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-f", "UCS-2BE", src, src],
                               stdout=f, stderr=subprocess.PIPE, env=env)
        self.assertEqual(r.returncode, EXACT, r.stderr)
        self.assertEqual(self.read("out"), text.encode("euc-kr") * 2)
        limit = 2 * MIB + 12345
        with open(self.path("out"), "wb") as f:
            r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-f", "UCS-2BE", src], stdout=f,
                               stderr=subprocess.PIPE, env=env, preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(r.returncode, ERROR)
        self.assertIn(b"write error on standard output: File too large", r.stderr)
        self.assertEqual(self.read("out"), text.encode("euc-kr")[:limit])

    @unittest.skipUnless(PEAK_RSS, "needs the peak_rss launcher")
    def test_bounded_memory_to_a_file(self):
        unit = numbered(1000).encode("utf-16-be")
        cmd = [ICV, "--module-dir", MODULE_DIR, "-f", "UCS-2BE", "-o", self.path("out")]
        repeats = 32 * MIB // len(unit)

        def feed(pipe):
            for _ in range(repeats):
                pipe.write(unit)

        status, _, err, big = run_measured(cmd, feed, self.dir)
        self.assertEqual(status, EXACT, err)
        self.assertEqual(os.path.getsize(self.path("out")),
                         repeats * len(numbered(1000).encode("euc-kr")))
        status, _, err, small = run_measured(cmd, lambda pipe: pipe.write(unit), self.dir)
        self.assertEqual(status, EXACT, err)
        # The chunks and the thread; a sanitizer adds its own to each thread.
        self.assertLess(big - small, (24 if os.environ.get("ICV_SANITIZE") else 6) * 1024)
        self.assertLess(big, PEAK_RSS_LIMIT_KIB)


if __name__ == "__main__":
    unittest.main()
