#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$(nproc)" --target Quorvantis
# Use the desktop's display when there is one, else a private Xvfb that stays
# for the program. A prefix apart from the tests', which stop theirs.
export WINEPREFIX=$PWD/build/win32/wineprefix-run
exec scripts/wine-run build/win32/Quorvantis.exe
