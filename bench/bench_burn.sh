#!/bin/bash
# Burning benchmark: kavrello-cli burn of a folder onto a blank DVD+R in the virtual drive
# (simulated speed off) against save-iso of the same folder into an image file, in the same run,
# on the corpora of bench_iso.sh:
#   A: 2 GiB in 40 files   B: 100,000 files of 1-8 KiB in 5,000 folders
# Both go through the same packet ring; the burn adds the drive's commands and its disc file.
# Prints the median wall time of each and the ratio burn / save-iso.
#
#   bench/bench_burn.sh [corpus...]       corpora to run (default: A B)
# Environment: BENCH_DIR (scratch, default /tmp/kav-bench; corpora are shared with
# bench_iso.sh), BENCH_RUNS (runs per measurement, default 3). Needs a built build/bin.
# BENCH_BASELINE=path/to/kavrello-cli of another build (say, of main, with its drive library
# beside it) burns the same folder in the same run and adds the ratio burn / baseline.
set -eu
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
WORK="${BENCH_DIR:-/tmp/kav-bench}"
RUNS="${BENCH_RUNS:-3}"
for p in kavrello-cli kavrello-vdrive libkavrello-vdrive.so; do
    [ -e "$BIN/$p" ] || { echo "build first: $BIN/$p missing" >&2; exit 1; }
done
mkdir -p "$WORK"
OUT="$WORK/out.iso"
export KAVRELLO_VDRIVE_HOME="$WORK/vdrive-home"

. bench/corpus.sh

# Median wall seconds of RUNS runs of "prepare; command" (only the command is timed).
median() {
    local prepare=$1; shift
    local times=() start end
    for _ in $(seq "$RUNS"); do
        eval "$prepare"
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo fail; return; }
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

fresh_disc() { rm -rf "$KAVRELLO_VDRIVE_HOME"; "$BIN/kavrello-vdrive" insert --medium dvd+r >/dev/null; }

BASE="${BENCH_BASELINE:-}"
if [ -n "$BASE" ]; then
    [ -x "$BASE" ] || { echo "BENCH_BASELINE: $BASE is not a program" >&2; exit 1; }
    echo "| corpus | save-iso   | burn (virtual DVD+R) | burn / save-iso | baseline burn | burn / baseline |"
    echo "|--------|------------|----------------------|-----------------|---------------|-----------------|"
else
    echo "| corpus | save-iso   | burn (virtual DVD+R) | burn / save-iso |"
    echo "|--------|------------|----------------------|-----------------|"
fi
[ $# -gt 0 ] || set -- A B
for corpus in "$@"; do
    make_corpus "$corpus"
    src="$WORK/corpus-$corpus"
    warm_corpus "$src"
    iso=$(median 'rm -f "$OUT"' "$BIN/kavrello-cli" save-iso "$src" "$OUT")
    burn=$(median fresh_disc "$BIN/kavrello-cli" burn "$src" --virtual)
    ratio=$(awk -v b="$burn" -v i="$iso" 'BEGIN { if (i > 0 && b != "fail") printf "%.2fx", b / i; else print "-" }')
    if [ -n "$BASE" ]; then
        base=$(median fresh_disc "$BASE" burn "$src" --virtual)
        vs=$(awk -v b="$burn" -v o="$base" 'BEGIN { if (o > 0 && b != "fail" && o != "fail") printf "%.2fx", b / o; else print "-" }')
        printf "| %-6s | %8s s | %18s s | %15s | %11s s | %15s |\n" "$corpus" "$iso" "$burn" "$ratio" "$base" "$vs"
    else
        printf "| %-6s | %8s s | %18s s | %15s |\n" "$corpus" "$iso" "$burn" "$ratio"
    fi
done
rm -rf "$OUT" "$KAVRELLO_VDRIVE_HOME"
