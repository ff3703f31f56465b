#!/usr/bin/env bash
# Makes the small program streams under tests/fixtures/ps with ffmpeg:
# 720x576, a sequence header every 12 frames, a sine tone as audio. The
# quality and duration of each were chosen so that a pack or packet header
# cuts at least one sequence header (ffmpeg 5.1 as in Debian 12; another
# version may place the packets differently, so check with the tests).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=tests/fixtures/ps
mkdir -p "$out"

make() {  # format video-codec audio-codec quality seconds file
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$5" -c:v "$2" -g 12 -q:v "$4" -c:a "$3" -b:a 64k \
    -f "$1" "$out/$6"
}

# A header cut after 3 of its bytes by a pack (svcd) or a packet (mpeg1):
# a raw scan would write over that start code.
make svcd mpeg2video mp2 21 2 svcd.mpg
make mpeg mpeg1video mp2 18 3 mpeg1.mpg
make vob mpeg2video ac3 27 2.5 dvd.vob     # a header cut after 7 of its bytes
