#!/bin/sh
# cmake --install into a scratch prefix, as a packager or a user with a prefix of their own
# would: the programs, the drive library and the skin together in lib/kavrello, links in bin,
# the launcher entry naming the installed program, the icon; and the installed command-line
# program finds the installed drive library through its link.
#   install_test.sh CMAKE BUILD_DIR LIBDIR BINDIR DATADIR
set -eu
cmake=$1 build=$2 libdir=$3 bindir=$4 datadir=$5
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kavrello-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for f in "$libdir/kavrello/kavrello" "$libdir/kavrello/kavrello-cli" "$libdir/kavrello/kavrello-vdrive" \
         "$libdir/kavrello/libkavrello-vdrive.so" "$libdir/kavrello/plugins/skin.qss" \
         "$bindir/kavrello" "$bindir/kavrello-cli" "$bindir/kavrello-vdrive" \
         "$datadir/applications/kavrello.desktop" "$datadir/icons/hicolor/256x256/apps/kavrello.png"; do
    [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -L "$prefix/$bindir/kavrello" ] || fail "$bindir/kavrello is not a link"
[ "$(readlink -f "$prefix/$bindir/kavrello")" = "$(readlink -f "$prefix/$libdir/kavrello/kavrello")" ] ||
    fail "$bindir/kavrello leads elsewhere"

desktop="$prefix/$datadir/applications/kavrello.desktop"
grep -qxF "Exec=\"$prefix/$bindir/kavrello\" %f" "$desktop" || fail "launcher entry: $(grep Exec "$desktop")"
grep -qxF "Icon=kavrello" "$desktop" || fail "launcher entry has no icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

home="$prefix/vdrive-home"
"$prefix/$bindir/kavrello-vdrive" --home "$home" insert --medium dvd+r >/dev/null
info=$(KAVRELLO_VDRIVE_HOME="$home" KAVRELLO_DRIVE_MAP="" "$prefix/$bindir/kavrello-cli" info)
echo "$info" | grep -qxF "Disc in drive: DVDPLUSR" || fail "the installed CLI did not reach the drive: $info"
echo "install test: ok"
