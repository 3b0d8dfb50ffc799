#!/usr/bin/env python3
"""Installs the project into two temporary prefixes and uses it from there.

Configures and builds a fresh tree with the install prefix of the first,
installs it there, installs the same build into the second with
`cmake --install --prefix`, deletes the build tree, then checks for each
prefix: every installed path lies under it, the installed converter converts
and transliterates with the library installed beside it, and a small C program
builds against the installed package through pkg-config and find_package.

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
# The installed files, relative to the prefix.
INSTALLED = ["bin/icv", "lib/icv/modules/UCS-2BE%EUC-KR.so", "include/icv_host.h",
             "lib/libicv_host.so", "lib/pkgconfig/icv_host.pc",
             "lib/cmake/icv_host/icv_host-config.cmake", "share/man/man1/icv.1",
             "lib/iconv/64/cjkv_translit.so.1"]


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
        # One prefix chosen when configuring, one when installing.
        cls.prefixes = {"configured": os.path.join(cls.root, "configured"),
                        "at_install": os.path.join(cls.root, "at_install")}
        cls.manifests = {}
        try:
            cls.build_and_install()
        except BaseException:
            shutil.rmtree(cls.root, True)  # tearDownClass does not run after a failed set-up
            raise

    @classmethod
    def build_and_install(cls):
        build = os.path.join(cls.root, "build")
        run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_INSTALL_PREFIX={cls.prefixes['configured']}", "-DICV_BUILD_TESTS=OFF"])
        run([CMAKE, "--build", build, "--parallel", str(os.cpu_count() or 2)])
        for name, prefix in cls.prefixes.items():
            extra = ["--prefix", prefix] if name == "at_install" else []
            run([CMAKE, "--install", build, *extra])
            with open(os.path.join(build, "install_manifest.txt")) as f:
                cls.manifests[name] = f.read().splitlines()
        shutil.rmtree(build)  # what follows must work without the build tree

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def test_every_file_is_installed_under_the_prefix(self):
        for name, prefix in self.prefixes.items():
            with self.subTest(prefix=name):
                for rel in INSTALLED:
                    self.assertTrue(os.path.exists(os.path.join(prefix, rel)), rel)
        for name, manifest in self.manifests.items():
            with self.subTest(prefix=name):
                self.assertGreaterEqual(len(manifest), len(INSTALLED))
                for path in manifest:
                    self.assertTrue(path.startswith(self.prefixes[name] + "/"), path)

    def test_installed_converter(self):
        for name, prefix in self.prefixes.items():
            with self.subTest(prefix=name):
                self.check_converter(os.path.join(prefix, "bin", "icv"))

    def test_prefix_chosen_at_install_uses_only_its_own_files(self):
        configured = self.prefixes["configured"]
        os.rename(configured, configured + ".away")
        try:
            self.check_converter(os.path.join(self.prefixes["at_install"], "bin", "icv"))
        finally:
            os.rename(configured + ".away", configured)

    def check_converter(self, icv):
        text = "한국어 ABC\n"
        r = run([icv], input=text.encode("utf-16-be"))
        self.assertEqual(r.stdout, text.encode("euc_kr"))
        r = run([icv, "-l"])
        self.assertIn("  UCS-2BE -> EUC-KR\n", r.stdout.decode())
        # The transliteration library installed beside the module is used.
        r = run([icv, "-s", "--unmappable=translit"], input="é똠".encode("utf-16-be"),
                check_status=False)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"e" + bytes.fromhex("A4D4A4A8A4C7A4B1"))
        self.assertNotIn("not available", run([icv, "--help"]).stdout.decode())

    def test_library_exports_exactly_the_header_functions(self):
        if shutil.which("nm") is None:
            self.skipTest("needs nm")
        with open(os.path.join(self.prefixes["configured"], "include", "icv_host.h")) as f:
            declared = set(re.findall(r"ICV_HOST_API[^;]*?\b(icv_host_\w+)\s*\(", f.read()))
        lib = os.path.realpath(os.path.join(self.prefixes["configured"], "lib", "libicv_host.so"))
        out = run(["nm", "-D", "--defined-only", lib]).stdout.decode()
        exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
        self.assertEqual(exported, declared)
        self.assertGreater(len(declared), 10)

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
        env = {"PATH": os.path.join(self.prefixes["at_install"], "bin") + os.pathsep +
               os.environ["PATH"]}
        for command, out, err in examples:
            with self.subTest(command=command):
                r = run(["bash", "-c", command], cwd=work, env=env)
                self.assertEqual(r.stdout.decode().splitlines(), out)
                self.assertEqual(r.stderr.decode().splitlines(), err)

    def test_pkg_config_consumer(self):
        if shutil.which("pkg-config") is None or shutil.which("cc") is None:
            self.skipTest("needs pkg-config and cc")
        for name, prefix in self.prefixes.items():
            with self.subTest(prefix=name):
                env = {"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")}
                flags = run(["pkg-config", "--cflags", "--libs", "icv_host"], env=env).stdout.split()
                libdir = run(["pkg-config", "--variable=libdir", "icv_host"],
                             env=env).stdout.strip().decode()
                self.assertEqual(os.path.realpath(libdir), os.path.realpath(os.path.join(prefix, "lib")))
                exe = os.path.join(self.root, "consumer_pc")
                run(["cc", "-Wall", "-Wextra", "-Werror", os.path.join(CONSUMER, "consumer.c"), "-o",
                     exe, *[f.decode() for f in flags], f"-Wl,-rpath,{libdir}"])
                self.assertEqual(run([exe]).stdout, b"B0A141\n")

    def test_find_package_consumer(self):
        for name, prefix in self.prefixes.items():
            with self.subTest(prefix=name):
                build = tempfile.mkdtemp(prefix="consumer_", dir=self.root)
                run([CMAKE, "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
                     "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"])
                run([CMAKE, "--build", build])
                self.assertEqual(run([os.path.join(build, "consumer")]).stdout, b"B0A141\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
