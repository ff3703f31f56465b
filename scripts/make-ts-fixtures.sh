#!/usr/bin/env bash
# Makes the small transport and PES streams under tests/fixtures/ts with
# ffmpeg and tstools: 720x576 MPEG-2 video, a sequence header every 12
# frames, a sine tone as audio. Quality and duration were chosen with
# tests/tools/ts-layout.py so that ps2ts.ts and pes.pes have headers cut by
# packet structure (ffmpeg 5.1 and tstools 1.13 as in Debian 12; other
# versions may place the packets differently, so check with ts-layout.py).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=tests/fixtures/ts
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

encode() {  # format quality seconds file [ffmpeg options...]
  local fmt=$1 q=$2 t=$3 file=$4
  shift 4
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$t" -c:v mpeg2video -g 12 -q:v "$q" -c:a mp2 -b:a 64k "$@" -f "$fmt" "$file"
}

# ps2ts keeps the program stream's 2 KB packets as PES packets (length set)
# and splits them over TS packets without regard to the video: two headers
# are cut by a TS packet header, after 9 and after 6 of their 12 bytes.
encode vob 21 4 "$tmp/ps.vob"
ps2ts -quiet "$tmp/ps.vob" "$out/ps2ts.ts" >/dev/null

# ffmpeg starts a PES (length 0) at each frame, so no header is cut.
encode mpegts 24 2 "$out/ffmpeg.ts"

# 192-byte packets as ffmpeg writes them: the prefix's copy permission bits
# are 0, so its first byte is never 0x47.
encode mpegts 24 2 "$out/m2ts.m2ts" -mpegts_m2ts_mode 1

# The same packets with prefixes as a recorder could write them (copy
# permission 01, arrival time counting from 0x07000000): every first byte
# is 0x47, so 0x47 lines up at the 192 pitch four bytes before the sync byte.
python3 - "$out/m2ts.m2ts" "$out/m2ts_prefix47.m2ts" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for i, p in enumerate(range(0, len(d), 192)):
    d[p:p + 4] = (0x40000000 | 0x07000000 + i * 10368).to_bytes(4, "big")  # 4 Mbit/s
    assert d[p] == 0x47 and d[p + 4] == 0x47
open(sys.argv[2], "wb").write(d)
PY

# A bare PES stream, as some DVB recorders wrote: an SVCD program stream
# with its pack and system headers taken out. One header is cut after 7 of
# its bytes by the next PES header.
encode svcd 21 2 "$tmp/svcd.mpg"
python3 - "$tmp/svcd.mpg" "$out/pes.pes" <<'PY'
import sys
d, out, p = open(sys.argv[1], "rb").read(), bytearray(), 0
while p < len(d):
    assert d[p:p + 3] == b"\x00\x00\x01", p
    sid = d[p + 3]
    if sid == 0xBA:                        # MPEG-2 pack header and its stuffing
        p += 14 + (d[p + 13] & 7)
    elif sid == 0xB9:                      # end code
        p += 4
    else:
        n = 6 + (d[p + 4] << 8 | d[p + 5])
        if sid != 0xBB:                    # system header
            out += d[p:p + n]
        p += n
open(sys.argv[2], "wb").write(out)
PY

# H.264 (declared 0x1B, stream id E0 like MPEG-2) beside MPEG-2 video in one
# program, with a 720x576 sequence header planted in the H.264 payload (in
# the text of x264's SEI): only the MPEG-2 PID may be patched.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=720x576:rate=25" -f lavfi -i "smptebars=size=720x576:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 2 -map 0:v -map 1:v -map 2:a \
  -c:v:0 libx264 -preset ultrafast -crf 40 -c:v:1 mpeg2video -g 12 -q:v 24 \
  -c:a mp2 -b:a 64k -f mpegts "$tmp/h264.ts"
python3 - "$tmp/h264.ts" "$out/h264_decoy.ts" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.index(b"x264 - core") + 20
pk = at - at % 188
assert (d[pk + 1] & 0x1F) << 8 | d[pk + 2] == 0x100 and at % 188 + 12 <= 188
d[at:at + 12] = bytes.fromhex("000001b32d024033ffffe018")
open(sys.argv[2], "wb").write(d)
PY
