#!/usr/bin/env python3
"""Files of many reads from a file to a file, where output goes in whole
pages: every byte arrives, in order, at sizes that end anywhere in a page,
through standard output and -o alike, also when the conversion stops."""
import os
import subprocess
import unittest

from test_icv import ICV, STOPPED, TempDirTest, clean_env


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


if __name__ == "__main__":
    unittest.main()
