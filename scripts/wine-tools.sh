# Sourced by the scripts that run Wine. Debian's wine64 puts nothing on
# PATH, so the tools are taken from the paths their packages install:
#   $wine        the 64-bit loader (package wine64; /usr/bin/wine would try
#                the 32-bit loader first, which these machines cannot run)
#   $wineserver  wineserver64 (package wine64), else wineserver (libwine)
# Returns 1, with a message, when one of them is not installed.
packaged_tool() {  # packaged_tool PACKAGE NAME: its path below /usr/lib, or nothing
  local f
  for f in $(dpkg-query -L "$1" 2>/dev/null | grep "^/usr/lib/.*/$2\$"); do
    [ -f "$f" ] && [ -x "$f" ] && { printf '%s\n' "$f"; return; }
  done
}
wine=$(packaged_tool wine64 wine64)
wineserver=$(packaged_tool wine64 wineserver64)
[ -n "$wineserver" ] || wineserver=$(packaged_tool libwine wineserver)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "Wine is not installed (wine64: '${wine}', wineserver: '${wineserver}'): run scripts/install-deps.sh --windows" >&2
  return 1
fi
