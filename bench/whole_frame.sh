# The frame the whole-tree benchmark scripts share, sourced by them: the
# work folder, the timing of one tool under /usr/bin/time -v, and the lines
# that give each figure with its ratio to the script's own reference.
#
#   whole_start PREFIX   checks for /usr/bin/time and makes WORK (a new
#                        folder under TMPDIR named PREFIX-XXXXXX unless WORK
#                        is set), removed at the end when made here
#   whole_velborc        after whole_start: velborc (VELBORC, default
#                        build/velborc) checked, and a fresh HOME under WORK
#                        for its settings
#   measure FOLDER CMD...  runs CMD in FOLDER; sets seconds and kib (peak
#                        resident set) and answers CMD's exit status
#   line TOOL SECONDS SIZE KIB  one result line; SIZE "-" for a run without
#                        an output size; ratios to ref_seconds, ref_size and
#                        ref_kib; LINE_WIDTH sets the tool column (34)

whole_start() {
    if [ ! -x /usr/bin/time ]; then
        echo "/usr/bin/time is needed (package time)" >&2
        exit 1
    fi
    made_work=false
    if [ -z "${WORK:-}" ]; then
        WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
        made_work=true
    fi
    mkdir -p "$WORK"
    trap 'if $made_work; then rm -rf "$WORK"; fi' EXIT
}

whole_velborc() {
    velborc=${VELBORC:-$here/build/velborc}
    if [ ! -x "$velborc" ]; then
        echo "velborc not found at $velborc: build it (./build.sh), or set VELBORC" >&2
        exit 1
    fi
    # velborc keeps its settings in HOME: a fresh one for the run.
    export HOME=$WORK/home
    mkdir -p "$HOME"
}

# The tree given, or one built from /usr/include and the shared libraries.
whole_tree() {
    if [ $# -ge 1 ]; then
        tree=$(cd "$1" && pwd) || exit 1
    else
        tree=$WORK/tree
        echo "building the tree from /usr/include and /usr/lib/x86_64-linux-gnu ..."
        mkdir -p "$tree"
        cp -a /usr/include "$tree/include"
        cp -a /usr/lib/x86_64-linux-gnu "$tree/lib" 2>/dev/null
    fi
    base=$(dirname "$tree")
    name=$(basename "$tree")
}

# The tree is read once before any tool runs, so that no tool pays for the
# first read from disk.
whole_warm() {
    find "$tree" -type f -exec cat {} + > /dev/null 2>&1
}

measure() {
    local folder=$1
    shift
    local report=$WORK/time.txt
    (cd "$folder" && /usr/bin/time -v -o "$report" "$@" > "$WORK/out.txt" 2>&1)
    local status=$?
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0
        for (i = 1; i <= n; i++) s = s * 60 + p[i]
        print s }' "$report")
    kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    return $status
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

ref_seconds=0
ref_size=0
ref_kib=0
line() {
    local tool=$1 s=$2 size=$3 k=$4 w=${LINE_WIDTH:-34}
    if [ "$size" = "-" ]; then
        printf "%-${w}s %8.2f s (x%s)  %8s MiB peak (x%s)\n" "$tool" "$s" \
            "$(ratio "$s" "$ref_seconds")" "$((k / 1024))" "$(ratio "$k" "$ref_kib")"
    else
        printf "%-${w}s %8.2f s (x%s)  %10d bytes (x%s)  %8s MiB peak (x%s)\n" "$tool" "$s" \
            "$(ratio "$s" "$ref_seconds")" "$size" "$(ratio "$size" "$ref_size")" "$((k / 1024))" \
            "$(ratio "$k" "$ref_kib")"
    fi
}

have() { command -v "$1" > /dev/null 2>&1; }

# The peers' saves of folder name under base: "zip -r -q -y -6" and
# "7z a -tzip -mx=5 -mmt=on", each archive removed after its line. With
# an AES strength (aes128, aes192, aes256) as the first argument, 7z
# takes the same AES and the rest of the arguments (its passphrase),
# and zip, which has no AES, is left out.
peer_saves() {
    local encrypt=${1:-}
    shift
    if [ -n "$encrypt" ]; then
        echo "zip: no WinZip AES, left out"
    elif have zip; then
        rm -f "$WORK/zip.zip"
        measure "$base" zip -r -q -y -6 "$WORK/zip.zip" "$name"
        line "zip -r -q -y -6" "$seconds" "$(stat -c %s "$WORK/zip.zip")" "$kib"
        rm -f "$WORK/zip.zip"
    else
        echo "zip: not installed"
    fi
    if have 7z; then
        local -a seven=()
        if [ -n "$encrypt" ]; then seven=("-mem=AES${encrypt#aes}" "$@"); fi
        rm -f "$WORK/7z.zip"
        measure "$base" 7z a -tzip "${seven[@]}" -mx=5 -mmt=on "$WORK/7z.zip" "$name"
        line "7z a -tzip${encrypt:+ -mem=AES${encrypt#aes}} -mx=5 -mmt=on" "$seconds" \
            "$(stat -c %s "$WORK/7z.zip")" "$kib"
        rm -f "$WORK/7z.zip"
    else
        echo "7z: not installed"
    fi
}
