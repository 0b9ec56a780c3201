#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; the
# window tests run under a private Xvfb server. Then the Windows side:
# scripts/test-windows.sh (cross builds, zips, tests under wine64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd build && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j "$(nproc)" "$@")
scripts/test-windows.sh
