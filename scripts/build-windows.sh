#!/usr/bin/env bash
# Builds the Windows program and packs it: out/Dirlane-win32.zip (the
# shipped 32-bit program) and out/Dirlane-win64.zip (the same sources for
# x86_64, which the tests run under Wine). Tcl/Tk and GoogleTest are built
# once per machine into /var/cache/dirlane (DIRLANE_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
for host in i686-w64-mingw32 x86_64-w64-mingw32; do
  case $host in i686-*) name=win32 ;; *) name=win64 ;; esac
  scripts/windows-deps.sh "$host"
  # The toolchain file counts only when a build folder is first configured.
  toolchain=()
  [ -f "build-$name/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$host.cmake")
  cmake -S . -B "build-$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}" >/dev/null
  cmake --build "build-$name" -j "$(nproc)"
  scripts/package-windows.sh "build-$name" "$host" "out/Dirlane-$name.zip"
done
