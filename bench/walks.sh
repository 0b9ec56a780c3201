#!/usr/bin/env bash
# Times get_size against `du -sb` and number_of_files against
# `find -type f | wc -l` on one generated tree of about 100,000 entries (warm
# cache, best of RUNS each) and prints the ratios; at most 1.0 is the goal.
# Usage: bench/walks.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}

cmake --build "$build" --target walks_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
"$build/walks_bench" make "$tree"

# Best wall time of `runs` runs of a command, in seconds.
best_of() {
  local best="" start end took
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}
count_files() { find "$1" -type f | wc -l; }

# Warm the cache the same way for every contestant.
du -sb "$tree" >/dev/null
count_files "$tree" >/dev/null

du_s=$(best_of du -sb "$tree")
find_s=$(best_of count_files "$tree")
read -r _ size_s size < <("$build/walks_bench" time "$tree" "$runs" | grep '^get_size')
read -r _ files_s files < <("$build/walks_bench" time "$tree" "$runs" | grep '^number_of_files')

echo "get_size:        ${size_s} s ($size bytes); du -sb: ${du_s} s ($(du -sb "$tree" | cut -f1) bytes)"
echo "number_of_files: ${files_s} s ($files files); find | wc -l: ${find_s} s ($(count_files "$tree") files)"
awk -v a="$size_s" -v b="$du_s" 'BEGIN { printf "ratio get_size / du -sb:              %.3f\n", a / b }'
awk -v a="$files_s" -v b="$find_s" 'BEGIN { printf "ratio number_of_files / find | wc -l: %.3f\n", a / b }'
