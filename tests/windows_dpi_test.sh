#!/usr/bin/env bash
# The x86_64 Windows program at a display scale of 150 % (LogPixels 144),
# under wine64 and the caller's X display, in a Wine prefix of its own (the
# setting is the prefix's, and other tests share theirs): the window layout
# tests at that scale, then the program from its zip at 96 and at 144 DPI,
# whose window must grow with its fonts. Screenshots of both are left in
# BUILD_DIR as dpi-96.png and dpi-144.png.
# Usage: windows_dpi_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: windows_dpi_test.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
. "$root/scripts/wine-tools.sh" || exit 1

work=$(mktemp -d /tmp/dirlane-dpi-XXXXXX)
export WINEPREFIX=$work/prefix
trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT

. "$root/tests/wine_checks.sh"

# Wine reads the display's DPI from LogPixels when a program starts.
set_dpi() {
  local key
  for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    "$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || return 1
  done
  "$wineserver" -w
}

"$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || { echo "no Wine prefix"; exit 1; }
check "LogPixels set to 144" set_dpi 144

# 1. The layout tests of the main window at 144 DPI.
layout() {
  "$root/scripts/wine-run.sh" "$build/window_tests.exe" \
    --gtest_filter='MainWindowTest.LaysOutWholeAtTheDisplaysScale:MainWindowTest.TextsShowWholeAndRowsKeepTheirOrder:MainWindowTest.EveryElementInRowOrder' \
    >"$work/layout.txt" 2>&1 || { cat "$work/layout.txt"; return 1; }
  grep -q '\[  PASSED  \] 3 tests' "$work/layout.txt" || { cat "$work/layout.txt"; return 1; }
}
check "the window lays out whole at 144 DPI" layout

# 2. The program itself, unpacked from its zip.
"$root/scripts/package-windows.sh" "$build" x86_64-w64-mingw32 "$work/Dirlane-win64.zip" >/dev/null || exit 1
(cd "$work" && unzip -q Dirlane-win64.zip) || exit 1
program="$work/Dirlane/Dirlane Console 32bit.exe"
size_at() {  # size_at DPI: prints the window's width and height; leaves dpi-DPI.png
  set_dpi "$1" || return 1
  (cd "$work" && exec env -u TCL_LIBRARY -u TK_LIBRARY "$wine" "$program" >"$work/out.txt" 2>&1) &
  local pid=$! window geometry
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Dirlane$' | head -1)
  sleep 2  # until Tk has drawn it
  geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  xwd -silent -id "$window" -out "$work/shot.xwd" && python3 "$root/tests/xwd_to_png.py" "$work/shot.xwd" "$build/dpi-$1.png"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  "$wineserver" -w
  [ -n "$geometry" ] && echo "$geometry"
}
read -r width96 height96 < <(size_at 96)
read -r width144 height144 < <(size_at 144)
echo "window at 96 DPI: ${width96:-?}x${height96:-?}, at 144 DPI: ${width144:-?}x${height144:-?}"
grows() {  # grows SMALL LARGE: LARGE at least 1.3 times SMALL
  [ -n "$1" ] && [ -n "$2" ] && [ $(($2 * 10)) -ge $(($1 * 13)) ]
}
check "the window is wider at 144 DPI" grows "${width96:-}" "${width144:-}"
check "the window is higher at 144 DPI" grows "${height96:-}" "${height144:-}"
check "a screenshot at 144 DPI" [ -s "$build/dpi-144.png" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
