#!/usr/bin/env bash
# Extraction by the DOS build in DOSBox, in DOSBox cycles per output byte,
# next to the host build's nanoseconds per output byte, for methods 10 and
# 11 on the corpus's English and source files.
#
#   bench/dosbox_bench.sh [-c CORPUS] [-r RUNS] [-y CYCLES] [FILE...]
#
# Each FILE (default: english.txt source.tar of CORPUS, /work/corpus) is
# packed alone with each method by `tallyset pack`, made into a host and a
# DOS self-extracting file (`tallyset sfx`, `tallyset sfx --dos`), and
# extracted by both; each output is compared with FILE before a figure is
# given.
#
# DOSBox runs at cycles=fixed CYCLES (default 20000): every emulated
# millisecond is CYCLES cycles, so the BIOS timer ticks read before and
# after the extraction (TICKS.COM, 18.2065 a second of emulated time, one
# tick = 54.925 ms) give the cycles it took, to one tick (about 1.1 million
# cycles at 20000). DOSBox keeps that pace in real time only while the host
# can run CYCLES a millisecond: the wall time is shown beside the emulated
# time; when it falls behind (wall well above emulated), lower CYCLES.
# The host figure is the median of RUNS (default 5) extractions of the same
# file, run between the DOSBox runs on the same machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TALLYSET_BENCH_BUILD:-$here/../build}"
corpus=/work/corpus
runs=5
cycles=20000
while getopts "c:r:y:" opt; do
    case "$opt" in
        c) corpus="$OPTARG" ;;
        r) runs="$OPTARG" ;;
        y) cycles="$OPTARG" ;;
        *) sed -n '2,22p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$corpus/english.txt" "$corpus/source.tar")

for need in "$build/tallyset" "$build/dos/SCRIBX.EXE" "$build/bench/TICKS.COM"; do
    [ -e "$need" ] || { echo "dosbox_bench: $need is missing (build the kit first)" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "dosbox_bench: dosbox is not installed" >&2; exit 1; }

tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
ticks_per_second=18.2065

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf 'file\tmethod\tbytes\tdosbox_cycles_per_byte\temulated_s\tdosbox_wall_s\thost_ns_per_byte\n'
for src in "${files[@]}"; do
    name="$(basename "$src")"
    base="${name%%.*}"; ext="${name#*.}"; [ "$ext" = "$name" ] && ext=""
    dos="${base:0:8}"; [ -n "$ext" ] && dos="$dos.${ext:0:3}"; dos="${dos^^}"
    bytes=$(stat -c %s "$src")
    for method in 10 11; do
        work="$tmp/$method-$dos"; mkdir -p "$work/in" "$work/c" "$work/d" "$work/host"
        ln -s "$(realpath "$src")" "$work/in/$dos"
        (cd "$work/in" && "$build/tallyset" pack -m "$method" -o "$work/a.arc" "$dos" >/dev/null)
        "$build/tallyset" sfx "$work/a.arc" -o "$work/HOST.EXE" >/dev/null
        "$build/tallyset" sfx --dos "$work/a.arc" -o "$work/c/BENCH.EXE" >/dev/null
        cp "$build/bench/TICKS.COM" "$work/c/"

        start=$(date +%s%N)
        after=$("$build/tallyset" dosbox --headless --timeout 3600 --cycles "$cycles" \
                    --drive C="$work/c" --drive D="$work/d" \
                    -c 'C:\TICKS > C:\T1.TXT' -c 'C:\BENCH.EXE /W D:\' -c 'C:\TICKS' </dev/null | tr -d '\r\n')
        wall=$(( ($(date +%s%N) - start) / 1000000 ))
        before=$(tr -d '\r\n' < "$work/c/T1.TXT")
        cmp -s "$src" "$work/d/$dos" || { echo "dosbox_bench: DOSBox's $dos (method $method) differs" >&2; exit 1; }
        # The count starts again at midnight (1,573,040 ticks a day).
        ticks=$(( (after - before + 1573040) % 1573040 ))

        times=()
        for ((i = 0; i < runs; i++)); do
            rm -f "$work/host/$dos"
            t0=$(date +%s%N)
            (cd "$work/host" && TALLYSET_DRIVES="C=$work/host" "$work/HOST.EXE" /W >/dev/null)
            times+=($(( $(date +%s%N) - t0 )))
            cmp -s "$src" "$work/host/$dos" || { echo "dosbox_bench: the host's $dos (method $method) differs" >&2; exit 1; }
        done
        host_ns=$(printf '%s\n' "${times[@]}" | median)

        awk -v f="$name" -v m="$method" -v b="$bytes" -v t="$ticks" -v c="$cycles" -v w="$wall" \
            -v h="$host_ns" -v tps="$ticks_per_second" 'BEGIN {
                s = t / tps
                printf "%s\t%s\t%d\t%.1f\t%.1f\t%.1f\t%.2f\n", f, m, b, s * 1000 * c / b, s, w / 1000, h / b
            }'
        rm -rf "$work"
    done
done
