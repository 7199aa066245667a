#!/bin/bash
# Byte-for-byte comparison of the images two builds write: for every --fs, with and without a
# boot image and identical files stored once, of the sample folder, a folder with copies and
# deep folders, and any folders given. Both builds run under the same fixed clock
# (SOURCE_DATE_EPOCH) and zone, so any difference is one of layout or content.
#
#   scripts/compare_images.sh OLD/kavrello-cli NEW/kavrello-cli [FOLDER...]
# Prints one line per image and exits 1 when any differ.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 OLD-CLI NEW-CLI [FOLDER...]" >&2; exit 2; }
old=$1 new=$2; shift 2
here="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000 TZ=UTC

# Copies, folders nine deep, an empty file and an empty folder; fixed times so that both runs
# read the same folder.
mix="$work/mix"
mkdir -p "$mix/a/b/c/d/e/f/g/h/i" "$mix/empty" "$mix/copies"
head -c 300000 /dev/zero | tr '\0' 'k' > "$mix/copies/one.bin"
cp "$mix/copies/one.bin" "$mix/copies/two.bin"
cp "$mix/copies/one.bin" "$mix/a/b/c/d/e/f/g/h/i/deep.bin"
printf 'x' > "$mix/a/small.txt"
: > "$mix/zero"
find "$mix" -exec touch -h -d @1600000000 {} +
boot="$work/boot.img"
head -c 2048 /dev/zero | tr '\0' 'B' > "$boot"

status=0
for folder in "$here/cli/sample-folder" "$mix" "$@"; do
    for fs in iso9660 joliet udf joliet-udf; do
        for extra in "" "--boot $boot" "--dedup" "--boot $boot --dedup"; do
            # shellcheck disable=SC2086
            "$old" save-iso "$folder" "$work/old.iso" --fs $fs $extra >/dev/null 2>&1 || { echo "old build failed: $folder --fs $fs $extra"; status=1; continue; }
            # shellcheck disable=SC2086
            "$new" save-iso "$folder" "$work/new.iso" --fs $fs $extra >/dev/null 2>&1 || { echo "new build failed: $folder --fs $fs $extra"; status=1; continue; }
            if cmp -s "$work/old.iso" "$work/new.iso"; then
                echo "same      $(basename "$folder") --fs $fs $extra"
            else
                echo "DIFFERENT $(basename "$folder") --fs $fs $extra: $(cmp "$work/old.iso" "$work/new.iso" 2>&1 | head -1)"
                status=1
            fi
        done
    done
done
exit $status
