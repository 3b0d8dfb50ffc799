#!/usr/bin/env python3
"""The system registration of an install, as its commands make and undo it,
with the C library's iconvconfig, in a private mount namespace: /usr/lib and
/usr/local are overlays on a tmpfs and /opt a tmpfs, so nothing reaches the
real file system. Installs under /opt/icv, under a prefix moved before it is
registered, and under /usr/local without ldconfig.

Environment (set by CTest): ICV_BUILD_DIR, ICV_SOURCE_DIR, CMAKE_COMMAND.
Exits 77 (skipped) where no private mount namespace can be had."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
ENV = os.environ
BUILD = ENV.get("ICV_BUILD_DIR", "")
SOURCE = ENV.get("ICV_SOURCE_DIR", "")
NAME = "EUC-KR-KSX1001"
TTOM_MAKEUP = bytes.fromhex("A4D4A4A8A4C7A4B1")


def gconv_dir():
    """The C library's gconv directory: gconv/ beside its own file."""
    out = subprocess.run(["ldd", "/bin/sh"], capture_output=True, text=True).stdout
    libc = re.search(r"libc\.so\.\d+ => (\S+)", out).group(1)
    return os.path.join(os.path.dirname(os.path.realpath(libc)), "gconv")


def system_env(**extra):
    env = {k: v for k, v in ENV.items() if k not in ("GCONV_PATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def iconv(args, data):
    # A sanitizer build's adapter needs the sanitizer's runtime loaded first;
    # iconv(1) itself leaves its descriptor open at exit, which is no leak of ours.
    extra = {}
    if ENV.get("ICV_PRELOAD"):
        extra = {"LD_PRELOAD": ENV["ICV_PRELOAD"], "ASAN_OPTIONS": "detect_leaks=0"}
    return subprocess.run(["iconv"] + args, input=data, capture_output=True,
                          env=system_env(**extra))


def run(command, env=None, check=True):
    got = subprocess.run(command, capture_output=True, text=True, env=env or system_env())
    if check and got.returncode != 0:
        raise AssertionError(f"{command}: {got.returncode}\n{got.stdout}{got.stderr}")
    return got


def install(prefix):
    run([ENV.get("CMAKE_COMMAND", "cmake"), "--install", BUILD, "--prefix", prefix])


def sample():
    with open(os.path.join(SOURCE, "samples", "korean.txt"), "rb") as f:
        return f.read()


class TestRegistration(unittest.TestCase):
    def setUp(self):
        self.gconv = gconv_dir()
        self.link = os.path.join(self.gconv, NAME + ".so")
        self.conf = os.path.join(self.gconv, "gconv-modules.d", f"icv-{NAME}.conf")

    def tearDown(self):
        for path in (self.link, self.conf):
            if os.path.lexists(path):
                os.remove(path)
        run(["iconvconfig"])

    def assert_registered(self):
        text = sample()
        euc = iconv(["-f", "UTF-8", "-t", NAME + "//TRANSLIT"], text + "똠".encode())
        self.assertEqual(euc.returncode, 0, euc.stderr)
        self.assertTrue(euc.stdout.endswith(TTOM_MAKEUP))
        back = iconv(["-f", NAME, "-t", "UTF-8"], euc.stdout)
        self.assertEqual((back.returncode, back.stdout), (0, text + "똠".encode()), back.stderr)
        # Through the C library's module cache, which iconvconfig rebuilt.
        with open(os.path.join(self.gconv, "gconv-modules.cache"), "rb") as f:
            self.assertIn(NAME.encode(), f.read())

    def assert_unregistered(self):
        self.assertFalse(os.path.lexists(self.link))
        self.assertFalse(os.path.lexists(self.conf))
        got = iconv(["-f", "UTF-8", "-t", NAME], b"a")
        self.assertNotEqual(got.returncode, 0)

    def test_under_opt(self):
        install("/opt/icv")
        run(["/opt/icv/sbin/icv-gconv-register"])
        self.assertEqual(os.readlink(self.link), f"/opt/icv/lib/icv/gconv/{NAME}.so")
        self.assert_registered()
        run(["/opt/icv/sbin/icv-gconv-unregister"])
        self.assert_unregistered()

    def test_prefix_moved_then_registered(self):
        install("/opt/first")
        shutil.move("/opt/first", "/opt/second")
        run(["/opt/second/sbin/icv-gconv-register"])
        self.assert_registered()
        # Moved again and registered again: the registration follows.
        shutil.move("/opt/second", "/opt/third")
        run(["/opt/third/sbin/icv-gconv-register"])
        self.assertEqual(os.readlink(self.link), f"/opt/third/lib/icv/gconv/{NAME}.so")
        self.assert_registered()
        run(["/opt/third/sbin/icv-gconv-unregister"])
        self.assert_unregistered()
        shutil.rmtree("/opt/third")

    def test_usr_local_without_ldconfig(self):
        install("/usr/local")
        run(["/usr/local/sbin/icv-gconv-register"])
        self.assert_registered()
        run(["/usr/local/sbin/icv-gconv-unregister"])
        self.assert_unregistered()

    def test_leaves_what_it_did_not_make(self):
        install("/opt/icv")
        # A configuration of someone else's under the same name.
        with open(self.conf, "w") as f:
            f.write("# someone else's\n")
        got = run(["/opt/icv/sbin/icv-gconv-register"], check=False)
        self.assertEqual(got.returncode, 1)
        self.assertIn("not made by icv-gconv-register", got.stderr)
        self.assertFalse(os.path.lexists(self.link))
        run(["/opt/icv/sbin/icv-gconv-unregister"])
        with open(self.conf) as f:
            self.assertEqual(f.read(), "# someone else's\n")

    def test_refuses_a_registration_a_package_owns(self):
        install("/opt/icv")
        run(["/opt/icv/sbin/icv-gconv-register"])
        fake = tempfile.mkdtemp()
        with open(os.path.join(fake, "dpkg-query"), "w") as f:
            f.write("#!/bin/sh\necho \"icv-gconv: $2\"\n")
        os.chmod(os.path.join(fake, "dpkg-query"), 0o755)
        env = system_env(PATH=fake + os.pathsep + ENV["PATH"])
        for command in ("icv-gconv-unregister", "icv-gconv-register"):
            got = run(["/opt/icv/sbin/" + command], env=env, check=False)
            self.assertEqual(got.returncode, 1, command)
            self.assertIn("belongs to a package (icv-gconv)", got.stderr)
            self.assertTrue(os.path.lexists(self.link), command)
            self.assertTrue(os.path.exists(self.conf), command)
        shutil.rmtree(fake)


def inside_namespace():
    scratch = tempfile.mkdtemp()
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", scratch], check=True)
    for target in ("/usr/lib", "/usr/local"):
        name = target.strip("/").replace("/", "_")
        upper, work = os.path.join(scratch, name, "u"), os.path.join(scratch, name, "w")
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={target},upperdir={upper},workdir={work}", target], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/opt"], check=True)
    return unittest.main(argv=sys.argv[:1], exit=False).result.wasSuccessful()


if __name__ == "__main__":
    if os.environ.get("ICV_IN_NAMESPACE") == "1":
        sys.exit(0 if inside_namespace() else 1)
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("iconvconfig"):
        print("skipped: needs root, unshare and iconvconfig")
        sys.exit(SKIP)
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "d=$(mktemp -d) && mount -t tmpfs tmpfs \"$d\" && mkdir \"$d/u\" \"$d/w\""
                            " && mount -t overlay overlay -o lowerdir=/usr/local,upperdir=$d/u,"
                            "workdir=$d/w /usr/local"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: no private mount namespace with overlays here")
        sys.exit(SKIP)
    env = dict(os.environ, ICV_IN_NAMESPACE="1")
    sys.exit(subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                             __file__], env=env).returncode)
