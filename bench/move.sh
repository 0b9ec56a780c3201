#!/usr/bin/env bash
# Builds move_bench and times the engine's move of a generated tree (about
# 1 GB: four large files and 20,000 small ones) from /dev/shm to the disk's
# temporary folder against cp -a + sync + rm -rf, and a rename on one volume.
# Extra arguments go to move_bench (--from-base, --to-base, --mb, --small, --runs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
cmake --build build --target move_bench >/dev/null
exec build/move_bench "$@"
