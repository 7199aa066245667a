#!/bin/bash
# Verification benchmark: corpus A (2 GiB in 40 files) burnt onto a blank DVD+R in the virtual
# drive (simulated speed off), then, in one run of bench_verify, the wall time of
#   (a) reading and hashing the sources alone,
#   (b) reading and hashing the disc alone through the drive,
#   (c) the whole verification, both readers side by side,
# the median of BENCH_RUNS runs each, and the ratio (c) / max(a, b); target at most 1.2.
#
# Fair reads: the three measurements see the same page-cache state. This machine has 24 GiB, so
# after the warm-up round both the 2 GiB of sources and the drive's 2 GiB disc file stay
# cached, and every measurement reads from memory, none from the disk.
#
# The ratio needs two free cores: each reader keeps one busy hashing. "cores busy" is the CPU
# time of the verification over its wall time (2 when both readers had a core). On a busy
# machine the scheduler's autogroups give this process one share however many threads it runs,
# so (c) drifts towards (a) + (b); the load average is printed before and after for that.
#
#   bench/bench_verify.sh
# Environment: BENCH_DIR (scratch, default /tmp/kav-bench; corpora are shared with the other
# benchmarks), BENCH_RUNS (runs per measurement, default 3). Needs a built build/bin.
set -eu
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
WORK="${BENCH_DIR:-/tmp/kav-bench}"
RUNS="${BENCH_RUNS:-3}"
for p in bench_verify kavrello-vdrive libkavrello-vdrive.so; do
    [ -e "$BIN/$p" ] || { echo "build first: $BIN/$p missing" >&2; exit 1; }
done
mkdir -p "$WORK"
# A drive home of its own: the burn benchmark may use its own at the same time.
export KAVRELLO_VDRIVE_HOME="$WORK/vdrive-verify"
trap 'rm -rf "$KAVRELLO_VDRIVE_HOME"' EXIT

. bench/corpus.sh

make_corpus A
src="$WORK/corpus-A"
warm_corpus "$src"
rm -rf "$KAVRELLO_VDRIVE_HOME"
"$BIN/kavrello-vdrive" insert --medium dvd+r >/dev/null
echo "cores: $(nproc); load average before: $(cat /proc/loadavg)"
"$BIN/bench_verify" "$src" --runs "$RUNS"
echo "load average after: $(cat /proc/loadavg)"
