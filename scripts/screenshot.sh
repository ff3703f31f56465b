#!/usr/bin/env bash
# Builds the program, starts it on a private Xvfb screen and captures the main
# window into docs/screenshot-main.png. Remake it after every change to the look.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=${1:-docs/screenshot-main.png}
scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$(nproc)" --target Quorvantis >/dev/null

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=:$display
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# A prefix of its own: no window manager here, so Wine draws the frame itself.
export WINEPREFIX=$PWD/build/win32/wineprefix-shot
scripts/wine-run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
scripts/wine-run build/win32/Quorvantis.exe &
app=$!
win=
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name '^Quorvantis v1\.03a$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "the main window did not appear" >&2; exit 1; }
sleep 2  # let it finish painting
mkdir -p "$(dirname "$out")"
eval "$(xdotool getwindowgeometry --shell "$win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "$out: ${WIDTH}x${HEIGHT}"
