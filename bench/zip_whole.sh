#!/bin/bash
# Whole-archive benchmark: creating and extracting a ZIP archive of a whole
# tree with zipdrive against Info-ZIP zip/unzip and 7z, on the same tree in
# one run.
#
#   bench/zip_whole.sh [TREE]
#
# TREE is archived with its own name, from the folder that holds it. Without
# it the script builds a tree from copies of /usr/include and
# /usr/lib/x86_64-linux-gnu (about 1.2 GB; links are kept as links).
#
# Create: zipdrive create (deflate, level 6) with the single-threaded writer
# (no -t) and with the multi-threaded one at all cores (-t N),
# against "zip -r -q -y -6" and "7z a -tzip -mx=5 -mmt=on". Extract: the
# archive zipdrive wrote single-threaded, extracted by zipdrive extract,
# "unzip -q" and "7z x -snld" (-snld: 7z leaves out links that climb out of
# their folder unless told). Every tool runs under /usr/bin/time -v; each line gives the
# wall time, the output size (create) and the peak resident memory, each
# with its ratio to zipdrive's own figure (above 1: more than ours).
#
# With ENCRYPT=aes256 (or aes128, aes192) every archive is encrypted with
# WinZip AES under one passphrase: zipdrive create -e ENCRYPT -p FILE
# against "7z a -tzip -mem=AES256 -mx=5 -mmt=on -pPASSPHRASE" (zip has no
# AES and is left out), extracted by zipdrive extract -p FILE and 7z x -p.
#
# Environment: ZIPDRIVE (default build/tests/peers/zipdrive beside this
# script's folder), WORK (a folder for the archives and extractions; default
# a new one under TMPDIR, removed at the end). Needs zip, unzip, 7z and
# /usr/bin/time; a missing peer gives a "not installed" line. Passes or
# fails nothing; it is not run by test.sh.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
zipdrive=${ZIPDRIVE:-$here/build/tests/peers/zipdrive}
if [ ! -x "$zipdrive" ]; then
    echo "zipdrive not found at $zipdrive: build the target zipdrive, or set ZIPDRIVE" >&2
    exit 1
fi
. "$here/bench/whole_frame.sh"
whole_start zip-whole
whole_tree "$@"
encrypt=${ENCRYPT:-}
ours_encrypt=()
seven_encrypt=()
if [ -n "$encrypt" ]; then
    case "$encrypt" in
        aes128|aes192|aes256) ;;
        *) echo "ENCRYPT: aes128, aes192 or aes256" >&2; exit 1 ;;
    esac
    echo "bench passphrase" > "$WORK/passphrase"
    ours_encrypt=(-e "$encrypt" -p "$WORK/passphrase")
    seven_encrypt=("-mem=AES${encrypt#aes}" "-pbench passphrase")
fi
cores=$(nproc)
files=$(find "$tree" | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree ($files entries, $((bytes / 1048576)) MiB), $cores cores"
whole_warm


echo
echo "create (ratios to zipdrive create)"
ours=$WORK/ours.zip
rm -f "$ours"
if ! measure "$base" "$zipdrive" create "${ours_encrypt[@]}" -m deflate -l 6 "$ours" "$name"; then
    echo "zipdrive create failed:" >&2
    cat "$WORK/out.txt" >&2
    exit 1
fi
ref_seconds=$seconds
ref_kib=$kib
ref_size=$(stat -c %s "$ours")
line "zipdrive create${encrypt:+ -e $encrypt}" "$seconds" "$ref_size" "$kib"

rm -f "$WORK/mt.zip"
if measure "$base" "$zipdrive" create "${ours_encrypt[@]}" -m deflate -l 6 -t "$cores" \
    "$WORK/mt.zip" "$name"; then
    line "zipdrive create${encrypt:+ -e $encrypt} -t $cores" "$seconds" "$(stat -c %s "$WORK/mt.zip")" "$kib"
else
    echo "zipdrive create -t $cores: failed ($(tail -1 "$WORK/out.txt"))"
fi
rm -f "$WORK/mt.zip"

peer_saves "$encrypt" "${seven_encrypt[@]:1}"

echo
echo "extract zipdrive's archive (ratios to zipdrive extract)"
fresh() { rm -rf "$WORK/x" && mkdir -p "$WORK/x"; }
fresh
# Links that lead out of the tree (absolute ones, such as those into
# /etc/alternatives) are refused by zipdrive and by 7z: counted, not fatal.
measure "$WORK/x" "$zipdrive" extract "${ours_encrypt[@]:2}" "$ours" .
status=$?
ref_seconds=$seconds
ref_kib=$kib
line "zipdrive extract" "$seconds" - "$kib"
if [ $status -ne 0 ]; then
    echo "  exit $status, $(grep -c 'VELBOR' "$WORK/out.txt") entries refused, first: $(grep -m1 VELBOR "$WORK/out.txt")"
fi
if [ -n "$encrypt" ]; then
    echo "unzip: no WinZip AES, left out"
elif have unzip; then
    fresh
    measure "$WORK/x" unzip -q "$ours"
    line "unzip -q" "$seconds" - "$kib"
else
    echo "unzip: not installed"
fi
if have 7z; then
    fresh
    measure "$WORK/x" 7z x -snld "${seven_encrypt[@]:1}" "$ours"
    line "7z x -snld" "$seconds" - "$kib"
else
    echo "7z: not installed"
fi
rm -rf "$WORK/x"
