#!/bin/bash
# Deep and wide trees: zipdrive's extract, create and list against the
# peers on trees that cost per file and per folder rather than per byte.
#
#   bench/zip_trees.sh [KIND...]
#
# KIND is any of wide, deep, jar, many, stored (default: all five):
#   wide    FOLDERS folders of FILES files of 50 to 2,050 bytes (default 100 x
#           1,000): zipdrive extract against "unzip -q", "7z x", "cp -a" of
#           the tree and velborc -extract; zipdrive create at one thread and
#           at all cores and velborc -add at one thread against "zip -r -q -6",
#           and the system calls an entry of those two (with strace)
#   deep    ten chains of DEPTH folders (default 1,000), a small file in each
#           folder: zipdrive extract against "unzip -q" and "7z x"
#   jar     a jar-like archive (ENTRIES entries, default 30,000, in package
#           folders, MS-DOS host, no Unix modes): zipdrive extract against
#           "unzip -q" and "7z x"; the listings, as for many
#   many    MANY entries (default 100,000) in folders of 1,000, Unix modes,
#           dates spread over five years: zipdrive list against "unzip -l",
#           velborc -view against "unzip -l" and "7z l", velborc -view=brief
#           against "zipinfo -1"
#   stored  a stored archive ("zip -r -q -0") of SYSTEM (default /usr/include):
#           zipdrive extract against "unzip -q", "7z x" and "cp -a"
# Each command runs RUNS times (default 3), the tools alternating; a line
# gives the median wall time and the median peak resident memory, each with
# its ratio to zipdrive's (above 1: the peer takes more).
#
# Environment: ZIPDRIVE (default build/tests/peers/zipdrive beside this
# script's folder), VELBORC (default build/velborc there), WORK (a folder
# for trees and archives; default a new one under TMPDIR, removed at the
# end), and the sizes above. Needs python3 and
# /usr/bin/time; a missing peer gives a "not installed" line. Passes or
# fails nothing; it is not run by test.sh.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
zipdrive=${ZIPDRIVE:-$here/build/tests/peers/zipdrive}
velborc=${VELBORC:-$here/build/velborc}
FOLDERS=${FOLDERS:-100}
FILES=${FILES:-1000}
DEPTH=${DEPTH:-1000}
ENTRIES=${ENTRIES:-30000}
MANY=${MANY:-100000}
SYSTEM=${SYSTEM:-/usr/include}
RUNS=${RUNS:-3}
if [ ! -x "$zipdrive" ]; then
    echo "zipdrive not found at $zipdrive: build the target zipdrive, or set ZIPDRIVE" >&2
    exit 1
fi
for need in /usr/bin/time python3; do
    if ! command -v "$need" > /dev/null 2>&1; then
        echo "$need is needed" >&2
        exit 1
    fi
done
made_work=false
if [ -z "${WORK:-}" ]; then
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zip-trees-XXXXXX")
    made_work=true
fi
mkdir -p "$WORK"
cleanup() { if $made_work; then rm -rf "$WORK"; fi; }
trap cleanup EXIT
kinds=${*:-wide deep jar many stored}
have() { command -v "$1" > /dev/null 2>&1; }

# One run of a command line in folder under /usr/bin/time; prints "seconds
# kib" (peak resident set). prepare runs first, outside the measure.
once() {
    local folder=$1 prepare=$2
    shift 2
    eval "$prepare"
    (cd "$folder" && /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" > /dev/null 2> "$WORK/err.txt")
    tail -1 "$WORK/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# compare TITLE FOLDER PREPARE "LABEL|COMMAND" ...: the first command is
# zipdrive's, the reference of the ratios; the commands alternate, RUNS
# rounds.
compare() {
    local title=$1 folder=$2 prepare=$3
    shift 3
    echo
    echo "$title"
    local -a labels commands
    local n=0
    for spec in "$@"; do
        labels[n]=${spec%%|*}
        commands[n]=${spec#*|}
        n=$((n + 1))
    done
    local -a times mems
    for ((r = 0; r < RUNS; r++)); do
        for ((i = 0; i < n; i++)); do
            local tool=${commands[i]%% *}
            if ! have "$tool"; then continue; fi
            read -r s k < <(once "$folder" "$prepare" bash -c "${commands[i]}")
            times[i]="${times[i]:-} $s"
            mems[i]="${mems[i]:-} $k"
        done
    done
    local ref_s=0 ref_k=0
    for ((i = 0; i < n; i++)); do
        local tool=${commands[i]%% *}
        if ! have "$tool"; then
            printf "  %-28s not installed\n" "${labels[i]}"
            continue
        fi
        local s k
        s=$(echo "${times[i]}" | tr ' ' '\n' | grep . | median)
        k=$(echo "${mems[i]}" | tr ' ' '\n' | grep . | median)
        median_s[${labels[i]}]=$s
        if [ "$i" -eq 0 ]; then
            ref_s=$s
            ref_k=$k
        fi
        printf "  %-28s %8.2f s (x%s)  %8.1f MiB peak (x%s)\n" "${labels[i]}" "$s" \
            "$(ratio "$s" "$ref_s")" "$(awk -v k="$k" 'BEGIN { print k / 1024 }')" \
            "$(ratio "$k" "$ref_k")"
    done
}

# The median seconds of each line of the last compare, by label.
declare -A median_s
# ratios_to LABEL OTHER...: OTHER's median time over LABEL's, one line.
ratios_to() {
    local label=$1 line="  ratios to $1:"
    shift
    [ -n "${median_s[$label]:-}" ] || return
    for other in "$@"; do
        [ -n "${median_s[$other]:-}" ] || continue
        line+=" $other x$(ratio "${median_s[$other]}" "${median_s[$label]}")"
    done
    echo "$line"
}

# syscalls_per_entry ENTRIES "LABEL|COMMAND" ...: the system calls of each
# command (in $WORK/wide, every thread) that a small-file run makes an
# entry, by kind, as strace -c counts them; a line saying so without strace.
syscalls_per_entry() {
    local entries=$1
    shift
    echo
    echo "system calls an entry ($entries entries)"
    if ! have strace; then
        echo "  strace not installed"
        return
    fi
    for spec in "$@"; do
        rm -f "$WORK/made.zip"
        (cd "$WORK/wide" && strace -f -c -o "$WORK/calls.txt" bash -c "${spec#*|}" > /dev/null 2>&1)
        awk -v label="${spec%%|*}" -v n="$entries" '
            $NF ~ /^(openat|close|read|write|lseek|fcntl|newfstatat|ftruncate)$/ {
                calls[$NF] = $4 }
            END { line = sprintf("  %-28s", label)
                  split("openat close read write lseek fcntl newfstatat ftruncate", kinds, " ")
                  for (i = 1; i <= 8; ++i) line = line sprintf(" %s %.2f", kinds[i], calls[kinds[i]] / n)
                  print line }' "$WORK/calls.txt"
    done
}

x=$WORK/x
fresh="rm -rf '$x' && mkdir -p '$x'"
extractors() {  # archive [tree]: the extraction lines
    local archive=$1 tree=${2:-}
    local -a specs=("zipdrive extract|$zipdrive extract '$archive' ." "unzip -q|unzip -q '$archive'"
        "7z x|7z x -y -bd -snld '$archive'")
    if [ -n "$tree" ]; then specs+=("cp -a (the tree)|cp -a '$tree' ."); fi
    if [ -n "${with_velborc:-}" ] && [ -x "$velborc" ]; then
        specs+=("velborc -extract|$velborc -extract '$archive'")
    fi
    compare "extract $(basename "$archive") (ratios to zipdrive extract)" "$x" "$fresh" "${specs[@]}"
}

# The listings of an archive: the library's list and velborc -view against
# "unzip -l" and "7z l", velborc -view=brief against "zipinfo -1".
listers() {
    local archive=$1 name
    name=$(basename "$archive")
    compare "list $name (ratios to zipdrive list)" "$WORK" ":" \
        "zipdrive list|$zipdrive list '$archive'" "unzip -l|unzip -l '$archive'"
    if [ ! -x "$velborc" ]; then
        echo "velborc not found at $velborc: no view lines (build the target velborc, or set VELBORC)"
        return
    fi
    compare "view $name (ratios to velborc -view)" "$WORK" ":" \
        "velborc -view|$velborc -view '$archive'" "unzip -l|unzip -l '$archive'" \
        "7z l|7z l '$archive'"
    compare "brief view $name (ratios to velborc -view=brief)" "$WORK" ":" \
        "velborc -view=brief|$velborc -view=brief '$archive'" "zipinfo -1|zipinfo -1 '$archive'"
}

for kind in $kinds; do
    case $kind in
        wide)
            tree=$WORK/wide/t
            echo "building $FOLDERS folders of $FILES files ..."
            rm -rf "$WORK/wide" && mkdir -p "$tree"
            python3 - "$tree" "$FOLDERS" "$FILES" << 'EOF'
import os, random, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
for d in range(folders):
    folder = os.path.join(root, 'd%03d' % d)
    os.mkdir(folder)
    for f in range(files):
        size = rng.randint(50, 2050)
        with open(os.path.join(folder, 'f%04d.txt' % f), 'wb') as out:
            out.write((('%d %d ' % (d, f)) * 400).encode()[:size])
EOF
            (cd "$WORK/wide" && zip -r -q -6 "$WORK/wide.zip" t)
            median_s=()
            with_velborc=1 extractors "$WORK/wide.zip" "$tree"
            ratios_to "velborc -extract" "unzip -q" "7z x" "cp -a (the tree)"
            rmz="rm -f '$WORK/made.zip'"
            compare "create of $FOLDERS x $FILES files (ratios to zipdrive create at one thread)" \
                "$WORK/wide" "$rmz" \
                "zipdrive create -t 1|$zipdrive create -l 6 -t 1 '$WORK/made.zip' t" \
                "zipdrive create -t $(nproc)|$zipdrive create -l 6 -t $(nproc) '$WORK/made.zip' t" \
                "zipdrive create (single)|$zipdrive create -l 6 '$WORK/made.zip' t" \
                "zip -r -q -6|zip -r -q -6 '$WORK/made.zip' t" \
                "velborc -add|$velborc -add -silent -recurse -directories -level=6 '$WORK/made.zip' 't/*'"
            syscalls_per_entry "$((FOLDERS * FILES))" \
                "velborc -add|$velborc -add -silent -recurse -directories -level=6 '$WORK/made.zip' 't/*'" \
                "zip -r -q -6|zip -r -q -6 '$WORK/made.zip' t"
            rm -rf "$WORK/wide" "$WORK/wide.zip" "$WORK/made.zip"
            ;;
        deep)
            python3 - "$WORK/deep.zip" "$DEPTH" << 'EOF'
import sys, zipfile
path, depth = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for chain in range(10):
        name = 'c%d' % chain
        for level in range(depth):
            name += '/d'
            z.writestr(name + '/f.txt', '%d %d\n' % (chain, level))
EOF
            extractors "$WORK/deep.zip"
            rm -f "$WORK/deep.zip"
            ;;
        jar)
            python3 - "$WORK/big.jar" "$ENTRIES" << 'EOF'
import random, sys, zipfile
path, entries = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    def add(name, data):
        info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0
        z.writestr(info, data)
        z.infolist()[-1].external_attr = 0
    add('META-INF/', b'')
    add('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\n')
    for i in range(entries):
        package = 'org/example/p%02d/q%03d' % (i % 40, i % 300)
        add('%s/C%05d.class' % (package, i), bytes(rng.getrandbits(8) for _ in range(rng.randint(200, 3000))))
EOF
            extractors "$WORK/big.jar"
            listers "$WORK/big.jar"
            rm -f "$WORK/big.jar"
            ;;
        many)
            python3 - "$WORK/many.zip" "$MANY" << 'EOF'
import random, sys, zipfile
path, entries = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(entries):
        when = (2020 + rng.randint(0, 4), rng.randint(1, 12), rng.randint(1, 28),
                rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 29) * 2)
        info = zipfile.ZipInfo('t/d%03d/f%06d.txt' % (i // 1000, i), when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        z.writestr(info, (('%d ' % i) * 40)[:rng.randint(50, 300)])
EOF
            listers "$WORK/many.zip"
            rm -f "$WORK/many.zip"
            ;;
        stored)
            base=$(dirname "$SYSTEM")
            name=$(basename "$SYSTEM")
            (cd "$base" && zip -r -q -0 -y "$WORK/stored.zip" "$name")
            extractors "$WORK/stored.zip" "$SYSTEM"
            rm -f "$WORK/stored.zip"
            ;;
        *)
            echo "unknown kind $kind" >&2
            ;;
    esac
done
rm -rf "$x"
