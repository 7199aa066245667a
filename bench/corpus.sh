# The benchmarks' corpora, made once in $WORK and kept there between runs:
#   A: 2 GiB in 40 files   B: 100,000 files of 1-8 KiB in 5,000 folders   C: 200,000 files in one folder
# Sourced by the bench_*.sh scripts; make_corpus NAME leaves the corpus in $WORK/corpus-NAME.

make_corpus() {
    local c=$1 d="$WORK/corpus-$1"
    # The marker lives beside the corpus: inside, it would be one more file (and C would hold
    # one entry more than its name says).
    [ -f "$d.complete" ] && return 0
    rm -rf "$d"; mkdir -p "$d"
    case $c in
    A) for i in $(seq -w 1 40); do head -c $((2 * 1024 * 1024 * 1024 / 40)) /dev/urandom > "$d/file$i.bin"; done ;;
    B) python3 - "$d" <<'PY'
import os, random, sys
root = sys.argv[1]; random.seed(1); blob = os.urandom(8192)
for f in range(5000):
    sub = os.path.join(root, "d%02d" % (f // 100), "folder%04d" % f)
    os.makedirs(sub)
    for k in range(20):
        with open(os.path.join(sub, "file%02d.dat" % k), "wb") as fh:
            fh.write(blob[: random.randint(1024, 8192)])
PY
    ;;
    C) python3 - "$d" <<'PY'
import os, sys
root = sys.argv[1]; blob = os.urandom(4096)
for f in range(200000):
    with open(os.path.join(root, "file_%06d.txt" % f), "wb") as fh:
        fh.write(blob[: 1 + f % 4096])
PY
    ;;
    *) echo "unknown corpus $c (A, B or C)" >&2; return 1 ;;
    esac
    touch "$d.complete"
}

# Reads every file of a corpus once, so that every tool starts from a warm page cache.
warm_corpus() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }
