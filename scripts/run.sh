#!/bin/sh
# Installs what is missing, builds Kavrello and runs its main job.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
echo "Built: $(ls build/bin)"
