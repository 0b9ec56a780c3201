#!/usr/bin/env bash
# The Windows side of the test run: installs the cross toolchain and Wine,
# builds Tcl/Tk and GoogleTest once into /var/cache/dirlane, builds the
# shipped i686 program and the x86_64 build of the same sources, packs both
# zips, checks what the executables import, and runs the x86_64 tests under
# wine64 and a private Xvfb server. The i686 build is never run: these
# machines cannot execute 32-bit x86 code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
. scripts/wine-tools.sh

# Only system DLLs and Tcl/Tk: no C++ runtime to install.
allowed='^(kernel32|msvcrt|user32|advapi32|shell32|ole32|oleaut32|ws2_32|gdi32|tcl86|tk86)\.dll$'
for build in build-win32 build-win64; do
  case $build in *32) host=i686-w64-mingw32 ;; *) host=x86_64-w64-mingw32 ;; esac
  for exe in "$build/Dirlane Console 32bit.exe" "$build/engine_tests.exe" "$build/window_tests.exe"; do
    others=$("$host-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
    if [ -n "$others" ]; then
      echo "$exe imports more than system DLLs and Tcl/Tk: $others" >&2
      exit 1
    fi
  done
done

cd build-win64
export WINEPREFIX=${WINEPREFIX:-${DIRLANE_CACHE:-/var/cache/dirlane}/wine64-prefix}
status=0
# A test gets a second run only when its first failed: a fresh Wine prefix
# has been seen to fail one CreateProcessW with "Internal error".
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 "$@" || status=$?
"$wineserver" -k 2>/dev/null || true
exit $status
