#!/usr/bin/env bash
# Runs an x86_64 Windows program under wine64: ctest's emulator for the
# x86_64 build. Usage: wine-run.sh PROGRAM [ARGS...]
# The Tcl/Tk DLLs are found through WINEPATH and their script libraries
# through TCL_LIBRARY/TK_LIBRARY, unless the caller set those already.
set -euo pipefail
. "$(dirname "$0")/wine-tools.sh"
cache=${DIRLANE_CACHE:-/var/cache/dirlane}
tcltk=${DIRLANE_TCLTK_PREFIX:-$cache/tcltk-8.6.13-x86_64-w64-mingw32}

export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} LANG=${DIRLANE_WINE_LANG:-C.UTF-8}
export WINEPREFIX=${WINEPREFIX:-$cache/wine64-prefix}

windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Creates the prefix. A creation that fails is reported with the failing
# command and its output, and the half-made prefix is removed.
make_prefix() {
  local log status step
  log=$(mktemp)
  rm -rf "$WINEPREFIX"
  for step in "$wine wineboot -i" "$wineserver -w"; do
    status=0
    $step >>"$log" 2>&1 || status=$?
    if [ $status -eq 0 ] && [ "$step" = "$wineserver -w" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "no $WINEPREFIX/system.reg after it" >>"$log"
      status=1
    fi
    if [ $status -ne 0 ]; then
      echo "Creating the Wine prefix $WINEPREFIX failed: '$step' exited with status $status:" >&2
      cat "$log" >&2
      rm -rf "$WINEPREFIX" "$log"
      return 1
    fi
  done
  rm -f "$log"
  touch "$WINEPREFIX/.complete"
}

if [ ! -f "$WINEPREFIX/.complete" ]; then
  mkdir -p "$cache"
  (
    flock 8
    if [ ! -f "$WINEPREFIX/.complete" ]; then
      make_prefix
    fi
  ) 8>"$cache/.lock-wine64-prefix"
fi

export WINEPATH="$(windows_path "$tcltk/bin")${WINEPATH:+;$WINEPATH}"
if [ -z "${DIRLANE_WINE_NO_TCL_LIBRARY:-}" ]; then
  export TCL_LIBRARY=${TCL_LIBRARY:-$(windows_path "$tcltk/lib/tcl8.6")}
  export TK_LIBRARY=${TK_LIBRARY:-$(windows_path "$tcltk/lib/tk8.6")}
fi
exec "$wine" "$@"
