#!/bin/sh
# Installs what is missing, builds Kavrello and runs its main job: a folder (by default the
# sample folder) is burnt with Joliet and the UDF bridge onto a blank DVD+R in the virtual
# drive and verified against its sources, the disc is exported as an image file, and an
# independent reader lists it. The
# virtual drive keeps its disc in a throw-away home under build/; --virtual keeps any real
# burner of the machine out of it.
#   scripts/run.sh [FOLDER]
set -eu
folder="${1:-}"
if [ -n "$folder" ]; then
    [ -d "$folder" ] || { echo "run.sh: $folder: not a folder" >&2; exit 2; }
    folder="$(cd "$folder" && pwd)"
fi
cd "$(dirname "$0")/.."
folder="${folder:-$PWD/cli/sample-folder}"
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kavrello-cli kavrello_vdrive_shared kavrello_vdrive_tool

KAVRELLO_VDRIVE_HOME="$PWD/build/vdrive-home"
export KAVRELLO_VDRIVE_HOME
rm -rf "$KAVRELLO_VDRIVE_HOME"
build/bin/kavrello-vdrive insert --medium dvd+r
build/bin/kavrello-cli burn "$folder" --virtual --fs joliet-udf --verify
build/bin/kavrello-vdrive export --force build/disc.iso
echo "Exported the disc to build/disc.iso; as 7-Zip reads it:"
7z l build/disc.iso | sed -n '/^-----/,$ p'
