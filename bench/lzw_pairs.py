#!/usr/bin/env python3
"""Method 10 decoding next to the classic LZW decoder, measured in alternation.

    bench/lzw_pairs.py [--corpus DIR] [--rounds N] [--cpu K] [--build DIR] [--work DIR]

Packs each corpus file with `tallyset encode -m 10` and with `compress -b13`
and `compress -b16`, checks that both decode to the file, then in each round
and for each file times our in-process decoding (`decoder_bench -m 10`, the
median of three decodings with 4,096-byte rooms) and `compress -dc` of both
files as whole processes writing to /dev/null (the median of three each), one
right after the other. The machine is shared and its speed changes by half
within minutes, so only the figures of one round are compared with each
other: the report gives, per file and for the corpus, the median and
quartiles of the rounds' ratios (compress time / ours; 1.0 or more means
ours is as fast or faster), next to the median times.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = ["english.txt", "source.tar", "x86_64.so", "data.json", "repetitive.log"]


def run(cmd, **kw):
    r = subprocess.run(cmd, **kw)
    if r.returncode != 0:
        sys.exit("lzw_pairs: %s failed (exit %d)" % (" ".join(cmd), r.returncode))
    return r


def quartiles(v):
    if len(v) < 2:
        return v[0], v[0]
    q = statistics.quantiles(v, n=4)
    return q[0], q[2]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--cpu", default=str(os.cpu_count() - 1), help="CPU to pin to (taskset); 'none' for none")
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--work", default=None, help="folder for the packed files (default: a temporary one)")
    a = ap.parse_args()
    for tool in ("compress", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("lzw_pairs: needs %s (apt-get install ncompress util-linux)" % tool)
    tallyset = os.path.join(a.build, "tallyset")
    bench = os.path.join(a.build, "bench", "decoder_bench")
    for p in (tallyset, bench):
        if not os.access(p, os.X_OK):
            sys.exit("lzw_pairs: %s is not built (scripts/setup)" % p)
    pin = [] if a.cpu == "none" else ["taskset", "-c", a.cpu]
    work = a.work or tempfile.mkdtemp(prefix="lzw-pairs-")
    os.makedirs(work, exist_ok=True)

    files = [f for f in FILES if os.path.exists(os.path.join(a.corpus, f))]
    if not files:
        sys.exit("lzw_pairs: no corpus files in %s (make_corpus.sh)" % a.corpus)
    sizes = {}
    for f in files:
        src = os.path.join(a.corpus, f)
        base = os.path.join(work, f)
        run([tallyset, "encode", "-m", "10", "-o", base + ".m10", src], stdout=subprocess.DEVNULL)
        for bits in ("13", "16"):
            with open(base + ".b%s.Z" % bits, "wb") as out:
                run(["compress", "-b" + bits, "-c", src], stdout=out)
            with open(src, "rb") as want:
                got = run(["compress", "-dc", base + ".b%s.Z" % bits], stdout=subprocess.PIPE).stdout
                if got != want.read():
                    sys.exit("lzw_pairs: compress -b%s round trip failed on %s" % (bits, f))
        run([bench, "-m", "10", "-r", "1", "--expect", src, base + ".m10"], stdout=subprocess.DEVNULL)
        sizes[f] = (os.path.getsize(src), os.path.getsize(base + ".m10"), os.path.getsize(base + ".b13.Z"),
                    os.path.getsize(base + ".b16.Z"))

    def ours(f):
        out = run(pin + [bench, "-m", "10", "-r", "3", os.path.join(work, f + ".m10")],
                  stdout=subprocess.PIPE, text=True).stdout
        return float(re.search(r"median_s=([0-9.]+)", out).group(1))

    def peer(f, bits):
        ts = []
        for _ in range(3):
            s = time.perf_counter()
            run(pin + ["compress", "-dc", os.path.join(work, f + ".b%s.Z" % bits)], stdout=subprocess.DEVNULL)
            ts.append(time.perf_counter() - s)
        return statistics.median(ts)

    t = {f: {"m10": [], "13": [], "16": []} for f in files}
    total = {"13": [], "16": []}
    for r in range(a.rounds):
        sums = {"m10": 0.0, "13": 0.0, "16": 0.0}
        for f in files:
            for k, fn in (("m10", lambda: ours(f)), ("13", lambda: peer(f, "13")), ("16", lambda: peer(f, "16"))):
                v = fn()
                t[f][k].append(v)
                sums[k] += v
        for bits in ("13", "16"):
            total[bits].append(sums[bits] / sums["m10"])
        print("round %d of %d" % (r + 1, a.rounds), file=sys.stderr)
    if a.work is None:
        shutil.rmtree(work)

    print("method 10 in process against compress -d (whole process), %d rounds, alternating" % a.rounds)
    print("%-15s %9s %9s %9s   %-22s %-22s" % ("file", "m10 ms", "-b13 ms", "-b16 ms", "ratio to -b13 (q1-q3)",
                                               "ratio to -b16 (q1-q3)"))
    for f in files:
        row = []
        for bits in ("13", "16"):
            rs = [c / o for c, o in zip(t[f][bits], t[f]["m10"])]
            q1, q3 = quartiles(rs)
            row.append("%.2f (%.2f-%.2f)" % (statistics.median(rs), q1, q3))
        print("%-15s %9.1f %9.1f %9.1f   %-22s %-22s" % (f, statistics.median(t[f]["m10"]) * 1e3,
                                                       statistics.median(t[f]["13"]) * 1e3,
                                                       statistics.median(t[f]["16"]) * 1e3, row[0], row[1]))
    row = []
    for bits in ("13", "16"):
        q1, q3 = quartiles(total[bits])
        row.append("%.2f (%.2f-%.2f)" % (statistics.median(total[bits]), q1, q3))
    print("%-15s %9s %9s %9s   %-22s %-22s" % ("corpus", "", "", "", row[0], row[1]))
    print("compressed size / original: file, m10, compress -b13, compress -b16")
    for f in files:
        n, m, z13, z16 = sizes[f]
        print("  %-15s %.3f %.3f %.3f" % (f, m / n, z13 / n, z16 / n))
    n = sum(s[0] for s in sizes.values())
    print("  %-15s %.3f %.3f %.3f" % ("corpus", sum(s[1] for s in sizes.values()) / n,
                                      sum(s[2] for s in sizes.values()) / n, sum(s[3] for s in sizes.values()) / n))


if __name__ == "__main__":
    main()
