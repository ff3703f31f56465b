#!/usr/bin/env python3
"""Maps where the video sequence headers of a transport stream (188- or
192-byte packets) or of a bare PES stream lie in the file. It parses the
container itself and shares nothing with the engine, so the cross-check can
compare the engine's writes with it.

  ts-layout.py FILE             a report: packets, PIDs, PES and adaptation
                                field use, every header and whether it is cut
  ts-layout.py --offsets FILE   one line per header: the file offsets of its
                                12 bytes (start code included), in decimal
  ts-layout.py --patch ASPECT BITRATE IN OUT
                                writes IN with every header of the first
                                one's height patched, as the engine should
"""
import sys
from collections import Counter, defaultdict

SEQ = b"\x00\x00\x01\xb3"
STREAM_TYPES = {0x01: "MPEG-1 video", 0x02: "MPEG-2 video", 0x03: "MPEG-1 audio",
                0x04: "MPEG-2 audio", 0x06: "private PES", 0x0F: "AAC", 0x1B: "H.264",
                0x24: "HEVC", 0x81: "AC-3"}


def packet_size(data):
    """Packet size and offset of the first sync byte, or (None, None). A
    stream may begin after bytes that are no packets (a damaged start, a cut
    file): past the first packet at least three packets must line up."""
    def lines_up(start, pitch):
        n = min(64, (len(data) - start) // pitch)
        least = 2 if start < pitch else 3
        return n >= least and all(data[start + i * pitch] == 0x47 for i in range(n))
    for pitch, first in ((188, 0), (192, 4), (204, 0)):
        for start in range(first, min(len(data), 262144)):
            if data[start] == 0x47 and lines_up(start, pitch):
                # 192: where the prefix's first byte is 0x47 too, the later
                # position is the sync byte.
                if pitch == 192 and lines_up(start + 4, pitch):
                    start += 4
                return pitch, start
    return None, None


class Stream:
    """One PID's (or a PES stream id's) PES payload, byte by byte with its
    file offset, and what its PES headers said."""
    def __init__(self):
        self.stream_id = None
        self.pes_lengths = Counter()   # 'zero' / 'set'
        self.pes_count = 0
        self.pos = []                  # file offset of each payload byte
        self.data = bytearray()
        self.pending = None            # PES header bytes not yet complete
        self.left = None               # payload bytes left in a PES of known length
        self.first_pos = None

    def feed(self, buf, offset, start):
        """buf: the packet payload at file offset `offset`; start: PUSI."""
        if start:
            self.pending = bytearray()
            self.pending_pos = []
            self.left = None
        if self.pending is not None:
            # Still in a PES header (it can run over a packet in theory).
            self.pending += buf
            self.pending_pos += range(offset, offset + len(buf))
            p = self.pending
            if len(p) < 9:
                return
            if p[:3] != b"\x00\x00\x01":
                self.pending = None
                return
            self.stream_id = p[3]
            length = p[4] << 8 | p[5]
            self.pes_count += 1
            self.pes_lengths["zero" if length == 0 else "set"] += 1
            if (p[6] & 0xC0) == 0x80:   # MPEG-2 PES header
                head = 9 + p[8]
            else:                       # MPEG-1 style: stuffing, STD, PTS/DTS
                head = 6
                while head < len(p) and p[head] == 0xFF:
                    head += 1
                if head < len(p) and (p[head] & 0xC0) == 0x40:
                    head += 2
                flag = p[head] >> 4 if head < len(p) else 0
                head += 5 if flag == 2 else 10 if flag == 3 else 1
            if len(p) < head:
                return
            self.left = length - (head - 6) if length else None
            buf, rest_pos = bytes(p[head:]), self.pending_pos[head:]
            self.pending = None
            self.take(buf, rest_pos)
            return
        self.take(buf, range(offset, offset + len(buf)))

    def take(self, buf, positions):
        if self.left is not None:
            buf, positions = buf[:self.left], positions[:self.left]
            self.left -= len(buf)
        if buf and self.first_pos is None:
            self.first_pos = positions[0]
        self.data += buf
        self.pos += positions

    def headers(self):
        out = []
        i = self.data.find(SEQ)
        while i >= 0 and i + 12 <= len(self.data):
            out.append((self.pos[i:i + 12], bytes(self.data[i + 4:i + 12])))
            i = self.data.find(SEQ, i + 1)
        return out


def walk_ts(data, pitch, start):
    info = {"kind": "Transport stream (%d-byte packets)" % pitch, "packets": 0,
            "pid_packets": Counter(), "af": Counter(), "order": [],
            "prefix_47": 0, "prefixes": [], "pmt": {}, "types": {},
            "cc_errors": Counter(), "tei": 0, "scrambled": Counter()}
    streams = defaultdict(Stream)
    pmt_pids = set()
    last_cc = {}
    sync = 4 if pitch == 192 else 0
    first = start - sync
    for p in range(first, len(data) - pitch + 1, pitch):
        pk = data[p + sync:p + sync + 188]
        if pk[0] != 0x47:
            info.setdefault("lost", p)
            continue
        info["packets"] += 1
        if pitch == 192:
            info["prefixes"].append(data[p:p + 4])
            info["prefix_47"] += data[p] == 0x47
        tei, pusi = pk[1] >> 7, (pk[1] >> 6) & 1
        pid = (pk[1] & 0x1F) << 8 | pk[2]
        tsc, afc, cc = pk[3] >> 6, (pk[3] >> 4) & 3, pk[3] & 15
        info["pid_packets"][pid] += 1
        if len(info["order"]) < 12 and (not info["order"] or info["order"][-1] != pid):
            info["order"].append(pid)
        info["tei"] += tei
        if tsc:
            info["scrambled"][pid] += 1
        if afc & 1 and pid != 0x1FFF and pid in last_cc and cc != (last_cc[pid] + 1) & 15:
            info["cc_errors"][pid] += 1
        if afc & 1:
            last_cc[pid] = cc
        pay = 4
        if afc & 2:
            afl = pk[4]
            flags = pk[5] if afl else 0
            kind = []
            if afl > (183 if afc == 2 else 182):
                info["af"][(pid, "length %d, past the packet" % afl)] += 1
                continue
            if flags & 0x10:
                kind.append("PCR")
            used = 1 + (6 if flags & 0x10 else 0) + (6 if flags & 0x08 else 0)
            if afl > used:
                kind.append("stuffing")
            if afl == 0:
                kind.append("empty")
            info["af"][(pid, "+".join(kind) or "flags")] += 1
            info["af_bytes"] = info.get("af_bytes", Counter())
            info["af_bytes"][pid] += 1 + afl
            pay = 5 + afl
        if not afc & 1 or pay >= 188 or tei or tsc:
            continue
        buf = pk[pay:]
        off = p + sync + pay
        if pid == 0 and pusi:
            sec = buf[1 + buf[0]:]
            n = ((sec[1] & 15) << 8 | sec[2]) - 9
            for i in range(8, 8 + n, 4):
                prog = sec[i] << 8 | sec[i + 1]
                ppid = (sec[i + 2] & 0x1F) << 8 | sec[i + 3]
                if prog:
                    pmt_pids.add(ppid)
                    info["pmt"][ppid] = prog
        elif pid in pmt_pids and pusi:
            sec = buf[1 + buf[0]:]
            n = (sec[1] & 15) << 8 | sec[2]
            i = 12 + ((sec[10] & 15) << 8 | sec[11])
            while i < 3 + n - 4:
                es = (sec[i + 1] & 0x1F) << 8 | sec[i + 2]
                info["types"][es] = sec[i]
                i += 5 + ((sec[i + 3] & 15) << 8 | sec[i + 4])
        elif pid >= 0x20 and pid != 0x1FFF and pid not in pmt_pids:
            streams[pid].feed(buf, off, pusi)
    return info, streams


def walk_pes(data):
    """A file of PES packets one after another (packs missing): each must
    have a length, as in a program stream."""
    info = {"kind": "PES stream", "packets": 0, "ids": Counter()}
    streams = defaultdict(Stream)
    p = 0
    while p + 6 <= len(data) and data[p:p + 3] == b"\x00\x00\x01" and data[p + 3] >= 0xBC:
        sid = data[p + 3]
        length = data[p + 4] << 8 | data[p + 5]
        info["packets"] += 1
        info["ids"][sid] += 1
        if length == 0:
            info["zero_length_at"] = p
            break
        if sid in (0xBC, 0xBE, 0xBF):   # map, padding, private 2: no PES header
            info.setdefault("other_bytes", 0)
        else:
            streams[sid].feed(data[p:p + 6 + length], p, True)
        p += 6 + length
    info["end"] = p
    return info, streams


def layout(data):
    pitch, start = packet_size(data)
    if pitch in (188, 192):
        info, streams = walk_ts(data, pitch, start)
        info["pitch"], info["start"] = pitch, start
        video = [pid for pid, s in sorted(streams.items())
                 if s.stream_id is not None and 0xE0 <= s.stream_id <= 0xEF
                 and info["types"].get(pid, 0x02) in (0x01, 0x02)]
    elif pitch == 204:
        raise SystemExit("204-byte packets: not mapped")
    elif data[:3] == b"\x00\x00\x01" and data[3] >= 0xBC and data[3] != 0xBA:
        info, streams = walk_pes(data)
        video = [sid for sid in sorted(streams) if 0xE0 <= sid <= 0xEF]
    else:
        raise SystemExit("neither a transport stream nor a PES stream")
    return info, streams, video


def walk_ps(data):
    """A program stream's video, by a plain walk of packs and packets from
    offset 0 that trusts every length: the PES payload of video packets goes
    through the PES parser, which keeps each byte's offset."""
    video, i = Stream(), 0
    while i + 4 <= len(data) and data[i:i + 3] == b"\x00\x00\x01":
        code = data[i + 3]
        if code == 0xBA:
            i += 14 + (data[i + 13] & 7) if data[i + 4] >> 6 == 1 else 12
        elif code == 0xB9:
            i += 4
        else:
            end = i + 6 + (data[i + 4] << 8 | data[i + 5])
            if 0xE0 <= code <= 0xEF:
                video.feed(data[i:end], i, True)
            i = end
    return video


def fields(h8):
    return {"width": h8[0] << 4 | h8[1] >> 4, "height": (h8[1] & 15) << 8 | h8[2],
            "aspect": h8[3] >> 4, "rate": h8[3] & 15,
            "bitrate": (h8[4] << 10 | h8[5] << 2 | h8[6] >> 6) * 400}


def patched(h8, aspect, bitrate):
    """The 8 header bytes with aspect_ratio_information (4 bits from bit 24)
    and bit_rate_value (18 bits from bit 32) replaced."""
    v = int.from_bytes(h8, "big")
    v &= ~(0xF << 36) & ~(0x3FFFF << 14)
    v |= (aspect & 0xF) << 36 | (min(bitrate, 0x3FFFF * 400) // 400) << 14
    return v.to_bytes(8, "big")


def report(path, data):
    info, streams, video = layout(data)
    print("%s: %s, %d bytes" % (path, info["kind"], len(data)))
    if "pitch" in info:
        print("  packets: %d, first sync byte at %d%s" % (
            info["packets"], info["start"],
            ", lost sync at %d" % info["lost"] if "lost" in info else ""))
        print("  PID order at the start: %s" % " ".join("0x%04X" % p for p in info["order"]))
        for pmt, prog in sorted(info["pmt"].items()):
            print("  program %d: PMT PID 0x%04X" % (prog, pmt))
        for pid, n in sorted(info["pid_packets"].items()):
            st = info["types"].get(pid)
            s = streams.get(pid)
            desc = ("stream type 0x%02X (%s)" % (st, STREAM_TYPES.get(st, "?"))
                    if st is not None else "PAT" if pid == 0 else
                    "PMT" if pid in info["pmt"] else "null" if pid == 0x1FFF else "undeclared")
            line = "  PID 0x%04X: %d packets, %s" % (pid, n, desc)
            if s and s.pes_count:
                line += ", %d PES (stream id 0x%02X), length field: %s" % (
                    s.pes_count, s.stream_id, ", ".join("%s %d" % kv for kv in sorted(s.pes_lengths.items())))
            if pid in video:
                line += "  [video]"
            elif s and s.data.count(SEQ):
                line += ", 00 00 01 B3 in its payload %d times" % s.data.count(SEQ)
            print(line)
        for (pid, kind), n in sorted(info["af"].items()):
            print("  adaptation field on PID 0x%04X: %s in %d packets" % (pid, kind, n))
        for pid, n in sorted(info.get("af_bytes", {}).items()):
            print("  adaptation field bytes on PID 0x%04X: %d" % (pid, n))
        if info["cc_errors"] or info["tei"] or info["scrambled"]:
            print("  continuity jumps %s, TEI %d, scrambled %s" % (
                dict(info["cc_errors"]), info["tei"], dict(info["scrambled"])))
        if info["pitch"] == 192:
            pre = info["prefixes"]
            print("  4-byte prefixes: %d of %d begin with 0x47; first: %s; last: %s; distinct: %d" % (
                info["prefix_47"], len(pre), pre[0].hex(), pre[-1].hex(), len(set(pre))))
    else:
        print("  PES packets: %d %s, walked to %d" % (
            info["packets"], {"0x%02X" % k: v for k, v in sorted(info["ids"].items())}, info["end"]))
        for sid in sorted(streams):
            print("  stream 0x%02X: length field: %s" % (sid, dict(streams[sid].pes_lengths)))
    for v in video:
        s = streams[v]
        hs = s.headers()
        cut = 0
        print("  video %s 0x%04X: %d payload bytes, first at %d, %d sequence headers" % (
            "PID" if "pitch" in info else "stream id", v, len(s.data), s.first_pos, len(hs)))
        for pos, h8 in hs:
            f = fields(h8)
            gap = [i for i in range(1, 12) if pos[i] != pos[i - 1] + 1]
            cut += bool(gap)
            print("    at %d..%d %dx%d aspect %d rate %d %d bit/s%s" % (
                pos[0], pos[11], f["width"], f["height"], f["aspect"], f["rate"], f["bitrate"],
                "  CUT after %d bytes (gap of %d bytes)" % (gap[0], pos[gap[0]] - pos[gap[0] - 1] - 1)
                if gap else ""))
        print("  video 0x%04X: %d of %d headers cut" % (v, cut, len(hs)))


def main(argv):
    if len(argv) == 2 and not argv[1].startswith("-"):
        report(argv[1], open(argv[1], "rb").read())
    elif len(argv) == 3 and argv[1] == "--offsets":
        info, streams, video = layout(open(argv[2], "rb").read())
        for v in video:
            for pos, _ in streams[v].headers():
                print(" ".join(map(str, pos)))
    elif len(argv) == 6 and argv[1] == "--patch":
        aspect, bitrate = int(argv[2]), int(argv[3])
        data = bytearray(open(argv[4], "rb").read())
        info, streams, video = layout(bytes(data))
        headers = sorted(h for v in video for h in streams[v].headers())
        height = fields(headers[0][1])["height"] if headers else None
        for pos, h8 in headers:
            if fields(h8)["height"] == height:
                for p, b in zip(pos[4:], patched(h8, aspect, bitrate)):
                    data[p] = b
        open(argv[5], "wb").write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
