#!/usr/bin/env bash
# Packs a built Windows program into a zip to unpack anywhere:
#   Dirlane/Dirlane Console 32bit.exe, tcl86.dll, tk86.dll, zlib1.dll,
#   Dirlane/tcl, Dirlane/tk (the script libraries), Dirlane/tcl8 (Tcl's modules).
# Usage: package-windows.sh BUILD_DIR HOST ZIP
set -euo pipefail
build=${1:?usage: package-windows.sh BUILD_DIR HOST ZIP}
host=${2:?usage: package-windows.sh BUILD_DIR HOST ZIP}
zip_path=${3:?usage: package-windows.sh BUILD_DIR HOST ZIP}
cache=${DIRLANE_CACHE:-/var/cache/dirlane}
tcltk=$cache/tcltk-8.6.13-$host
exe="$build/Dirlane Console 32bit.exe"
[ -f "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }
[ -f "$tcltk/.complete" ] || { echo "no Tcl/Tk in $tcltk: run scripts/windows-deps.sh $host" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/Dirlane
mkdir -p "$dir"
"$host-strip" -o "$dir/Dirlane Console 32bit.exe" "$exe"
for dll in tcl86.dll tk86.dll zlib1.dll; do
  "$host-strip" --strip-unneeded -o "$dir/$dll" "$tcltk/bin/$dll"
done
cp -r "$tcltk/lib/tcl8.6" "$dir/tcl"
cp -r "$tcltk/lib/tcl8" "$dir/tcl8"
cp -r "$tcltk/lib/tk8.6" "$dir/tk"
rm -rf "$dir/tk/demos"  # Tk's widget demos: not needed at run time
# Tk installs the C source of its sample shell beside its scripts.
find "$dir" -type f \( -name '*.c' -o -name '*.h' \) -delete

mkdir -p "$(dirname "$zip_path")"
zip_abs=$(cd "$(dirname "$zip_path")" && pwd)/$(basename "$zip_path")
rm -f "$zip_abs"
(cd "$stage" && zip -qr -X "$zip_abs" Dirlane)
echo "$zip_abs"
