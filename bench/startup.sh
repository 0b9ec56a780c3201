#!/usr/bin/env bash
# Reports, for the built program under a private Xvfb (no window manager):
# the time from process start to the first event read (the program's own
# stamp) and to the MapNotify of its window (bench/startup_probe), idle CPU
# and wake-ups over 20 s of waiting, and peak memory; a plain Tk window
# (wish) is measured the same way beside it. Prints figures only.
#   bench/startup.sh [--runs N] [--idle SECONDS] [--keep] [program]
# Every file it writes, the X server's authority file included, lies in one
# temporary folder, removed at the end unless --keep is given (it then holds
# a screenshot of the window as well). The X server itself still makes its
# lock file and socket under /tmp, as every X server does.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5 idle=20 keep=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) break ;;
  esac
done
program=$(realpath "${1:-build/dirlane}")
probe=$(realpath build)/startup_probe

if [ -z "${DIRLANE_STARTUP_INNER:-}" ]; then
  cmake --build build --target startup_probe >/dev/null
  tmp=$(mktemp -d)
  export TMPDIR=$tmp DIRLANE_STARTUP_INNER=$tmp
  status=0
  xvfb-run -a -s "-screen 0 1280x800x24" "$0" --runs "$runs" --idle "$idle" ${keep:+--keep} "$program" || status=$?
  if [ -n "$keep" ]; then echo "Files kept in $tmp"; else rm -rf "$tmp"; fi
  exit "$status"
fi

tmp=$DIRLANE_STARTUP_INNER
probe_pid=
pid=
stop() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  if [ -n "$probe_pid" ]; then wait "$probe_pid" 2>/dev/null || true; fi
  pid= probe_pid=
}
trap stop EXIT

# Starts `name` `program...` under the probe; sets pid, start and mapped.
launch() {
  local name=$1
  shift
  : >"$tmp/probe.out"
  : >"$tmp/err"
  "$probe" "$tmp/probe.out" "$name" "$@" >/dev/null 2>"$tmp/err" &
  probe_pid=$!
  until grep -q '^mapped ' "$tmp/probe.out"; do
    if ! kill -0 "$probe_pid" 2>/dev/null; then
      cat "$tmp/err" >&2
      echo "the window \"$name\" was never mapped" >&2
      exit 1
    fi
    sleep 0.01
  done
  pid=$(awk '/^pid / {print $2}' "$tmp/probe.out")
  start=$(awk '/^start / {print $2}' "$tmp/probe.out")
  mapped=$(awk '/^mapped / {print $2}' "$tmp/probe.out")
}

cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# Voluntary context switches of every thread: each is a wake-up after a wait.
switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n}'; }

# Idle CPU and wake-ups of the running `pid` over `idle` seconds.
idle_figures() {
  local label=$1 ticks before after s_before s_after
  ticks=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  s_before=$(switches "$pid")
  sleep "$idle"
  after=$(cpu_ticks "$pid")
  s_after=$(switches "$pid")
  awk -v l="$label" -v a="$after" -v b="$before" -v t="$ticks" -v i="$idle" -v sa="$s_after" -v sb="$s_before" \
    'BEGIN { printf "  %-16s idle CPU over %d s: %.2f%% of one core, %.1f wake-ups/s\n", l, i, (a - b) / t / i * 100, (sa - sb) / i }'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "min %.1f, max %.1f", lo, hi}'; }

echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Start-up of $program ($runs runs; ms from just before the fork):"
: >"$tmp/first" >"$tmp/mapped"
for i in $(seq "$runs"); do
  DIRLANE_BENCH_FIRST_READ=1 launch Dirlane "$program"
  until grep -q '^first read ' "$tmp/err"; do sleep 0.01; done
  first=$(awk '/^first read / {print $3}' "$tmp/err")
  awk -v s="$start" -v f="$first" 'BEGIN { printf "%.3f\n", (f - s) * 1000 }' >>"$tmp/first"
  echo "$mapped" >>"$tmp/mapped"
  printf "  run %d: first read %6.1f ms, window mapped %6.1f ms\n" "$i" "$(tail -1 "$tmp/first")" "$mapped"
  if [ "$i" -lt "$runs" ]; then stop; fi
done
printf "  median: first read %.1f ms (%s), window mapped %.1f ms (%s)\n" \
  "$(median <"$tmp/first")" "$(spread <"$tmp/first")" "$(median <"$tmp/mapped")" "$(spread <"$tmp/mapped")"

idle_figures Dirlane
echo "  Dirlane peak memory (VmHWM): $(awk '/^VmHWM/ {print $2, $3}' "/proc/$pid/status")"
if [ -n "$keep" ] && command -v import >/dev/null; then
  import -window root "$tmp/dirlane-startup.png" 2>/dev/null && echo "  Screenshot: $tmp/dirlane-startup.png"
fi
stop

if command -v wish >/dev/null; then
  printf 'wm title . "Plain Tk"\npack [label .l -text "A plain Tk window"]\n' >"$tmp/plain.tcl"
  launch "Plain Tk" wish "$tmp/plain.tcl"
  printf "  plain Tk window (wish) mapped %.1f ms after start\n" "$mapped"
  idle_figures "plain Tk (wish)"
  stop
fi
