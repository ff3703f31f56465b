# Sourced by the screenshot scripts: a private Xvfb screen with openbox on
# it, so that window frames and caption buttons are drawn by a window
# manager as on a user's desktop, and Wine's windows there are managed.
# On exit the Wine prefix in WINEPREFIX is stopped, then openbox and Xvfb.
desktop_pids=()

stop_desktop() {
  [ -n "${WINEPREFIX:-}" ] && scripts/wine-stop "$WINEPREFIX"
  local i
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    kill "${desktop_pids[i]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}

# Starts the screen and its window manager, exports DISPLAY and sets the trap.
start_desktop() {
  trap stop_desktop EXIT
  # Xvfb takes a free display number and writes it once it takes connections.
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 3>"$number" &
  desktop_pids+=($!)
  for _ in $(seq 100); do grep -q . "$number" && break; sleep 0.1; done
  export DISPLAY=:$(tr -dc 0-9 <"$number")
  rm -f "$number"
  [ "$DISPLAY" != : ] || { echo "Xvfb did not start" >&2; return 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  desktop_pids+=($!)
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start" >&2
  return 1
}

# A prefix whose windows the window manager frames (Wine's default).
managed_prefix() {
  export WINEPREFIX=$1
  scripts/wine-run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d Y /f >/dev/null 2>&1
}
