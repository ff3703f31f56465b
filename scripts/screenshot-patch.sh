#!/usr/bin/env bash
# Pictures of the patch step on a private Xvfb screen under a small window
# manager: the panel after a run, the progress dialog in the middle of a run
# and the About box, into docs/ (or the folder given). The program's own
# windows run in-process and are held in each state while they are captured.
# Remake them after every change to the look.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$(mkdir -p "${1:-docs}" && cd "${1:-docs}" && pwd)
scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$(nproc)" --target e2e_shots >/dev/null

. scripts/desktop.sh
start_desktop
managed_prefix "$PWD/build/win32/wineprefix-shots"
scripts/wine-run build/win32/tests/e2e_shots.exe "$out" | tr -d '\r'
