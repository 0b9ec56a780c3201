#!/usr/bin/env bash
# Builds what the Windows build needs for one mingw host, once per machine:
#   Tcl/Tk 8.6.13 from Debian's source packages  -> $DIRLANE_CACHE/tcltk-8.6.13-HOST
#   GoogleTest from /usr/src/googletest           -> $DIRLANE_CACHE/googletest-1.12.1-HOST
# A prefix that is complete is reused as it is. Usage: windows-deps.sh HOST
set -euo pipefail
host=${1:?usage: windows-deps.sh i686-w64-mingw32|x86_64-w64-mingw32}
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${DIRLANE_CACHE:-/var/cache/dirlane}
tcl_version=8.6.13
gtest_version=1.12.1
tcltk_prefix=$cache/tcltk-$tcl_version-$host
gtest_prefix=$cache/googletest-$gtest_version-$host
jobs=$(nproc)

case "$host" in
  i686-w64-mingw32) bits=() ;;
  x86_64-w64-mingw32) bits=(--enable-64bit) ;;
  *) echo "unknown host $host" >&2; exit 2 ;;
esac

mkdir -p "$cache"
exec 9>"$cache/.lock-$host"
flock 9

# Debian's source packages need a deb-src entry beside the machine's deb entry.
add_deb_src() {
  if grep -rqs '^\s*deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/dirlane-deb-src.sources
  else
    grep -hs '^\s*deb ' /etc/apt/sources.list | sed 's/^\s*deb /deb-src /' \
      >/etc/apt/sources.list.d/dirlane-deb-src.list
  fi
  "$root/scripts/apt-get.sh" update -qq
}

fetch_sources() {
  local src=$cache/src
  if ls "$src"/tcl8.6_$tcl_version*.orig.tar.* >/dev/null 2>&1 &&
     ls "$src"/tk8.6_$tcl_version*.orig.tar.* >/dev/null 2>&1; then
    return
  fi
  add_deb_src
  mkdir -p "$src"
  (cd "$src" && apt-get source --download-only tcl8.6 tk8.6 >/dev/null 2>&1) || {
    echo "apt-get source tcl8.6 tk8.6 failed" >&2; exit 1; }
  ls "$src"/tcl8.6_$tcl_version*.orig.tar.* "$src"/tk8.6_$tcl_version*.orig.tar.* >/dev/null || {
    echo "Debian's tcl8.6/tk8.6 sources are not version $tcl_version" >&2; exit 1; }
}

build_tcltk() {
  [ -f "$tcltk_prefix/.complete" ] && return
  fetch_sources
  echo "Building Tcl/Tk $tcl_version for $host into $tcltk_prefix"
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  tar xf "$cache"/src/tcl8.6_$tcl_version*.orig.tar.* -C "$work"
  tar xf "$cache"/src/tk8.6_$tcl_version*.orig.tar.* -C "$work"
  local stage=$tcltk_prefix.tmp build
  build=$(gcc -dumpmachine)
  rm -rf "$stage"
  mkdir -p "$work/tcl-build" "$work/tk-build"
  (cd "$work/tcl-build" &&
   "$work/tcl$tcl_version/win/configure" --build="$build" --host="$host" --prefix="$stage" \
     --enable-threads --enable-shared "${bits[@]}" >configure.log &&
   make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) || {
    tail -40 "$work"/tcl-build/*.log >&2; exit 1; }
  (cd "$work/tk-build" &&
   "$work/tk$tcl_version/win/configure" --build="$build" --host="$host" --prefix="$stage" \
     --enable-threads --enable-shared "${bits[@]}" --with-tcl="$work/tcl-build" >configure.log &&
   make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) || {
    tail -40 "$work"/tk-build/*.log >&2; exit 1; }
  # Tcl's zlib comes as a prebuilt DLL that has to ship beside tcl86.dll.
  [ -f "$stage/bin/zlib1.dll" ] || { echo "zlib1.dll missing in $stage/bin" >&2; exit 1; }
  touch "$stage/.complete"
  rm -rf "$tcltk_prefix"
  mv "$stage" "$tcltk_prefix"
}

build_gtest() {
  [ -f "$gtest_prefix/.complete" ] && return
  local have
  have=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
  case "$have" in
    $gtest_version-*) ;;
    *) echo "googletest $gtest_version expected in /usr/src/googletest, found '${have}'" >&2; exit 1 ;;
  esac
  echo "Building GoogleTest $gtest_version for $host into $gtest_prefix"
  local work stage=$gtest_prefix.tmp
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  rm -rf "$stage"
  cmake -S /usr/src/googletest -B "$work" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$host.cmake" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >"$work.log" 2>&1 &&
  cmake --build "$work" -j"$jobs" >>"$work.log" 2>&1 &&
  cmake --install "$work" >>"$work.log" 2>&1 || { tail -40 "$work.log" >&2; exit 1; }
  rm -f "$work.log"
  touch "$stage/.complete"
  rm -rf "$gtest_prefix"
  mv "$stage" "$gtest_prefix"
}

build_tcltk
build_gtest
