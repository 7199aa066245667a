#!/bin/sh
# Installs what is missing, builds Kavrello and runs its main job: a sample folder is written
# into an ISO image file (Joliet and the UDF bridge), then an independent reader lists it.
#   scripts/run.sh [FOLDER [IMAGE]]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kavrello-cli kavrello_vdrive_shared kavrello_vdrive_tool

folder="${1:-build/sample-folder}"
image="${2:-build/sample.iso}"
if [ $# -eq 0 ]; then
    # A small folder with the kinds of names and sizes a user's folder holds.
    rm -rf "$folder"
    mkdir -p "$folder/Photos 2024/Été" "$folder/文档" "$folder/empty"
    printf 'Hello from Kavrello\n' > "$folder/readme.txt"
    head -c 70000 /dev/urandom > "$folder/Photos 2024/Été/picture.jpg"
    head -c 2048 /dev/zero > "$folder/文档/报告.txt"
    : > "$folder/.hidden"
fi

build/bin/kavrello-cli save-iso "$folder" "$image" --fs joliet-udf --label "KAVRELLO SAMPLE"
echo "Wrote $image; as 7-Zip reads it:"
7z l "$image" | sed -n "/^-----/,$ p"
