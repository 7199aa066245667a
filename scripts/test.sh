#!/bin/sh
# Installs what is missing, builds everything and runs every test through CTest.
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh address         AddressSanitizer + UBSan build in build-address/
#   scripts/test.sh thread          ThreadSanitizer build in build-thread/ (thread-heavy tests only)
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

sanitize="${1:-}"
dir=build${sanitize:+-$sanitize}
cmake -S . -B "$dir" -G Ninja -DKAVRELLO_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc)"

label=""
[ "$sanitize" = "thread" ] && label="-L threads"
# shellcheck disable=SC2086
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" $label
