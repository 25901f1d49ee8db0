#!/usr/bin/env bash
# Extraction of many small files by a real self-extracting file, next to
# `unzip` and `cp -r` of the same files, in one run.
#
#   bench/many_files.sh [-r ROUNDS] [-s BYTES] [-f FULL]... [-w DIR] [N...]
#
# For each N (default 10 100 1000 5000 20000): N files of BYTES bytes each
# (default 1,024, each different) named F0000001.DAT and on, packed stored
# into one archive by `tallyset pack -m 2` and made self-extracting by
# `tallyset sfx`, and into a zip archive by `zip -0` (stored too, so that
# both measure the cost per file, not decompression). Each round extracts
# the self-extracting file (drive C: on an empty folder), unzips the zip
# file and copies the files with `cp -r`, each into an empty folder of its
# own, in turn; folders are made and emptied outside the timing. The first
# extraction and the first unzip of each N are compared with the files
# (diff -r) before anything is timed.
#
# The full-folder rows: 10 files extracted into a folder that already holds
# FULL other files (-f, repeatable; default 5,000 and 20,000), next to the
# same into an empty folder, interleaved the same way; beside each, `ls -f`
# of the same folder, which shows what listing it costs in the kernel alone
# (a DOS name is matched without regard to case, so a name that is not there
# can only be told from a listing of the folder).
#
# Reports, per N, the median wall time of each tool, its time per file, and
# the ratios extractor / unzip and extractor / cp as the median of the
# ratios of each round (the machine is shared: a pair measured side by side
# drifts together). Every command is started through `env`, so each pays
# one exec more alike.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TALLYSET_BENCH_BUILD:-$here/../build}"
rounds=7
bytes=1024
fulls=()
work=""
while getopts "r:s:f:w:" o; do
    case "$o" in
        r) rounds="$OPTARG" ;;
        s) bytes="$OPTARG" ;;
        f) fulls+=("$OPTARG") ;;
        w) work="$OPTARG" ;;
        *) sed -n '2,30p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000 5000 20000)
[ ${#fulls[@]} -gt 0 ] || fulls=(5000 20000)
for t in zip unzip cp diff; do command -v "$t" >/dev/null || { echo "many_files.sh: needs $t" >&2; exit 2; }; done
[ -x "$build/tallyset" ] || { echo "many_files.sh: no $build/tallyset (TALLYSET_BENCH_BUILD)" >&2; exit 2; }

if [ -z "$work" ]; then work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work"

# N files of BYTES bytes under DIR, each different (its number fills it).
make_files() {
    local dir="$1" n="$2" prefix="$3"
    mkdir -p "$dir"
    python3 - "$dir" "$n" "$bytes" "$prefix" <<'EOF'
import sys
d, n, size, prefix = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for i in range(1, n + 1):
    line = ("%s%07d " % (prefix, i)).encode() * (size // 9 + 1)
    with open("%s/%s%07d.DAT" % (d, prefix, i), "wb") as f:
        f.write(line[:size])
EOF
}

# Seconds of wall time of a command, to the microsecond.
elapsed() {
    local t0 t1
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Builds the self-extracting file and the zip file of DIR's files.
pack_files() {
    local dir="$1" name="$2"
    # One command each: xargs would split the names over several runs.
    (cd "$dir" && "$build/tallyset" pack -m 2 -o "$work/$name.arc" -- * >/dev/null)
    "$build/tallyset" sfx "$work/$name.arc" -o "$work/$name.EXE" >/dev/null
    (cd "$dir" && zip -q -0 "$work/$name.zip" -- *)
}

fresh() { rm -rf "$1"; mkdir -p "$1"; }

run_sfx() { env -C "$1" TALLYSET_DRIVES="C=$1" "$2" /W; }

printf '| Files | Extractor ms | unzip ms | cp -r ms | Extractor us/file | unzip us/file | cp us/file | Extractor / unzip | Extractor / cp |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for n in "${sizes[@]}"; do
    src="$work/src$n"
    rm -rf "$src"
    make_files "$src" "$n" F
    pack_files "$src" "M$n"
    out="$work/out"
    fresh "$out"; run_sfx "$out" "$work/M$n.EXE" >/dev/null
    diff -r "$src" "$out" >/dev/null || { echo "many_files.sh: the extraction of $n files differs" >&2; exit 1; }
    fresh "$out"; unzip -q "$work/M$n.zip" -d "$out"
    diff -r "$src" "$out" >/dev/null || { echo "many_files.sh: the unzip of $n files differs" >&2; exit 1; }
    : >"$work/t_sfx"; : >"$work/t_zip"; : >"$work/t_cp"; : >"$work/r_zip"; : >"$work/r_cp"
    for ((r = 0; r < rounds; ++r)); do
        fresh "$out"; s=$(elapsed run_sfx "$out" "$work/M$n.EXE")
        fresh "$out"; z=$(elapsed env unzip -q "$work/M$n.zip" -d "$out")
        fresh "$out"; c=$(elapsed env cp -r "$src/." "$out")
        echo "$s" >>"$work/t_sfx"; echo "$z" >>"$work/t_zip"; echo "$c" >>"$work/t_cp"
        awk -v a="$s" -v b="$z" 'BEGIN { print a / b }' >>"$work/r_zip"
        awk -v a="$s" -v b="$c" 'BEGIN { print a / b }' >>"$work/r_cp"
    done
    ms=$(median <"$work/t_sfx"); mz=$(median <"$work/t_zip"); mc=$(median <"$work/t_cp")
    awk -v n="$n" -v s="$ms" -v z="$mz" -v c="$mc" -v rz="$(median <"$work/r_zip")" -v rc="$(median <"$work/r_cp")" \
        'BEGIN { printf "| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n",
                 n, s * 1e3, z * 1e3, c * 1e3, s * 1e6 / n, z * 1e6 / n, c * 1e6 / n, rz, rc }'
    rm -rf "$src"
done

# Ten files into folders that hold FULL others, against an empty folder,
# with `ls -f` of each folder beside.
src="$work/src10"
rm -rf "$src"
make_files "$src" 10 F
pack_files "$src" "X10"
for f in "${fulls[@]}"; do
    rm -rf "$work/crowd$f"
    make_files "$work/crowd$f" "$f" G
    : >"$work/t_full$f"; : >"$work/r_full$f"; : >"$work/l_full$f"; : >"$work/q_full$f"
done
: >"$work/t_empty"; : >"$work/l_empty"
for ((r = 0; r < rounds; ++r)); do
    fresh "$work/out"; e=$(elapsed run_sfx "$work/out" "$work/X10.EXE")
    rm -f "$work/out"/*; le=$(elapsed env ls -f "$work/out")
    echo "$e" >>"$work/t_empty"; echo "$le" >>"$work/l_empty"
    for f in "${fulls[@]}"; do
        crowd="$work/crowd$f"
        rm -f "$crowd"/F*.DAT; t=$(elapsed run_sfx "$crowd" "$work/X10.EXE")
        rm -f "$crowd"/F*.DAT; l=$(elapsed env ls -f "$crowd")
        echo "$t" >>"$work/t_full$f"; echo "$l" >>"$work/l_full$f"
        awk -v a="$t" -v b="$e" 'BEGIN { print a / b }' >>"$work/r_full$f"
        awk -v a="$l" -v b="$le" 'BEGIN { print a / b }' >>"$work/q_full$f"
    done
done
printf '\n| 10 files into | Extractor ms | full / empty | ls -f ms | ls -f full / empty |\n|---|---:|---:|---:|---:|\n'
awk -v e="$(median <"$work/t_empty")" -v l="$(median <"$work/l_empty")" \
    'BEGIN { printf "| an empty folder | %.2f | | %.2f | |\n", e * 1e3, l * 1e3 }'
for f in "${fulls[@]}"; do
    awk -v t="$(median <"$work/t_full$f")" -v r="$(median <"$work/r_full$f")" -v l="$(median <"$work/l_full$f")" \
        -v q="$(median <"$work/q_full$f")" -v n="$f" \
        'BEGIN { printf "| a folder of %d files | %.2f | %.2f | %.2f | %.2f |\n", n, t * 1e3, r, l * 1e3, q }'
done
