#!/usr/bin/env python3
"""qvpatch pulldown on real encodes made here with ffmpeg at 24000/1001, in
every container: each result compared whole with a reference patcher
written below from the command's rules (its own demuxer, cadence run frame
by frame with exact fractions, time codes counted frame by frame), read
back by ffmpeg's trace_headers and ffprobe, undone byte for byte, and the
refusals shown to leave the file as it was.

Environment: QVPATCH (the binary), QVPATCH_FAULTY (the same over the fault
layer, tests/cli/faulty_main.cpp).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

QVPATCH = os.environ["QVPATCH"]
FAULTY = os.environ.get("QVPATCH_FAULTY")
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")
MPEG2DEC = shutil.which("mpeg2dec")
DVDAUTHOR = shutil.which("dvdauthor")

FILM = Fraction(24000, 1001)
NTSC = Fraction(30000, 1001)
RATES = {1: Fraction(24000, 1001), 2: Fraction(24), 3: Fraction(25), 4: Fraction(30000, 1001),
         5: Fraction(30), 6: Fraction(50), 7: Fraction(60000, 1001), 8: Fraction(60)}

# name: ffmpeg options of the encode; container: output format options.
ENCODES = {
    "b2g12": ["-bf", "2", "-g", "12"],
    "b0g13": ["-bf", "0", "-g", "13"],
    "b3g15c": ["-bf", "3", "-g", "15", "-flags", "+cgop", "-sc_threshold", "1000000000"],
    "b2g18": ["-bf", "2", "-g", "18"],
}
CONTAINERS = {
    "m2v": ["-f", "mpeg2video"],
    "ts": ["-f", "mpegts"],
    "m2ts": ["-f", "mpegts", "-mpegts_m2ts_mode", "1"],
    "vob": ["-f", "vob"],
    "dvd": ["-f", "dvd"],
    "mpg": ["-f", "mpeg"],
}


def encode(path, frames, extra, container, size="176x120", rate="24000/1001", codec="mpeg2video"):
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=%s:rate=%s" % (size, rate), "-frames:v", str(frames),
                    "-c:v", codec, "-b:v", "400k"] + extra + CONTAINERS[container] + [path],
                   check=True)


def qvpatch(*args, binary=None):
    return subprocess.run([binary or QVPATCH] + list(args), capture_output=True, text=True)


# The reference demuxer: the video stream's bytes with their file positions,
# and each PES header of it with the positions of its bytes and the index
# in the video bytes where its payload begins.

def mpeg1_pes_header(d, k):
    while d[k] == 0xFF:
        k += 1
    if d[k] & 0xC0 == 0x40:
        k += 2
    if d[k] & 0xF0 == 0x20:
        return k, None, k + 5
    if d[k] & 0xF0 == 0x30:
        return k, k + 5, k + 10
    return None, None, k + 1


def parse_pes(d, at):
    """Offsets (relative to at) of PTS, DTS and the payload of a PES header."""
    if d[at + 6] & 0xC0 == 0x80:
        flags = d[at + 7] >> 6
        pts = 9 if flags >= 2 else None
        dts = 14 if flags == 3 else None
        return pts, dts, 9 + d[at + 8]
    pts, dts, end = mpeg1_pes_header(d, at + 6)
    rel = lambda x: None if x is None else x - at
    return rel(pts), rel(dts), end - at


class Video:
    def __init__(self):
        self.data = bytearray()
        self.pos = []
        self.pes = []  # (payload index, pts positions or None, dts positions or None)


def demux(d):
    v = Video()
    if d[0] == 0x47 and d[188] == 0x47:
        pitch, first = 188, 0
    elif d[4] == 0x47 and d[196] == 0x47:
        pitch, first = 192, 4
    else:
        pitch = None
    if pitch:
        pid = None
        pes_bytes, pes_pos = bytearray(), []
        for at in range(first, len(d) - 187, pitch):
            p = d[at:at + 188]
            this = (p[1] & 0x1F) << 8 | p[2]
            start = 4 + (1 + p[4] if p[3] & 0x20 else 0)
            if not p[3] & 0x10:
                continue
            if pid is None and p[1] & 0x40 and p[start:start + 3] == b"\0\0\1" and \
                    0xE0 <= p[start + 3] <= 0xEF:
                pid = this
            if this != pid:
                continue
            pes_bytes += p[start:]
            pes_pos += range(at + start, at + 188)
        k = 0
        while k + 9 <= len(pes_bytes):
            assert pes_bytes[k:k + 3] == b"\0\0\1", k
            length = pes_bytes[k + 4] << 8 | pes_bytes[k + 5]
            pts, dts, head = parse_pes(pes_bytes, k)
            end = k + 6 + length if length else len(pes_bytes)
            nxt = pes_bytes.find(b"\0\0\1\xe0", k + head) if not length else end
            if not length and nxt < 0:
                nxt = len(pes_bytes)
            v.pes.append((len(v.data),
                          None if pts is None else pes_pos[k + pts:k + pts + 5],
                          None if dts is None else pes_pos[k + dts:k + dts + 5]))
            v.data += pes_bytes[k + head:nxt]
            v.pos += pes_pos[k + head:nxt]
            k = nxt
        return v
    if d[:4] == b"\0\0\1\xba":
        k = 0
        while k + 4 <= len(d):
            assert d[k:k + 3] == b"\0\0\1", k
            code = d[k + 3]
            if code == 0xBA:
                k += 14 + (d[k + 13] & 7) if d[k + 4] & 0xC0 == 0x40 else 12
                continue
            if code == 0xB9:
                k += 4
                continue
            length = d[k + 4] << 8 | d[k + 5]
            if code == 0xE0:
                pts, dts, head = parse_pes(d, k)
                v.pes.append((len(v.data), None if pts is None else list(range(k + pts, k + pts + 5)),
                              None if dts is None else list(range(k + dts, k + dts + 5))))
                v.data += d[k + head:k + 6 + length]
                v.pos += range(k + head, k + 6 + length)
            k += 6 + length
        return v
    v.data = bytearray(d)
    v.pos = list(range(len(d)))
    return v


# The reference patcher, from the rules.

def counted_timecode(frames, base, drop):
    """A time code reached by counting frames from 00:00:00:00."""
    h = m = s = f = 0
    skip = 2 if base == 30 else 4
    for _ in range(frames):
        f += 1
        if f == base:
            f, s = 0, s + 1
            if s == 60:
                s, m = 0, m + 1
                if m == 60:
                    m, h = 0, (h + 1) % 24
                if drop and m % 10:
                    f = skip
    return h, m, s, f


def frames_of(tc, base, drop):
    h, m, s, f = tc
    minutes = h * 60 + m
    n = (minutes * 60 + s) * base + f
    return n - ((2 if base == 30 else 4) * (minutes - minutes // 10) if drop else 0)


def put_stamp(out, positions, value):
    b = [out[p] for p in positions]
    b[0] = (b[0] & 0xF1) | ((value >> 30) & 7) << 1
    b[1] = (value >> 22) & 0xFF
    b[2] = (b[2] & 1) | ((value >> 15) & 0x7F) << 1
    b[3] = (value >> 7) & 0xFF
    b[4] = (b[4] & 1) | (value & 0x7F) << 1
    for p, x in zip(positions, b):
        out[p] = x


def get_stamp(d, positions):
    b = [d[p] for p in positions]
    return ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1


def round_half_up(x):
    return int((x + Fraction(1, 2)) // 1)


def reference(d, remove=False, bff=False, progressive=False, src=FILM, dst=NTSC, restamp=True,
              start_tc=None):
    v = demux(d)
    out = bytearray(d)
    data, pos = v.data, v.pos
    units = []
    i = data.find(b"\0\0\1")
    while 0 <= i and i + 4 < len(data):
        units.append((i, data[i + 3]))
        i = data.find(b"\0\0\1", i + 3)
    pictures, gops = [], []
    gop_first, count = 0, 0
    pes_index = 0
    taken = set()
    for i, code in units:
        if code == 0xB8:
            gops.append((i, count))
            gop_first = count
        elif code == 0x00:
            tr = data[i + 4] << 2 | data[i + 5] >> 6
            ptype = (data[i + 5] >> 3) & 7
            while pes_index + 1 < len(v.pes) and v.pes[pes_index + 1][0] <= i:
                pes_index += 1
            stamp = None
            if v.pes and v.pes[pes_index][0] <= i and v.pes[pes_index][1] is not None and \
                    pes_index not in taken:
                stamp = (pes_index,)
                taken.add(pes_index)
            pictures.append([i, tr, ptype, gop_first + tr, None, stamp])
            count += 1
        elif code == 0xB5 and data[i + 4] >> 4 == 8:
            pictures[-1][4] = i
    n = len(pictures)
    frc = data[units[0][0] + 7] & 15
    if remove:
        src, dst = RATES[frc], RATES[{4: 1, 5: 2}[frc]]
    # The cadence, frame by frame.
    tff, rff, fields_before = [], [], []
    acc, top, fields = src / 2, 0 if bff else 1, 0
    for _ in range(n + 1):
        fields_before.append(fields)
        if remove:
            fields += 2
            continue
        acc += 2 * (dst - src)
        r = 0
        if acc >= src:
            acc -= src
            r = 1
        tff.append(top)
        rff.append(r)
        fields += 2 + r
        if r:
            top ^= 1

    def set_byte(k, value):
        out[pos[k]] = value

    new_code = {4: 1, 5: 2}[frc] if remove else [c for c, r in RATES.items() if r == dst][0]
    chroma = 1
    for i, code in units:
        if code == 0xB3:
            set_byte(i + 7, (data[i + 7] & 0xF0) | new_code)
        elif code == 0xB5 and data[i + 4] >> 4 == 1:
            chroma = (data[i + 5] >> 1) & 3
            b = data[i + 5]
            if not remove:
                b &= ~0x08
            elif progressive:
                b |= 0x08
            set_byte(i + 5, b)
    for p in pictures:
        e, dsp = p[4], p[3]
        b3, b4 = data[e + 7], data[e + 8]
        if remove:
            b3 = (b3 & ~0x82) | (0 if progressive or bff else 0x80)
        else:
            b3 = (b3 & ~0x83) | tff[dsp] << 7 | rff[dsp] << 1 | (1 if chroma == 1 else 0)
            b4 |= 0x80
        set_byte(e + 7, b3)
        set_byte(e + 8, b4)
    base = -(-dst.numerator // dst.denominator)
    drop = dst in (Fraction(30000, 1001), Fraction(60000, 1001))
    if gops:
        i0 = gops[0][0]
        first = (data[i0 + 4] >> 2 & 31, (data[i0 + 4] & 3) << 4 | data[i0 + 5] >> 4,
                 (data[i0 + 5] & 7) << 3 | data[i0 + 6] >> 5, (data[i0 + 6] & 31) << 1 | data[i0 + 7] >> 7)
        start = frames_of(start_tc or first, base, drop)
    for i, first_index in gops:
        frames = first_index if remove else fields_before[first_index] // 2
        h, m, s, f = counted_timecode(start + frames, base, drop)
        value = (1 if drop else 0) << 24 | h << 19 | m << 13 | 1 << 12 | s << 6 | f
        set_byte(i + 4, value >> 17)
        set_byte(i + 5, (value >> 9) & 0xFF)
        set_byte(i + 6, (value >> 1) & 0xFF)
        set_byte(i + 7, (value & 1) << 7 | (data[i + 7] & 0x7F))
    if not restamp:
        return bytes(out)
    # Time stamps: frames (remove) or fields (add) at the rate shown.
    def ticks(dsp):
        if remove:
            return round_half_up(dsp * Fraction(90000) / dst)
        return round_half_up(fields_before[dsp] * Fraction(90000) / (2 * dst))

    stamped = [p for p in pictures if p[5]]
    if not stamped:
        return bytes(out)
    earliest = min(stamped, key=lambda p: p[3])
    pts0 = get_stamp(d, v.pes[earliest[5][0]][1])
    base_ticks = (pts0 - ticks(earliest[3])) % (1 << 33)
    last_anchor = None
    for p in pictures:
        if p[5]:
            _, ptsp, dtsp = v.pes[p[5][0]]
            new = (base_ticks + ticks(p[3])) % (1 << 33)
            put_stamp(out, ptsp, new)
            if dtsp:
                if p[2] == 3:
                    dts = new
                elif last_anchor is not None:
                    dts = (base_ticks + ticks(last_anchor)) % (1 << 33)
                else:
                    dts = (new - (get_stamp(d, ptsp) - get_stamp(d, dtsp))) % (1 << 33)
                put_stamp(out, dtsp, dts)
        if p[2] != 3:
            last_anchor = p[3]
    return bytes(out)


def trace(path):
    """(name, value) of every field trace_headers prints, in order."""
    r = subprocess.run([FFMPEG, "-v", "trace", "-i", path, "-c:v", "copy", "-an",
                        "-bsf:v", "trace_headers", "-f", "null", "-"],
                       capture_output=True, text=True)
    return re.findall(r"\] \d+\s+(\w+)\s+[01]+ = (\d+)", r.stderr)


@unittest.skipUnless(FFMPEG and FFPROBE, "ffmpeg and ffprobe are needed")
class Pulldown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-pulldown-")
        cls.sources = {}
        for name, extra in ENCODES.items():
            for container in CONTAINERS:
                path = os.path.join(cls.dir, "%s.%s" % (name, container))
                encode(path, 60, extra, container)
                cls.sources[(name, container)] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def copy(self, src, tag):
        path = src + "." + tag
        shutil.copyfile(src, path)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_add_matches_the_reference_in_every_container(self):
        for (name, container), src in self.sources.items():
            for bff in (False, True):
                with self.subTest(file=name + "." + container, bff=bff):
                    path = self.copy(src, "add")
                    r = qvpatch("pulldown", *(["--bff"] if bff else []), path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(self.read(path), reference(self.read(src), bff=bff))

    def test_add_then_remove_progressive_gives_the_encode_back(self):
        for (name, container), src in self.sources.items():
            with self.subTest(file=name + "." + container):
                path = self.copy(src, "round")
                self.assertEqual(qvpatch("pulldown", "-q", path).returncode, 0)
                added = self.read(path)
                r = qvpatch("pulldown", "--remove", "--progressive", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read(path), reference(added, remove=True, progressive=True))
                self.assertEqual(self.read(path), self.read(src))

    def test_other_pairs_and_time_code_options(self):
        src = self.sources[("b2g12", "ts")]
        cases = [(["--to", "25"], dict(dst=Fraction(25))),
                 (["--timecodes", "keep"], dict(restamp=True)),
                 (["--keep-timestamps"], dict(restamp=False))]
        for args, ref in cases:
            with self.subTest(args=args):
                path = self.copy(src, "pair")
                r = qvpatch("pulldown", *args, path)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.read(path)
                if args == ["--timecodes", "keep"]:
                    # Only the GOP headers' time code bytes differ from a restamp.
                    full = reference(self.read(src))
                    diff = [i for i in range(len(got)) if got[i] != full[i]]
                    original = self.read(src)
                    for i in diff:
                        self.assertEqual(got[i], original[i])
                    self.assertTrue(diff)
                else:
                    self.assertEqual(got, reference(self.read(src), **ref))
        src24 = os.path.join(self.dir, "24.m2v")
        encode(src24, 40, ["-g", "12"], "m2v", rate="24")
        path = self.copy(src24, "24to30")
        self.assertEqual(qvpatch("pulldown", "--from", "24", "--to", "30", path).returncode, 0)
        self.assertEqual(self.read(path), reference(self.read(src24), src=Fraction(24), dst=Fraction(30)))

    def test_fields_read_back_by_trace_headers(self):
        path = self.copy(self.sources[("b2g12", "m2v")], "trace")
        self.assertEqual(qvpatch("pulldown", path).returncode, 0)
        fields = trace(path)
        self.assertIn(("frame_rate_code", "4"), fields)
        self.assertNotIn(("frame_rate_code", "1"), fields)
        self.assertNotIn(("progressive_sequence", "1"), fields)
        gop_first, count, seen = 0, 0, []
        tr = None
        flags = {}
        for name, value in fields:
            value = int(value)
            if name == "time_code":
                gop_first = count
                self.assertEqual(value >> 24, 1)  # drop frame at 29.97
            elif name == "temporal_reference":
                tr = value
                count += 1
            elif name in ("top_field_first", "repeat_first_field", "progressive_frame",
                          "chroma_420_type"):
                flags[name] = value
                if name == "progressive_frame":
                    seen.append((gop_first + tr, flags["top_field_first"],
                                 flags["repeat_first_field"], flags["chroma_420_type"], value))
        seen.sort()
        pattern = [(1, 1), (0, 0), (0, 1), (1, 0)]
        for d, t, r, c, p in seen:
            self.assertEqual((t, r), pattern[d % 4], d)
            self.assertEqual((c, p), (1, 1))
        self.assertEqual(len(seen), 60)

    def test_time_stamps_lie_on_fields(self):
        for container in ("ts", "vob"):
            with self.subTest(container=container):
                path = self.copy(self.sources[("b2g12", container)], "pts")
                self.assertEqual(qvpatch("pulldown", path).returncode, 0)
                r = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v",
                                    "-show_entries", "frame=pts,pkt_pos,repeat_pict", "-of", "csv=p=0",
                                    path], capture_output=True, text=True)
                # Frames in display order; in a program stream not every one
                # carries a PTS (ffprobe guesses one where its packet has no
                # place in the file). The field times from the first that does.
                rows = [line.split(",") for line in r.stdout.split() if line]
                fields, base, checked = 0, None, 0
                for k, row in enumerate(rows):
                    if row[0] != "N/A" and row[1] != "N/A":
                        exact = fields * Fraction(3003, 2)
                        if base is None:
                            base = int(row[0]) - int(exact + Fraction(1, 2))
                        self.assertLessEqual(abs(int(row[0]) - base - exact), Fraction(1, 2), k)
                        checked += 1
                    fields += 2 + int(row[2])
                self.assertGreater(checked, 10)
                info = subprocess.run([FFPROBE, path], capture_output=True, text=True).stderr
                # The rate ffprobe estimates from a short program stream's few
                # stamps is not the rate; its field rate is.
                self.assertIn("29.97 fps, 59.94 tbr" if container == "ts" else "59.94 tbr", info)

    def test_dry_run_and_refusals_leave_the_file_unchanged(self):
        src = self.sources[("b2g12", "ts")]
        path = self.copy(src, "dry")
        r = qvpatch("pulldown", "--dry-run", path)
        self.assertEqual(r.returncode, 0)
        self.assertIn("dry run", r.stdout)
        self.assertEqual(self.read(path), self.read(src))
        inter = os.path.join(self.dir, "interlaced.m2v")
        encode(inter, 24, ["-flags", "+ildct+ilme", "-top", "1"], "m2v", rate="24000/1001")
        mpeg1 = os.path.join(self.dir, "mpeg1.mpg")
        encode(mpeg1, 24, [], "mpg", codec="mpeg1video")
        added = self.copy(src, "twice")
        self.assertEqual(qvpatch("pulldown", "-q", added).returncode, 0)
        pal = os.path.join(self.dir, "pal.m2v")
        encode(pal, 24, [], "m2v", rate="25")
        cases = [([], inter, "interlaced picture"), ([], mpeg1, "MPEG-1"),
                 (["--from", "29.97", "--to", "30"], added, "already repeats fields"), (["--remove"], src, "29.97 or 30"),
                 ([], pal, "not the --from rate"), (["--remove"], pal, "29.97 or 30")]
        for args, f, why in cases:
            with self.subTest(file=os.path.basename(f), args=args):
                before = self.read(f)
                r = qvpatch("pulldown", *args, f)
                self.assertEqual(r.returncode, 1)
                self.assertIn(why, r.stderr)
                self.assertEqual(self.read(f), before)
        # Navigation packs that hold times: the flags alone with --keep-timestamps.
        nav = self.copy(self.sources[("b2g12", "dvd")], "nav")
        d = bytearray(self.read(nav))
        k = d.find(b"\0\0\1\xbf")
        d[k + 6 + 1 + 13] = 0x12
        with open(nav, "wb") as f:
            f.write(d)
        r = qvpatch("pulldown", nav)
        self.assertEqual(r.returncode, 1)
        self.assertIn("navigation packs", r.stderr)
        self.assertEqual(self.read(nav), bytes(d))
        self.assertEqual(qvpatch("pulldown", "--keep-timestamps", nav).returncode, 0)
        self.assertEqual(self.read(nav), reference(bytes(d), restamp=False))

    def test_usage_errors(self):
        src = self.sources[("b2g12", "m2v")]
        for args in (["--to", "60"], ["--from", "29.97", "--to", "23.976"], ["--to", "12"],
                     ["--timecodes", "x"], ["--start", "25:00:00:00"], ["--remove", "--to", "30"],
                     ["--progressive"], []):
            with self.subTest(args=args):
                r = qvpatch("pulldown", *args, *([] if args == [] else [src]))
                self.assertEqual(r.returncode, 2, r.stderr)

    def test_start_time_code(self):
        src = self.sources[("b3g15c", "m2v")]
        path = self.copy(src, "start")
        self.assertEqual(qvpatch("pulldown", "--start", "01:00:00:00", path).returncode, 0)
        codes = [int(v) for n, v in trace(path) if n == "time_code"]
        first = codes[0]
        self.assertEqual(first >> 19, 1 << 5 | 1)  # drop frame, hour 1
        self.assertEqual(first & 0x7FFFF, 1 << 12)  # 00:00;00 and the marker
        self.assertEqual(self.read(path), reference(self.read(src), start_tc=(1, 0, 0, 0)))

    def test_drop_frame_over_ten_minutes(self):
        src = os.path.join(self.dir, "long.m2v")
        encode(src, 24000 * 11 * 60 // 1001, ["-g", "24", "-bf", "0"], "m2v", size="32x32")
        path = self.copy(src, "long")
        self.assertEqual(qvpatch("pulldown", "-q", path).returncode, 0)
        self.assertEqual(self.read(path), reference(self.read(src)))
        r = qvpatch("pulldown", "-q", "--remove", path)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_undo_restores_byte_for_byte(self):
        for container in ("ts", "vob", "m2v"):
            with self.subTest(container=container):
                src = self.sources[("b2g12", container)]
                path = self.copy(src, "undo")
                record = path + ".rec"
                if os.path.exists(record):
                    os.remove(record)
                r = qvpatch("pulldown", "--undo", record, path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotEqual(self.read(path), self.read(src))
                r = qvpatch("undo", record)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read(path), self.read(src))


    def long_ts(self):
        """A transport stream of many chunks, made once."""
        path = os.path.join(self.dir, "long.ts")
        if not os.path.exists(path):
            encode(path, 720, ["-bf", "2", "-g", "12"], "ts", size="352x240")
        return path

    def test_a_refusal_far_into_the_file_leaves_it_as_it_was(self):
        # The last picture made a field picture: the pictures before it have
        # been planned, and written, by the time it is read.
        d = bytearray(self.read(self.long_ts()))
        k = max(m.start() for m in re.finditer(b"\0\0\1\xb5[\x80-\x8f]", bytes(d)))
        d[k + 6] = (d[k + 6] & 0xFC) | 1
        path = os.path.join(self.dir, "late.ts")
        with open(path, "wb") as f:
            f.write(d)
        self.assertGreater(len(d), 4 * 262144)  # chunks read, and written, before it
        r = qvpatch("pulldown", path)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not changed: field pictures", r.stderr)
        at = int(re.search(r"at offset (\d+)", r.stderr).group(1))
        self.assertGreater(at, len(d) - 100000)
        self.assertEqual(self.read(path), bytes(d))

    @unittest.skipUnless(FAULTY, "needs QVPATCH_FAULTY")
    def test_a_failed_write_or_a_stop_puts_back_what_was_written(self):
        src = self.long_ts()
        # One write a picture: the last one lands after the walk has ended.
        dry = qvpatch("pulldown", "--dry-run", src)
        pictures = int(re.search(r"(\d+) pictures", dry.stdout).group(1))
        for fault, status, said in (
                ("fail-write=5", 1, "cannot write: No space left on device; what was written "
                                    "is put back, the file is as it was"),
                ("sigint-at-write=5", 130, "stopped (Ctrl-C); nothing of it changed"),
                ("sigint-at-write=%d" % pictures, 130, "stopped (Ctrl-C); nothing of it changed")):
            with self.subTest(fault=fault):
                path = self.copy(src, "fault")
                r = qvpatch(fault, "pulldown", path, binary=FAULTY)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr, "qvpatch: %s: %s\n" % (path, said))
                self.assertEqual(self.read(path), self.read(src))
        # Cut by another program at half its size: never grown back, and
        # what is left of it put back.
        path = self.copy(src, "cut")
        half = len(self.read(src)) // 2
        r = qvpatch("shrink-at-write=5:%d" % half, "pulldown", path, binary=FAULTY)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("its size changed during the run", r.stderr)
        self.assertIn("what was written is put back\n", r.stderr)
        self.assertEqual(self.read(path), self.read(src)[:half])
        path = self.copy(src, "fault")
        # And the same file then takes the whole change.
        r = qvpatch("pulldown", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read(path), reference(self.read(src)))

    @unittest.skipUnless(FAULTY, "needs QVPATCH_FAULTY")
    def test_a_run_killed_at_any_write_is_undone_from_its_record(self):
        # 3000 pictures: more than one group of writes, each written only
        # once the record holding it is on the disk. A kill (or a power
        # loss, which takes what was not flushed of the record) at any
        # write leaves a record that puts back every byte that landed, even
        # cut before its end line: it says it is a pulldown's at its start.
        src = os.path.join(self.dir, "many.ts")
        if not os.path.exists(src):
            encode(src, 3000, ["-bf", "2", "-g", "12"], "ts")
        original = self.read(src)
        full = reference(original)
        for at, stop in [(at, stop) for stop in ("exit", "power-loss")
                         for at in (1, 2, 3, 40, 1500, 2600, 99999)]:
            with self.subTest(at=at, stop=stop):
                path = self.copy(src, "kill")
                record = path + ".rec"
                if os.path.exists(record):
                    os.remove(record)
                r = qvpatch("%s-at-write=%d" % (stop, at), "pulldown", "--undo", record, path,
                            binary=FAULTY)
                after = self.read(path)
                self.assertEqual(r.returncode, 0 if at == 99999 else 137, r.stderr)
                if at == 99999:
                    self.assertEqual(after, full)
                elif at >= 1500:
                    self.assertNotIn(after, (original, full))
                if after == original and not os.path.exists(record):
                    continue
                with open(record, "rb") as f:
                    lines = f.read().splitlines()
                if after != original:
                    self.assertEqual(lines[2], b"layer picture")
                u = qvpatch("undo", record)
                if after != original and lines[-1].startswith(b"end "):
                    self.assertEqual((u.returncode, u.stderr), (0, ""))
                elif after != original:
                    self.assertEqual(u.returncode, 1, u.stderr)
                    self.assertIn("(cut short)", u.stderr)
                self.assertEqual(self.read(path), original)

    def test_a_layer_line_out_of_its_place_is_damage(self):
        # Only right after its file line does the line make a section a
        # pulldown's; anywhere else it is damage, and the section is then
        # checked as a patch's, which refuses every picture-layer range.
        src = self.sources[("b2g12", "ts")]
        path = self.copy(src, "layer")
        record = path + ".rec"
        if os.path.exists(record):
            os.remove(record)
        self.assertEqual(qvpatch("pulldown", "--undo", record, path).returncode, 0)
        lines = self.read(record).split(b"\n")
        self.assertEqual(lines[2], b"layer picture")
        moved = record + ".moved"
        with open(moved, "wb") as f:
            f.write(b"\n".join(lines[:2] + lines[3:5] + [lines[2]] + lines[5:]))
        patched = self.read(path)
        r = qvpatch("undo", moved)
        self.assertEqual(r.returncode, 1)
        self.assertIn("line 5 is no line of an undo record", r.stderr)
        self.assertEqual(self.read(path), patched)
        self.assertEqual(qvpatch("undo", record).returncode, 0)
        self.assertEqual(self.read(path), self.read(src))

    def test_list_and_check_report_the_picture_layer(self):
        import json
        src = self.sources[("b2g12", "ts")]
        path = self.copy(src, "list")
        before = json.loads(qvpatch("list", "--json", path).stdout)["picture_layer"]
        self.assertEqual(qvpatch("pulldown", "-q", path).returncode, 0)
        after = json.loads(qvpatch("list", "--json", path).stdout)["picture_layer"]
        self.assertEqual((before["cadence"], before["repeat_first_field"], before["frame_pictures"],
                          before["progressive_sequence"]), ("progressive", 0, 60, True))
        self.assertEqual((after["cadence"], after["repeat_first_field"], after["film_percent"],
                          after["progressive_sequence"], after["shown_rate"]),
                         ("soft_pulldown", 30, 100, False, 23.976))
        self.assertEqual(after["first_time_code"], "00:00:00;00")
        self.assertIn("3:2 soft pulldown, 100 % film", qvpatch("list", "-v", path).stdout)
        # DVD: a 15-frame film GOP shows 38 fields, past the 36 a GOP may show.
        film = os.path.join(self.dir, "film15.vob")
        encode(film, 45, ["-g", "15", "-bf", "2", "-sc_threshold", "1000000000"], "dvd",
               size="720x480")
        r = qvpatch("check", "--dvd", film)
        self.assertIn("soft pulldown", r.stdout)
        self.assertNotIn("GOP shows", r.stdout)
        r = qvpatch("pulldown", film)
        self.assertIn("past DVD's 36", r.stdout)
        r = qvpatch("check", "--dvd", film)
        self.assertIn("a GOP shows 38 fields: DVD allows at most 36 (the longest of 4 GOPs)",
                      r.stdout)
        self.assertNotIn("frame rate", r.stdout)


    @unittest.skipUnless(MPEG2DEC, "mpeg2dec is needed")
    def test_fields_read_back_by_libmpeg2(self):
        path = self.copy(self.sources[("b2g12", "m2v")], "libmpeg2")
        self.assertEqual(qvpatch("pulldown", path).returncode, 0)
        r = subprocess.run([MPEG2DEC, "-v", "-o", "null", path], capture_output=True, text=True)
        out = r.stdout + r.stderr
        self.assertIn("fps 29.97", out)
        gop_first, count, seen = 0, 0, []
        for line in out.splitlines():
            if " GOP " in line:
                gop_first = count
            m = re.search(r"PICTURE \w PROG fields (\d)( TFF)? time_ref (\d+)", line)
            if m:
                seen.append((gop_first + int(m.group(3)), 1 if m.group(2) else 0,
                             int(m.group(1)) - 2))
                count += 1
        seen.sort()
        self.assertEqual(len(seen), 60)
        pattern = [(1, 1), (0, 0), (0, 1), (1, 0)]
        for d, tff, rff in seen:
            self.assertEqual((tff, rff), pattern[d % 4], d)

    @unittest.skipUnless(DVDAUTHOR, "dvdauthor is needed")
    def test_dvdauthor_takes_the_restamped_vob_without_the_pts_warning(self):
        src = os.path.join(self.dir, "ntsc.vob")
        encode(src, 120, ["-g", "12", "-bf", "2", "-aspect", "4:3", "-b:v", "4M"], "dvd",
               size="720x480")
        for args, warned in (([], False), (["--keep-timestamps"], True)):
            with self.subTest(args=args):
                path = self.copy(src, "author")
                self.assertEqual(qvpatch("pulldown", "-q", *args, path).returncode, 0)
                out = os.path.join(self.dir, "dvd-out")
                shutil.rmtree(out, ignore_errors=True)
                r = subprocess.run([DVDAUTHOR, "-o", out, "-t", path], capture_output=True,
                                   text=True, env=dict(os.environ, VIDEO_FORMAT="NTSC"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual("does not line up on a multiple of a field" in r.stderr, warned)


if __name__ == "__main__":
    unittest.main()
