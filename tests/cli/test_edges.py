#!/usr/bin/env python3
"""The converter at the edges of its inputs: an input that fails part way,
positions in EUC-KR input, and codes that another decoder reads otherwise."""

import os
import resource
import shutil
import socket
import struct
import subprocess
import unittest

from test_icv import (BUILT_TRANSLIT, ERROR, EXACT, ICV, LOSSY, MODULE_DIR, STOPPED, TempDirTest,
                      at_translit_path, clean_env, icv, needs_overlay, run_with_library, u)


def reset_socket(data):
    """A connected socket that delivers data and then fails with ECONNRESET."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    client = socket.create_connection(server.getsockname())
    conn, _ = server.accept()
    server.close()
    conn.sendall(data)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    return client


class TestFailedInput(TempDirTest):
    """Nothing of an input that fails to read joins the next one."""

    def run_after_reset(self, args, failed, second):
        path = self.write("second", second)
        sock = reset_socket(failed)
        self.addCleanup(sock.close)
        cmd = [ICV, "--module-dir", MODULE_DIR] + args + ["-", path]
        return subprocess.run(cmd, stdin=sock, capture_output=True, env=clean_env())

    def test_held_text_is_written_as_it_stands(self):
        rows = [
            # The start of a make-up form, then a text of its own.
            (["-f", "EUC-KR", "-t", "UCS-2BE"], "A4D4A4A8", "A4C7A4B10A",
             "3164313831573141000a"),
            # The start of a restored group, then a text of its own.
            (["--restore=illegal"], "0049004C002D002D0034", "0031", "494c2d2d3431"),
        ]
        for args, failed, second, out in rows:
            with self.subTest(args=args):
                r = self.run_after_reset(args, bytes.fromhex(failed), bytes.fromhex(second))
                self.assertEqual(r.returncode, ERROR)
                self.assertEqual(r.stdout.hex(), out)
                self.assertIn("cannot read (standard input): Connection reset by peer; "
                              "the text it held back was written as it stands",
                              r.stderr.decode())

    def test_cut_character_is_dropped_and_said(self):
        r = self.run_after_reset(["-f", "EUC-KR", "-t", "UCS-2BE"], b"a\xb0", b"b")
        self.assertEqual(r.returncode, ERROR)
        self.assertEqual(r.stdout.hex(), "00610062")
        self.assertIn("1 byte of a character it ended inside was dropped", r.stderr.decode())


class TestEuckrPositions(TempDirTest):
    """Columns and counts of EUC-KR input in characters as a reader sees them."""

    def test_columns_count_lone_bytes_and_makeup_forms_as_one(self):
        makeup = b"\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4"  # one syllable
        rows = [
            (b"\x80\x80\x41\x80", [1, 2, 4]),
            (b"\xb0\x41\xb0\x41\x80", [1, 3, 5]),
            (makeup + b"\x80" + makeup + b"x\xff", [2, 5]),
            # A prefix that spells nothing counts each of its characters.
            (b"\xa4\xd4\xa4\xa1\x80", [3]),
        ]
        for data, columns in rows:
            with self.subTest(data=data.hex()):
                r = icv("-f", "EUC-KR", "-t", "UCS-2BE", "--check", input=data)
                found = [int(line.split(":")[2]) for line in r.stdout.decode().splitlines()
                         if "illegal input" in line]
                self.assertEqual(found, columns, r.stdout.decode())

    def test_check_counts_a_makeup_form_as_one_character(self):
        data = b"a\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4\xb0\xa1\x80\n"
        r = icv("-f", "EUC-KR", "-t", "UCS-2BE", "--check", input=data)
        self.assertIn("(standard input): 5 characters,", r.stdout.decode())

    def test_last_byte_that_begins_no_character_is_illegal(self):
        data = b"\xa4\xd4\xa4\xa8\xa4\xc7\x80"
        held = u("\u3164\u3138\u3157")
        rows = [
            ([], STOPPED, held),
            (["--illegal=discard"], LOSSY, held),
            (["-c"], LOSSY, held),
            (["--illegal=replace"], LOSSY, held + u("?")),
            (["--illegal=hex"], LOSSY, held + u("IL--80")),
        ]
        for args, status, out in rows:
            with self.subTest(args=args):
                r = icv("-f", "EUC-KR", "-t", "UCS-2BE", *args, input=data, timeout=20)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout, out)
                self.assertIn("1:4: illegal input at byte 6: 80, which does not begin a "
                              "character", r.stderr.decode())

    def test_byte_that_begins_no_character_ends_a_read(self):
        # Input is read 64 KiB at a time: the byte after a last 0x80 or 0xFF
        # of a read is not in the buffer, and is not looked at.
        makeup = bytes.fromhex("a4d4a4a8a4c7a4b1")  # U+B620
        rows = [
            (b"A" * 65535 + b"\x80", "A" * 65535 + "IL--80", [65535]),
            (b"A" * 65535 + b"\x80\x80", "A" * 65535 + "IL--80IL--80", [65535, 65536]),
            (b"A" * 65535 + b"\xff\xff", "A" * 65535 + "IL--FFIL--FF", [65535, 65536]),
            (b"A" * 131071 + b"\x80", "A" * 131071 + "IL--80", [131071]),
            (b"A" * 65527 + makeup + b"\x80", "A" * 65527 + "\ub620IL--80", [65535]),
        ]
        for data, out, offsets in rows:
            with self.subTest(tail=data[-10:].hex(), size=len(data)):
                path = self.write("in", data)
                r = icv("-f", "EUC-KR", "-t", "UTF-8", "--illegal=hex", path)
                self.assertEqual(r.returncode, LOSSY, r.stderr.decode()[-2000:])
                self.assertEqual(r.stdout, out.encode())
                found = [int(line.split("at byte ")[1].split(":")[0])
                         for line in r.stderr.decode().splitlines() if "illegal input" in line]
                self.assertEqual(found, offsets, r.stderr.decode())

    def test_makeup_form_across_reads_keeps_its_place_and_bytes(self):
        # A make-up form the module holds from one read into the next, into a
        # code set that lacks its syllable: its own offset and eight bytes.
        dd = bytes.fromhex("a4d4a4a8a4c7a4b1")  # U+B620, with a final
        gg = bytes.fromhex("a4d4a4a2a4c2a4d4")  # U+AEA0, without one (A4 D4 last)
        rows = [(start, [form], b"\n") for start in (65529, 65532, 65534, 131067)
                for form in (dd, gg)]
        # The form that ends a read is whole, the one after it of its own.
        rows += [(65528, [gg, dd], b"\n"), (65526, [gg, b"\xa4\xd4", dd], b"\n")]
        # The start of a form that ends the input: its jamo.
        rows += [(65534, [b"\xa4\xd4", b"\xa4\xa8"], b"")]
        for start, forms, end in rows:
            with self.subTest(start=start, forms=[f.hex() for f in forms]):
                data = b"A" * start + b"".join(forms) + end
                path = self.write("in", data)
                r = icv("-f", "EUC-KR", "-t", "ISO-8859-1", "--unmappable=hex", "--verbose", path)
                self.assertEqual(r.returncode, LOSSY)
                self.assertEqual(r.stdout, b"A" * start + b"".join(
                    b"NI--%02X" % b for b in b"".join(forms)) + end)
                at, places = start, []
                for form in forms:
                    places.append("at byte %d: %s" % (at, form.hex(" ").upper()))
                    at += len(form)
                found = [line[line.index("at byte"):].split(",")[0]
                         for line in r.stderr.decode().splitlines()
                         if "unmappable character" in line]
                self.assertEqual(found, places)
                self.assertIn("%d unmappable (%d input bytes)" % (len(forms), at - start),
                              r.stderr.decode())


class TestInputIsOutput(TempDirTest):
    """An input that is the file standard output writes to, with bytes left to
    read, is refused: appending, the run would read back its own output."""

    def run_into(self, name, args, stdin=None, mode="ab"):
        # A run that did read its own output stops at the file size limit.
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 22, 1 << 22))
        with open(self.path(name), mode) as out:
            return subprocess.run([ICV, "--module-dir", MODULE_DIR] + args, stdin=stdin,
                                  stdout=out, stderr=subprocess.PIPE, env=clean_env(),
                                  preexec_fn=limit, timeout=120)

    def test_refused_from_a_name_and_from_standard_input_and_others_go_on(self):
        text = u("가") * 40000  # more than one read
        other = self.write("other", u("A"))
        for how in ("name", "stdin"):
            with self.subTest(how=how):
                path = self.write("f", text)
                if how == "name":
                    r = self.run_into("f", [path, other])
                    shown = path
                else:
                    with open(path, "rb") as f:
                        r = self.run_into("f", ["-", other], stdin=f)
                    shown = "(standard input)"
                self.assertEqual(r.returncode, ERROR)
                self.assertEqual(r.stderr.decode(), f"icv: {shown}: input file is output file\n")
                self.assertEqual(self.read("f"), text + b"A")

    def test_an_input_read_to_its_end_or_another_output_is_converted(self):
        path = self.write("f", u("A"))
        r = self.run_into("f", [path], mode="wb")  # truncated first: nothing to read
        self.assertEqual((r.returncode, self.read("f")), (EXACT, b""))
        path = self.write("g", u("A"))
        r = subprocess.run([ICV, "--module-dir", MODULE_DIR, "-o", path, path],
                           capture_output=True, env=clean_env())
        self.assertEqual((r.returncode, self.read("g")), (EXACT, b"A"))


class TestUserDefinedArea(unittest.TestCase):
    """U+F700-U+F7BB take the codes of the user-defined rows, which other
    decoders refuse and of which our own decoder reads five as syllables."""

    def test_counted_warned_and_treated_by_standard_codes(self):
        rows = [
            ("\uf700", "c9a1", None),
            ("\uf7bb", "fefe", None),
            ("\uf759", "c9fa", "reads C9 FA back as U+B894"),
            ("\uf75d", "c9fe", "reads C9 FE back as U+CB2C"),
        ]
        for char, code, misread in rows:
            with self.subTest(char=hex(ord(char))):
                r = icv(input=u("A" + char))
                self.assertEqual(r.returncode, EXACT)
                self.assertEqual(r.stdout.hex(), "41" + code)
                err = r.stderr.decode()
                self.assertIn("1 character was given codes that other EUC-KR decoders do not "
                              "read back as written", err)
                self.assertIn("user-defined row", err)
                if misread:
                    self.assertIn(misread, err)
                r = icv("--standard-codes", input=u("A" + char))
                self.assertEqual(r.returncode, LOSSY)
                self.assertEqual(r.stdout, b"A?")
                r = icv("--check", input=u(char))
                self.assertIn("1 legacy", r.stdout.decode())

    def test_neighbours_are_not_legacy(self):
        r = icv("--check", input=u("\uf6ff\uf7bc"))
        self.assertNotIn("legacy", r.stdout.decode())


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


# Crafted copies of a shared object, built from the real file: the program
# headers changed so that the dynamic loader would map segments over each
# other or around the address space.
def program_headers(elf):
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    return [(phoff + i * phentsize,) + struct.unpack_from("<IIQQQQQQ", elf, phoff + i * phentsize)
            for i in range(phnum)]


def crafted_copies(elf):
    PT_LOAD, PT_DYNAMIC = 1, 2
    loads = [h for h in program_headers(elf) if h[1] == PT_LOAD]
    dynamic = [h for h in program_headers(elf) if h[1] == PT_DYNAMIC][0]
    over = bytearray(elf)
    # The second loadable segment placed over the first (vaddr, paddr).
    first_vaddr = loads[0][4]
    vaddr = first_vaddr + (loads[1][3] - loads[0][3]) % 4096
    struct.pack_into("<QQ", over, loads[1][0] + 16, vaddr, vaddr)
    wrap = bytearray(elf)
    struct.pack_into("<Q", wrap, loads[-1][0] + 40, 2**64 - 4096)  # p_memsz
    outside = bytearray(elf)
    last = loads[-1]
    struct.pack_into("<Q", outside, dynamic[0] + 16, last[4] + last[7] + 0x10000)
    return {"overlapping segments": bytes(over), "wrapping memory size": bytes(wrap),
            "dynamic section outside": bytes(outside)}


class TestCraftedFiles(TempDirTest):
    """A FIFO or a file with crafted program headers at a module's path or at
    the transliteration library's: an error or a missing library, never a
    hang or a crash; a symbolic link to the real file still works."""

    def module_dir_with(self, make):
        d = self.path("mod")
        os.mkdir(d)
        make(os.path.join(d, "UCS-2BE%EUC-KR.so"))
        return d

    def test_module_files(self):
        with open(os.path.join(MODULE_DIR, "UCS-2BE%EUC-KR.so"), "rb") as f:
            real = f.read()
        cases = {"FIFO": os.mkfifo}
        for what, data in crafted_copies(real).items():
            cases[what] = lambda p, data=data: write_file(p, data)
        for what, make in cases.items():
            with self.subTest(what=what):
                d = self.module_dir_with(make)
                r = icv("--module-dir", d, input=u("A"), module_dir=False, timeout=20)
                shutil.rmtree(d)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertRegex(r.stderr.decode(), "^icv: (cannot load )?" +
                                 os.path.join(d, "UCS-2BE%EUC-KR.so") + ": ")
        d = self.module_dir_with(
            lambda p: os.symlink(os.path.join(MODULE_DIR, "UCS-2BE%EUC-KR.so"), p))
        r = icv("--module-dir", d, input=u("A"), module_dir=False, timeout=20)
        self.assertEqual((r.returncode, r.stdout), (EXACT, b"A"), r.stderr)

    @needs_overlay
    def test_library_files(self):
        with open(BUILT_TRANSLIT, "rb") as f:
            real = f.read()
        for what, data in crafted_copies(real).items():
            with self.subTest(what=what):
                crafted = self.write("crafted.so", data)
                r = run_with_library(crafted, ["--unmappable=translit"], input=u("Aé"),
                                     timeout=20)
                self.assertEqual((r.returncode, r.stdout), (LOSSY, b"A?"), r.stderr)
                r = run_with_library(crafted, ["--help"], timeout=20)
                self.assertEqual(r.returncode, EXACT, r.stderr)

    @needs_overlay
    def test_fifo_at_the_library_path(self):
        for args, status, out in [(["--unmappable=translit"], LOSSY, b"A?"), (["--help"], EXACT, None)]:
            with self.subTest(args=args):
                cmd, work = at_translit_path([ICV, "--module-dir", MODULE_DIR] + args,
                                             BUILT_TRANSLIT)
                try:
                    placed = next(os.path.join(root, name) for root, _, names in
                                  os.walk(os.path.join(work, "upper")) for name in names)
                    os.remove(placed)
                    os.mkfifo(placed)
                    r = subprocess.run(cmd, input=u("Aé"), capture_output=True,
                                       env=clean_env(), timeout=20)
                finally:
                    shutil.rmtree(work, True)
                self.assertEqual(r.returncode, status, r.stderr)
                if out is not None:
                    self.assertEqual(r.stdout, out)


if __name__ == "__main__":
    unittest.main()
