#!/bin/bash
# velborc as a user runs it on a whole tree: -add at one thread and with
# the multi-threaded writer at all cores against "zip -r -q -y -6" and
# "7z a -tzip -mx=5 -mmt=on"; the multi-threaded writer's scaling at 1, 2,
# 4, 8 threads and all cores, against "tar c | pigz -6" at all cores;
# -extract of velborc's archive against "unzip -q" and "7z x -snld"; -view
# of an archive of 100,000 entries against "unzip -l" and "zipinfo".
# Symbolic links are stored as links (-filetype=+slink), as zip -y does.
#
#   bench/velborc_whole.sh [TREE]
#
# Without TREE a copy of /usr/include is used. Every tool runs under
# /usr/bin/time -v; each line gives the wall time, the output size (add)
# and the peak resident memory, each with its ratio to velborc's own figure
# (above 1: more than ours). Environment: VELBORC (default build/velborc),
# WORK (default a new folder under TMPDIR, removed at the end), REPEAT
# (default 1: the thread scaling and pigz take the best of that many runs),
# BEFORE (another velborc: the thread scaling runs it and VELBORC in turn,
# run by run, and prints its figures beside ours).
# Passes or fails nothing; test.sh does not run it.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/whole_frame.sh"
whole_start velborc-whole
whole_velborc

if [ $# -ge 1 ]; then
    tree=$(cd "$1" && pwd) || exit 1
else
    tree=$WORK/tree
    cp -a /usr/include "$tree"
fi
base=$(dirname "$tree")
name=$(basename "$tree")
cores=$(nproc)
echo "tree: $tree ($(find "$tree" | wc -l) entries, $(($(du -sb "$tree" | cut -f1) / 1048576)) MiB), $cores cores"
whole_warm

LINE_WIDTH=40

echo
echo "add (ratios to velborc -add at one thread)"
ours=$WORK/ours.zip
rm -f "$ours"
if ! measure "$base" "$velborc" -add -silent -filetype=+slink -recurse -directories "$ours" "$name/*"; then
    echo "velborc -add failed:" >&2
    tail -5 "$WORK/out.txt" >&2
    exit 1
fi
ref_seconds=$seconds ref_kib=$kib ref_size=$(stat -c %s "$ours")
line "velborc -add" "$seconds" "$ref_size" "$kib"
rm -f "$WORK/mt.zip"
if measure "$base" "$velborc" -add -silent -filetype=+slink -mt -recurse -directories "$WORK/mt.zip" "$name/*"; then
    line "velborc -add -mt" "$seconds" "$(stat -c %s "$WORK/mt.zip")" "$kib"
else
    echo "velborc -add -mt: failed ($(tail -1 "$WORK/out.txt"))"
fi
rm -f "$WORK/mt.zip"
peer_saves ""

# The best of REPEAT runs of velborc -add at threads (seconds and kib);
# with BEFORE, that binary's run follows each of ours (before_seconds and
# before_kib, its best).
repeat=${REPEAT:-1}
before=${BEFORE:-}
add_once() {
    rm -f "$WORK/mt.zip"
    measure "$base" "$1" -add -silent -filetype=+slink "-mt=$2" -recurse -directories \
        "$WORK/mt.zip" "$name/*"
    [ -s "$WORK/mt.zip" ]
}
best_add() {
    local threads=$1 best=0 best_kib=0 i
    before_seconds=0 before_kib=0
    for ((i = 0; i < repeat; i++)); do
        if [ -n "$before" ] && add_once "$before" "$threads"; then
            if [ "$i" -eq 0 ] || awk -v a="$seconds" -v b="$before_seconds" 'BEGIN { exit !(a < b) }'; then
                before_seconds=$seconds before_kib=$kib
            fi
        fi
        if ! add_once "$velborc" "$threads"; then
            seconds=0
            return 1
        fi
        if [ "$i" -eq 0 ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds best_kib=$kib
        fi
    done
    seconds=$best kib=$best_kib
}

echo
echo "threads: velborc -add -mt=N, best of $repeat (ratios to -mt=1; speed-up = -mt=1 / -mt=N)"
one=0 all=0 before_one=0
for threads in $(printf '%s\n' 1 2 4 8 "$cores" | sort -n -u); do
    if ! best_add "$threads"; then
        echo "velborc -add -mt=$threads: failed ($(tail -1 "$WORK/out.txt"))"
        continue
    fi
    if [ "$threads" -eq 1 ]; then
        one=$seconds ref_seconds=$seconds ref_kib=$kib ref_size=$(stat -c %s "$WORK/mt.zip")
        before_one=$before_seconds
    fi
    [ "$threads" -eq "$cores" ] && all=$seconds
    line "velborc -add -mt=$threads" "$seconds" "$(stat -c %s "$WORK/mt.zip")" "$kib"
    echo "    speed-up x$(ratio "$one" "$seconds")"
    if [ -n "$before" ]; then
        line "before -add -mt=$threads" "$before_seconds" - "$before_kib"
        echo "    speed-up x$(ratio "$before_one" "$before_seconds"), before / ours x$(ratio "$before_seconds" "$seconds")"
    fi
done
rm -f "$WORK/mt.zip"
if have pigz && [ "$all" != 0 ]; then
    best=0
    for ((i = 0; i < repeat; i++)); do
        measure "$base" sh -c 'tar c "$1" | pigz -6 > "$2"' tar "$name" "$WORK/tar.gz"
        if [ "$i" -eq 0 ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds best_kib=$kib
        fi
    done
    ref_seconds=$all
    line "tar c | pigz -6 ($cores threads)" "$best" "$(stat -c %s "$WORK/tar.gz")" "$best_kib"
    echo "    velborc -add -mt=$cores against tar c | pigz -6: x$(ratio "$best" "$all") (above 1: velborc faster)"
    rm -f "$WORK/tar.gz"
else
    echo "pigz: not installed"
fi

echo
echo "extract velborc's archive (ratios to velborc -extract)"
fresh() { rm -rf "$WORK/x" && mkdir -p "$WORK/x"; }
fresh
measure "$WORK/x" "$velborc" -extract -silent -directories "$ours" ./
status=$?
ref_seconds=$seconds ref_kib=$kib
line "velborc -extract" "$seconds" - "$kib"
[ $status -ne 0 ] && echo "  exit $status: $(grep -m1 VELBOR "$WORK/out.txt")"
if have unzip; then
    fresh
    measure "$WORK/x" unzip -q "$ours"
    line "unzip -q" "$seconds" - "$kib"
fi
if have 7z; then
    fresh
    measure "$WORK/x" 7z x -snld "$ours"
    line "7z x -snld" "$seconds" - "$kib"
fi
rm -rf "$WORK/x"

echo
echo "view an archive of 100,000 entries (ratios to velborc -view)"
many=$WORK/many.zip
python3 - "$many" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr('d%03d/file%06d.txt' % (i // 1000, i), b'x')
PY
measure "$WORK" "$velborc" -view "$many"
ref_seconds=$seconds ref_kib=$kib
line "velborc -view" "$seconds" - "$kib"
if have unzip; then
    measure "$WORK" unzip -l "$many"
    line "unzip -l" "$seconds" - "$kib"
fi
if have zipinfo; then
    measure "$WORK" zipinfo "$many"
    line "zipinfo" "$seconds" - "$kib"
fi
