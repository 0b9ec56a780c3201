#!/usr/bin/env bash
# Runs an x86_64 Windows program under wine64: ctest's emulator for the
# x86_64 build. Usage: wine-run.sh PROGRAM [ARGS...]
# The Tcl/Tk DLLs are found through WINEPATH and their script libraries
# through TCL_LIBRARY/TK_LIBRARY, unless the caller set those already.
set -euo pipefail
cache=${DIRLANE_CACHE:-/var/cache/dirlane}
tcltk=${DIRLANE_TCLTK_PREFIX:-$cache/tcltk-8.6.13-x86_64-w64-mingw32}

# /usr/bin/wine tries the 32-bit loader first, which these machines cannot run.
wine=/usr/lib/wine/wine64
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} LANG=${DIRLANE_WINE_LANG:-C.UTF-8}
export WINEPREFIX=${WINEPREFIX:-$cache/wine64-prefix}

windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

if [ ! -f "$WINEPREFIX/.complete" ]; then
  mkdir -p "$cache"
  (
    flock 8
    if [ ! -f "$WINEPREFIX/.complete" ]; then
      rm -rf "$WINEPREFIX"
      "$wine" wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.complete"
    fi
  ) 8>"$cache/.lock-wine64-prefix"
fi

export WINEPATH="$(windows_path "$tcltk/bin")${WINEPATH:+;$WINEPATH}"
if [ -z "${DIRLANE_WINE_NO_TCL_LIBRARY:-}" ]; then
  export TCL_LIBRARY=${TCL_LIBRARY:-$(windows_path "$tcltk/lib/tcl8.6")}
  export TK_LIBRARY=${TK_LIBRARY:-$(windows_path "$tcltk/lib/tk8.6")}
fi
exec "$wine" "$@"
