#!/usr/bin/env python3
"""Installs the project into a temporary prefix and uses it from there.

Configures and builds a fresh tree whose module directory and transliteration
path lie inside the prefix, installs it, deletes the build tree, then runs the
installed converter and builds a small C program against the installed
package, once through pkg-config and once through find_package.

Environment: ICV_SOURCE_DIR (the project), CMAKE_COMMAND (default "cmake").
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.environ.get(
    "ICV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CONSUMER = os.path.join(SOURCE_DIR, "tests", "cli", "consumer")


def run(cmd, **kw):
    env = {k: v for k, v in os.environ.items() if k != "ICV_MODULE_PATH"}
    env.update(kw.pop("env", {}))
    check_status = kw.pop("check_status", True)
    r = subprocess.run(cmd, capture_output=True, env=env, **kw)
    if check_status and r.returncode != 0:
        raise AssertionError(f"{cmd} failed ({r.returncode}):\n{r.stdout.decode()}\n"
                             f"{r.stderr.decode()}")
    return r


class TestInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="icv_install_")
        cls.prefix = os.path.join(cls.root, "prefix")
        build = os.path.join(cls.root, "build")
        cls.translit = os.path.join(cls.prefix, "lib", "iconv", "64", "cjkv_translit.so.1")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        run([CMAKE, "-S", SOURCE_DIR, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_INSTALL_PREFIX={cls.prefix}", f"-DICV_TRANSLIT_PATH={cls.translit}",
             "-DICV_BUILD_TESTS=OFF"])
        run([CMAKE, "--build", build, "--parallel", str(os.cpu_count() or 2)])
        run([CMAKE, "--install", build])
        shutil.rmtree(build)  # what follows must work without the build tree
        cls.icv = os.path.join(cls.prefix, "bin", "icv")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def test_installed_files(self):
        for rel in ["bin/icv", "lib/icv/modules/UCS-2BE%EUC-KR.so", "include/icv_host.h",
                    "lib/libicv_host.so", "lib/pkgconfig/icv_host.pc",
                    "lib/cmake/icv_host/icv_host-config.cmake", "share/man/man1/icv.1",
                    "lib/iconv/64/cjkv_translit.so.1"]:
            with self.subTest(file=rel):
                self.assertTrue(os.path.exists(os.path.join(self.prefix, rel)))

    def test_library_exports_exactly_the_header_functions(self):
        if shutil.which("nm") is None:
            self.skipTest("needs nm")
        with open(os.path.join(self.prefix, "include", "icv_host.h")) as f:
            declared = set(re.findall(r"ICV_HOST_API[^;]*?\b(icv_host_\w+)\s*\(", f.read()))
        lib = os.path.realpath(os.path.join(self.prefix, "lib", "libicv_host.so"))
        out = run(["nm", "-D", "--defined-only", lib]).stdout.decode()
        exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
        self.assertEqual(exported, declared)
        self.assertGreater(len(declared), 10)

    def test_installed_converter(self):
        text = "한국어 ABC\n"
        r = run([self.icv], input=text.encode("utf-16-be"))
        self.assertEqual(r.stdout, text.encode("euc_kr"))
        r = run([self.icv, "-l"])
        self.assertIn("  UCS-2BE -> EUC-KR\n", r.stdout.decode())
        # The installed transliteration library is found at its configured path.
        r = run([self.icv, "-s", "--unmappable=translit"], input="é똠".encode("utf-16-be"),
                check_status=False)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"e" + "똠".encode("euc_kr"))
        self.assertNotIn("not available", run([self.icv, "--help"]).stdout.decode())

    def test_readme_examples(self):
        """The converter examples of the README, run as written with the
        installed icv on PATH. Lines starting with "icv:" are standard error,
        the others standard output (with the example's echo)."""
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("### Examples", 1)[1]
        block = section.split("```sh\n", 1)[1].split("```", 1)[0]
        examples = []
        for line in block.splitlines():
            if line.startswith("$ "):
                examples.append((line[2:], [], []))
            elif examples and line:
                examples[-1][2 if line.startswith("icv:") else 1].append(line)
        self.assertGreaterEqual(len(examples), 4)
        work = os.path.join(self.root, "readme")
        os.makedirs(work, exist_ok=True)
        os.symlink(os.path.join(SOURCE_DIR, "samples"), os.path.join(work, "samples"))
        env = {"PATH": os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"]}
        for command, out, err in examples:
            with self.subTest(command=command):
                r = run(["bash", "-c", command], cwd=work, env=env)
                self.assertEqual(r.stdout.decode().splitlines(), out)
                self.assertEqual(r.stderr.decode().splitlines(), err)

    def test_pkg_config_consumer(self):
        if shutil.which("pkg-config") is None or shutil.which("cc") is None:
            self.skipTest("needs pkg-config and cc")
        env = {"PKG_CONFIG_PATH": os.path.join(self.prefix, "lib", "pkgconfig")}
        flags = run(["pkg-config", "--cflags", "--libs", "icv_host"], env=env).stdout.split()
        libdir = run(["pkg-config", "--variable=libdir", "icv_host"], env=env).stdout.strip()
        exe = os.path.join(self.root, "consumer_pc")
        run(["cc", "-Wall", "-Wextra", "-Werror", os.path.join(CONSUMER, "consumer.c"), "-o", exe,
             *[f.decode() for f in flags], f"-Wl,-rpath,{libdir.decode()}"])
        self.assertEqual(run([exe]).stdout, b"B0A141\n")

    def test_find_package_consumer(self):
        build = os.path.join(self.root, "consumer_build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        run([CMAKE, "-S", CONSUMER, "-B", build, *generator, f"-DCMAKE_PREFIX_PATH={self.prefix}",
             "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"])
        run([CMAKE, "--build", build])
        self.assertEqual(run([os.path.join(build, "consumer")]).stdout, b"B0A141\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
