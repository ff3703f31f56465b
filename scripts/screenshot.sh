#!/usr/bin/env bash
# Builds the program, starts it on a private Xvfb screen under a small window
# manager and captures the main window with its frame into
# docs/screenshot-main.png. Remake it after every change to the look.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=${1:-docs/screenshot-main.png}
scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$(nproc)" --target Quorvantis >/dev/null

. scripts/desktop.sh
start_desktop
managed_prefix "$PWD/build/win32/wineprefix-shot"
scripts/wine-run build/win32/Quorvantis.exe &
win=
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name '^Quorvantis v1\.03a$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "the main window did not appear" >&2; exit 1; }
sleep 2  # let it finish painting
mkdir -p "$(dirname "$out")"
import -frame -window "$win" "$out"
echo "$out: $(identify -format '%wx%h' "$out")"
