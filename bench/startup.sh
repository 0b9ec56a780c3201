#!/usr/bin/env bash
# Reports, for the built program under Xvfb: time from process start to the
# first event read and to the mapped window, idle CPU over 10 s of waiting
# and peak memory. Prints figures only; no thresholds.
#   bench/startup.sh [program]     (default build/dirlane)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/dirlane}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program"
fi

tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

start_once() {
  : >"$tmp/err"
  local start
  start=$(date +%s.%N)
  DIRLANE_BENCH_FIRST_READ=1 "$program" >/dev/null 2>"$tmp/err" &
  pid=$!
  xdotool search --sync --onlyvisible --name '^Dirlane$' >/dev/null
  local mapped
  mapped=$(date +%s.%N)
  until grep -q '^first read ' "$tmp/err"; do sleep 0.01; done
  local first
  first=$(awk '/^first read / {print $3}' "$tmp/err")
  awk -v s="$start" -v f="$first" -v m="$mapped" \
    'BEGIN { printf "  start to first read: %6.1f ms   start to window found: %6.1f ms\n", (f - s) * 1000, (m - s) * 1000 }'
}

runs=5
echo "Start-up ($runs runs):"
for i in $(seq "$runs"); do
  start_once
  if [ "$i" -lt "$runs" ]; then kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; fi
done

ticks=$(getconf CLK_TCK)
before=$(cpu_ticks "$pid")
sleep 10
after=$(cpu_ticks "$pid")
awk -v a="$after" -v b="$before" -v t="$ticks" \
  'BEGIN { printf "Idle CPU over 10 s: %.2f%% of one core\n", (a - b) / t / 10 * 100 }'
echo "Peak memory (VmHWM): $(awk '/^VmHWM/ {print $2, $3}' "/proc/$pid/status")"
if command -v import >/dev/null; then
  import -window root "$tmp/../dirlane-startup.png" 2>/dev/null && echo "Screenshot: $(realpath "$tmp/../dirlane-startup.png")"
fi
