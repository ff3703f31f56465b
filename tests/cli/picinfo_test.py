#!/usr/bin/env python3
"""qvpatch info and list on the picture layer of ffmpeg encodes (film,
film given soft pulldown by qvpatch pulldown, interlaced, progressive, a
copy made of field pictures, MPEG-1, a file cut before its first picture):
the line and the JSON member each compared with what trace_headers and
ffprobe -show_frames read from the same file.

Environment: QVPATCH (the binary), QVPATCH_FAULTY (the same over the fault
layer, for a read that fails; optional).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pulldown_test import FFMPEG, FFPROBE, RATES, encode, qvpatch, trace  # noqa: E402

FAULTY = os.environ.get("QVPATCH_FAULTY")


def time_code(v):
    """The 25-bit GOP time code as qvpatch writes it: ';' before the
    pictures when drop-frame."""
    return "%02d:%02d:%02d%s%02d" % ((v >> 19) & 31, (v >> 13) & 63, (v >> 6) & 63,
                                     ";" if v >> 24 else ":", v & 63)


def read_back(path):
    """The picture layer as trace_headers reads it: one dict a picture
    coding extension, and the sequence and GOP fields."""
    pictures, codes, progressive_sequence, rate_code = [], [], None, None
    for name, value in trace(path):
        value = int(value)
        if name == "frame_rate_code" and rate_code is None:
            rate_code = value
        elif name == "progressive_sequence" and progressive_sequence is None:
            progressive_sequence = value
        elif name == "time_code":
            codes.append(value)
        elif name == "picture_structure":  # the first of them in a picture coding extension
            pictures.append({name: value})
        elif name == "top_field_first":
            pictures[-1]["tff"] = value
        elif name in ("repeat_first_field", "progressive_frame"):
            pictures[-1][name] = value
    return pictures, codes, progressive_sequence, rate_code


def probe_frames(path):
    r = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v", "-show_frames",
                        "-of", "json", path], capture_output=True, text=True, check=True)
    return json.loads(r.stdout)["frames"]


def expected(path, cadence):
    """The line and the JSON members for the file, from the readers alone;
    cadence is the words the file's making calls for."""
    pictures, codes, progressive_sequence, rate_code = read_back(path)
    frames = [p for p in pictures if p["picture_structure"] == 3]
    fields = len(pictures) - len(frames)
    repeats = sum(p["repeat_first_field"] for p in frames)
    top = sum(p["tff"] for p in frames)
    shown = 2 * len(frames) + repeats + fields
    rate = RATES[rate_code] * 2 * (len(frames) + Fraction(fields, 2)) / shown
    key = {"progressive": "progressive", "interlaced": "interlaced"}.get(cadence, "soft_pulldown")
    film = 100 if key == "soft_pulldown" else 0
    members = {"frame_pictures": len(frames), "field_pictures": fields,
               "progressive_sequence": bool(progressive_sequence),
               "progressive_frames": sum(p["progressive_frame"] for p in frames),
               "repeat_first_field": repeats, "top_field_first": top,
               "gops": len(codes), "cadence": key, "film_percent": film,
               "shown_rate": round(float(rate), 3),
               "first_time_code": time_code(codes[0]), "last_time_code": time_code(codes[-1])}
    line = ("  picture layer: %d frame pictures, %d field pictures, progressive_sequence %d, "
            "%d progressive frames, %d repeat a field, %d top field first; %s, shown at %.3f "
            "frames/s; time codes %s to %s" % (
                len(frames), fields, progressive_sequence, members["progressive_frames"],
                repeats, top, cadence, rate, members["first_time_code"],
                members["last_time_code"]))
    return line, members


@unittest.skipUnless(FFMPEG and FFPROBE, "ffmpeg and ffprobe are needed")
class PictureLayerReports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-picinfo-")
        cls.files = {}

        def make(name, frames, extra, container, **kw):
            path = os.path.join(cls.dir, name)
            encode(path, frames, extra, container, **kw)
            cls.files[name] = path
            return path

        film = ["-bf", "2", "-g", "12"]
        make("film.ts", 36, film, "ts")
        for name, container, args in (("pulled.ts", "ts", []), ("pulled.vob", "dvd", []),
                                      ("pulled_bff.m2v", "m2v", ["--bff"]),
                                      ("pulled_open.m2ts", "m2ts", [])):
            path = make(name, 40, ["-bf", "3", "-g", "15"] if "open" in name else film,
                        container)
            r = qvpatch("pulldown", "-q", *args, path)
            assert r.returncode == 0, r.stderr
        interlaced = ["-flags", "+ilme+ildct", "-top", "1", "-g", "12", "-bf", "2"]
        make("interlaced.m2v", 30, interlaced, "m2v", rate="30000/1001")
        make("interlaced_bff.ts", 30, ["-flags", "+ilme+ildct", "-top", "0"], "ts",
             rate="30000/1001")
        make("pal.m2v", 30, ["-g", "12"], "m2v", rate="25")
        # Every picture made a top field: info only reads, so the pictures
        # need not decode.
        with open(cls.files["interlaced.m2v"], "rb") as f:
            data = bytearray(f.read())
        at = data.find(b"\x00\x00\x01\xb5")
        while at >= 0:
            if data[at + 4] >> 4 == 8:
                data[at + 6] = data[at + 6] & ~3 | 1
            at = data.find(b"\x00\x00\x01\xb5", at + 4)
        cls.files["fields.m2v"] = os.path.join(cls.dir, "fields.m2v")
        with open(cls.files["fields.m2v"], "wb") as f:
            f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    CASES = [("film.ts", "progressive"), ("pulled.ts", "3:2 soft pulldown, 100 % film"),
             ("pulled.vob", "3:2 soft pulldown, 100 % film"),
             ("pulled_bff.m2v", "3:2 soft pulldown, 100 % film"),
             ("pulled_open.m2ts", "3:2 soft pulldown, 100 % film"),
             ("interlaced.m2v", "interlaced"), ("interlaced_bff.ts", "interlaced"),
             ("pal.m2v", "progressive"), ("fields.m2v", "interlaced")]

    def test_info_and_list_give_what_the_readers_read(self):
        for name, cadence in self.CASES:
            with self.subTest(file=name):
                path = self.files[name]
                line, members = expected(path, cadence)
                info = qvpatch("info", path)
                self.assertEqual((info.returncode, info.stderr), (0, ""))
                self.assertEqual(info.stdout.splitlines()[-1], line)
                self.assertEqual(info.stdout.count("picture layer"), 1)
                listed = qvpatch("list", path)
                self.assertEqual((listed.returncode, listed.stderr), (0, ""))
                lines = listed.stdout.splitlines()
                self.assertEqual(lines[-1], line)
                self.assertRegex(lines[-2], r"^  \d+ sequence headers, \d+ unlike the first$")
                got = json.loads(qvpatch("info", "--json", path).stdout)["picture_layer"]
                for key, value in members.items():
                    self.assertEqual(got[key], value, key)
                self.assertEqual(json.loads(qvpatch("list", "--json", path).stdout)
                                 ["picture_layer"], got)

    def test_the_counts_agree_with_ffprobe(self):
        # ffprobe decodes: its repeat_pict, top_field_first and
        # interlaced_frame per frame, and the GOP time codes it hands on.
        for name, cadence in self.CASES:
            if name == "fields.m2v":
                continue  # its pictures do not decode
            with self.subTest(file=name):
                path = self.files[name]
                frames = probe_frames(path)
                got = json.loads(qvpatch("info", "--json", path).stdout)["picture_layer"]
                self.assertEqual(got["frame_pictures"], len(frames))
                self.assertEqual(got["repeat_first_field"],
                                 sum(f["repeat_pict"] == 1 for f in frames))
                self.assertEqual(got["top_field_first"], sum(f["top_field_first"] for f in frames))
                self.assertEqual(got["progressive_frames"],
                                 sum(f["interlaced_frame"] == 0 for f in frames))
                self.assertEqual(got["cadence"] == "interlaced",
                                 any(f["interlaced_frame"] for f in frames))
                codes = [s["timecode"] for f in frames for s in f.get("side_data_list", [])
                         if s.get("side_data_type") == "GOP timecode"]
                self.assertEqual((got["first_time_code"], got["last_time_code"]),
                                 (codes[0], codes[-1]))

    def test_pulldown_shown_in_display_order_the_cadence_ffprobe_sees(self):
        # (TFF, RFF) in display order: from the top (1,1) (0,0) (0,1) (1,0),
        # from the bottom (0,1) (1,0) (1,1) (0,0).
        for name, pattern in (("pulled.ts", [(1, 1), (0, 0), (0, 1), (1, 0)]),
                              ("pulled_bff.m2v", [(0, 1), (1, 0), (1, 1), (0, 0)])):
            with self.subTest(file=name):
                frames = probe_frames(self.files[name])
                seen = [(f["top_field_first"], f["repeat_pict"]) for f in frames]
                self.assertEqual(seen, [pattern[i % 4] for i in range(len(seen))])
                self.assertIn("3:2 soft pulldown, 100 % film, shown at 23.976 frames/s",
                              qvpatch("info", self.files[name]).stdout)

    def test_no_line_where_there_is_no_picture_layer_to_count(self):
        mpeg1 = os.path.join(self.dir, "mpeg1.m1v")
        encode(mpeg1, 12, ["-g", "12"], "m2v", rate="25", codec="mpeg1video")
        with open(self.files["pal.m2v"], "rb") as f:
            data = f.read()
        cut = os.path.join(self.dir, "cut.m2v")
        with open(cut, "wb") as f:
            f.write(data[:data.find(b"\x00\x00\x01\x00")])  # up to the first picture
        for path in (mpeg1, cut):
            with self.subTest(file=os.path.basename(path)):
                for command in ("info", "list"):
                    r = qvpatch(command, path)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertNotIn("picture layer", r.stdout)
                layer = json.loads(qvpatch("info", "--json", path).stdout)["picture_layer"]
                self.assertEqual((layer["frame_pictures"], layer["field_pictures"],
                                  layer["cadence"]), (0, 0, "none"))
                # Verbose says there is nothing.
                self.assertIn("no pictures", qvpatch("info", "-v", path).stdout)

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_read_that_fails_past_the_first_header_is_an_error(self):
        path = os.path.join(self.dir, "long.ts")
        encode(path, 48, ["-g", "12", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M",
                          "-bufsize", "1835k"], "ts", size="720x480")
        size = os.path.getsize(path)
        self.assertGreater(size, 2 * 262144)
        whole = qvpatch("info", path).stdout.splitlines()
        # Past the probe's first 256 KiB: the chunk read at 512 KiB fails.
        r = subprocess.run([FAULTY, "fail-read-from=300000", "info", path],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "qvpatch: %s: cannot read: Input/output error\n" % path)
        # What the probe read is told as ever; the count stops where the read did.
        lines = r.stdout.splitlines()
        self.assertEqual(lines[:-1], whole[:-1])
        self.assertNotEqual(lines[-1], whole[-1])
        self.assertTrue(lines[-1].startswith("  picture layer: "), lines[-1])


if __name__ == "__main__":
    unittest.main()
