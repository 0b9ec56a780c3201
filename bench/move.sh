#!/usr/bin/env bash
# Times the engine's move across two file systems (tmpfs and the disk, both
# directions, warm and cold cache) against cp -a + sync + rm -rf, the same
# with 4 cp -a processes over the top-level folders, and mv + sync, on three
# trees: a game-like one (4 large files, 20,000 of 1-64 KiB, links, an empty
# folder), 100,000 small files, and a 5 GiB sparse file. Prints medians with
# min and max, the engine's ratios and its peak memory. Figures only; the
# targets are printed beside them. Every contestant runs as its own process.
#
#   bench/move.sh [--rounds N] [--trees "game small sparse"] [--caches "warm cold"]
#                 [--large-mb N] [--tmpfs DIR] [--disk DIR]
# A cold cache needs a writable /proc/sys/vm/drop_caches (it drops the cache of
# the whole machine); without it only the warm runs are made.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5 trees="game small sparse" caches="warm cold" large_mb=256
tmpfs=/dev/shm disk=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2 ;;
    --trees) trees=$2 ;;
    --caches) caches=$2 ;;
    --large-mb) large_mb=$2 ;;
    --tmpfs) tmpfs=$2 ;;
    --disk) disk=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ ! -w /proc/sys/vm/drop_caches ]; then
  caches=warm
  echo "note: /proc/sys/vm/drop_caches is not writable; warm cache only"
fi

scripts/build.sh >/dev/null
cmake --build build --target move_bench >/dev/null
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "targets: game tree engine/cp <= 0.8 both ways; 100,000 files engine/cp <= 0.6 and engine/4xcp <= 1.0;"
echo "         sparse file engine/cp <= 2 with the same bytes occupied; peak memory of a 100,000-file move < 20 MB"
for tree in $trees; do
  for cache in $caches; do
    for dir in "$tmpfs $disk" "$disk $tmpfs"; do
      set -- $dir
      build/move_bench compare --tree "$tree" --from-base "$1" --to-base "$2" --cache "$cache" \
        --rounds "$rounds" --large-mb "$large_mb"
    done
  done
done
build/move_bench rename --base "$disk"
