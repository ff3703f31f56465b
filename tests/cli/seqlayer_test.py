#!/usr/bin/env python3
"""qvpatch's view of the whole sequence layer (the VBV size, the sequence
extension and the sequence display extension) in info, list and check,
against real encodes made here with ffmpeg and read back, as an
independent reader, by ffmpeg's trace_headers bitstream filter.

Environment: QVPATCH (the binary), QV_SOURCE_DIR.
"""
import importlib.util
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

QVPATCH = os.environ["QVPATCH"]
FFMPEG = shutil.which("ffmpeg")
SOURCE = os.environ["QV_SOURCE_DIR"]

location = importlib.util.spec_from_file_location(
    "ts_layout", os.path.join(SOURCE, "tests", "tools", "ts-layout.py"))
ts_layout = importlib.util.module_from_spec(location)
location.loader.exec_module(ts_layout)

TESTSRC = ["-f", "lavfi", "-i"]

# name: (testsrc size and rate, ffmpeg output options); each a second or
# less, with a sequence header every few pictures.
ENCODES = {
    "pal_dvd.mpg": ("720x576:rate=25", ["-t", "0.4", "-target", "pal-dvd", "-aspect", "4:3",
                                        "-g", "4"]),
    "ntsc_svcd.mpg": ("480x480:rate=30000/1001",
                      ["-t", "0.4", "-target", "ntsc-svcd", "-aspect", "4:3", "-g", "4"]),
    "dvb_544.ts": ("544x576:rate=25",
                   ["-t", "0.4", "-c:v", "mpeg2video", "-b:v", "15M", "-maxrate", "15M",
                    "-bufsize", "1835008", "-aspect", "4:3", "-g", "4", "-f", "mpegts"]),
    "hi422.m2v": ("1280x720:rate=50",
                  ["-t", "0.2", "-g", "4", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "150M",
                   "-maxrate", "150M", "-bufsize", "9781248", "-profile:v", "0", "-level:v", "2",
                   "-seq_disp_ext", "always", "-color_primaries", "bt709", "-color_trc", "bt709",
                   "-colorspace", "bt709", "-f", "mpeg2video"]),
    "plain_display.m2v": ("704x576:rate=25",
                          ["-t", "0.2", "-g", "2", "-c:v", "mpeg2video", "-b:v", "5M",
                           "-aspect", "16:9", "-seq_disp_ext", "always", "-f", "mpeg2video"]),
}


def drop_colour_descriptions(data):
    """ffmpeg always writes a colour description in a display extension;
    this rewrites each one in the five-byte form without it, bit by bit."""
    out, i = bytearray(), 0
    while True:
        j = data.find(b"\x00\x00\x01\xb5", i)
        if j < 0 or j + 12 > len(data):
            return bytes(out + data[i:])
        out += data[i:j + 4]
        if data[j + 4] >> 4 == 2 and data[j + 4] & 1:
            bits = int.from_bytes(data[j + 4:j + 12], "big")
            top = bits >> 56 & 0xFE          # id, video_format, colour_description 0
            rest = bits >> 3 & 0x1FFFFFFF    # display sizes and marker
            out += ((top << 32 | rest << 3) & 0xFFFFFFFFFF).to_bytes(5, "big")
            i = j + 12
        else:
            i = j + 4

TRACE_LINE = re.compile(r"\[trace_headers @ [^\]]*\] +\d+ +(\S+) +[01]+ = (\d+)$")


def trace_headers(path):
    """Every sequence header with its extensions, as trace_headers prints
    them: one dict of field name -> value each, the extradata copy left out."""
    # The filter reads MPEG-2 syntax; an MPEG-1 stream is read as one too.
    force = ["-c:v", "mpeg2video"] if path.endswith(".m1v") else []
    p = subprocess.run([FFMPEG, "-hide_banner"] + force + ["-i", path, "-c", "copy", "-bsf:v",
                        "trace_headers", "-f", "null", "-"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=120, check=True)
    headers, current, in_packets, section = [], None, False, None
    for line in p.stderr.decode("utf-8", "replace").splitlines():
        if "trace_headers" not in line:
            continue
        if "] Packet:" in line:
            in_packets = True
            continue
        title = line.split("] ", 1)[1].strip()
        if not TRACE_LINE.search(line):
            section = title
            if title == "Sequence Header":
                current = {} if in_packets else None
                if current is not None:
                    headers.append(current)
            elif title not in ("Extension Data", "Sequence Extension",
                               "Sequence Display Extension"):
                current = None
            continue
        name, value = TRACE_LINE.search(line).groups()
        if current is None:
            continue
        if name == "marker_bit":
            name = {"Sequence Header": "marker_bit", "Sequence Extension": "ext_marker_bit",
                    "Sequence Display Extension": "display_marker_bit"}[section]
        current[name] = int(value)
    return headers


def run(args, cwd):
    p = subprocess.run([QVPATCH] + args, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


@unittest.skipUnless(FFMPEG, "ffmpeg")
class Encodes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qvpatch-seqlayer.")
        for name, (source, options) in ENCODES.items():
            subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error"] + TESTSRC +
                           ["testsrc=size=" + source] + options + [os.path.join(cls.dir, name)],
                           check=True, timeout=300)
        path = os.path.join(cls.dir, "plain_display.m2v")
        with open(path, "rb") as f:
            data = drop_colour_descriptions(f.read())
        with open(path, "wb") as f:
            f.write(data)
        cls.traces = {name: trace_headers(os.path.join(cls.dir, name)) for name in ENCODES}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def qv(self, *args):
        return run(list(args), self.dir)

    def assert_matches_trace(self, obj, t, where):
        """The members info and list give for a header against its trace."""
        self.assertEqual(obj["width"], t["horizontal_size_value"], where)
        self.assertEqual(obj["height"], t["vertical_size_value"], where)
        self.assertEqual(obj["vbv_buffer_size"],
                         t["vbv_buffer_size_value"] + (t.get("vbv_buffer_size_extension", 0)
                                                       << 10), where)
        self.assertEqual(obj["vbv_bits"], obj["vbv_buffer_size"] * 16384, where)
        ext = obj.get("sequence_extension")
        self.assertEqual(ext is not None, "profile_and_level_indication" in t, where)
        if ext:
            for name in ("progressive_sequence", "horizontal_size_extension",
                         "vertical_size_extension", "bit_rate_extension",
                         "vbv_buffer_size_extension", "low_delay", "frame_rate_extension_n",
                         "frame_rate_extension_d"):
                self.assertEqual(ext[name], t[name], (where, name))
            self.assertEqual(ext["profile_and_level"], t["profile_and_level_indication"], where)
            self.assertEqual(ext["chroma_format"],
                             {1: "4:2:0", 2: "4:2:2", 3: "4:4:4"}[t["chroma_format"]], where)
            self.assertEqual(ext["bit_rate"], (t["bit_rate_value"] |
                                               t["bit_rate_extension"] << 18) * 400, where)
        disp = obj.get("display_extension")
        self.assertEqual(disp is not None, "video_format" in t, where)
        if disp:
            for name in ("video_format", "colour_description", "display_horizontal_size",
                         "display_vertical_size"):
                self.assertEqual(disp[name], t[name], (where, name))
            for name in ("colour_primaries", "transfer_characteristics", "matrix_coefficients"):
                self.assertEqual(disp.get(name), t.get(name), (where, name))

    def test_info_shows_what_trace_headers_reads(self):
        for name in ENCODES:
            with self.subTest(name=name):
                status, out, err = self.qv("info", "--json", name)
                self.assertEqual((status, err), (0, ""))
                self.assert_matches_trace(json.loads(out)["first_header"],
                                          self.traces[name][0], name)

    def test_info_text_names_the_extensions(self):
        status, out, err = self.qv("info", "hi422.m2v", "plain_display.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("  sequence extension: 4:2:2 profile @ High level, progressive, 4:2:2, "
                      "horizontal_size_extension 0, vertical_size_extension 0, "
                      "bit_rate_extension 1, vbv_buffer_size_extension 0, low_delay 0, "
                      "frame_rate_extension_n 0, frame_rate_extension_d 0; 150000000 bit/s in "
                      "all\n", out)
        self.assertIn("  sequence display extension: video format unspecified, colour 1/1/1 "
                      "(primaries/transfer/matrix), display 1280x720\n", out)
        self.assertIn("  sequence display extension: video format unspecified, no colour "
                      "description, display 704x576\n", out)
        vbv = self.traces["hi422.m2v"][0]["vbv_buffer_size_value"]
        self.assertIn("  vbv_buffer_size %d (%d bits)\n" % (vbv, vbv * 16384), out)

    def test_list_shows_every_header_and_marks_a_changed_extension(self):
        # A copy whose second header's display size is changed by hand.
        with open(os.path.join(self.dir, "hi422.m2v"), "rb") as f:
            data = bytearray(f.read())
        seq = [m.start() for m in re.finditer(b"\x00\x00\x01\xb3", bytes(data))]
        display = data.find(b"\x00\x00\x01\xb5\x2b", seq[1])  # id 2, format 5, colour 1
        self.assertTrue(seq[1] < display < seq[1] + 40)
        data[display + 8] ^= 0x04  # display_horizontal_size: 1280 ^ 256 = 1024
        with open(os.path.join(self.dir, "changed.m2v"), "wb") as f:
            f.write(data)
        status, out, err = self.qv("list", "--json", "changed.m2v")
        self.assertEqual((status, err), (0, ""))
        headers = json.loads(out)["headers"]
        self.assertEqual([h["offset"] for h in headers], seq)
        self.assertEqual(headers[1]["display_extension"]["display_horizontal_size"], 1024)
        self.assertEqual([h["differs"] for h in headers],
                         [[], ["display size"]] + [[]] * (len(seq) - 2))
        status, out, err = self.qv("list", "changed.m2v")
        lines = out.splitlines()
        self.assertTrue(lines[2].startswith("*"), lines[2])
        self.assertTrue(lines[2].endswith(", display 1024x720  (display size differs)"), lines[2])
        self.assertIn(", VBV %d, 422P@HL 4:2:2, 150000000 bit/s in all, display 1280x720"
                      % self.traces["hi422.m2v"][0]["vbv_buffer_size_value"], lines[1])

    def test_list_of_containers_matches_trace_headers(self):
        for name in ("pal_dvd.mpg", "dvb_544.ts"):
            with self.subTest(name=name):
                status, out, err = self.qv("list", "--json", name)
                self.assertEqual((status, err), (0, ""))
                headers = json.loads(out)["headers"]
                self.assertEqual(len(headers), len(self.traces[name]))
                for i, (h, t) in enumerate(zip(headers, self.traces[name])):
                    self.assert_matches_trace(h, t, (name, i))

    def check(self, fmt, name):
        status, out, err = self.qv("check", "--json", fmt, name)
        self.assertEqual(err, "")
        obj = json.loads(out)
        self.assertEqual(obj["headers"], len(self.traces[name]))
        self.assertEqual(status, 1 if obj["findings"] else 0)
        return sorted(f["field"] for f in obj["findings"])

    def test_check_findings_on_real_encodes(self):
        cases = [
            ("--dvd", "pal_dvd.mpg", []),
            ("--dvb", "pal_dvd.mpg", []),
            ("--svcd", "pal_dvd.mpg", ["bit_rate", "size"]),
            ("--svcd", "ntsc_svcd.mpg", []),
            ("--dvd", "ntsc_svcd.mpg", ["size"]),
            ("--dvd", "dvb_544.ts", ["bit_rate", "size"]),
            ("--dvb", "dvb_544.ts", []),
            ("--dvb", "hi422.m2v", ["bit_rate", "chroma_format", "profile_and_level", "size",
                                    "vbv"]),
            # 16:9 at 704 is allowed; without a maximum rate ffmpeg declares 104857200.
            ("--dvd", "plain_display.m2v", ["bit_rate"]),
        ]
        for fmt, name, fields in cases:
            with self.subTest(fmt=fmt, name=name):
                self.assertEqual(self.check(fmt, name), fields)

    def test_check_text_gives_each_finding_at_its_first_header(self):
        status, out, err = self.qv("check", "--dvd", "dvb_544.ts", "pal_dvd.mpg")
        self.assertEqual((status, err), (1, ""))
        status_json, out_json, _ = self.qv("check", "--json", "--dvd", "dvb_544.ts")
        first = json.loads(out_json)["findings"][0]["offset"]
        count = len(self.traces["dvb_544.ts"])
        lines = out.splitlines()
        self.assertEqual(lines[0], "dvb_544.ts: %d: size 544x576: DVD allows 720x576, 704x576, "
                         "352x576, 352x288, 720x480, 704x480, 352x480, 352x240 (%d of %d headers)"
                         % (first, count, count))
        self.assertEqual(lines[1], "dvb_544.ts: %d: bit rate 15000000 bit/s: DVD allows at most "
                         "9800000 bit/s (%d of %d headers)" % (first, count, count))
        self.assertRegex(lines[2], r"^pal_dvd.mpg: nothing in the sequence layer keeps it from "
                         r"DVD \(\d+ headers?\)$")
        self.assertEqual(len(lines), 3)
        # The headers' offsets are list's.
        _, listed, _ = self.qv("list", "--json", "dvb_544.ts")
        self.assertEqual(json.loads(listed)["headers"][0]["offset"], first)

    def test_check_needs_one_format(self):
        for args in (["check", "pal_dvd.mpg"], ["check", "--dvd", "--dvb", "pal_dvd.mpg"]):
            status, out, err = self.qv(*args)
            self.assertEqual((status, out), (2, ""))
            self.assertIn("check needs one format: --dvd, --svcd or --dvb", err)
        status, out, err = self.qv("info", "--dvd", "pal_dvd.mpg")
        self.assertEqual(status, 2)
        self.assertIn("--dvd is not an option of this command", err)


# --- patches, against a reference made here ------------------------------

SEQ = b"\x00\x00\x01\xb3"
EXT = b"\x00\x00\x01\xb5"


def skip_zeros(v, at):
    while at + 3 <= len(v) and v[at:at + 3] == b"\x00\x00\x00":
        at += 1
    return at


def extensions_of(v, s):
    """(sequence extension index, display extension index, its length) of
    the header at v[s], each after its start code; None where absent."""
    flags = v[s + 11]
    at = s + 12
    non_intra = flags & 1
    if flags & 2:
        at += 64
        non_intra = v[at - 1] & 1
    at = skip_zeros(v, at + (64 if non_intra else 0))
    if v[at:at + 4] != EXT or v[at + 4] >> 4 != 1:
        return None, None, 0
    seq = at + 4
    at = skip_zeros(v, seq + 6)
    if v[at:at + 4] != EXT or v[at + 4] >> 4 != 2:
        return seq, None, 0
    return seq, at + 4, 8 if v[at + 4] & 1 else 5


def set_bits(v, at, nbytes, fields):
    """fields: (shift from the right of the nbytes-byte word, width, value)."""
    word = int.from_bytes(v[at:at + nbytes], "big")
    for shift, width, value in fields:
        mask = (1 << width) - 1
        word = word & ~(mask << shift) | (value & mask) << shift
    v[at:at + nbytes] = word.to_bytes(nbytes, "big")


def reference_patch(v, values):
    """The video bytes v with every header of the first one's height given
    values: header fields by bit position, MPEG-2 extension fields by the
    layout found here."""
    out = bytearray(v)
    height = None
    i = v.find(SEQ)
    while 0 <= i and i + 12 <= len(v):
        h = int.from_bytes(v[i + 4:i + 12], "big") >> 40 & 0xFFF
        height = h if height is None else height
        if h == height:
            head = []
            if "aspect" in values:
                head.append((36, 4, values["aspect"]))
            if "rate" in values:
                head.append((32, 4, values["rate"]))
            if "bitrate" in values:
                head.append((14, 18, values["bitrate"] // 400))
            if "vbv" in values:
                head.append((3, 10, values["vbv"]))
            if "size" in values:
                head += [(52, 12, values["size"][0]), (40, 12, values["size"][1])]
            set_bits(out, i + 4, 8, head)
            seq, disp, dlen = extensions_of(v, i)
            if seq is not None:
                ext = []
                if "rate" in values:
                    ext += [(5, 2, 0), (0, 5, 0)]
                if "bitrate" in values:
                    ext.append((17, 12, values["bitrate"] // 400 >> 18))
                if "vbv" in values:
                    ext.append((8, 8, values["vbv"] >> 10))
                set_bits(out, seq, 6, ext)
            if disp is not None:
                # In the word of its 8 or 5 bytes the display sizes end 3
                # bits from the right either way; video_format follows the id.
                colour = dlen == 8
                d = []
                if "format" in values:
                    d.append((dlen * 8 - 7, 3, values["format"]))
                if "display" in values:
                    d += [(18, 14, values["display"][0]), (3, 14, values["display"][1])]
                if "colour" in values and colour:
                    d += [(48, 8, values["colour"][0]), (40, 8, values["colour"][1]),
                          (32, 8, values["colour"][2])]
                set_bits(out, disp, dlen, d)
        i = v.find(SEQ, i + 1)
    return out


def ps_video(data):
    """The video payload of a program stream, byte by byte with positions."""
    video = ts_layout.walk_ps(data)
    return video.data, video.pos


def video_of(name, data):
    if name.endswith(".m2v") or name.endswith(".m1v"):
        return bytearray(data), list(range(len(data)))
    if name.endswith(".mpg"):
        return ps_video(data)
    _, streams, ids = ts_layout.layout(data)
    return streams[ids[0]].data, streams[ids[0]].pos


def expected_file(name, data, values):
    v, pos = video_of(name, data)
    patched = reference_patch(v, values)
    out = bytearray(data)
    for k in range(len(v)):
        if patched[k] != v[k]:
            out[pos[k]] = patched[k]
    return bytes(out)


def strip_packs(data):
    """A program stream without its pack and system headers: a PES stream."""
    out, p = bytearray(), 0
    while p + 4 <= len(data) and data[p:p + 3] == b"\x00\x00\x01":
        sid = data[p + 3]
        if sid == 0xBA:
            p += 14 + (data[p + 13] & 7)
        elif sid == 0xB9:
            p += 4
        else:
            n = 6 + (data[p + 4] << 8 | data[p + 5])
            if sid != 0xBB:
                out += data[p:p + n]
            p += n
    return bytes(out)


MATRIX = ",".join(str(8 + i % 20) for i in range(64))
DISPLAY = ["-seq_disp_ext", "always", "-aspect", "4:3", "-g", "3", "-t", "0.3"]
PATCH_ENCODES = {
    "disp.m2v": ["-c:v", "mpeg2video", "-b:v", "4M"] + DISPLAY + ["-f", "mpeg2video"],
    "disp.mpg": ["-target", "pal-dvd", "-b:v", "4M"] + DISPLAY,
    "disp.ts": ["-c:v", "mpeg2video", "-b:v", "4M"] + DISPLAY + ["-f", "mpegts"],
    "disp.m2ts": ["-c:v", "mpeg2video", "-b:v", "4M"] + DISPLAY +
                 ["-f", "mpegts", "-mpegts_m2ts_mode", "1"],
    "matrix.m2v": ["-c:v", "mpeg2video", "-b:v", "4M", "-intra_matrix", MATRIX,
                   "-inter_matrix", MATRIX] + DISPLAY + ["-f", "mpeg2video"],
    "vcd.m1v": ["-c:v", "mpeg1video", "-b:v", "1150k", "-s", "352x288", "-g", "3", "-t", "0.3",
                "-f", "mpeg1video"],
}
CONTAINERS = ["disp.m2v", "disp.mpg", "disp.pes", "disp.ts", "disp.m2ts", "matrix.m2v"]

# Option sets and the values they write (bit rates in bit/s).
OPTION_SETS = [
    (["--framerate", "29.97", "--vbv", "100", "--bitrate", "6M"],
     {"rate": 4, "vbv": 100, "bitrate": 6000000}),
    (["--display", "704x576", "--colour", "5/6/4", "--video-format", "PAL"],
     {"display": (704, 576), "colour": (5, 6, 4), "format": 1}),
    (["--vbv", "2000", "--framerate", "24000/1001"], {"vbv": 2000, "rate": 1}),
    # Above 18 bits: the high bits go to bit_rate_extension.
    (["--bitrate", "150M"], {"bitrate": 150000000}),
]


@unittest.skipUnless(FFMPEG, "ffmpeg")
class Patches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qvpatch-seqpatch.")
        for name, options in PATCH_ENCODES.items():
            subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error"] + TESTSRC +
                           ["testsrc=size=720x576:rate=25"] + options +
                           [os.path.join(cls.dir, name)], check=True, timeout=300)
        with open(os.path.join(cls.dir, "disp.mpg"), "rb") as f:
            pes = strip_packs(f.read())
        with open(os.path.join(cls.dir, "disp.pes"), "wb") as f:
            f.write(pes)
        cls.originals = {}
        for name in CONTAINERS + ["vcd.m1v"]:
            with open(os.path.join(cls.dir, name), "rb") as f:
                cls.originals[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        for name, data in self.originals.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)

    def qv(self, *args):
        return run(list(args), self.dir)

    def data(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def assert_trace(self, name, values):
        traces = trace_headers(os.path.join(self.dir, name))
        self.assertTrue(traces, name)
        for i, t in enumerate(traces):
            where = (name, i)
            if "rate" in values:
                self.assertEqual(t["frame_rate_code"], values["rate"], where)
                self.assertEqual((t["frame_rate_extension_n"], t["frame_rate_extension_d"]),
                                 (0, 0), where)
            if "vbv" in values:
                self.assertEqual(t["vbv_buffer_size_value"] |
                                 t["vbv_buffer_size_extension"] << 10, values["vbv"], where)
            if "bitrate" in values:
                self.assertEqual((t["bit_rate_value"] | t["bit_rate_extension"] << 18) * 400,
                                 values["bitrate"], where)
            if "display" in values:
                self.assertEqual((t["display_horizontal_size"], t["display_vertical_size"]),
                                 values["display"], where)
            if "colour" in values:
                self.assertEqual((t["colour_primaries"], t["transfer_characteristics"],
                                  t["matrix_coefficients"]), values["colour"], where)
            if "format" in values:
                self.assertEqual(t["video_format"], values["format"], where)

    def test_each_option_in_every_container(self):
        for name in CONTAINERS:
            for options, values in OPTION_SETS:
                with self.subTest(name=name, options=options):
                    self.setUp()
                    want = expected_file(name, self.originals[name], values)
                    status, out, err = self.qv("patch", *options, name)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(self.data(name), want)
                    self.assertNotEqual(want, self.originals[name])
                    self.assert_trace(name, values)

    def test_undo_puts_back_every_extension_byte(self):
        for name in ("disp.ts", "disp.mpg", "disp.pes"):
            with self.subTest(name=name):
                record = os.path.join(self.dir, "u.rec")
                status, out, err = self.qv("patch", "--display", "704x576", "--vbv", "2000",
                                           "--framerate", "30", "--undo", "u.rec", name)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.data(name), expected_file(
                    name, self.originals[name],
                    {"display": (704, 576), "vbv": 2000, "rate": 5}))
                status, out, err = self.qv("undo", "u.rec")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.data(name), self.originals[name])
                os.remove(record)

    def test_undo_writes_an_extension_only_in_its_fields(self):
        # A hand-made record: a range in the display extension's fields is
        # the kind a patch writes; one over the extension's identifier, or
        # the sequence extension's profile and level, is refused whole.
        name = "disp.m2v"
        data = self.originals[name]
        seq, disp, _ = extensions_of(data, data.find(SEQ))
        path = os.path.join(self.dir, name)
        for at, new, refused in ((disp, data[disp] ^ 0x0E, False),  # video_format
                                 (disp, data[disp] ^ 0x10, True),   # extension id
                                 (seq, data[seq] ^ 0x01, True)):    # profile and level
            with self.subTest(at=at, xor=data[at] ^ new):
                self.setUp()
                changed = bytearray(data)
                changed[at] = new
                with open(path, "wb") as f:
                    f.write(changed)  # the file as that patch would have left it
                with open(os.path.join(self.dir, "hand.rec"), "w") as f:
                    f.write("qvpatch undo record 1\nfile %d %s\n%d %02x %02x\nend 1\n"
                            % (len(data), path, at, data[at], new))
                status, out, err = self.qv("undo", "--force", "hand.rec")
                if refused:
                    self.assertEqual(status, 1, err)
                    self.assertIn("changes bits of the header that a patch never writes", err)
                    self.assertEqual(self.data(name), bytes(changed))
                else:
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(self.data(name), data)

    def test_a_nonzero_frame_rate_extension_is_cleared_and_said(self):
        data = bytearray(self.originals["disp.m2v"])
        count = 0
        for m in re.finditer(re.escape(SEQ), bytes(data)):
            seq, _, _ = extensions_of(data, m.start())
            data[seq + 5] |= 0x21  # frame_rate_extension_n 1, _d 1
            count += 1
        with open(os.path.join(self.dir, "rateext.m2v"), "wb") as f:
            f.write(data)
        status, out, err = self.qv("patch", "--framerate", "25", "rateext.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("rateext.m2v: frame_rate_extension was not 0 in %d headers: set to 0, the "
                      "rate is the code's\n" % count, out)
        self.assertEqual(self.data("rateext.m2v"), bytes(reference_patch(data, {"rate": 3})))
        self.assert_trace("rateext.m2v", {"rate": 3})

    def test_a_high_bit_rate_stream_declares_exactly_the_rate_asked(self):
        name = "hi.m2v"
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error"] + TESTSRC +
                       ["testsrc=size=1280x720:rate=50"] + ENCODES["hi422.m2v"][1] +
                       [os.path.join(self.dir, name)], check=True, timeout=300)
        before = trace_headers(os.path.join(self.dir, name))
        self.assertTrue(all(t["bit_rate_extension"] == 1 for t in before))
        original = self.data(name)
        status, out, err = self.qv("patch", "--bitrate", "8M", name)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.data(name), bytes(reference_patch(original, {"bitrate": 8000000})))
        self.assert_trace(name, {"bitrate": 8000000})

    def test_mpeg1(self):
        name, original = "vcd.m1v", self.originals["vcd.m1v"]
        # 4:3 at 288 lines is pel aspect code 8; the frame rate code alone.
        status, out, err = self.qv("patch", "-v", "--aspect", "4:3", "--framerate", "29.97", name)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("vcd.m1v: MPEG-1, 288 lines (625-line): aspect written as pel aspect code 8 "
                      "(0.9157)", out)
        self.assertEqual(self.data(name), bytes(reference_patch(original, {"aspect": 8,
                                                                           "rate": 4})))
        traces = trace_headers(os.path.join(self.dir, name))
        self.assertEqual({(t["aspect_ratio_information"], t["frame_rate_code"]) for t in traces},
                         {(8, 4)})
        # The line count is the one the stream gets: 480 lines, 16:9 is code 6.
        self.setUp()
        status, out, err = self.qv("patch", "--aspect", "16:9", "--size", "352x480", name)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.data(name), bytes(reference_patch(
            original, {"aspect": 6, "size": (352, 480)})))
        traces = trace_headers(os.path.join(self.dir, name))
        self.assertEqual({t["aspect_ratio_information"] for t in traces}, {6})
        for options, words in (
                (["--display", "352x288"], "no sequence display extension: one is not added in "
                                           "place (MPEG-1 has none)"),
                (["--vbv", "1024"], "MPEG-1 keeps vbv_buffer_size in 10 bits: 1024 is above 1023"),
                (["--bitrate", "104857600"], "MPEG-1 keeps bit_rate in 18 bits: at most "
                                             "104857200 bit/s; nothing patched"),
                (["--aspect", "4:3", "--size", "352x240", "--first"], None)):
            with self.subTest(options=options):
                self.setUp()
                status, out, err = self.qv("patch", *options, name)
                if words:
                    self.assertEqual(status, 1)
                    self.assertIn(words, err)
                    self.assertEqual(self.data(name), original)
                else:
                    self.assertEqual((status, err), (0, ""))
                    first = trace_headers(os.path.join(self.dir, name))[0]
                    self.assertEqual(first["aspect_ratio_information"], 12)
        self.setUp()
        status, out, err = self.qv("patch", "--aspect", "4:3", "--size", "352x300", name)
        self.assertEqual(status, 1)
        self.assertIn("MPEG-1 at 300 lines: an aspect name maps to a pel aspect code only at 288 or "
                      "576 lines (625-line: 4:3 is code 8, 16:9 code 3) or 240 or 480 (525-line: "
                      "4:3 code 12, 16:9 code 6); give a code 1 to 14", err)
        self.assertEqual(self.data(name), original)

    def test_no_display_extension_leaves_the_file_whole_and_the_batch_goes_on(self):
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error"] + TESTSRC +
                       ["testsrc=size=720x576:rate=25", "-t", "0.2", "-target", "pal-dvd",
                        os.path.join(self.dir, "plain.mpg")], check=True, timeout=300)
        plain = self.data("plain.mpg")
        status, out, err = self.qv("patch", "--display", "704x576", "--vbv", "90", "plain.mpg",
                                   "disp.ts")
        self.assertEqual(status, 1)
        self.assertEqual(err, "qvpatch: plain.mpg: no sequence display extension: one is not "
                              "added in place; nothing patched\n")
        self.assertEqual(self.data("plain.mpg"), plain)
        self.assertEqual(self.data("disp.ts"), expected_file(
            "disp.ts", self.originals["disp.ts"], {"display": (704, 576), "vbv": 90}))
        self.assertRegex(out, r"^disp.ts: \d+ patched, ")

    def test_usage_errors_of_the_new_options(self):
        for args, words in (
                (["--framerate", "26"], "'26' is not a frame rate (23.976, 24, 25, 29.97, 30, 50,"),
                (["--framerate", "9"], "'9' is not a frame rate"),
                (["--vbv", "0"], "'0' is not a VBV size from 1 to 262143 units of 16,384 bits"),
                (["--vbv", "262144"], "'262144' is not a VBV size"),
                (["--display", "16384x576"], "'16384x576' is not WIDTHxHEIGHT with each 1 to "
                                             "16383"),
                (["--colour", "1/1"], "'1/1' is not PRIMARIES/TRANSFER/MATRIX"),
                (["--colour", "0/1/1"], "'0/1/1' is not PRIMARIES/TRANSFER/MATRIX"),
                (["--video-format", "6"], "'6' is not a video format")):
            with self.subTest(args=args):
                status, out, err = self.qv("patch", *args, "disp.ts")
                self.assertEqual((status, out), (2, ""))
                self.assertIn(words, err)
                self.assertEqual(self.data("disp.ts"), self.originals["disp.ts"])


if __name__ == "__main__":
    unittest.main()
