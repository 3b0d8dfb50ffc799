#!/usr/bin/env python3
"""Whole icv runs beside the floor (bench/icv_floor.cpp) on the same files.

The corpora are icv_bench's (Korean text, hangul, all of KS X 1001, ASCII),
saved as UCS-2BE and turned into UTF-8. Each file is read once into the page
cache; every round runs, one after the other, the floor, icv with its default
options and icv --progress, each to /dev/null, and then `cat` of the expected
output and icv writing the same bytes to a file, each followed by `sync`.
Each ratio is paired (two times of the same round), and the figure is the
median over the rounds. Peak memory is the resident size of one icv run, to
/dev/null and to a file.

    bench/icv_floor_bench.py BUILD_DIR [--mib N] [--rounds N] [--dir DIR] [--before BUILD]

With --peers it times instead, in the same way, icv beside iconv(1) and uconv
in both directions (UCS-2BE to EUC-KR and back) on the same corpora, output
to /dev/null, and prints each one's MiB/s of input and the peers' times over
icv's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

CORPORA = ["realistic", "hangul", "ksx1001", "ascii"]


def run(argv, stdout, env, stderr=None):
    """Wall time and peak resident size (KiB) of one run."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=stdout, stderr=stderr, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{argv[0]} failed ({p.returncode}): {' '.join(argv)}")
    return t, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--mib", type=float, default=64)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--dir", help="where the corpora and the output file go")
    ap.add_argument("--inputs", default="UCS-2BE,UTF-8")
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--before", help="another build of icv, timed in the same rounds "
                    "(to /dev/null, and to a file with sync); 'gain' and 'fgain' are its "
                    "times over this one's")
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    icv, floor = f"{b}/converter/icv", f"{b}/bench/icv_floor"
    modules = f"{b}/lib/icv/modules"
    env = dict(os.environ, ICV_MODULE_PATH=modules)
    work = a.dir or tempfile.mkdtemp(prefix="icv_floor_")
    os.makedirs(work, exist_ok=True)
    if not os.path.exists(f"{work}/ascii.ucs2be"):
        subprocess.run([f"{b}/bench/icv_bench", "--rounds", "1", "--warmup", "0", "--mib",
                        str(a.mib), "--strings", "10", "--save-corpora", work],
                       check=True, stdout=subprocess.DEVNULL)
    for c in CORPORA:
        if not os.path.exists(f"{work}/{c}.utf8"):
            with open(f"{work}/{c}.utf8", "wb") as f:
                subprocess.run(["iconv", "-f", "UCS-2BE", "-t", "UTF-8", f"{work}/{c}.ucs2be"],
                               stdout=f, check=True)
    out = f"{work}/out.euckr"
    null = open(os.devnull, "wb")
    if a.peers:
        return peers(icv, env, work, a.rounds, null)
    print(f"{'input':8} {'corpus':10} {'floor':>8} {'icv':>8} {'icv/fl':>7} {'prog':>7} "
          f"{'cat+sync':>9} {'icv+sync':>9} {'file':>6} {'peak KiB':>9} {'to file':>8}"
          + (f" {'gain':>5} {'fgain':>5}" if a.before else ""))
    for inp in a.inputs.split(","):
        ext = "ucs2be" if inp == "UCS-2BE" else "utf8"
        for c in CORPORA:
            src, expect = f"{work}/{c}.{ext}", f"{work}/{c}.euckr"
            subprocess.run(["cat", src, expect], stdout=null, check=True)
            with open(out, "wb") as f:
                subprocess.run([icv, "-f", inp, "-t", "EUC-KR", src], stdout=f, env=env,
                               check=True)
            if subprocess.run(["cmp", "-s", out, expect]).returncode != 0:
                sys.exit(f"icv's output differs on {src}")
            def peak_of(to):
                return int(subprocess.run(["/usr/bin/time", "-f", "%M", icv, "-f", inp, "-t",
                                           "EUC-KR", src], stdout=to, stderr=subprocess.PIPE,
                                          env=env, check=True).stderr.split()[-1])

            peak = peak_of(null)
            with open(out, "wb") as f:
                fpeak = peak_of(f)
            rows = {k: [] for k in ("floor", "icv", "prog", "cat", "file", "gain", "fgain")}
            for _ in range(a.rounds):
                tf, _ = run([floor, modules, inp, "EUC-KR", src], null, env)
                ti, _ = run([icv, "-f", inp, "-t", "EUC-KR", src], null, env)
                if a.before:
                    bb = os.path.abspath(a.before)
                    before = [f"{bb}/converter/icv", "-f", inp, "-t", "EUC-KR", src]
                    benv = dict(os.environ, ICV_MODULE_PATH=f"{bb}/lib/icv/modules")
                    tb, _ = run(before, null, benv)
                    rows["gain"].append(tb / ti)
                tp, _ = run([icv, "--progress", "-f", inp, "-t", "EUC-KR", src], null, env,
                            subprocess.DEVNULL)
                os.unlink(out)
                t0 = time.perf_counter()
                with open(out, "wb") as f:
                    run(["cat", expect], f, env)
                os.sync()
                tc = time.perf_counter() - t0
                os.unlink(out)
                t0 = time.perf_counter()
                with open(out, "wb") as f:
                    run([icv, "-f", inp, "-t", "EUC-KR", src], f, env)
                os.sync()
                tw = time.perf_counter() - t0
                if a.before:
                    os.unlink(out)
                    t0 = time.perf_counter()
                    with open(out, "wb") as f:
                        run(before, f, benv)
                    os.sync()
                    rows["fgain"].append((time.perf_counter() - t0) / tw)
                rows["floor"].append(tf)
                rows["icv"].append(ti)
                rows["prog"].append(ti / tp)
                rows["cat"].append(tc)
                rows["file"].append(tc / tw)
            med = statistics.median
            ratio = med([f / i for f, i in zip(rows["floor"], rows["icv"])])
            print(f"{inp:8} {c:10} {med(rows['floor']):8.4f} {med(rows['icv']):8.4f} "
                  f"{ratio:7.2f} {med(rows['prog']):7.2f} {med(rows['cat']):9.4f} "
                  f"{med(rows['cat']) / med(rows['file']):9.4f} {med(rows['file']):6.2f} "
                  f"{peak:9d} {fpeak:8d}" +
                  (f" {med(rows['gain']):5.2f} {med(rows['fgain']):5.2f}" if a.before else ""))
    os.unlink(out)


def peers(icv, env, work, rounds, null):
    med = statistics.median
    print(f"{'direction':18} {'corpus':10} {'icv MiB/s':>10} {'iconv':>8} {'uconv':>8} "
          f"{'iconv/icv':>10} {'uconv/icv':>10}")
    for frm, to, ext in (("UCS-2BE", "EUC-KR", "ucs2be"), ("EUC-KR", "UCS-2BE", "euckr")):
        for c in CORPORA:
            src = f"{work}/{c}.{ext}"
            subprocess.run(["cat", src], stdout=null, check=True)
            size = os.path.getsize(src) / 2**20
            tools = {"icv": [icv, "-f", frm, "-t", to, src],
                     "iconv": ["iconv", "-f", frm, "-t", to, src],
                     # uconv's name for it (the corpora are all in the BMP)
                     "uconv": ["uconv", "-f", frm.replace("UCS-2BE", "UTF-16BE"), "-t",
                               to.replace("UCS-2BE", "UTF-16BE"), src]}
            t = {k: [] for k in tools}
            for _ in range(rounds):
                for k, argv in tools.items():
                    t[k].append(run(argv, null, env)[0])
            ri = med([x / y for x, y in zip(t["iconv"], t["icv"])])
            ru = med([x / y for x, y in zip(t["uconv"], t["icv"])])
            print(f"{frm + ' -> ' + to:18} {c:10} {size / med(t['icv']):10.0f} "
                  f"{size / med(t['iconv']):8.0f} {size / med(t['uconv']):8.0f} {ri:10.2f} "
                  f"{ru:10.2f}")


if __name__ == "__main__":
    main()
