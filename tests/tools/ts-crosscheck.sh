#!/usr/bin/env bash
# Patches a copy of each transport or PES stream fixture (16:9, 8 Mbit/s,
# every header) and checks it with tools that share nothing with the engine:
#  a) ffprobe sees the same packets before and after;
#  b) the video stream ffmpeg demuxes afterwards is the one demuxed before
#     with its sequence headers patched by a raw patch of that stream;
#  c) the whole file is the one ts-layout.py computes from its own map of
#     where each header byte lies (nothing else may change);
#  d) libmpeg2 (ffmpeg for 192-byte packets) decodes the same frames.
# The checks other than c) read 192-byte packets whose prefixes begin with
# 0x47 through a copy without the prefixes (see view).
#   ts-crosscheck.sh PATCH_FILE_TOOL FIXTURE...
set -euo pipefail
tool=$1
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
aspect=3 rate=8000000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets aspect_ratio_information and bit_rate_value in every sequence header
# of an elementary stream whose height is the first one's.
raw_patch() {  # in out
  python3 - "$1" "$2" "$aspect" "$rate" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
aspect, value = int(sys.argv[3]), int(sys.argv[4]) // 400
height = None
i = d.find(b"\x00\x00\x01\xb3")
while 0 <= i <= len(d) - 12:
    h = d[i + 4:i + 12]
    v = (h[1] & 15) << 8 | h[2]                     # vertical_size_value
    height = v if height is None else height
    if v == height:
        h[3] = aspect << 4 | (h[3] & 15)            # aspect, frame_rate_code
        h[4], h[5] = value >> 10 & 255, value >> 2 & 255
        h[6] = (value & 3) << 6 | (h[6] & 63)       # marker and vbv stay
        d[i + 4:i + 12] = h
    i = d.find(b"\x00\x00\x01\xb3", i + 1)
open(sys.argv[2], "wb").write(d)
PY
}

frames() {  # file index-of-mpeg-video pid kind
  case $4 in
    188) mpeg2dec -t "$3" -o md5 "$1" 2>/dev/null ;;
    pes) mpeg2dec -s -o md5 "$1" 2>/dev/null ;;
    *) ffmpeg -nostdin -y -v fatal -i "$1" -map "0:v:$2" -f framemd5 - | grep -v '^#' ;;
  esac
}

# What ffmpeg and libmpeg2 read of the file: where each 4-byte prefix of
# 192-byte packets begins with 0x47, ffmpeg 5.1 takes it for the sync byte
# and finds nothing, so they read the 188-byte packets without the prefixes.
view() {  # file kind -> path
  if [ "$2" = 192-47 ]; then
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(b"".join(d[p + 4:p + 192] for p in range(0, len(d), 192)))' "$1" >"$work/view.ts"
    echo "$work/view.ts"
  else
    echo "$1"
  fi
}

# Decodes, demuxes and lists the packets of the file's view into $work/*.$2.
read_all() {  # file before|after
  local v
  v=$(view "$1" "$kind")
  ffprobe -v fatal -show_packets "$v" >"$work/packets.$2"
  ffmpeg -nostdin -y -v fatal -i "$v" -map "0:v:$idx" -c copy -f mpeg2video "$work/es.$2"
  frames "$v" "$idx" "$pid" "${kind%-47}" >"$work/frames.$2"
}

status=0
for fixture in "$@"; do
  name=$(basename "$fixture")
  f=$work/$name
  cp "$fixture" "$f"
  bad=0
  fail() { echo "$name: $*"; bad=1 status=1; }
  # The packet size (188, 192 with the sync byte at 4, or none: PES), then
  # the MPEG video among the video streams (an H.264 one may come first).
  kind=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(400)
print("192" + "-47" * (d[0] == 0x47) if d[4] == d[196] == d[388] == 0x47 else
      188 if d[0] == d[188] == 0x47 else "pes")' "$f")
  read -r idx pid < <(ffprobe -v fatal -select_streams v -show_entries stream=codec_name,id \
      -of json "$(view "$f" "$kind")" | python3 -c 'import json, sys
v = json.load(sys.stdin)["streams"]
i = [s["codec_name"] for s in v].index("mpeg2video")
print(i, v[i]["id"])')
  read_all "$f" before
  python3 "$here/ts-layout.py" --patch "$aspect" "$rate" "$f" "$work/expected" ||
    { fail "ts-layout.py cannot map it"; continue; }
  raw_patch "$work/es.before" "$work/es.expected"
  headers=$(python3 "$here/ts-layout.py" --offsets "$f" | grep -c . || true)
  [ "$(grep -c . "$work/frames.before")" -gt 10 ] || fail "too few frames decoded"
  [ "$headers" -gt 0 ] || fail "no sequence header mapped"
  cmp -s "$f" "$work/expected" && fail "the expected file equals the original"

  if ! "$tool" "$f" "$aspect" "$rate" >"$work/log.txt"; then
    fail "patch run failed:"; sed 's/^/    /' "$work/log.txt"
  fi

  read_all "$f" after
  if ! cmp -s "$work/packets.before" "$work/packets.after"; then
    fail "(a) packets differ after the patch:"
    diff "$work/packets.before" "$work/packets.after" | head -8 | sed 's/^/    /' || true
  fi
  cmp -s "$work/es.expected" "$work/es.after" ||
    fail "(b) video stream differs from the raw patch: $(cmp "$work/es.expected" "$work/es.after" 2>&1 | head -1)"
  if ! cmp -s "$work/expected" "$f"; then
    fail "(c) file differs from the expected one:"
    python3 - "$work/expected" "$f" <<'PY'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
diff = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
print("    %d bytes differ%s" % (len(diff), ", sizes %d and %d" % (len(a), len(b)) if len(a) != len(b) else ""))
for i in diff[:8]:
    print("    offset %d (0x%X): expected %02X, found %02X" % (i, i, a[i], b[i]))
PY
  fi
  cmp -s "$work/frames.before" "$work/frames.after" ||
    fail "(d) decoded frames differ: $(grep -c . "$work/frames.before") before, $(grep -c . "$work/frames.after") after, $(diff "$work/frames.before" "$work/frames.after" | grep -c '^[<>]' || true) lines differ"
  [ "$bad" = 0 ] &&
    echo "$name: $headers headers patched as expected, $(grep -c . "$work/frames.before") frames unchanged"
done
exit $status
