#!/usr/bin/env python3
"""Packing the benchmark corpus: `tallyset pack` against gzip and an -lh5- packer.

    bench/pack_bench.py [-c CORPUS] [-b BUILD] [-r RUNS] [--levels] [--memory]

Every row packs the whole corpus (its five files as one product) and is
checked before it is timed: the archive made by `tallyset pack` is turned
into a self-extracting file, run into an empty folder, and each file compared
byte for byte with the corpus; gzip's and lha's outputs are unpacked and
compared the same way. The rows then run RUNS times, interleaved (one round
runs every row once), and the table gives the median wall time as MB/s of
input, the ratio to gzip -6 measured in the same rounds, and size/original.

--levels adds method 11 alone at each level -1 to -9, on one thread and on
all cores (sizes, and MB/s from the same interleaved rounds).
--memory adds the peak resident memory of `pack` (GNU time's "Maximum
resident set size"), on the corpus and on a product three times its size.

Needs: gzip, jlha and lha (Debian: jlha-utils, lhasa), /usr/bin/time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def dos_name(name):
    """english.txt -> ENGLISH.TXT, repetitive.log -> REPETITI.LOG (as sfx_row.sh)."""
    base, _, ext = name.partition(".")
    ext = ext.split(".")[-1] if ext else ""
    n = base[:8] + ("." + ext[:3] if ext else "")
    return n.upper()


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


class Row:
    def __init__(self, label, command, outputs, check):
        self.label, self.command, self.outputs, self.check = label, command, outputs, check
        self.times = []

    def packed_size(self):
        return sum(os.path.getsize(p) for p in self.outputs())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-c", "--corpus", default="/work/corpus")
    ap.add_argument("-b", "--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("-r", "--runs", type=int, default=7)
    ap.add_argument("--levels", action="store_true")
    ap.add_argument("--memory", action="store_true")
    args = ap.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "tallyset"))
    for t in ("gzip", "jlha", "lha"):
        if shutil.which(t) is None:
            sys.exit(f"pack_bench: {t} is missing (apt-get install -y gzip jlha-utils lhasa)")
    files = sorted(f for f in os.listdir(args.corpus) if not f.startswith("."))
    total = sum(os.path.getsize(os.path.join(args.corpus, f)) for f in files)
    work = tempfile.mkdtemp(prefix="pack-bench-")
    try:
        # The product: the corpus files under their 8.3 names, as links.
        prod = os.path.join(work, "PROD")
        os.mkdir(prod)
        for f in files:
            os.symlink(os.path.abspath(os.path.join(args.corpus, f)), os.path.join(prod, dos_name(f)))
        out = os.path.join(work, "out")
        os.mkdir(out)

        def check_pack(archive):
            sfx = os.path.join(work, "CHECK.EXE")
            run([tool, "sfx", archive, "-o", sfx])
            target = os.path.join(work, "x")
            shutil.rmtree(target, ignore_errors=True)
            os.mkdir(target)
            run([sfx, "/W"], cwd=target, env={"TALLYSET_DRIVES": "C=" + target})
            for f in files:
                run(["cmp", "-s", os.path.join(target, dos_name(f)), os.path.join(args.corpus, f)])
            os.remove(sfx)
            shutil.rmtree(target)

        def pack_row(label, options):
            archive = os.path.join(out, label.replace(" ", "_") + ".arc")
            return Row(label, [tool, "pack", "-o", archive] + options + [prod], lambda a=archive: [a],
                       lambda a=archive: check_pack(a))

        def gzip_row(level):
            outs = [os.path.join(out, f + f".{level}.gz") for f in files]
            script = " && ".join(f"gzip -{level} -n -c {os.path.join(args.corpus, f)} > {o}" for f, o in zip(files, outs))

            def check():
                for f, o in zip(files, outs):
                    subprocess.run(f"gzip -dc {o} | cmp -s - {os.path.join(args.corpus, f)}", shell=True, check=True)

            return Row(f"gzip -{level}", ["bash", "-c", script], lambda: outs, check)

        def lha_row():
            archive = os.path.join(out, "corpus.lzh")
            names = [dos_name(f) for f in files]

            def check():
                listing = subprocess.run(["lha", "v", archive], check=True, capture_output=True, text=True).stdout
                if listing.count("-lh5-") != len(files):
                    sys.exit("pack_bench: jlha did not make -lh5- members")
                target = os.path.join(work, "x")
                shutil.rmtree(target, ignore_errors=True)
                os.mkdir(target)
                run(["lha", f"xqw={target}", archive])
                for f, n in zip(files, names):
                    run(["cmp", "-s", os.path.join(target, n), os.path.join(args.corpus, f)])
                shutil.rmtree(target)

            return Row("jlha -lh5-", ["bash", "-c", f"rm -f {archive} && jlha ao5q {archive} {' '.join(names)}"],
                       lambda: [archive], check)

        rows = [pack_row("pack best -6", []), pack_row("pack best -9", ["-9"]),
                pack_row("pack best -6 -j 1", ["-j", "1"]), pack_row("pack -m 11 -6 -j 1", ["-m", "11", "-j", "1"]),
                gzip_row(6), gzip_row(9), lha_row()]
        level_rows = []
        if args.levels:
            for level in range(1, 10):
                level_rows.append(pack_row(f"pack -m 11 -{level}", ["-m", "11", f"-{level}"]))
                level_rows.append(pack_row(f"pack -m 11 -{level} -j 1", ["-m", "11", f"-{level}", "-j", "1"]))
        everything = rows + level_rows
        print(f"checking {len(everything)} rows ...", file=sys.stderr)
        for r in everything:
            subprocess.run(r.command, check=True, stdout=subprocess.DEVNULL, cwd=prod)
            r.check()
        for i in range(args.runs):
            print(f"round {i + 1} of {args.runs}", file=sys.stderr)
            for r in everything:
                t0 = time.perf_counter()
                subprocess.run(r.command, check=True, stdout=subprocess.DEVNULL, cwd=prod)
                r.times.append(time.perf_counter() - t0)

        gzip6 = statistics.median(rows[4].times)
        print(f"Corpus: {len(files)} files, {total:,} bytes; {os.cpu_count()} cores; "
              f"medians of {args.runs} interleaved rounds.\n")

        def table(title, rs):
            print(f"| {title} | MB/s of input | time / gzip -6 | packed bytes | size / original |")
            print("|---|---|---|---|---|")
            for r in rs:
                m = statistics.median(r.times)
                size = r.packed_size()
                print(f"| {r.label} | {total / m / 1e6:.1f} | {m / gzip6:.2f} | {size:,} | {size / total:.4f} |")
            print()

        table("Row", rows)
        if level_rows:
            table("Method 11 level", level_rows)
        if args.memory:
            big = os.path.join(work, "BIG")
            for copy in range(3):
                os.makedirs(os.path.join(big, f"C{copy}"))
                for f in files:
                    os.symlink(os.path.abspath(os.path.join(args.corpus, f)), os.path.join(big, f"C{copy}", dos_name(f)))
            many = os.path.join(work, "MANY")
            os.mkdir(many)
            english = open(os.path.join(args.corpus, "english.txt"), "rb").read()
            for i in range(20000):
                with open(os.path.join(many, f"F{i:07d}.TXT"), "wb") as f:
                    f.write(english[i * 997 % (len(english) - 4096):][:1000 + i % 3000])
            print("| Peak memory of pack | input bytes | maximum resident set |")
            print("|---|---|---|")
            for label, folder, options in (("best -6", prod, []), ("best -9", prod, ["-9"]),
                                           ("best -6, corpus three times", big, ["--paths"]),
                                           ("best -9, corpus three times", big, ["--paths", "-9"]),
                                           ("best -9 -j 32 (the most by default)", prod, ["-9", "-j", "32"]),
                                           ("best -6, 20,000 files of 1 to 4 KB", many, [])):
                archive = os.path.join(out, "memory.arc")
                res = subprocess.run(["/usr/bin/time", "-v", tool, "pack", "-o", archive] + options + [folder],
                                     check=True, capture_output=True, text=True)
                kb = next(int(l.split(":")[1]) for l in res.stderr.splitlines() if "Maximum resident set size" in l)
                size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
                print(f"| {label} | {size:,} | {kb / 1024:.1f} MB |")
            print()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
