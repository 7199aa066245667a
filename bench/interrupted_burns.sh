#!/bin/bash
# Before a release: burns stopped part-way on every kind of disc, the full matrix. For each
# medium, a first burn and an added session (--append) are stopped by Ctrl-C (SIGINT) or killed
# (SIGKILL) once 10 %, 50 % or 95 % of their files are on the disc (the virtual drive paced at
# a low speed). After each stop a new burn and an added session follow. The disc is judged by
# xorriso through the drive and by 7-Zip and xorriso on the exported disc (at its last
# session): every file they list must equal its source, or the step must have been refused.
# On rewritable media the disc is judged right after the stop too: the earlier volume whole.
#
#   bench/interrupted_burns.sh [medium...]   (default: cd-r cd-rw dvd+r dvd-r bd-r dvd+rw bd-re dvd-ram)
# Environment: BENCH_DIR (scratch, default /tmp/kav-stopped), PERCENTS (default "10 50 95"),
# SIGNALS (default "INT KILL"). Needs a built build/bin, xorriso and 7z. Prints one line per
# run and exits 1 when any run failed.
set -u
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
WORK="${BENCH_DIR:-/tmp/kav-stopped}"
PERCENTS="${PERCENTS:-10 50 95}"
SIGNALS="${SIGNALS:-INT KILL}"
MEDIA=("$@")
[ ${#MEDIA[@]} -gt 0 ] || MEDIA=(cd-r cd-rw dvd+r dvd-r bd-r dvd+rw bd-re dvd-ram)
for p in kavrello-cli kavrello-vdrive libkavrello-vdrive.so libkavrello-vdrive-preload.so; do
    [ -e "$BIN/$p" ] || { echo "build first: $BIN/$p missing" >&2; exit 1; }
done
for t in xorriso 7z; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }; done

rm -rf "$WORK"
mkdir -p "$WORK"
export KAVRELLO_VDRIVE_HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK"
export KAVRELLO_VDRIVE_BUSY_MS=10 KAVRELLO_VDRIVE_TIME_SCALE=1000
VD="$BIN/kavrello-vdrive"
CLI="$BIN/kavrello-cli"

# The folders: a first volume, the one whose burn is stopped, a new one, and one added last.
mk() { mkdir -p "$(dirname "$1")"; head -c "$2" /dev/urandom >"$1"; }
mk "$WORK/src/first/first.txt" 3000
mk "$WORK/src/first/old/kept.bin" 200000
mk "$WORK/src/stopped/a.bin" 100000
mk "$WORK/src/stopped/big.bin" $((6 << 20))
mk "$WORK/src/stopped/z.txt" 5000
mk "$WORK/src/new/new.txt" 7000
mk "$WORK/src/new/sub/new.bin" 300000
mk "$WORK/src/more/more.bin" 90000
STOPPED_BYTES=$(du -sb --apparent-size "$WORK/src/stopped" | cut -f1)

# A speed at which the stopped burn lasts a few seconds.
speed() { case $1 in cd-*) echo 16 ;; bd-*) echo 1 ;; *) echo 2 ;; esac; }
rewritable() { case $1 in dvd+rw | bd-re | dvd-ram | dvd-rw-ro) return 0 ;; *) return 1 ;; esac; }

data_size() { stat -c %s "$KAVRELLO_VDRIVE_HOME/vdrive0/disc.data" 2>/dev/null || echo 0; }

# The first block of the last recorded session ("track N session M: start B"), 0 when there is
# one volume only.
last_session_start() {
    "$VD" state | awk '/: start / && !/invisible/ { s = $4; sub(":", "", s); if (s != last) { last = s; start = $6 } }
                       END { print (start == "" ? 0 : start) }'
}

# judge STEP EXPECTED-FOLDER: readers of the disc must list exactly the expected folder.
judge() {
    local step=$1 want=$2 image="$WORK/run/$1.iso" start problems=""
    "$VD" export "$image" >/dev/null || { echo "export failed"; return 1; }
    start=$(last_session_start)
    if [ "$start" != 0 ]; then
        dd if="$image" of="$image" bs=2048 skip=$((start + 16)) seek=16 count=16 conv=notrunc status=none
    fi
    # A disc without a volume extracts to nothing, as expected when nothing is expected.
    mkdir -p "$WORK/run/$step-7z" "$WORK/run/$step-x" "$WORK/run/$step-drive"
    7z x -tiso -y -o"$WORK/run/$step-7z" "$image" >/dev/null 2>&1
    diff -r "$want" "$WORK/run/$step-7z" >/dev/null 2>&1 || problems+=" 7z"
    xorriso -abort_on NEVER -return_with SORRY 0 -osirrox on -indev "$image" -extract / "$WORK/run/$step-x" >/dev/null 2>&1
    chmod -R u+rwx "$WORK/run/$step-x" 2>/dev/null
    diff -r "$want" "$WORK/run/$step-x" >/dev/null 2>&1 || problems+=" xorriso"
    "$VD" run -- xorriso -abort_on NEVER -return_with SORRY 0 -osirrox on -indev /dev/sr0 -extract / \
        "$WORK/run/$step-drive" >/dev/null 2>&1
    chmod -R u+rwx "$WORK/run/$step-drive" 2>/dev/null
    diff -r "$want" "$WORK/run/$step-drive" >/dev/null 2>&1 || problems+=" xorriso-drive"
    [ -z "$problems" ] || { echo "$step:$problems"; return 1; }
}

# stop MEDIUM APPEND SIGNAL PERCENT: the burn of "stopped", signalled at PERCENT of its bytes.
stop_burn() {
    local medium=$1 append=$2 sig=$3 pct=$4 before target pid
    before=$(data_size)
    target=$((before + STOPPED_BYTES * pct / 100))
    KAVRELLO_VDRIVE_SIMULATE_SPEED=1 "$CLI" burn "$WORK/src/stopped" --virtual --speed "$(speed "$medium")" \
        $append >"$WORK/run/stopped.log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && [ "$(data_size)" -lt "$target" ]; do sleep 0.005; done
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "ended before $pct %"
        return 1
    fi
    kill -"$sig" "$pid"
    wait "$pid" 2>/dev/null
    return 0
}

failed=0
printf '%-8s %-7s %-5s %4s  %s\n' medium stopped signal at result
for medium in "${MEDIA[@]}"; do
    for what in first append; do
        for sig in $SIGNALS; do
            for pct in $PERCENTS; do
                rm -rf "$WORK/run" "$WORK/home"
                mkdir -p "$WORK/run" "$WORK/home"
                printf '[drive vdrive0]\naddress = 0:0:0\nletter = V\nbuffer-kib = 256\n' >"$WORK/home/drives.conf"
                "$VD" insert --medium "$medium" >/dev/null
                result=ok
                expect="$WORK/run/expect"
                mkdir -p "$expect"
                append=""
                if [ "$what" = append ]; then
                    "$CLI" burn "$WORK/src/first" --virtual >/dev/null 2>&1 || result="first burn failed"
                    cp -r "$WORK/src/first/." "$expect/"
                    append=--append
                fi
                if [ "$result" = ok ]; then
                    why=$(stop_burn "$medium" "$append" "$sig" "$pct") || result="$why"
                fi
                if [ "$result" = ok ] && rewritable "$medium"; then
                    why=$(judge stopped "$expect") || result="$why"
                fi
                if [ "$result" = ok ]; then
                    if "$CLI" burn "$WORK/src/new" --virtual >"$WORK/run/new.log" 2>&1; then
                        rm -rf "$expect" && mkdir -p "$expect" && cp -r "$WORK/src/new/." "$expect/"
                    elif grep -q "^Burnt" "$WORK/run/new.log"; then
                        result="new burn failed after writing"
                    fi
                fi
                if [ "$result" = ok ]; then why=$(judge new "$expect") || result="$why"; fi
                if [ "$result" = ok ]; then
                    if "$CLI" burn "$WORK/src/more" --virtual --append >"$WORK/run/more.log" 2>&1; then
                        cp -r "$WORK/src/more/." "$expect/"
                        why=$(judge append "$expect") || result="$why"
                    else
                        result="append failed: $(tail -1 "$WORK/run/more.log")"
                    fi
                fi
                [ "$result" = ok ] || failed=1
                printf '%-8s %-7s %-5s %3s%%  %s\n' "$medium" "$what" "$sig" "$pct" "$result"
            done
        done
    done
done
exit $failed
