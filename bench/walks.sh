#!/usr/bin/env bash
# Times get_size against `du -sb` and number_of_files against
# `find -type f | wc -l` on one generated tree of about 100,000 entries on the
# disk, each run a process of its own timed the same way, with a warm cache
# and (where /proc/sys/vm/drop_caches can be written; it drops the cache of
# the whole machine) a cold one. Prints median, min and max of RUNS alternating
# rounds and the ratios of the medians; at most 1.0 is the goal.
# Usage: bench/walks.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}

cmake --build "$build" --target walks_bench >/dev/null
bench=$(realpath "$build/walks_bench")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
"$bench" make "$tree" >/dev/null

get_size() { "$bench" size "$tree"; }
du_sb() { du -sb "$tree" | cut -f1; }
number_of_files() { "$bench" count "$tree"; }
find_wc() { find "$tree" -type f | wc -l; }
contestants=(get_size du_sb number_of_files find_wc)

# Runs `contestant` once; appends its wall time in ms to $work/<contestant>.
time_once() {
  local start end
  [ "$cache" = cold ] && { sync; echo 3 >/proc/sys/vm/drop_caches; }
  start=$EPOCHREALTIME
  "$1" >"$work/$1.result"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/$1.ms"
}
median() { sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
figures() { sort -g "$1" | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "min %8.1f  max %8.1f", lo, hi}'; }

caches="warm cold"
[ -w /proc/sys/vm/drop_caches ] || { caches=warm; echo "note: drop_caches not writable; warm cache only"; }
echo "tree: $(find "$tree" | wc -l) entries below $tree; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for cache in $caches; do
  for c in "${contestants[@]}"; do : >"$work/$c.ms"; done
  # Warm the cache the same way for every contestant.
  [ "$cache" = warm ] && for c in "${contestants[@]}"; do "$c" >/dev/null; done
  for ((round = 0; round < runs; round++)); do
    for ((k = 0; k < ${#contestants[@]}; k++)); do
      time_once "${contestants[(k + round) % ${#contestants[@]}]}"
    done
  done
  echo "$cache cache, $runs rounds (ms):"
  for c in "${contestants[@]}"; do
    printf "  %-16s median %8.1f  %s  result %s\n" "$c" "$(median "$work/$c.ms")" "$(figures "$work/$c.ms")" \
      "$(cat "$work/$c.result")"
  done
  awk -v a="$(median "$work/get_size.ms")" -v b="$(median "$work/du_sb.ms")" \
    'BEGIN { printf "  ratio get_size / du -sb:              %.3f\n", a / b }'
  awk -v a="$(median "$work/number_of_files.ms")" -v b="$(median "$work/find_wc.ms")" \
    'BEGIN { printf "  ratio number_of_files / find | wc -l: %.3f\n", a / b }'
done
