#!/usr/bin/env python3
"""Traps a user of the build tree could fall into: test names that carry the
build directory, a name filter that selects more than it names, and a
parallel build command in the README without a bound (with make, -j alone
starts every compiler at once)."""

import os
import re
import subprocess
import unittest

BUILD_DIR = os.environ["ICV_BUILD_DIR"]
SOURCE_DIR = os.environ["ICV_SOURCE_DIR"]
CTEST = os.environ.get("CTEST_COMMAND", "ctest")


def test_names(*args):
    out = subprocess.run([CTEST, "--test-dir", BUILD_DIR, "-N", *args], capture_output=True,
                         text=True, check=True).stdout
    return re.findall(r"^\s*Test\s+#\d+: (.*)$", out, re.M)


class TestBuildTraps(unittest.TestCase):
    def test_names_carry_no_paths(self):
        names = test_names()
        self.assertTrue(names)
        for name in names:
            self.assertNotIn(os.path.realpath(BUILD_DIR), name)
            self.assertNotIn(os.path.realpath(SOURCE_DIR), name)
            self.assertNotIn("GetParam()", name)

    def test_state_filter_selects_only_that_state(self):
        for state in ("missing", "present"):
            with self.subTest(state=state):
                names = test_names("-R", state)
                self.assertTrue(names)
                self.assertEqual([n for n in names if not n.startswith(state + ".")], [])

    def test_readme_bounds_parallel_builds(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            for line in f:
                with self.subTest(line=line.strip()):
                    self.assertIsNone(re.search(r"(--build|\bmake|ctest)\b.*(\s-j|--parallel)(\s|$)",
                                                line.rstrip("\n") + " "))


if __name__ == "__main__":
    unittest.main()
