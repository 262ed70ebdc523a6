#!/usr/bin/env bash
# Runs built fuzz targets for the given number of seconds each, over a copy of its seed
# corpus, and prints what each reached: the final coverage line (cov: edges, ft: features,
# corp: corpus entries/bytes) and the run statistics.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS [NAME...]   (NAME: catalogue, packet_stream, ...;
# without names every target runs, one after the other)
# With FUZZ_KEEP=DIR the whole output, each line prefixed with the seconds since the
# target started, is kept in DIR/NAME.log, the grown corpus in DIR/NAME/ and an input that
# failed in DIR/NAME-crash-*; without it such an input is written to the current folder.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-20}
shift $(($# < 2 ? $# : 2))
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=()
if [ $# -gt 0 ]; then
    for name in "$@"; do targets+=("$build/fuzz/fuzz_${name#fuzz_}"); done
else
    targets=("$build"/fuzz/fuzz_*)
fi
ran=0
for target in "${targets[@]}"; do
    [ -x "$target" ] || { echo "fuzz: no target $target" >&2; exit 1; }
    name=$(basename "$target")
    corpus="$top/tests/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    log=$(mktemp)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzz: $name for ${seconds}s, $(ls "$work" | wc -l) seeds"
    options=(-max_total_time="$seconds" -print_final_stats=1)
    [ -n "${FUZZ_KEEP:-}" ] && options+=(-artifact_prefix="$FUZZ_KEEP/$name-")
    status=0
    printf -v start '%(%s)T' -1
    "$target" "${options[@]}" "$work" 2>&1 |
        while IFS= read -r line; do
            printf '%s\n' "$line"
            if [ -n "${FUZZ_KEEP:-}" ]; then
                printf -v now '%(%s)T' -1
                printf '%6d %s\n' $((now - start)) "$line" >>"$FUZZ_KEEP/$name.log"
            fi
        done >"$log" || status=$?
    if [ -n "${FUZZ_KEEP:-}" ]; then
        rm -rf "${FUZZ_KEEP:?}/$name"
        cp -r "$work" "$FUZZ_KEEP/$name"
    fi
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log"
        rm -rf "$work" "$log"
        echo "fuzz: $name failed"
        exit "$status"
    fi
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" || true
    rm -rf "$work" "$log"
    ran=$((ran + 1))
done
echo "fuzz: $ran targets ran clean"
