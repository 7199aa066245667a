#!/bin/sh
# Installs what is missing, builds Kavrello and runs its main job: a folder (by default the
# sample folder) is written into an ISO image file with Joliet and the UDF bridge, then an
# independent reader lists the image.
#   scripts/run.sh [FOLDER [IMAGE]]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kavrello-cli kavrello_vdrive_shared kavrello_vdrive_tool

folder="${1:-cli/sample-folder}"
image="${2:-build/sample.iso}"
build/bin/kavrello-cli save-iso "$folder" "$image" --fs joliet-udf
echo "Wrote $image; as 7-Zip reads it:"
7z l "$image" | sed -n '/^-----/,$ p'
