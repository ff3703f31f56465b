#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/). Each seed is
a file in the targets' input format: see fuzz_input.h."""
import os
import struct

CHUNK = 0x40000
HERE = os.path.dirname(os.path.abspath(__file__))

def header(width, height, aspect=2, rate=3, bitrate=8750, low=0x2383):
    word = (width << 52) | (height << 40) | (aspect << 36) | (rate << 32) | (bitrate << 14) | (low & 0x3FFF)
    return struct.pack(">Q", word)

def raw(data):
    return b"\x00" + data

def compact(size, records, fill=0):
    """records: (anchor 0..3, distance, start code?, bytes)"""
    out = b"\x01" + size.to_bytes(3, "big") + bytes([fill])
    for anchor, distance, start, data in records:
        out += bytes([anchor | (4 if start else 0)]) + struct.pack(">h", distance) + bytes([len(data)]) + data
    return out

def target(width=720, height=576, aspect=3, rate=3, bitrate=20000, low=0):
    return header(width, height, aspect, rate, bitrate, low)

H576 = header(352, 576)
H480 = header(352, 480)

probe = {
    "empty": raw(b""),
    "seven": raw(b"\x00\x00\x01\xB3\x16\x02\x40"),
    "cut-header": raw(b"\x00\x00\x01\xB3" + H576[:7]),
    "whole-header": raw(b"\x00\x00\x01\xB3" + H576),
    "audio": raw(b"\xFF\xF3" + bytes(30)),
    "not-audio": raw(b"\xFF\x0F\x00\x00\x01\xB3" + H576),
    "at-chunk-end": compact(CHUNK + 100, [(1, -12, True, H576)]),
    "cut-by-chunk": compact(CHUNK + 100, [(1, -11, True, H576), (1, 40, True, H576)]),
    "second-chunk-only": compact(CHUNK + 4000, [(1, 0, True, H576)]),
    "first-is-cut": compact(CHUNK, [(1, -8, True, H576), (0, 100, False, b"")]),
}

every_boundary = [(0, 0, True, H576)]
for d in (-23, -22, -13, -12, -11, -10, -5, -4, -3, -1, 0, 1):
    every_boundary.append((1, d, True, H576))
for d in (-23, -12, -11, -4, 0):
    every_boundary.append((2, d, True, H576))
every_boundary.append((1, 500, True, H480))
every_boundary.append((3, -12, True, H576))

patch = {
    "entire-boundaries": b"\x01" + target() + compact(2 * CHUNK + 600, every_boundary),
    "first-boundaries": b"\x00" + target() + compact(2 * CHUNK + 600, every_boundary),
    "first-late": b"\x00" + target(low=0x3FFF) + compact(CHUNK + 50, [(1, -12, True, H480), (1, 20, True, H576)]),
    "exact-chunk": b"\x01" + target() + compact(CHUNK, [(3, -12, True, H576)]),
    "no-header": b"\x01" + target() + compact(CHUNK + 9, []),
    "overlapping": b"\x01" + target() + raw(b"\x00\x00\x01\xB3\x00\x00\x01\xB3" + H576 + b"\x00\x00\x01\xB3" + H576),
    "other-heights": b"\x01" + target() + raw(b"\x00\x00\x01\xB3" + H576 + bytes(5) + b"\x00\x00\x01\xB3" + H480 + b"\x00\x00\x01\xB3" + H576),
    "tiny": b"\x01" + target() + raw(b"\x00\x00\x01\xB3\x16\x02\x40\x23"),
    "short": b"\x01" + target() + raw(b"\x00\x00\x01"),
    "program-stream": b"\x01" + target() + raw(b"\x00\x00\x01\xBA" + bytes(10) + b"\x00\x00\x01\xE0\x00\x14" + bytes(3) + b"\x00\x00\x01\xB3" + H576),
}

def ps(flags, ops):
    return bytes([flags]) + target() + bytes(ops)

# Ops of ps_fuzzer.cpp: 0 pack, 1 system header, 2 header (sel, width 2,
# rate 3, low 2), 3 filler (2), 4 raw (len, bytes), 5 video packet (2),
# 6 audio with a header (len), 7 padding (2).
HDR576 = [2, 0x26, 0x01, 0x60, 0x00, 0x88, 0xB8, 0x23, 0x83]
HDR480 = [2, 0x27, 0x01, 0x60, 0x00, 0x88, 0xB8, 0x23, 0x83]
psseeds = {
    "simple": ps(1, [0, 1, 0, 1] + HDR576 + [3, 0x01, 0x00, 5, 0x01, 0x10]),
    "split-header": ps(1, [0] + [3, 0x00, 0x10] + HDR576 + [0x0D, 0x00, 0x14, 0x00, 0x85, 0x00, 0x20]),
    "across-chunk": ps(1, [0, 1, 7, 0xFF, 0x00, 7, 0xFF, 0x00, 7, 0xFF, 0x00, 7, 0xF0, 0x00]
                       + [3, 0x20, 0x00] + HDR576 + [5, 0x0F, 0xF0, 0x35, 0x0F, 0xF0] + HDR480 + HDR576),
    "mpeg1": ps(0, [1, 8, 0x0E, 0x00, 0x10] + HDR576 + [0x1D, 0x00, 0x40, 6, 0x20] + HDR576),
    # Flags 3: entire file, damaged; two flips (3-byte place, xor byte).
    "damaged": ps(3, [2, 0x00, 0x00, 0x30, 0x11, 0x00, 0x00, 0x80, 0x00, 0, 1] + HDR576 + [5, 0x00, 0x40]),
}

def dist(d):
    return list(struct.pack(">h", d))

# Flip places (fuzz/container_check.h): a file offset, the nth scanned
# video byte, the nth byte no walk reads, the nth video header byte.
def at_offset(n):
    return [n >> 16, (n >> 8) & 0xFF, n & 0xFF]
def at_video(n):
    return at_offset(0x800000 | n)
def at_unread(n):
    return at_offset(0xE00000 | n)
def at_header(n):
    return at_offset(0xC00000 | n)
def flips(*places):
    out = [len(places)]
    for place, xor in places:
        out += place + [xor]
    return out

# Program streams of several chunks: padding (op 7 with bit 3; bits 4-7 % 3
# + 1 chunks on, a signed distance) puts video packets, and headers cut by
# them, across each chunk end.
PSPAD = lambda k, d: [0x0F | ((k - 1) << 4)] + dist(d)
def ps_chunks():
    ops = [0, 1] + HDR576 + [3, 0x03, 0x00, 5, 0x03, 0x20]
    ops += PSPAD(1, -700) + [0] + HDR576 + [3, 0x02, 0x00, 0x0D, 0x02, 0x0C]
    ops += [0x08, 0x00] + HDR576 + [0x2D, 0x00, 0x10, 6, 0x10]
    ops += PSPAD(2, 3) + [0, 1] + [3, 0x00, 0x40] + HDR576 + HDR480 + [5, 0x00, 0x4C]
    ops += PSPAD(3, -20) + [0] + HDR576 + [0x3D, 0x00, 0x0E, 0x15, 0x00, 0x20]
    return ops
psseeds["chunks"] = ps(1, ps_chunks())
psseeds["chunks-first"] = ps(0, [7, 0x10, 0x00] + ps_chunks())
# Changed video, header and unread bytes only: still patched exactly.
psseeds["chunks-changed-content"] = ps(3, flips((at_video(900), 0x10), (at_header(9), 0x41),
                                                (at_unread(300000), 0x47), (at_header(2), 0x01))
                                       + ps_chunks())
# A system header made a pack, a video packet made one of stream E1, a
# PES header flag changed.
psseeds["chunks-damaged"] = ps(3, flips((at_offset(17), 0x01), (at_offset(35), 0x01),
                                        (at_offset(39), 0x01)) + ps_chunks())

# Ops of ts_fuzzer.cpp (op % 16; bit 4 picks the second program's video
# PID): 0 header (as above), 1 filler (2), 2 raw (len, bytes), 3 PES packet
# of the queued video (2; bits 5-6 form, bit 7 length 0), 4 packet (bit 5:
# adaptation bytes (1); bytes (1)), 5 flush, 6 audio or H.264 with a header
# (len), 7 null, 8 duplicate, 9 scrambled (2), 10 transport error (2),
# 11 counter jump (1), 12 discontinuity (1), 13 adaptation only (bit 5:
# with a discontinuity indicator), 14 bad
# adaptation field (2), 15 lost sync (garbage length). Flags bits 2-3:
# 188-byte packets, 192 with prefix 40, 192 with prefix 47.
TSHDR576 = [0] + HDR576[1:]
TSHDR480 = [0] + HDR480[1:]
SECOND = 0x10
def second(ops):
    return [op | SECOND if i == 0 else op for i, op in enumerate(ops)]
def lead(packets_of_4000=3):
    ops = []
    for _ in range(packets_of_4000):
        ops += [1, 0x0F, 0xA0, 3, 0x0F, 0xA0, 5]
    return ops

tsseeds = {
    "simple": ps(1, TSHDR576 + [1, 0x01, 0x00, 3, 0x02, 0x00, 5]),
    "cut-by-packets": ps(1, [1, 0x00, 0xA0] + TSHDR576 + [1, 0x01, 0x00] + TSHDR576
                         + [0x83, 0x04, 0x00, 4, 0xA7, 0x24, 0x50, 4, 0x10, 6, 0x20, 4, 0x05, 5]),
    "two-programs": ps(1, TSHDR576 + second(TSHDR576) + [1, 0x00, 0x40, 0x11, 0x00, 0x30]
                       + [0x23, 0x00, 0x50, 0x33, 0x00, 0x60, 4, 0x40, 0x14, 0x30, 0x15, 5]),
    "damage": ps(1, TSHDR576 + [1, 0x03, 0x00] + TSHDR480 + TSHDR576
                 + [3, 0x03, 0x40, 4, 0x60, 8, 9, 0x10, 0x01, 4, 0x50, 10, 0x20, 0x00, 4, 0x50,
                    11, 0x40, 13, 12, 0x40, 14, 0x10, 0x00, 7, 5]),
    "lost-sync": ps(1, lead() + TSHDR576 + [1, 0x02, 0x00, 3, 0x02, 0x40, 4, 0x80, 4, 0x80, 4, 0x80,
                                           15, 0x33, 5] + TSHDR576 + [3, 0x00, 0x20, 5]),
    "m2ts": ps(5, TSHDR576 + [1, 0x01, 0x00] + TSHDR576 + [3, 0x02, 0x00, 4, 0x30, 5]),
    "m2ts-prefix-47": ps(9, TSHDR576 + [1, 0x01, 0x00] + TSHDR576 + [3, 0x02, 0x00, 4, 0x30, 5]),
    "first-header": ps(0, [1, 0x00, 0x10] + TSHDR480 + second(TSHDR576) + [3, 0x00, 0x18, 4, 0x10]
                       + [0x13, 0x00, 0x20, 5, 0x15]),
    # A header cut by an adaptation-only packet with a discontinuity
    # indicator: a break, so no header at all.
    "field-only-discontinuity": ps(1, [1, 0x00, 0x20] + TSHDR576 + [1, 0x00, 0x40, 0x83, 0x00, 0x6C, 4, 51,
                                                                   0x2D, 5]),
    # Flags 3: entire file, damaged; two flips (3-byte place, xor byte).
    "damaged": ps(3, [2, 0x00, 0x00, 0x30, 0x11, 0x00, 0x00, 0xBC, 0x47] + TSHDR576 + [3, 0x00, 0x40, 5]),
}

# Transport streams of several chunks: null packets (op 7 with bit 5;
# bits 6-7 % 3 + 1 chunks on, a signed distance) put packets, PES packets
# and headers cut by them across each chunk end.
TSPAD = lambda k, d: [0x27 | ((k - 1) << 6)] + dist(d)
def ts_chunks():
    ops = TSHDR576 + [1, 0x02, 0x00, 3, 0x02, 0x10, 5]
    ops += TSPAD(1, -3000) + TSHDR576 + [1, 0x0B, 0xB0] + TSHDR576 + second(TSHDR576)
    ops += [0x23, 0x0F, 0xA0, 4, 0x60, 0x14, 0x20, 0x13, 0x00, 0x80, 5, 0x15]
    ops += [6, 0x30, 8, 4, 0x20, 0x10, 0x83, 0x00, 0x18, 5]
    ops += TSPAD(2, 77) + TSHDR576 + [1, 0x00, 0x33] + TSHDR480 + [3, 0x00, 0x50, 0x24, 0x05, 0x60, 5]
    ops += TSPAD(3, -190) + TSHDR576 + [3, 0x00, 0x20, 4, 0x40, 0x04, 12, 0x20, 5]
    return ops
def ts_chunks_lost():
    return lead() + ts_chunks()[:-1] + [4, 0x80, 15, 0x21] + TSHDR576 + [3, 0x00, 0x30, 5]
# Sync lost in garbage across the first chunk end: the second chunk is
# walked, and the third read, while the walk looks for sync.
def ts_lost_at_chunk_end(d):
    return (lead() + TSHDR576 + [3, 0x00, 0x40, 5] + TSPAD(1, d) + [15, 0xFF] + TSPAD(2, 500)
            + TSHDR576 + [3, 0x00, 0x40, 5])
tsseeds.update({
    "chunks": ps(1, ts_chunks()),
    "chunks-first": ps(0, [1, 0x00, 0x80] + ts_chunks()),
    "chunks-m2ts": ps(5, ts_chunks()),
    "chunks-m2ts-prefix-47": ps(9, ts_chunks()),
    "chunks-lost-sync": ps(1, ts_chunks_lost()),
    "lost-at-chunk-end": ps(1, ts_lost_at_chunk_end(-120)),
    # Changed video, header, null and prefix bytes only: still patched exactly.
    "chunks-changed-content": ps(7, flips((at_video(5000), 0x20), (at_header(1), 0x41),
                                          (at_header(12), 0x11), (at_unread(100000), 0x47),
                                          (at_unread(7), 0x47)) + ts_chunks()),
    # A changed PID, counter and adaptation field length: only payload is written.
    "chunks-damaged": ps(3, flips((at_offset(188 * 1395 + 2), 0x01), (at_offset(188 * 20 + 3), 0x03),
                                  (at_offset(188 * 4000 + 4), 0x01)) + ts_chunks()),
})

for name, seeds in (("probe", probe), ("patch", patch), ("ps", psseeds), ("ts", tsseeds)):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(data)
