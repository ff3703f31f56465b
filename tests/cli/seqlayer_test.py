#!/usr/bin/env python3
"""qvpatch's view of the whole sequence layer (the VBV size, the sequence
extension and the sequence display extension) in info, list and check,
against real encodes made here with ffmpeg and read back, as an
independent reader, by ffmpeg's trace_headers bitstream filter.

Environment: QVPATCH (the binary), QV_SOURCE_DIR.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

QVPATCH = os.environ["QVPATCH"]
FFMPEG = shutil.which("ffmpeg")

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

TRACE_LINE = re.compile(r"\[trace_headers @ [^\]]*\] +\d+ +(\w+) +[01]+ = (\d+)$")


def trace_headers(path):
    """Every sequence header with its extensions, as trace_headers prints
    them: one dict of field name -> value each, the extradata copy left out."""
    p = subprocess.run([FFMPEG, "-hide_banner", "-i", path, "-c", "copy", "-bsf:v",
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


if __name__ == "__main__":
    unittest.main()
