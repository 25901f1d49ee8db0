#!/usr/bin/env bash
# Where the DOS self-extractor spends its cycles in DOSBox: a sampling
# profile of one extraction, per function and, for one function, per
# instruction.
#
#   bench/dosbox_profile.sh [-m 10|11] [-f FUNCTION] FILE
#
# FILE is packed alone with method -m (default 11), made into a DOS
# self-extracting file and extracted in DOSBox (cycles=fixed 20000) with
# IPSAMPLE.COM resident (bench/ipsample.asm: about 10,000 samples a second
# of emulated time, each the offset of the instruction the timer stopped).
# The output is checked against FILE first. Prints each function of
# build/dos/SCRIBX.EXE.elf with its share of the samples; with -f, the
# disassembly of the functions whose name contains FUNCTION, each
# instruction with the samples of its two-byte counter (the normal core
# counts one cycle an instruction, so an instruction executed once per
# symbol shows about as many samples as every other such one). Offsets of
# DOS's and the BIOS's code, which share the counters, fall outside the
# program's functions ("elsewhere").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TALLYSET_BENCH_BUILD:-$here/../build}"
method=11
function=""
while getopts "m:f:" opt; do
    case "$opt" in
        m) method="$OPTARG" ;;
        f) function="$OPTARG" ;;
        *) sed -n '2,19p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,19p' "$0" >&2; exit 2; }
src="$1"
elf="$build/dos/SCRIBX.EXE.elf"
for need in "$build/tallyset" "$elf" "$build/bench/IPSAMPLE.COM"; do
    [ -e "$need" ] || { echo "dosbox_profile: $need is missing (build the kit first)" >&2; exit 1; }
done

tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/c" "$tmp/d"
ln -s "$(realpath "$src")" "$tmp/in/DATA"
(cd "$tmp/in" && "$build/tallyset" pack -m "$method" -o "$tmp/a.arc" DATA >/dev/null)
"$build/tallyset" sfx --dos "$tmp/a.arc" -o "$tmp/c/PROFILE.EXE" >/dev/null
cp "$build/bench/IPSAMPLE.COM" "$tmp/c/"
"$build/tallyset" dosbox --headless --timeout 3600 --cycles 20000 --drive C="$tmp/c" --drive D="$tmp/d" \
    -c 'C:\IPSAMPLE' -c 'C:\PROFILE.EXE /W D:\' -c 'C:\IPSAMPLE D' </dev/null >/dev/null
cmp -s "$src" "$tmp/d/DATA" || { echo "dosbox_profile: the extracted file differs" >&2; exit 1; }

python3 - "$tmp/c/IPSAMPLE.BIN" "$elf" "$function" <<'EOF'
import re, struct, subprocess, sys
counts = struct.unpack('<32768H', open(sys.argv[1], 'rb').read())
elf, wanted = sys.argv[2], sys.argv[3]
functions = []
for line in subprocess.run(['nm', '-C', '-S', elf], capture_output=True, text=True).stdout.splitlines():
    f = line.split(None, 3)
    if len(f) == 4 and f[2] in 'tT':
        functions.append((int(f[0], 16), int(f[1], 16), f[3]))
total = sum(counts)
shares = {}
for i, n in enumerate(counts):
    if n == 0:
        continue
    name = next((f[2] for f in functions if f[0] <= 2 * i < f[0] + f[1]), 'elsewhere')
    shares[name] = shares.get(name, 0) + n
print(f'{total} samples')
for name, n in sorted(shares.items(), key=lambda x: -x[1]):
    if n * 1000 >= total:
        print(f'{100 * n / total:6.2f}%  {name}')
if wanted:
    for start, size, name in functions:
        if wanted not in name:
            continue
        print(f'\n{name}')
        dis = subprocess.run(['objdump', '-d', '-M', 'i8086', '--no-show-raw-insn',
                              f'--start-address={start}', f'--stop-address={start + size}', elf],
                             capture_output=True, text=True).stdout
        for line in dis.splitlines():
            m = re.match(r'\s*([0-9a-f]+):\s*(.*)', line)
            if m:
                print(f'{counts[int(m.group(1), 16) // 2]:7d}  {m.group(1)}: {m.group(2)}')
EOF
