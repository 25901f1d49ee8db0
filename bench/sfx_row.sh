#!/usr/bin/env bash
# Whole-process extraction of a self-extracting file, in the form the shared
# benchmark harness (peers.sh -e bench/rows.tsv) runs its rows.
#
#   sfx_row.sh pack METHOD SRC SFX     SFX: a self-extracting file holding
#                                      SRC as one entry of METHOD (2, 10, 11)
#   sfx_row.sh extract SFX OUT NAME    runs SFX with drive C: on the folder
#                                      OUT, then gives the file NAME
#
# Entry names are DOS 8.3 names: SRC is packed under its name cut to 8.3 and
# upper-cased (data.json becomes DATA.JSO), and the extracted file is renamed
# back to NAME. The extraction itself is the self-extracting program alone;
# this script adds one bash start and one rename to the time measured.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${TALLYSET_BENCH_BUILD:-$here/../build}"

dos_name() {   # english.txt -> ENGLISH.TXT, repetitive.log -> REPETITI.LOG
    local n="${1##*/}" base ext
    base="${n%%.*}"; ext=""
    [[ "$n" == *.* ]] && ext="${n#*.}" && ext="${ext##*.}"
    base="${base:0:8}"; ext="${ext:0:3}"
    n="$base${ext:+.$ext}"
    printf '%s' "${n^^}"
}

case "${1:-}" in
pack)
    method="$2"; src="$3"; sfx="$4"
    tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
    name="$(dos_name "$src")"
    ln -s "$(cd "$(dirname "$src")" && pwd)/$(basename "$src")" "$tmp/$name"
    (cd "$tmp" && "$build/tallyset" pack -m "$method" -o "$tmp/a.arc" "$name" >/dev/null)
    "$build/tallyset" sfx "$tmp/a.arc" -o "$tmp/BENCH.EXE" >/dev/null
    mv "$tmp/BENCH.EXE" "$sfx"
    ;;
extract)
    sfx="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; out="$3"; name="$4"
    mkdir -p "$out"
    cd "$out"
    TALLYSET_DRIVES="C=$PWD" "$sfx" /W >/dev/null
    # DOS names are matched without regard to case: a later run writes into
    # the file that an earlier one renamed.
    dn="$(dos_name "$name")"
    if [[ "$dn" != "$name" && -e "$dn" ]]; then mv -f "$dn" "$name"; fi
    ;;
*)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac
