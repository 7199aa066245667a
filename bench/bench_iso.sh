#!/bin/bash
# Image-building benchmark: our save-iso with each file-system choice against xorriso,
# genisoimage and the floor (cat of the same files into one file), on three corpora:
#   A: 2 GiB in 40 files   B: 100,000 files of 1-8 KiB in 5,000 folders   C: 200,000 files in one folder
# Prints the best wall time of BENCH_RUNS runs, the processor time (user + system) of that run,
# the peak memory and the ratio against the floor, side by side. The processor time shows the
# cost per file even when the machine is loaded and the wall times are noisy. Every run starts
# after a sync with the previous output removed: otherwise the kernel throttles whichever writer
# follows another one's gigabyte. The tools take turns.
#
#   bench/bench_iso.sh [corpus...]        corpora to run (default: A B C)
# Environment: BENCH_DIR (scratch, default /tmp/kav-bench; the corpora are kept there between
# runs), BENCH_RUNS (runs per tool, default 5), BENCH_SLOW=1 also runs xorriso on C (quadratic
# there: many minutes), BENCH_STRACE=1 adds the system-call counts of our runs (strace),
# BENCH_BASELINE=path/to/kavrello-cli adds another build (say, of main) to the turns,
# BENCH_LIMIT seconds per run (default 120; a run that takes longer counts as failed).
# Needs a built build/bin/kavrello-cli and /usr/bin/time.
set -eu
cd "$(dirname "$0")/.."
CLI="$PWD/build/bin/kavrello-cli"
WORK="${BENCH_DIR:-/tmp/kav-bench}"
RUNS="${BENCH_RUNS:-5}"
LIMIT="${BENCH_LIMIT:-120}"
[ -x "$CLI" ] || { echo "build first: $CLI missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 1; }
mkdir -p "$WORK"
OUT="$WORK/out"

. bench/corpus.sh

# The tools of one corpus, as "label<TAB>command"; {SRC} and {OUT} are filled in.
tools_for() {
    local c=$1
    printf '%s\t%s\n' "cat > file (floor)" "bash -c 'catfloor \"\$0\"' {SRC}"
    for fs in iso9660 joliet udf joliet-udf; do
        printf '%s\t%s\n' "kavrello-cli --fs $fs" "$CLI save-iso {SRC} {OUT} --fs $fs"
    done
    if [ -n "${BENCH_BASELINE:-}" ]; then
        for fs in joliet udf; do
            printf '%s\t%s\n' "baseline --fs $fs" "$BENCH_BASELINE save-iso {SRC} {OUT} --fs $fs"
        done
    fi
    printf '%s\t%s\n' "genisoimage -J" "genisoimage -quiet -J -joliet-long -o {OUT} {SRC}"
    printf '%s\t%s\n' "genisoimage -J -udf" "genisoimage -quiet -J -joliet-long -udf -o {OUT} {SRC}"
    if [ "$c" != C ] || [ "${BENCH_SLOW:-0}" = 1 ]; then
        printf '%s\t%s\n' "xorriso -as mkisofs -J" "xorriso -rockridge off -as mkisofs -J -joliet-long -o {OUT} {SRC}"
    fi
}

# One measured run: no dirty pages of an earlier writer left (sync), no earlier output.
# Prints "seconds peak_kib cpu_seconds", or "fail 0 0".
run_once() {
    rm -f "$OUT"; sync
    if ! timeout "$LIMIT" /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" bash -c "$1" >/dev/null 2>&1; then
        echo "fail 0 0"; return
    fi
    tail -1 "$WORK/time.txt" | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }'
}

row() {  # corpus tool seconds peak floor cpu
    local ratio="-"
    [ "$3" != fail ] && ratio=$(awk -v t="$3" -v f="$5" 'BEGIN { printf "%.2fx", (f > 0 ? t / f : 0) }')
    printf "| %-6s | %-34s | %8s s | %7s s | %7s MB | %7s |\n" "$1" "$2" "$3" "$6" "$(($4 / 1024))" "$ratio"
}

catfloor() { find "$1" -type f -print0 | xargs -0 cat > "$OUT"; }
export -f catfloor; export OUT

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; best of $RUNS runs, tools taking turns"
echo
echo "| corpus | tool                               |     wall   | user+sys  |     peak   | vs cat  |"
echo "|--------|------------------------------------|------------|-----------|------------|---------|"
for c in ${@:-A B C}; do
    make_corpus "$c"
    src="$WORK/corpus-$c"
    warm_corpus "$src"
    mapfile -t tools < <(tools_for "$c")
    declare -A best=() peak=() cpu=()
    # The tools take turns, run after run, so that a change in the machine's load falls on all
    # of them alike and the ratios stay comparable.
    for _ in $(seq "$RUNS"); do
        for t in "${tools[@]}"; do
            label=${t%%$'\t'*}; cmd=${t#*$'\t'}
            [ "${best[$label]:-}" = fail ] && continue  # failed or ran out of time: once is enough
            cmd=${cmd//\{SRC\}/\'$src\'}; cmd=${cmd//\{OUT\}/\'$OUT\'}
            read -r sec kib used < <(run_once "$cmd")
            if [ "$sec" = fail ]; then best[$label]=fail; continue; fi
            if [ -z "${best[$label]:-}" ] || awk -v a="$sec" -v b="${best[$label]}" 'BEGIN { exit !(a < b) }'; then
                best[$label]=$sec
                cpu[$label]=$used
            fi
            [ "$kib" -gt "${peak[$label]:-0}" ] && peak[$label]=$kib
        done
    done
    floor=${best["cat > file (floor)"]}
    for t in "${tools[@]}"; do
        label=${t%%$'\t'*}
        row "$c" "$label" "${best[$label]}" "${peak[$label]:-0}" "$floor" "${cpu[$label]:--}"
    done
    [ "$c" = C ] && [ "${BENCH_SLOW:-0}" != 1 ] &&
        printf "| %-6s | %-34s | %10s | %9s | %10s | %7s |\n" "$c" "xorriso -as mkisofs -J" "skipped" "-" "-" "-"
    unset best peak cpu
done
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# Load-independent evidence: the system calls of one run of ours per file-system choice.
if [ "${BENCH_STRACE:-0}" = 1 ] && command -v strace >/dev/null; then
    for c in ${@:-A B C}; do
        for fs in joliet udf; do
            rm -f "$OUT"
            strace -f -c -o "$WORK/strace.txt" "$CLI" save-iso "$WORK/corpus-$c" "$OUT" --fs "$fs" >/dev/null 2>&1
            printf "%s --fs %-6s system calls: %s\n" "$c" "$fs" \
                "$(awk '$NF ~ /^(read|write|preadv|pwritev|copy_file_range|futex|setpriority|total)$/ { printf "%s %s  ", $NF, $4 }' "$WORK/strace.txt")"
        done
    done
fi
rm -f "$OUT"
