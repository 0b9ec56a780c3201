#!/usr/bin/env bash
# apt-get that waits while another apt-get or dpkg holds its lock (for up
# to about 20 minutes) instead of failing at once. Usage: apt-get.sh ARGS...
set -uo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for attempt in $(seq 1 40); do
  status=0
  apt-get -o DPkg::Lock::Timeout=20 "$@" 2>"$err" || status=$?
  # apt-get update takes the lists lock, which the option does not cover.
  if [ $status -ne 0 ] && [ "$attempt" -lt 40 ] &&
     grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$err"; then
    [ "$attempt" -eq 1 ] && echo "apt-get $1: waiting for another apt-get or dpkg to finish" >&2
    sleep 10
    continue
  fi
  cat "$err" >&2
  exit $status
done
