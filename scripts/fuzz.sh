#!/bin/sh
# Fuzzes the session reader with libFuzzer (clang, ASan+UBSan) in build-fuzz/: first replays
# the seed corpus, then mutates it for SECONDS (default 60) with a fixed seed, so that a run
# is repeatable. New inputs go to a scratch copy of the corpus, never into the source tree.
#   scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds="${1:-60}"
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKAVRELLO_SANITIZE=fuzz >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_session_reader

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/session_reader/* "$work/"
"$dir/bin/fuzz_session_reader" -runs=0 fuzz/corpus/session_reader
"$dir/bin/fuzz_session_reader" -seed=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$dir/" "$work"
