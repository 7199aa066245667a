#!/bin/bash
# Image-building benchmark: our save-iso with each file-system choice against xorriso,
# genisoimage and the floor (cat of the same files into one file), on three corpora:
#   A: 2 GiB in 40 files   B: 100,000 files of 1-8 KiB in 5,000 folders   C: 200,000 files in one folder
# Prints the median wall time, the peak memory and the ratio against the floor, side by side.
#
#   bench/bench_iso.sh [corpus...]        corpora to run (default: A B C)
# Environment: BENCH_DIR (scratch, default /tmp/kav-bench; the corpora are kept there between
# runs), BENCH_RUNS (runs per measurement, default 3), BENCH_SLOW=1 also runs xorriso on C
# (quadratic there: many minutes). Needs a built build/bin/kavrello-cli and /usr/bin/time.
set -eu
cd "$(dirname "$0")/.."
CLI="$PWD/build/bin/kavrello-cli"
WORK="${BENCH_DIR:-/tmp/kav-bench}"
RUNS="${BENCH_RUNS:-3}"
[ -x "$CLI" ] || { echo "build first: $CLI missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 1; }
mkdir -p "$WORK"
OUT="$WORK/out"

make_corpus() {
    local c=$1 d="$WORK/corpus-$1"
    # The marker lives beside the corpus: inside, it would be one more file (and C would hold
    # 200,001 entries, one more than an image can).
    [ -f "$d.complete" ] && return 0
    rm -rf "$d"; mkdir -p "$d"
    case $c in
    A) for i in $(seq -w 1 40); do head -c $((2 * 1024 * 1024 * 1024 / 40)) /dev/urandom > "$d/file$i.bin"; done ;;
    B) python3 - "$d" <<'PY'
import os, random, sys
root = sys.argv[1]; random.seed(1); blob = os.urandom(8192)
for f in range(5000):
    sub = os.path.join(root, "d%02d" % (f // 100), "folder%04d" % f)
    os.makedirs(sub)
    for k in range(20):
        with open(os.path.join(sub, "file%02d.dat" % k), "wb") as fh:
            fh.write(blob[: random.randint(1024, 8192)])
PY
    ;;
    C) python3 - "$d" <<'PY'
import os, sys
root = sys.argv[1]; blob = os.urandom(4096)
for f in range(200000):
    with open(os.path.join(root, "file_%06d.txt" % f), "wb") as fh:
        fh.write(blob[: 1 + f % 4096])
PY
    ;;
    esac
    touch "$d.complete"
}

# Runs a command RUNS times; prints "median_seconds peak_kib" (peak over the runs).
measure() {
    local times=() peak=0 line t m
    for _ in $(seq "$RUNS"); do
        rm -f "$OUT"
        if ! /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>&1; then
            echo "fail 0"; return
        fi
        line=$(tail -1 "$WORK/time.txt")
        t=${line% *}; m=${line#* }
        times+=("$t"); [ "$m" -gt "$peak" ] && peak=$m
    done
    local med
    med=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "$med $peak"
}

row() {  # corpus tool seconds peak floor
    local ratio="-"
    [ "$3" != fail ] && ratio=$(awk -v t="$3" -v f="$5" 'BEGIN { printf "%.2fx", (f > 0 ? t / f : 0) }')
    printf "| %-6s | %-34s | %8s s | %7s MB | %7s |\n" "$1" "$2" "$3" "$(($4 / 1024))" "$ratio"
}

catfloor() { find "$1" -type f -print0 | xargs -0 cat > "$OUT"; }
export -f catfloor; export OUT

echo "| corpus | tool                               |     wall   |     peak   | vs cat  |"
echo "|--------|------------------------------------|------------|------------|---------|"
for c in "${@:-A B C}"; do
    for corpus in $c; do
        make_corpus "$corpus"
        src="$WORK/corpus-$corpus"
        cat "$src"/* >/dev/null 2>&1 || true   # warm the page cache
        read -r floor fpeak < <(measure bash -c 'catfloor "$0"' "$src")
        row "$corpus" "cat > file (floor)" "$floor" "$fpeak" "$floor"
        for fs in iso9660 joliet udf joliet-udf; do
            read -r t p < <(measure "$CLI" save-iso "$src" "$OUT" --fs "$fs")
            row "$corpus" "kavrello-cli --fs $fs" "$t" "$p" "$floor"
        done
        read -r t p < <(measure genisoimage -quiet -J -joliet-long -o "$OUT" "$src")
        row "$corpus" "genisoimage -J" "$t" "$p" "$floor"
        read -r t p < <(measure genisoimage -quiet -J -joliet-long -udf -o "$OUT" "$src")
        row "$corpus" "genisoimage -J -udf" "$t" "$p" "$floor"
        if [ "$corpus" != C ] || [ "${BENCH_SLOW:-0}" = 1 ]; then
            read -r t p < <(measure xorriso -rockridge off -as mkisofs -J -joliet-long -o "$OUT" "$src")
            row "$corpus" "xorriso -as mkisofs -J" "$t" "$p" "$floor"
        else
            printf "| %-6s | %-34s | %10s | %10s | %7s |\n" "$corpus" "xorriso -as mkisofs -J" "skipped" "-" "-"
        fi
    done
done
rm -f "$OUT"
