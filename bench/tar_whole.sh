#!/bin/bash
# Whole-tree benchmark of tar inside gzip: zipdrive create -f tgz and
# zipdrive extract of what it wrote, against GNU tar with gzip -6
# ("tar czf", "tar xzf") and bsdtar ("bsdtar -czf", "bsdtar -xf") on the
# same tree in one run.
#
#   bench/tar_whole.sh [TREE]
#
# TREE is archived with its own name, from the folder that holds it.
# Without it the script builds a tree from copies of /usr/include and
# /usr/lib/x86_64-linux-gnu (links kept as links).
#
# Every tool runs under /usr/bin/time -v; each line gives the wall time,
# the output size (create) and the peak resident memory, each with its
# ratio to zipdrive's own figure (above 1: more than ours). The aim: no
# slower than GNU tar with gzip -6, at an output no larger.
#
# Environment: ZIPDRIVE (default build/tests/peers/zipdrive beside this
# script's folder), WORK (a folder for the archives and extractions;
# default a new one under TMPDIR, removed at the end). A missing peer gives
# a "not installed" line. Passes or fails nothing; not run by test.sh.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
zipdrive=${ZIPDRIVE:-$here/build/tests/peers/zipdrive}
if [ ! -x "$zipdrive" ]; then
    echo "zipdrive not found at $zipdrive: build the target zipdrive, or set ZIPDRIVE" >&2
    exit 1
fi
. "$here/bench/whole_frame.sh"
whole_start tar-whole
whole_tree "$@"
files=$(find "$tree" | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree ($files entries, $((bytes / 1048576)) MiB)"
whole_warm


echo
echo "create (ratios to zipdrive create -f tgz)"
ours=$WORK/ours.tgz
rm -f "$ours"
if ! measure "$base" "$zipdrive" create -f tgz -l 6 "$ours" "$name"; then
    echo "zipdrive create failed:" >&2
    cat "$WORK/out.txt" >&2
    exit 1
fi
ref_seconds=$seconds
ref_kib=$kib
ref_size=$(stat -c %s "$ours")
line "zipdrive create -f tgz -l 6" "$seconds" "$ref_size" "$kib"

rm -f "$WORK/gnu.tgz"
measure "$base" env GZIP=-6 tar czf "$WORK/gnu.tgz" "$name"
line "tar czf (gzip -6)" "$seconds" "$(stat -c %s "$WORK/gnu.tgz")" "$kib"
rm -f "$WORK/gnu.tgz"
if have bsdtar; then
    rm -f "$WORK/bsd.tgz"
    measure "$base" bsdtar -czf "$WORK/bsd.tgz" "$name"
    line "bsdtar -czf" "$seconds" "$(stat -c %s "$WORK/bsd.tgz")" "$kib"
    rm -f "$WORK/bsd.tgz"
else
    echo "bsdtar: not installed"
fi

echo
echo "extract zipdrive's archive (ratios to zipdrive extract)"
fresh() { rm -rf "$WORK/x" && mkdir -p "$WORK/x"; }
fresh
# Links that lead out of the tree are refused by zipdrive: counted, not fatal.
measure "$WORK/x" "$zipdrive" extract "$ours" .
status=$?
ref_seconds=$seconds
ref_kib=$kib
line "zipdrive extract" "$seconds" - "$kib"
if [ $status -ne 0 ]; then
    echo "  exit $status, $(grep -c 'VELBOR' "$WORK/out.txt") entries refused, first: $(grep -m1 VELBOR "$WORK/out.txt")"
fi
fresh
measure "$WORK/x" tar xzf "$ours"
line "tar xzf" "$seconds" - "$kib"
if have bsdtar; then
    fresh
    measure "$WORK/x" bsdtar -xf "$ours"
    line "bsdtar -xf" "$seconds" - "$kib"
else
    echo "bsdtar: not installed"
fi
rm -rf "$WORK/x"
