#!/usr/bin/env bash
# Remakes the small streams in tests/fixtures/ with Debian's ffmpeg. The
# outputs are committed, so the tests never need ffmpeg; run this only to
# change them. Every stream has a sequence header every four frames.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=tests/fixtures
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# Colour bars: cheap to code, so the files stay a few KiB per header.
src() { echo "smptebars=size=$1:rate=25"; }

# MPEG-2 video elementary stream, 352x576, 4:3, 25 fps, 2.5 Mbit/s declared.
m2v() { # size frames output
  ff -f lavfi -i "$(src "$1")" -frames:v "$2" -c:v mpeg2video -g 4 -bf 0 -qscale:v 31 \
     -maxrate 2500k -bufsize 1835k -aspect 4:3 -f mpeg2video "$3"
}
m2v 352x576 16 "$out/mpeg2_352x576.m2v"

# MPEG-1 video elementary stream, 352x288 (its aspect code is a pel aspect ratio).
ff -f lavfi -i "$(src 352x288)" -frames:v 16 -c:v mpeg1video -g 4 -bf 0 -qscale:v 31 \
   -maxrate 1150k -bufsize 327k -aspect 4:3 -f mpeg1video "$out/mpeg1_352x288.m1v"

# Later headers of another height: 352x576 followed by 352x480, two headers each.
m2v 352x576 8 "$tmp/a.m2v"
m2v 352x480 8 "$tmp/b.m2v"
cat "$tmp/a.m2v" "$tmp/b.m2v" >"$out/mpeg2_mixed_heights.m2v"

# DVD program stream: 720x576 MPEG-2 video and MP2 audio in 2048-byte packs.
ff -f lavfi -i "$(src 720x576)" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
   -frames:v 12 -t 0.48 -c:v mpeg2video -g 4 -bf 0 -qscale:v 31 -maxrate 6000k -bufsize 1835k \
   -aspect 4:3 -c:a mp2 -b:a 128k -f dvd "$out/dvd_720x576.mpg"

ls -l "$out"
