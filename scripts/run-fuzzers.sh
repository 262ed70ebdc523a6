#!/usr/bin/env bash
# Runs built fuzz targets for the given number of seconds each, over a copy of its seed
# corpus, and prints what each reached: the final coverage line (cov: edges, ft: features,
# corp: corpus entries/bytes) and the run statistics.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS [NAME...]   (NAME: catalogue, packet_stream, ...;
# without names every target runs, one after the other)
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
    status=0
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$work" >"$log" 2>&1 || status=$?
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
