#!/usr/bin/env bash
# Patches a copy of each program-stream fixture (16:9, 8 Mbit/s, every
# header) and checks that ffprobe sees the same packets before and after,
# and the new aspect ratio in the video stream.
#   ps-ffprobe.sh PATCH_FILE_TOOL FIXTURE...
set -euo pipefail
tool=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for fixture in "$@"; do
  name=$(basename "$fixture")
  cp "$fixture" "$work/$name"
  ffprobe -v error -show_packets "$work/$name" >"$work/before.txt"
  if ! "$tool" "$work/$name" 3 8000000 >"$work/log.txt"; then
    echo "$name: patch run failed"; cat "$work/log.txt"; status=1; continue
  fi
  ffprobe -v error -show_packets "$work/$name" >"$work/after.txt"
  if ! cmp -s "$work/before.txt" "$work/after.txt"; then
    echo "$name: packets differ after the patch"
    diff "$work/before.txt" "$work/after.txt" | head -20
    status=1
  fi
  if ! ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio \
      -of default=nw=1 "$work/$name" | grep -qx "display_aspect_ratio=16:9"; then
    echo "$name: video stream is not 16:9"; status=1
  fi
  [ "$status" = 0 ] && echo "$name: $(grep -c . "$work/before.txt") packet lines unchanged"
done
exit $status
