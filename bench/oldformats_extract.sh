#!/bin/bash
# Extraction speed of the read-only formats against their peers, on a tar
# of about 100 MB inside each: velborc -extract of a .Z file against
# "compress -dc" (ncompress's uncompress), of an ARJ archive (arj -m1)
# against "arj x", of an LHA archive (jlha, -lh5-) against "lhasa x"
# (velborc with -embedded=none: the tar is extracted as the one file).
#
#   bench/oldformats_extract.sh [TAR]
#
# Without TAR the script writes one from files of /usr/lib/x86_64-linux-gnu
# and /usr/include until it holds 100 MiB. Each extraction runs three times
# under /usr/bin/time -v; a line gives the median wall time and the peak
# resident memory with their ratios to velborc's figure (above 1: more
# than ours). The aim: no slower than the peer. Environment: VELBORC
# (default build/velborc), WORK (default a new folder under TMPDIR,
# removed at the end). A missing peer gives a "not installed" line. Passes
# or fails nothing; not run by test.sh.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/whole_frame.sh"
whole_start oldformats-extract
whole_velborc

tarfile=$WORK/data.tar
if [ $# -ge 1 ]; then
    cp "$1" "$tarfile" || exit 1
else
    echo "writing a tar of 100 MiB from /usr/lib/x86_64-linux-gnu and /usr/include ..."
    find /usr/lib/x86_64-linux-gnu /usr/include -type f -printf '%s %p\n' 2>/dev/null |
        awk -v limit=104857600 '{ if (sum < limit) { sum += $1; sub(/^[0-9]+ /, ""); print } }' \
            > "$WORK/files.txt"
    tar cf "$tarfile" -T "$WORK/files.txt" 2>/dev/null
fi
echo "tar: $(($(stat -c %s "$tarfile") / 1048576)) MiB"

# Runs CMD three times in a fresh folder WORK/x; sets seconds to the
# median wall time and kib to the largest peak.
median3() {
    local -a times=()
    local peak=0
    for _ in 1 2 3; do
        rm -rf "$WORK/x" && mkdir -p "$WORK/x"
        if ! measure "$WORK/x" "$@"; then
            echo "  failed: $*" >&2
            cat "$WORK/out.txt" >&2
        fi
        times+=("$seconds")
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    seconds=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 2p)
    kib=$peak
}

# The velborc line of archive, then the peer's, as ratios to velborc.
race() {
    local archive=$1 label=$2
    shift 2
    median3 "$velborc" -extract -embedded=none "$archive" .
    ref_seconds=$seconds
    ref_kib=$kib
    line "velborc -extract $(basename "$archive")" "$seconds" - "$kib"
    median3 "$@"
    line "$label" "$seconds" - "$kib"
}

LINE_WIDTH=40
echo
echo "Unix compress (ratios to velborc)"
if have compress; then
    compress -c -b16 "$tarfile" > "$WORK/data.tar.Z"
    echo "data.tar.Z: $(($(stat -c %s "$WORK/data.tar.Z") / 1048576)) MiB"
    race "$WORK/data.tar.Z" "compress -dc (uncompress)" sh -c "compress -dc '$WORK/data.tar.Z' > data.tar"
else
    echo "compress: not installed"
fi

echo
echo "ARJ, method 1 (ratios to velborc)"
if have arj; then
    (cd "$WORK" && arj a -m1 -y data.arj data.tar < /dev/null > /dev/null)
    echo "data.arj: $(($(stat -c %s "$WORK/data.arj") / 1048576)) MiB"
    race "$WORK/data.arj" "arj x" sh -c "arj x -y '$WORK/data.arj' < /dev/null"
else
    echo "arj: not installed"
fi

echo
echo "LHA, -lh5- (ratios to velborc)"
if have jlha && have lhasa; then
    (cd "$WORK" && jlha a2 data.lzh data.tar < /dev/null > /dev/null)
    echo "data.lzh: $(($(stat -c %s "$WORK/data.lzh") / 1048576)) MiB"
    race "$WORK/data.lzh" "lhasa x" lhasa x "$WORK/data.lzh"
else
    echo "jlha or lhasa: not installed"
fi
