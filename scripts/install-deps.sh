#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(build-essential cmake pkg-config tk-dev libgtest-dev googletest
          xvfb xauth xdotool x11-utils fonts-dejavu-core libx11-dev
          openbox xfwm4 metacity dbus dbus-daemon xterm acl attr)
if [ "${1:-}" = "--windows" ]; then
  packages+=(mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 dpkg-dev tcl8.6 zip unzip xclip x11-apps)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "$(dirname "$0")/apt-get.sh" update -qq
  "$(dirname "$0")/apt-get.sh" install -y -qq --no-install-recommends "${missing[@]}"
fi
