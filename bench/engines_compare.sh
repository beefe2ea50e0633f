#!/bin/bash
# Engine race on the two usual inputs: a tar of /usr/include and a tar of
# shared libraries from /usr/lib/x86_64-linux-gnu (about 73 MB of *.so*
# files), each raced RUNS times by build/bench/deflate_compare, printing the
# median of every speed figure and ratio per line (sizes are the same in
# every run).
#
#   bench/engines_compare.sh [ENGINES]
#
# ENGINES is deflate_compare's list (deflate,inflate,implode,ppmd; all by
# default). Environment: DEFLATE_COMPARE (the benchmark program; default
# build/bench/deflate_compare beside this script's folder), RUNS (3),
# SLICE_MB (race only the first SLICE_MB megabytes of each tar; whole by
# default), DEFLATE_LEVELS (deflate_compare's: race deflate only at these
# levels, a comma list). The tars are made in a new folder under TMPDIR, removed at the
# end. Passes or fails nothing; not run by test.sh.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${DEFLATE_COMPARE:-$here/build/bench/deflate_compare}
if [ ! -x "$bench" ]; then
    echo "deflate_compare not found at $bench: build the target deflate_compare, or set DEFLATE_COMPARE" >&2
    exit 1
fi
runs=${RUNS:-3}
engines=${1:-deflate,inflate,implode,ppmd}
work=$(mktemp -d "${TMPDIR:-/tmp}/engines_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

tar cf "$work/include.tar" -C /usr include 2>/dev/null
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -printf '%s %p\n' | sort -k2 |
    awk '{ if (total + $1 <= 73000000) { total += $1; print $2 } }' >"$work/libs.list"
tar cf "$work/libs.tar" -T "$work/libs.list" 2>/dev/null
for input in include libs; do
    if [ -n "${SLICE_MB:-}" ]; then
        head -c "$((SLICE_MB * 1000000))" "$work/$input.tar" >"$work/$input.slice"
        mv "$work/$input.slice" "$work/$input.tar"
    fi
done

for input in include libs; do
    echo "# $input.tar: $(stat -c %s "$work/$input.tar") bytes, median of $runs runs"
    for ((run = 1; run <= runs; ++run)); do
        "$bench" "$work/$input.tar" "$engines" || exit 1
    done | python3 -c '
import statistics, sys
keys = ("op", "impl", "level", "from", "dictionary", "mode", "form", "order", "mem")
order, seen = [], {}
for line in sys.stdin:
    fields = dict(f.split("=", 1) for f in line.split())
    key = tuple((k, fields[k]) for k in keys if k in fields)
    if key not in seen:
        order.append(key)
        seen[key] = []
    seen[key].append(fields)
for key in order:
    rows = seen[key]
    out = []
    for name, value in rows[0].items():
        if name in keys or name in ("bytes", "archive_bytes", "file"):
            out.append(f"{name}={value}")
            continue
        try:
            values = [float(r[name]) for r in rows]
        except (KeyError, ValueError):
            out.append(f"{name}={value}")
            continue
        out.append(f"{name}={statistics.median(values):.2f}")
    print(" ".join(out))
'
done
