#!/usr/bin/env bash
# Transport stream fixtures cut at a byte offset (tail -c) or after
# garbage with decoy headers, patched by qvpatch (16:9, 8 Mbit/s): each
# file must equal the one ts-layout.py, which parses the container itself,
# computes; the bytes before the first packet are told once as lost sync.
#   cut-crosscheck.sh QVPATCH FIXTURE...
set -euo pipefail
qvpatch=$1
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# n bytes that are no packets: no 0x47, a sequence header and a PES start
# code every 97 bytes.
garbage() {  # n out
  python3 - "$1" "$2" <<'PY'
import random, sys
n = int(sys.argv[1]); r = random.Random(n)
g = bytearray(r.choice([b for b in range(256) if b != 0x47]) for _ in range(n))
decoy = b"\x00\x00\x01\xe0\x00\x00\x80\x00\x00\x00\x00\x01\xb3\x16\x02\x40\x23\x00\x0f\xa3\x83"
for at in range(5, n - len(decoy), 97):
    g[at:at + len(decoy)] = decoy
open(sys.argv[2], "wb").write(g)
PY
}

status=0
check() {  # name file lead
  local name=$1 f=$2 lead=$3
  python3 "$here/ts-layout.py" --patch 3 8000000 "$f" "$work/expected" ||
    { echo "$name: ts-layout.py cannot map it"; status=1; return; }
  cmp -s "$f" "$work/expected" && { echo "$name: nothing to patch"; status=1; return; }
  out=$("$qvpatch" patch -v --aspect 16:9 --bitrate 8000000 "$f" 2>&1) ||
    { echo "$name: qvpatch failed: $out"; status=1; return; }
  if ! cmp -s "$work/expected" "$f"; then
    echo "$name: differs from the expected file: $(cmp "$work/expected" "$f" 2>&1 | head -1)"
    status=1
  fi
  lines=$(grep -c 'out of sync' <<<"$out" || true)
  if [ "$lead" -gt 0 ]; then
    grep -q "^Offset 0 (0x00000000): out of sync, $lead bytes skipped$" <<<"$out" ||
      { echo "$name: no line for the $lead bytes before the first packet"; status=1; }
  fi
  [ "$lines" -le 1 ] || { echo "$name: $lines lost-sync lines"; status=1; }
  echo "$name: patched as expected"
}

for fixture in "$@"; do
  base=$(basename "$fixture")
  for cut in 1 187 189 564 1000; do
    tail -c +$((cut + 1)) "$fixture" >"$work/cut"
    check "$base cut at $cut" "$work/cut" 0
  done
  for lead in 564 100000; do
    garbage "$lead" "$work/g"
    cat "$work/g" "$fixture" >"$work/lead"
    # A 192-byte packet begins with its prefix, which the garbage is not.
    check "$base after $lead bytes of garbage" "$work/lead" "$lead"
    "$qvpatch" info "$work/lead" | grep -q "packets from $lead " ||
      { echo "$base after $lead bytes: info does not say where the packets begin"; status=1; }
  done
done
exit $status
