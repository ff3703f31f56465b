#!/usr/bin/env python3
"""qvpatch as a process: command lines against copies of the fixtures, with
the exit status, stdout, stderr and every file's bytes afterwards checked.
The expected bytes come from the small patchers here (elementary and
program streams) and from tests/tools/ts-layout.py (transport and PES
streams), which share nothing with the engine.

Environment: QVPATCH (the binary), QVPATCH_FAULTY (the same over the fault
layer), QV_SOURCE_DIR; QV_WINE_RUN (scripts/wine-run) when QVPATCH is
qvpatch.exe, which runs the cases marked for Windows only.
"""
import importlib.util
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["QV_SOURCE_DIR"]
QVPATCH = os.environ["QVPATCH"]
FAULTY = os.environ.get("QVPATCH_FAULTY")
WINE = os.environ.get("QV_WINE_RUN")
# qvpatch.exe without its manifest: as on a Windows older than 10 1903,
# where the ANSI code page stays the system's.
QVPATCH_NOMANIFEST = os.environ.get("QVPATCH_NOMANIFEST")
# ThreadSanitizer takes a signal in at points of its own, so a write that
# blocks on a full pipe returns early and a run goes on between two signals.
TSAN = os.environ.get("QV_SANITIZE") == "thread"
# AddressSanitizer warns when a signal handler ends the process from a stack
# it does not know (the warning and its two lines of advice).
ASAN_NOISE = re.compile(r"==\d+==WARNING: ASan is ignoring requested __asan_handle_no_return.*\n"
                        r"(False positive error reports may follow\n)?(For details see .*\n)?")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")

location = importlib.util.spec_from_file_location(
    "ts_layout", os.path.join(SOURCE, "tests", "tools", "ts-layout.py"))
ts_layout = importlib.util.module_from_spec(location)
location.loader.exec_module(ts_layout)

SEQ = b"\x00\x00\x01\xb3"
ES = ["mpeg2_352x576.m2v", "mpeg2_mixed_heights.m2v", "mpeg1_352x288.m1v"]
PS = ["dvd_720x576.mpg", "ps/dvd.vob", "ps/mpeg1.mpg", "ps/svcd.mpg"]
TS = ["ts/ffmpeg.ts", "ts/h264_decoy.ts", "ts/m2ts.m2ts", "ts/m2ts_prefix47.m2ts",
      "ts/pes.pes", "ts/ps2ts.ts"]

# Field: (shift, mask) in the 64-bit word after the start code.
FIELDS = {"width": (52, 0xFFF), "height": (40, 0xFFF), "aspect": (36, 0xF),
          "rate": (32, 0xF), "bitrate": (14, 0x3FFFF)}


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


# --- independent expectations -------------------------------------------

def es_headers(data):
    """(positions of the 8 header bytes, the 8 bytes) of every header."""
    out, i = [], data.find(SEQ)
    while 0 <= i and i + 12 <= len(data):
        out.append((list(range(i + 4, i + 12)), data[i + 4:i + 12]))
        i = data.find(SEQ, i + 1)
    return out


def read_to_end(master):
    """All that a pseudo-terminal's other side wrote until it closed."""
    seen = b""
    try:
        while True:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            seen += chunk
    except OSError:
        pass
    os.close(master)
    return seen


def run_on_a_terminal(args, cwd):
    """qvpatch with its stderr on a pseudo-terminal: the process and what it
    wrote there."""
    master, slave = pty.openpty()
    p = subprocess.run([QVPATCH] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=slave,
                       timeout=60)
    os.close(slave)
    seen = read_to_end(master)
    return p, seen


def run_on_a_console(args, cwd):
    """qvpatch with every standard handle on a pseudo-terminal (under Wine,
    a console): what it showed there, without the terminal's escapes."""
    master, slave = pty.openpty()
    cmd = ([WINE] if WINE else []) + [QVPATCH] + args
    p = subprocess.Popen(cmd, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                         start_new_session=True)
    os.close(slave)
    seen = read_to_end(master)
    p.wait(timeout=60)
    # Wine's console moves the cursor over a space and redraws a wrapped line.
    seen = seen.replace(b"\x1b[1C", b" ")
    return re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]|\r", b"", seen).decode("utf-8", "replace")


def ps_headers(data):
    """ts-layout.py's walk of packs and packets, each header's offsets."""
    return [(pos[4:], h8) for pos, h8 in ts_layout.walk_ps(data).headers()]


def container_headers(data):
    info, streams, ids = ts_layout.layout(data)
    return sorted((pos[4:], h8) for v in ids for pos, h8 in streams[v].headers())


def headers_of(name, data):
    if name in ES:
        return es_headers(data)
    return ps_headers(data) if name in PS else container_headers(data)


def expected_patch(name, data, values, first=False):
    """data with every header of the first one's height (or the first only)
    given the values (field name -> value); other fields as they were."""
    out = bytearray(data)
    headers = headers_of(name, data)
    height = None
    for pos, h8 in headers:
        word = int.from_bytes(h8, "big")
        h = word >> 40 & 0xFFF
        height = h if height is None else height
        if h != height:
            continue
        for field, value in values.items():
            shift, mask = FIELDS[field]
            word = word & ~(mask << shift) | (value & mask) << shift
        for p, b in zip(pos, word.to_bytes(8, "big")):
            out[p] = b
        if first:
            break
    return bytes(out), sum(1 for _, h8 in headers
                           if (int.from_bytes(h8, "big") >> 40 & 0xFFF) == height)


def xxh3(path):
    """The XXH3-64 of a file as xxhsum reckons it, in 16 hex digits."""
    out = subprocess.run(["xxhsum", "-H3", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True).stdout
    return out.decode().rsplit("= ", 1)[1].strip()


def changed_count(name, data, values, first=False):
    """(headers the patch changes, headers of the first height that hold
    the values already, headers of another height)."""
    changed, already, other, height = 0, 0, 0, None
    for _, h8 in headers_of(name, data):
        word = int.from_bytes(h8, "big")
        height = word >> 40 & 0xFFF if height is None else height
        if word >> 40 & 0xFFF != height:
            other += 1
            continue
        new = word
        for field, value in values.items():
            shift, mask = FIELDS[field]
            new = new & ~(mask << shift) | (value & mask) << shift
        changed, already = changed + (new != word), already + (new == word)
        if first:
            return changed, already, 0
    return changed, already, other


# --- running it -------------------------------------------------------------

def run(args, cwd, binary=None, stderr=subprocess.PIPE, timeout=120, exe=None):
    """exe: another Windows build in place of QVPATCH."""
    cmd = [binary or exe or QVPATCH] + args
    if WINE and binary is None:
        cmd = [WINE] + cmd
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=stderr, timeout=timeout)
    # qvpatch.exe prints names in its ANSI code page: UTF-8, which its
    # manifest asks for, or the prefix's (1252) in the build without one.
    encoding = "cp1252" if WINE and exe is not None and exe == QVPATCH_NOMANIFEST else "utf-8"
    out = p.stdout.decode(encoding, "replace").replace("\r\n", "\n")
    err = (p.stderr or b"").decode(encoding, "replace").replace("\r\n", "\n")
    return p.returncode, out, err


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qvpatch-test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def copy(self, name, as_name=None):
        target = os.path.join(self.dir, as_name or os.path.basename(name))
        with open(target, "wb") as f:
            f.write(fixture(name))
        return os.path.basename(target)

    def bytes_of(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def put(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def qv(self, *args, binary=None, timeout=120, exe=None):
        return run(list(args), self.dir, binary, timeout=timeout, exe=exe)

    def path(self, name):
        return os.path.join(self.dir, name)


# --- the cases --------------------------------------------------------------

# Usage errors: (arguments, words stderr must hold). FILE is a copy of a
# fixture, which must come out unchanged.
USAGE_ERRORS = [
    ([], "no command"),
    (["frob", "FILE"], "'frob' is not a command (info, list, patch, undo)"),
    (["patch", "FILE"], "patch needs --aspect, --size or --bitrate"),
    (["patch", "--aspect", "5:4", "FILE"], "'5:4' is not an aspect ratio (4:3, 16:9, 1:1, 2.21:1"),
    (["patch", "--aspect", "0", "FILE"], "'0' is not an aspect ratio"),
    (["patch", "--aspect", "15", "FILE"], "'15' is not an aspect ratio"),
    (["patch", "--aspect=16:10", "FILE"], "'16:10' is not an aspect ratio"),
    (["patch", "--size", "0x576", "FILE"], "'0x576' is not WIDTHxHEIGHT with each 1 to 4095"),
    (["patch", "--size", "4096x576", "FILE"], "'4096x576' is not WIDTHxHEIGHT"),
    (["patch", "--size", "720x4096", "FILE"], "'720x4096' is not WIDTHxHEIGHT"),
    (["patch", "--size", "720", "FILE"], "'720' is not WIDTHxHEIGHT"),
    (["patch", "--size", "720x", "FILE"], "'720x' is not WIDTHxHEIGHT"),
    (["patch", "--size", "720x576x1", "FILE"], "'720x576x1' is not WIDTHxHEIGHT"),
    (["patch", "--bitrate", "0", "FILE"], "'0' is not a bit rate from 400 to 429496729200"),
    (["patch", "--bitrate", "399", "FILE"], "'399' is not a bit rate"),
    (["patch", "--bitrate", "429496729600", "FILE"], "'429496729600' is not a bit rate"),
    (["patch", "--bitrate", "430000M", "FILE"], "'430000M' is not a bit rate"),
    (["patch", "--bitrate", "8G", "FILE"], "'8G' is not a bit rate"),
    (["patch", "--bitrate", "8.5", "FILE"], "'8.5' is not a bit rate"),
    (["patch", "--bitrate", "-8M", "FILE"], "'-8M' is not a bit rate"),
    (["patch", "--bitrate", "8,5M", "FILE"], "'8,5M' is not a bit rate"),
    (["patch", "--bitrate", "9999999999999999", "FILE"], "'9999999999999999' is not a bit rate"),
    (["patch", "--aspect"], "--aspect needs a value"),
    (["patch", "--frob", "--aspect", "4:3", "FILE"], "unknown option '--frob'"),
    (["info", "--aspect", "4:3", "FILE"], "--aspect is not an option of this command"),
    (["patch", "--json", "--aspect", "4:3", "FILE"], "--json is not an option of this command"),
    (["list", "--undo", "u", "FILE"], "--undo is not an option of this command"),
    (["patch", "--first=yes", "--aspect", "4:3", "FILE"], "--first takes no value"),
    (["patch", "--dry-run", "--undo", "u", "--aspect", "4:3", "FILE"], "--undo has nothing"),
    (["info", "-v", "-q", "FILE"], "-v and -q exclude each other"),
    (["--json", "info", "FILE"], "--json comes after the command (info, list, patch, undo)"),
    (["info"], "no FILE given"),
    (["patch", "--aspect", "4:3"], "no FILE given"),
    (["undo"], "undo takes one undo record"),
    (["undo", "FILE", "FILE"], "undo takes one undo record"),
    # A value that begins with '-' is no name.
    (["patch", "--undo", "--aspect", "16:9", "FILE"],
     "--undo needs the name of a new undo record, not '--aspect'"),
    (["patch", "--aspect", "16:9", "--undo", "-", "FILE"],
     "--undo needs the name of a new undo record, not '-'"),
    (["patch", "--aspect", "16:9", "--undo", "", "FILE"],
     "--undo needs the name of a new undo record, not ''"),
    (["patch", "--aspect", "16:9", "--undo=-q", "FILE"], "not '-q'"),
    (["patch", "--aspect", "--size", "720x576", "FILE"], "--aspect: '--size' is not an aspect"),
    (["undo", "-"], "undo needs the name of an undo record, not '-'"),
    (["undo", ""], "undo needs the name of an undo record, not ''"),
    (["patch", "--force", "--aspect", "4:3", "FILE"], "--force is not an option of this command"),
]


# The cases below are for the host build; under Wine the paths and the
# system's words differ, and WindowsCases runs instead.
host_only = unittest.skipIf(WINE, "host build")


@host_only
class UsageErrors(Case):
    def test_each_usage_error_exits_2_names_the_choices_and_touches_nothing(self):
        name = self.copy("mpeg2_352x576.m2v")
        for args, words in USAGE_ERRORS:
            with self.subTest(args=args):
                status, out, err = self.qv(*[name if a == "FILE" else a for a in args])
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertIn(words, err)
                self.assertTrue(err.startswith("qvpatch: "), err)
                self.assertIn("Try 'qvpatch --help'.", err)
                self.assertEqual(self.bytes_of(name), fixture("mpeg2_352x576.m2v"))
                self.assertEqual(os.listdir(self.dir), [name])

    def test_help_and_version(self):
        status, out, err = self.qv("--help")
        self.assertEqual((status, err), (0, ""))
        for word in ("qvpatch info", "qvpatch list", "qvpatch patch", "qvpatch undo",
                     "--aspect", "--size", "--bitrate", "--first", "--dry-run", "--undo"):
            self.assertIn(word, out)
        with open(os.path.join(SOURCE, "report", "version.h")) as f:
            title = f.read().split('QV_APP_TITLE "')[1].split('"')[0]
        self.assertEqual(self.qv("--version"), (0, "qvpatch (%s)\n" % title, ""))
        self.assertEqual(self.qv("patch", "--version")[0], 0)


# Accepted values and what they write: (options, field values expected).
PATCH_VALUES = [
    (["--aspect", "16:9"], {"aspect": 3}),
    (["--aspect", "4:3"], {"aspect": 2}),
    (["--aspect", "1:1"], {"aspect": 1}),
    (["--aspect", "2.21:1"], {"aspect": 4}),
    (["--aspect=1"], {"aspect": 1}),
    (["--size", "720x480"], {"width": 720, "height": 480}),
    (["--size", "4095X4095"], {"width": 4095, "height": 4095}),
    (["--size=1x1"], {"width": 1, "height": 1}),
    (["--bitrate", "8M"], {"bitrate": 20000}),
    (["--bitrate", "8000k"], {"bitrate": 20000}),
    (["--bitrate", "8000000"], {"bitrate": 20000}),
    (["--bitrate", "2.5M"], {"bitrate": 6250}),
    (["--bitrate", "1234567"], {"bitrate": 3086}),  # rounded down to 400 bit/s
    (["--bitrate", "400"], {"bitrate": 1}),
    (["--bitrate", "104857200"], {"bitrate": 0x3FFFF}),
    (["--bitrate", "104857599"], {"bitrate": 0x3FFFF}),  # rounded down first
    (["--bitrate", "8m"], {"bitrate": 20000}),
    (["--bitrate", "8K"], {"bitrate": 20}),
    (["--aspect", "16:9", "--size", "704x576", "--bitrate", "15M"],
     {"aspect": 3, "width": 704, "height": 576, "bitrate": 37500}),
]


@host_only
class Patch(Case):
    def check_patch(self, name, options, values, first=False, undo=False):
        copy = self.copy(name)
        args = ["patch"] + options + (["--first"] if first else [])
        args += ["--undo", "u.rec"] if undo else []
        status, out, err = self.qv(*(args + [copy]))
        expected, count = expected_patch(name, fixture(name), values, first)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.bytes_of(copy), expected)
        changed, already, other = changed_count(name, fixture(name), values, first)
        self.assertEqual(changed + already, 1 if first else count)
        self.assertRegex(out, r"^%s: %d patched, %d already as asked, %d of another height, "
                         r"%d bytes, [0-9.]+ s\n$" % (copy, changed, already, other,
                                                       len(expected)))
        return copy

    def test_values_write_exactly_the_fields_given(self):
        for options, values in PATCH_VALUES:
            with self.subTest(options=options):
                self.check_patch("mpeg2_mixed_heights.m2v", options, values)

    def test_every_fixture_with_and_without_an_undo_record(self):
        values = {"aspect": 3, "bitrate": 20000}
        for name in ES + PS + TS:
            for undo in (False, True):
                with self.subTest(name=name, undo=undo):
                    self.check_patch(name, ["--aspect", "16:9", "--bitrate", "8M"], values,
                                     undo=undo)
                    if undo:
                        os.remove(os.path.join(self.dir, "u.rec"))

    def test_transport_streams_match_ts_layout(self):
        # ts-layout.py's own patcher, as the cross-check uses it.
        for name in TS:
            with self.subTest(name=name):
                copy = self.copy(name)
                src = os.path.join(FIXTURES, name)
                want = os.path.join(self.dir, "want")
                subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "tools",
                                                             "ts-layout.py"),
                                "--patch", "3", "8000000", src, want], check=True)
                self.assertEqual(self.qv("patch", "--aspect", "16:9", "--bitrate", "8M",
                                         copy)[0], 0)
                self.assertEqual(self.bytes_of(copy), self.bytes_of("want"))

    def test_first_header_only(self):
        for name in ("mpeg2_mixed_heights.m2v", "ps/dvd.vob", "ts/ffmpeg.ts"):
            with self.subTest(name=name):
                self.check_patch(name, ["--size", "720x576"], {"width": 720, "height": 576},
                                 first=True)

    def test_the_frame_rate_stays_as_each_header_has_it(self):
        # Two headers of one height with different frame rate codes.
        data = bytearray(fixture("mpeg2_352x576.m2v"))
        second = data.find(SEQ, 1)
        data[second + 7] = data[second + 7] & 0xF0 | 5
        self.put("rates.m2v", bytes(data))
        self.assertEqual(self.qv("patch", "--aspect", "16:9", "--size", "720x576",
                                 "rates.m2v")[0], 0)
        want = bytearray(data)
        for pos, h8 in es_headers(bytes(data)):
            word = int.from_bytes(h8, "big") & ~(0xF << 36 | 0xFFFFFF << 40)
            word |= 3 << 36 | 720 << 52 | 576 << 40
            want[pos[0]:pos[0] + 8] = word.to_bytes(8, "big")
        self.assertEqual(self.bytes_of("rates.m2v"), bytes(want))
        self.assertEqual(self.bytes_of("rates.m2v")[second + 7] & 15, 5)

    def test_dry_run_leaves_every_file_byte_identical(self):
        for name in ES + PS + TS:
            with self.subTest(name=name):
                copy = self.copy(name)
                status, out, err = self.qv("patch", "--dry-run", "--aspect", "16:9",
                                           "--size", "720x576", "--bitrate", "8M", copy)
                self.assertEqual((status, err), (0, ""))
                _, count = expected_patch(name, fixture(name), {})
                changed, already, other = changed_count(
                    name, fixture(name), {"aspect": 3, "width": 720, "height": 576,
                                          "bitrate": 20000})
                self.assertEqual(changed + already, count)
                self.assertRegex(out, r"^%s: %d to patch, %d already as asked, %d of another "
                                 r"height, .* \(dry run: nothing written\)\n(  .* in \d+ "
                                 r"headers?\n)+$" % (copy, changed, already, other))
                self.assertEqual(self.bytes_of(copy), fixture(name))

    def test_a_batch_goes_on_past_each_bad_file(self):
        good1, good2 = self.copy("mpeg2_352x576.m2v"), self.copy("ts/ffmpeg.ts")
        os.mkdir(os.path.join(self.dir, "folder"))
        self.put("text.m2v", b"no video here\n" * 100)
        self.put("tiny.m2v", b"\x00\x00\x01\xb3")
        self.put("parity.ts", (b"\x47" + b"\xff" * 203) * 80)
        # An MPEG audio frame sync at the start.
        self.put("audio.mp2", b"\xff\xfd" + b"\x00" * 4000)
        bad = {"missing.m2v": "cannot open for writing: No such file or directory",
               "folder": "Is a directory",
               "text.m2v": "no sequence header found: not an MPEG-1 or MPEG-2 video stream",
               "tiny.m2v": "not a video stream: only 4 bytes",
               "parity.ts": "transport stream of 204-byte packets: never patched",
               "audio.mp2": "an MPEG audio stream, not video"}
        before = {n: self.bytes_of(n) for n in ("text.m2v", "tiny.m2v", "parity.ts",
                                                 "audio.mp2")}
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", good1,
                                   *bad.keys(), good2)
        self.assertEqual(status, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), len(bad), err)
        for line, (name, words) in zip(lines, bad.items()):
            self.assertTrue(line.startswith("qvpatch: %s: " % name), line)
            self.assertIn(words, line)
        self.assertEqual([l.split(":")[0] for l in out.splitlines()], [good1, good2])
        self.assertEqual(self.bytes_of(good1),
                         expected_patch("mpeg2_352x576.m2v", fixture("mpeg2_352x576.m2v"),
                                        {"aspect": 3})[0])
        self.assertEqual(self.bytes_of(good2),
                         expected_patch("ts/ffmpeg.ts", fixture("ts/ffmpeg.ts"),
                                        {"aspect": 3})[0])
        for name, data in before.items():
            self.assertEqual(self.bytes_of(name), data)
        # The record undoes the two good files only.
        status, out, err = self.qv("undo", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 2)
        self.assertEqual(self.bytes_of(good1), fixture("mpeg2_352x576.m2v"))
        self.assertEqual(self.bytes_of(good2), fixture("ts/ffmpeg.ts"))

    def test_quiet_and_verbose(self):
        name = self.copy("mpeg2_mixed_heights.m2v")
        self.assertEqual(self.qv("patch", "-q", "--aspect", "16:9", name), (0, "", ""))
        self.assertEqual(self.qv("-q", "info", name), (0, "", ""))
        self.assertEqual(self.qv("-q", "list", "--json", name), (0, "", ""))
        status, out, err = self.qv("patch", "-q", "--aspect", "16:9", name, "missing.m2v")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("qvpatch: missing.m2v: ", err)
        status, out, err = self.qv("patch", "-v", "--aspect", "16:9", name)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "", "Scan [%s]..." % name,
            "Offset 13084 (0x0000331C):", "Seq. Header with wrong resolution 576 != 480",
            "Offset 18629 (0x000048C5):", "Seq. Header with wrong resolution 576 != 480",
            "24174 bytes scanned",
            out.splitlines()[-1]])
        # The -q run before patched them already.
        self.assertIn("0 patched, 2 already as asked, 2 of another height", out)

    def test_progress_only_on_a_terminal_and_not_with_q(self):
        name = self.copy("ps/dvd.vob")
        for quiet in (False, True):
            args = ["patch", "--aspect", "16:9", name] + (["-q"] if quiet else [])
            p, seen = run_on_a_terminal(args, self.dir)
            self.assertEqual(p.returncode, 0)
            if quiet:
                self.assertEqual(seen, b"")
            else:
                self.assertIn(b"MB/s", seen)
                self.assertIn(b"%", seen)
                self.assertIn(b"dvd.vob", seen)
        # Not a terminal: nothing on stderr (every other case checks it empty).


@host_only
class Undo(Case):
    def patch_with_record(self, name):
        copy = self.copy(name)
        status, out, err = self.qv("patch", "--aspect", "2.21:1", "--size", "704x480",
                                   "--bitrate", "9.8M", "--undo", "u.rec", copy)
        self.assertEqual((status, err), (0, ""))
        self.assertNotEqual(self.bytes_of(copy), fixture(name))
        return copy

    def test_patch_then_undo_gives_the_original_on_every_kind(self):
        for name in ES + PS + TS:
            with self.subTest(name=name):
                copy = self.patch_with_record(name)
                status, out, err = self.qv("undo", "u.rec")
                self.assertEqual((status, err), (0, ""))
                self.assertRegex(out, r"%s: \d+ byte ranges? restored\n$" % copy)
                self.assertEqual(self.bytes_of(copy), fixture(name))
                # A second undo is harmless.
                status, out, err = self.qv("undo", "u.rec")
                self.assertEqual((status, err), (0, ""))
                self.assertIn("already as before the patch, nothing written", out)
                self.assertEqual(self.bytes_of(copy), fixture(name))
                os.remove(os.path.join(self.dir, "u.rec"))

    def test_the_record_is_small_plain_text(self):
        name = "ts/ffmpeg.ts"
        copy = self.patch_with_record(name)
        with open(os.path.join(self.dir, "u.rec")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "qvpatch undo record 1")
        self.assertEqual(lines[1], "file %d %s" % (len(fixture(name)),
                                                   os.path.join(self.dir, copy)))
        self.assertRegex(lines[-1], r"^end %d kind ts188 streams 256 xxh3 %s$" %
                         (len(lines) - 3, xxh3(os.path.join(FIXTURES, name))))
        # Each range: the bytes before and after, as they are in the files.
        patched = self.bytes_of(copy)
        for line in lines[2:-1]:
            pos, old, new = line.split()
            pos, old, new = int(pos), bytes.fromhex(old), bytes.fromhex(new)
            self.assertTrue(1 <= len(old) == len(new) <= 8)
            self.assertEqual(fixture(name)[pos:pos + len(old)], old)
            self.assertEqual(patched[pos:pos + len(new)], new)
        self.assertLess(os.path.getsize(os.path.join(self.dir, "u.rec")),
                        100 + 60 * len(container_headers(fixture(name))) * 2)

    def test_undo_refuses_a_file_changed_since_and_writes_nothing(self):
        for change in ("range", "size"):
            with self.subTest(change=change):
                copy = self.patch_with_record("mpeg2_mixed_heights.m2v")
                with open(os.path.join(self.dir, "u.rec")) as f:
                    last = f.read().splitlines()[-2].split()
                data = bytearray(self.bytes_of(copy))
                if change == "range":
                    # The last range holds neither its old nor its new bytes.
                    pos = int(last[0])
                    data[pos] = (bytes.fromhex(last[1])[0] ^ bytes.fromhex(last[2])[0]) ^ 0xFF
                    words = "the bytes at offset %d are neither those before nor after" % pos
                else:
                    data += b"\x00"
                    words = "its size is %d bytes, the undo record's %d" % (len(data),
                                                                           len(data) - 1)
                self.put(copy, bytes(data))
                status, out, err = self.qv("undo", "u.rec")
                self.assertEqual((status, out), (1, ""))
                self.assertIn("qvpatch: %s: " % os.path.join(self.dir, copy), err)
                self.assertIn(words, err)
                self.assertIn("nothing written", err)
                self.assertEqual(self.bytes_of(copy), bytes(data))
                os.remove(os.path.join(self.dir, "u.rec"))

    def test_ranges_are_matched_by_position_whatever_their_order_in_the_record(self):
        # Headers of two streams can complete in another order in undo's
        # walk (a header waits for its extensions) than in the patch's: the
        # record's ranges, here in reverse, are found where they lie.
        for name in ("ts/ffmpeg.ts", "ps/dvd.vob", "mpeg2_mixed_heights.m2v"):
            with self.subTest(name=name):
                copy = self.patch_with_record(name)
                lines = self.bytes_of("u.rec").splitlines(True)
                self.put("u.rec", b"".join(lines[:2] + lines[2:-1][::-1] + lines[-1:]))
                status, out, err = self.qv("undo", "u.rec")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.bytes_of(copy), fixture(name))
                os.remove(self.path("u.rec"))

    @unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
    def test_two_video_streams_come_back_with_and_without_extension_values(self):
        for mux in ("mpegts", "vob"):
            source = os.path.join(self.dir, "two." + mux)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=64x64:rate=25", "-f", "lavfi", "-i",
                            "testsrc2=size=64x64:rate=25", "-map", "0", "-map", "1", "-c:v",
                            "mpeg2video", "-g", "3", "-t", "2", "-f", mux, source], check=True)
            with open(source, "rb") as f:
                original = f.read()
            for options in (["--aspect", "16:9"], ["--aspect", "16:9", "--vbv", "100"],
                            ["--framerate", "50", "--size", "64x48"]):
                with self.subTest(mux=mux, options=options):
                    self.put("two.m2v", original)
                    status, out, err = self.qv("patch", *(options + ["--undo", "u.rec",
                                                                     "two.m2v"]))
                    self.assertEqual((status, err), (0, ""))
                    self.assertNotEqual(self.bytes_of("two.m2v"), original)
                    status, out, err = self.qv("undo", "u.rec")
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(self.bytes_of("two.m2v"), original)
                    os.remove(self.path("u.rec"))

    def test_undo_dry_run_lists_what_it_would_put_back_and_writes_nothing(self):
        name = "mpeg2_mixed_heights.m2v"
        a, b = self.copy(name, "a.m2v"), self.copy("ts/ffmpeg.ts", "b.ts")
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", a, b)
        self.assertEqual((status, err), (0, ""))
        before = (self.bytes_of(a), self.bytes_of(b))
        counts = [l.split()[1] for l in self.bytes_of("u.rec").decode().splitlines()
                  if l.startswith("end ")]
        status, out, err = self.qv("undo", "--dry-run", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "%s: %s byte ranges to restore (dry run: nothing written)\n"
                              "%s: %s byte ranges to restore (dry run: nothing written)\n"
                         % (self.path(b), counts[1], self.path(a), counts[0]))
        self.assertEqual((self.bytes_of(a), self.bytes_of(b)), before)
        self.assertEqual(self.qv("undo", "u.rec")[0], 0)
        status, out, err = self.qv("undo", "--dry-run", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("%s: already as before the patch (dry run: nothing written)" % self.path(a),
                      out)

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_undo_stops_between_ranges_at_ctrl_c_and_again_finishes(self):
        name = "mpeg2_352x576.m2v"
        copy, other = self.copy(name), self.copy("ts/ffmpeg.ts")
        self.assertEqual(self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", copy, other)[0],
                         0)
        status, out, err = self.qv("sigint-at-write=3", "undo", "u.rec", binary=FAULTY)
        self.assertEqual(status, 130)
        self.assertEqual(err, "qvpatch: %s: stopped (Ctrl-C) after 3 byte ranges restored; the "
                              "same undo again finishes it\nqvpatch: u.rec: the undo of 1 more "
                              "file not started (Ctrl-C)\n" % self.path(other))
        self.assertEqual(self.bytes_of(copy), expected_patch(name, fixture(name),
                                                             {"aspect": 3})[0])
        self.assertNotIn(self.bytes_of(other), (fixture("ts/ffmpeg.ts"),))
        status, out, err = self.qv("undo", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.bytes_of(copy), fixture(name))
        self.assertEqual(self.bytes_of(other), fixture("ts/ffmpeg.ts"))

    def test_undo_shows_a_bar_on_a_terminal(self):
        name = self.copy("ps/dvd.vob")
        self.assertEqual(self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", name)[0], 0)
        p, seen = run_on_a_terminal(["undo", "u.rec"], self.dir)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\rrestoring ", seen)
        self.assertEqual(self.bytes_of(name), fixture("ps/dvd.vob"))

    def test_an_existing_record_is_never_overwritten(self):
        copy = self.copy("mpeg2_352x576.m2v")
        self.put("u.rec", b"an older record\n")
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", copy)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("qvpatch: u.rec: cannot create the undo record: File exists; "
                      "nothing patched", err)
        self.assertEqual(self.bytes_of("u.rec"), b"an older record\n")
        self.assertEqual(self.bytes_of(copy), fixture("mpeg2_352x576.m2v"))

    def test_an_empty_record_left_by_a_kill_says_what_to_do(self):
        copy = self.copy("mpeg2_352x576.m2v")
        for text in (b"", b"qvpatch undo record 1\n"):
            with self.subTest(text=text):
                self.put("u.rec", text)
                status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", copy)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "qvpatch: u.rec: cannot create the undo record: File "
                                      "exists; nothing patched (it holds no file: a patch "
                                      "stopped before it wrote left it; remove it and run the "
                                      "command again)\n")
                self.assertEqual(self.bytes_of(copy), fixture("mpeg2_352x576.m2v"))

    def test_not_a_record(self):
        copy = self.copy("mpeg2_352x576.m2v")
        for record in ("missing.rec", copy):
            with self.subTest(record=record):
                status, out, err = self.qv("undo", record)
                self.assertEqual((status, out), (1, ""))
                self.assertIn("qvpatch: %s: " % record, err)
        self.assertEqual(self.bytes_of(copy), fixture("mpeg2_352x576.m2v"))

    def test_a_file_patched_twice_in_one_run_comes_back(self):
        # Two names of one file: the first pass moves the 576-line headers
        # to 480 lines, so the second patches the other two as well.
        name = "mpeg2_mixed_heights.m2v"
        copy = self.copy(name)
        os.link(os.path.join(self.dir, copy), os.path.join(self.dir, "again.m2v"))
        status, out, err = self.qv("patch", "--size", "720x480", "--undo", "u.rec", copy,
                                   "again.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("again.m2v: 2 patched, 2 already as asked, 0 of another height", out)
        self.assertEqual(self.bytes_of(copy), expected_patch(
            name, expected_patch(name, fixture(name), {"width": 720, "height": 480})[0],
            {"width": 720, "height": 480})[0])
        with open(os.path.join(self.dir, "u.rec")) as f:
            self.assertEqual([l.split()[:2] for l in f.read().splitlines()
                              if l.startswith("end")], [["end", "2"], ["end", "2"]])
        status, out, err = self.qv("undo", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.bytes_of(copy), fixture(name))

    def test_a_name_that_is_not_ascii(self):
        name = "Fernsehfilm \u00dcbersicht \u30c6\u30ec\u30d3.m2v"
        self.copy("mpeg2_352x576.m2v", name)
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", name)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(name + ": "))
        status, out, err = self.qv("info", "--json", name)
        self.assertEqual(json.loads(out)["file"], name)
        self.assertEqual(json.loads(out)["first_header"]["aspect_ratio"], "16:9")
        self.assertEqual(self.qv("undo", "u.rec")[0], 0)
        self.assertEqual(self.bytes_of(name), fixture("mpeg2_352x576.m2v"))


@host_only
@unittest.skipUnless(FAULTY, "needs the fault-layer build")
class CutShort(Case):
    """Runs ended at a chosen write (as by kill -9 or a full disk): the
    record, written and flushed first, puts the file back."""

    def test_a_run_killed_at_any_write_is_undone(self):
        name = "ts/m2ts.m2ts"
        original = fixture(name)
        full, _ = expected_patch(name, original, {"aspect": 3, "bitrate": 20000})
        # Write 1 is the record; 2.. are the file's ranges. A power loss
        # also takes what was not flushed of the record.
        ranges = None
        for at, stop in [(at, stop) for stop in ("exit", "power-loss")
                         for at in (1, 2, 3, 4, 6, 99)]:
            with self.subTest(at=at, stop=stop):
                copy = self.copy(name)
                status, out, err = self.qv("%s-at-write=%d" % (stop, at), "patch", "--aspect",
                                           "16:9", "--bitrate", "8M", "--undo", "u.rec", copy,
                                           binary=FAULTY)
                data = self.bytes_of(copy)
                if at == 99:
                    self.assertEqual(status, 0)
                    self.assertEqual(data, full)
                else:
                    self.assertEqual(status, 137)
                    if at <= 2:
                        self.assertEqual(data, original)
                    else:
                        self.assertNotIn(data, (original, full))
                with open(os.path.join(self.dir, "u.rec"), "rb") as f:
                    record = f.read()
                if at > 1:
                    ranges = record.count(b"\n") - 3
                status, out, err = self.qv("undo", "u.rec")
                if at == 1:
                    # Killed before the record was written: nothing to put back.
                    self.assertEqual(record, b"")
                    self.assertEqual(status, 1)
                    self.assertIn("not an undo record", err)
                else:
                    self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.bytes_of(copy), original)
                os.remove(os.path.join(self.dir, "u.rec"))
        # Write 6 came before the last range's.
        self.assertGreaterEqual(ranges, 5)

    def test_a_long_run_killed_at_any_write_is_undone_from_its_journal(self):
        # 20000 headers change: the record is written and made durable in
        # groups, each before its writes, so a kill (or a power loss, which
        # takes what was not flushed of the record) at any write leaves a
        # record that puts back every byte that landed.
        data = alternating_heights(40000)
        patched = es_patched(data, {"aspect": 3})[0]
        for at, stop in [(at, stop) for stop in ("exit", "power-loss")
                         for at in (1, 2, 3, 5, 4000, 8140, 8200, 12000, 16300, 19990, 99999)]:
            with self.subTest(at=at, stop=stop):
                self.put("alt.m2v", data)
                if os.path.exists(self.path("u.rec")):
                    os.remove(self.path("u.rec"))
                status, out, err = self.qv("%s-at-write=%d" % (stop, at), "patch", "--aspect",
                                           "16:9", "--undo", "u.rec", "alt.m2v", binary=FAULTY)
                after = self.bytes_of("alt.m2v")
                self.assertEqual(status, 0 if at == 99999 else 137)
                self.assertTrue(restored_prefix(after, data, patched))
                if at == 99999:
                    self.assertEqual(after, patched)
                elif at >= 8200:
                    self.assertNotEqual(after, data)
                record = self.bytes_of("u.rec")
                status, out, err = self.qv("undo", "u.rec")
                if after == data:
                    self.assertIn(status, (0, 1))
                elif record.splitlines()[-1].startswith(b"end "):
                    # The last group is written after the section's end.
                    self.assertEqual((status, err), (0, ""))
                else:
                    # Cut while its groups were written: what it holds comes back.
                    self.assertEqual(status, 1, err)
                    self.assertIn("the undo record ends inside this file's section (cut short)",
                                  err)
                self.assertEqual(self.bytes_of("alt.m2v"), data)

    def test_random_kills_of_patch_and_of_undo_leave_what_undo_puts_back(self):
        # Kills at random writes (seeded, so a failure repeats) of a long
        # patch and then of its undo: a second undo always finishes.
        import random
        pick = random.Random(26)
        data = alternating_heights(40000)
        patched = es_patched(data, {"aspect": 3})[0]
        for _ in range(4):
            at, undo_at = pick.randrange(2, 20000), pick.randrange(1, 10000)
            with self.subTest(at=at, undo_at=undo_at):
                self.put("alt.m2v", data)
                if os.path.exists(self.path("u.rec")):
                    os.remove(self.path("u.rec"))
                status = self.qv("exit-at-write=%d" % at, "patch", "--aspect", "16:9", "--undo",
                                 "u.rec", "alt.m2v", binary=FAULTY)[0]
                self.assertEqual(status, 137)
                self.assertTrue(restored_prefix(self.bytes_of("alt.m2v"), data, patched))
                status = self.qv("exit-at-write=%d" % undo_at, "undo", "u.rec", binary=FAULTY)[0]
                self.assertIn(status, (0, 1, 137))
                self.assertIn(self.qv("undo", "u.rec")[0], (0, 1))  # 1: the record is cut
                self.assertEqual(self.bytes_of("alt.m2v"), data)

    def test_a_long_run_stopped_or_failed_between_groups_leaves_a_whole_record(self):
        # A stop, or a write that fails, after the first group: the section
        # gets its end line and hash all the same, and undo takes it whole.
        data = alternating_heights(40000)
        self.put("orig.m2v", data)
        original_hash = xxh3(self.path("orig.m2v"))
        for fault in ("sigint-at-write=9000", "fail-write=9000"):
            with self.subTest(fault=fault):
                self.put("alt.m2v", data)
                if os.path.exists(self.path("u.rec")):
                    os.remove(self.path("u.rec"))
                status, out, err = self.qv(fault, "patch", "--aspect", "16:9", "--undo", "u.rec",
                                           "alt.m2v", binary=FAULTY)
                self.assertEqual(status, 130 if fault.startswith("sigint") else 1)
                if status == 130:
                    self.assertRegex(err, r"^qvpatch: alt.m2v: stopped \(Ctrl-C\) after \d+ of "
                                          r"its byte ranges: .*'qvpatch undo u.rec' puts it back")
                else:
                    self.assertEqual(err, "qvpatch: alt.m2v: cannot write: No space left on "
                                          "device\n")
                self.assertNotEqual(self.bytes_of("alt.m2v"), data)
                with open(self.path("u.rec")) as f:
                    last = f.read().splitlines()[-1]
                self.assertRegex(last, r"^end \d+ kind elementary streams 0 xxh3 %s$" % original_hash)
                self.assertEqual(self.qv("undo", "u.rec")[:3:2], (0, ""))
                self.assertEqual(self.bytes_of("alt.m2v"), data)

    def test_a_write_that_fails_is_reported_and_undone(self):
        name = "ps/dvd.vob"
        copy = self.copy(name)
        status, out, err = self.qv("fail-write=4", "patch", "--aspect", "16:9", "--undo",
                                   "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "qvpatch: %s: cannot write: No space left on device\n" % copy)
        self.assertNotEqual(self.bytes_of(copy), fixture(name))
        self.assertEqual(self.qv("undo", "u.rec")[:2], (0, "%s: 2 byte ranges restored\n" %
                                                           os.path.join(self.dir, copy)))
        self.assertEqual(self.bytes_of(copy), fixture(name))

    def test_a_file_changed_between_plan_and_writes_is_refused(self):
        # Another writer changes a planned byte while the record is written
        # (write 1): nothing is written to the file.
        name = "mpeg2_352x576.m2v"
        pos = es_headers(fixture(name))[2][0][3]
        copy = self.copy(name)
        status, out, err = self.qv("tamper-at-write=1:%d" % pos, "patch", "--aspect", "16:9",
                                   "--undo", "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "qvpatch: %s: the bytes at offset %d changed since they were "
                              "read; nothing written\n" % (copy, pos))
        want = bytearray(fixture(name))
        want[pos] ^= 0xFF
        self.assertEqual(self.bytes_of(copy), bytes(want))

    def test_a_file_changed_during_the_writes_stops_there(self):
        # The third range is changed just before the second is written
        # (write 3; the record was write 1): two ranges go in, then it stops.
        name = "mpeg2_352x576.m2v"
        positions = [pos[3] for pos, _ in es_headers(fixture(name))]
        copy = self.copy(name)
        status, out, err = self.qv("tamper-at-write=3:%d" % positions[2], "patch", "--aspect",
                                   "16:9", "--undo", "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("the bytes at offset %d changed during the run; stopped after 2 of its "
                      "ranges" % positions[2], err)
        want = bytearray(expected_patch(name, fixture(name), {"aspect": 3})[0])
        want[positions[2]] = fixture(name)[positions[2]] ^ 0xFF
        want[positions[3]] = fixture(name)[positions[3]]
        self.assertEqual(self.bytes_of(copy), bytes(want))

    def test_a_write_that_fails_without_a_record_names_the_reason(self):
        # The engine's own writes: the run stops at the failed one.
        name = "mpeg2_352x576.m2v"
        for at in (1, 3):
            with self.subTest(at=at):
                copy = self.copy(name)
                status, out, err = self.qv("fail-write=%d" % at, "patch", "--aspect", "16:9",
                                           copy, binary=FAULTY)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "qvpatch: %s: failed after %d header%s: No space left on "
                                      "device\n" % (copy, at - 1, "" if at == 2 else "s"))
                want = bytearray(fixture(name))
                patched = expected_patch(name, fixture(name), {"aspect": 3})[0]
                for pos, _ in es_headers(fixture(name))[:at - 1]:
                    want[pos[0]:pos[0] + 8] = patched[pos[0]:pos[0] + 8]
                self.assertEqual(self.bytes_of(copy), bytes(want))

    def test_a_record_that_cannot_be_written_stops_before_the_file(self):
        copy = self.copy("mpeg2_352x576.m2v")
        status, out, err = self.qv("fail-write=1", "patch", "--aspect", "16:9", "--undo",
                                   "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("qvpatch: u.rec: cannot write the undo record: No space left on device",
                      err)
        self.assertIn("qvpatch: %s: not patched" % copy, err)
        self.assertEqual(self.bytes_of(copy), fixture("mpeg2_352x576.m2v"))


@host_only
class InfoAndList(Case):
    def test_json_names_that_are_not_utf8_stay_valid_and_recoverable(self):
        raw = b"bad\xff\xfe\xc3(.m2v"
        with open(os.path.join(os.fsencode(self.dir), raw), "wb") as f:
            f.write(fixture("mpeg2_352x576.m2v"))
        for args in (["info", "--json"], ["list", "--json"], ["check", "--dvd", "--json"]):
            with self.subTest(args=args):
                p = subprocess.run([QVPATCH] + args + [raw], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = json.loads(p.stdout.decode("utf-8").splitlines()[0])
                self.assertEqual(first["file"], "bad\ufffd\ufffd\ufffd(.m2v")
                self.assertEqual(bytes.fromhex(first["file_bytes"]), raw)
        # A name in UTF-8 has no second field.
        name = self.copy("mpeg2_352x576.m2v", "Fernsehfilm \u00dcbersicht.m2v")
        self.assertNotIn("file_bytes", json.loads(self.qv("info", "--json", name)[1]))

    def test_control_characters_in_a_name_are_escaped_on_a_terminal(self):
        name = "evil\x1b[2J\x07.m2v"  # would clear the screen and ring
        p, seen = run_on_a_terminal(["info", name], self.dir)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"qvpatch: evil\\x1b[2J\\x07.m2v: cannot open", seen)
        self.assertNotIn(b"\x1b[2J", seen)
        # Into a pipe the bytes are the name's.
        status, out, err = self.qv("info", name)
        self.assertIn("qvpatch: %s: cannot open" % name, err)
        # A line on stdout shows the name so as well, a patch's as info's.
        self.copy("mpeg2_352x576.m2v", name)
        count = es_patched(fixture("mpeg2_352x576.m2v"), {"aspect": 3})[1]
        for args, line in ((["patch", "--aspect", "16:9", name], b": %d patched" % count),
                           (["info", name], b": elementary stream")):
            master, slave = pty.openpty()
            p = subprocess.run([QVPATCH] + args, cwd=self.dir, stdout=slave,
                               stderr=subprocess.PIPE, timeout=60)
            os.close(slave)
            seen = read_to_end(master)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(b"evil\\x1b[2J\\x07.m2v" + line, seen)
            self.assertNotIn(b"\x1b[2J", seen)
        status, out, err = self.qv("info", name)
        self.assertTrue(out.startswith(name + ": elementary stream"), out)

    def test_check_json_gives_file_and_error_for_a_failed_file(self):
        self.put("text.m2v", b"not a video stream at all\n" * 10)
        for name, error in (("missing.m2v", "cannot open: No such file or directory"),
                            ("text.m2v", "no sequence header found: not an MPEG-1 or MPEG-2 "
                                         "video stream")):
            with self.subTest(name=name):
                status, out, err = self.qv("check", "--dvd", "--json", name)
                self.assertEqual(status, 1)
                self.assertEqual(json.loads(out), {"file": name, "error": error})
                self.assertEqual(err, "qvpatch: %s: %s\n" % (name, error))

    def test_list_shows_the_height_switch(self):
        name = self.copy("mpeg2_mixed_heights.m2v")
        status, out, err = self.qv("list", name)
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], "%s: elementary stream, MPEG-2, 24174 bytes" % name)
        offsets = [pos[0] - 4 for pos, _ in es_headers(fixture("mpeg2_mixed_heights.m2v"))]
        # The picture layer's line comes after the count.
        self.assertEqual(len(lines), 3 + len(offsets))
        for line, offset in zip(lines[1:], offsets):
            differs = offset >= 13084
            self.assertEqual(line.startswith("*"), differs, line)
            self.assertEqual(int(line[1:].split()[0]), offset)
            self.assertIn("352x480" if differs else "352x576", line)
            self.assertEqual(line.endswith("(height differs)"), differs)
        self.assertEqual(lines[-2], "  4 sequence headers, 2 unlike the first")
        self.assertTrue(lines[-1].startswith("  picture layer: "), lines[-1])
        status, out, err = self.qv("list", "--json", name)
        obj = json.loads(out)
        self.assertEqual(len(out.splitlines()), 1)
        self.assertEqual([h["offset"] for h in obj["headers"]], offsets)
        self.assertEqual([h["differs"] for h in obj["headers"]], [[], [], ["height"], ["height"]])
        self.assertEqual((obj["count"], obj["differing"]), (4, 2))

    def test_list_finds_every_header_of_a_container(self):
        for name in PS + TS:
            with self.subTest(name=name):
                copy = self.copy(name)
                status, out, err = self.qv("list", "--json", copy)
                self.assertEqual((status, err), (0, ""))
                obj = json.loads(out)
                self.assertEqual(obj["count"], len(headers_of(name, fixture(name))))

    def test_info_of_each_kind(self):
        cases = [("mpeg2_352x576.m2v", "elementary", {}, 2),
                 ("mpeg1_352x288.m1v", "elementary", {}, 1),
                 ("ps/mpeg1.mpg", "program", {"stream_id": 0xE0}, 1),
                 ("ps/dvd.vob", "program", {"stream_id": 0xE0}, 2),
                 ("ts/ffmpeg.ts", "ts188", {"pid": 0x100}, 2),
                 ("ts/h264_decoy.ts", "ts188", {"pid": 0x101}, 2),
                 ("ts/m2ts.m2ts", "ts192", {"pid": 0x1011}, 2),
                 ("ts/pes.pes", "pes", {"stream_id": 0xE0}, 2)]
        names = [self.copy(c[0]) for c in cases]
        status, out, err = self.qv("info", "--json", *names)
        self.assertEqual((status, err), (0, ""))
        for line, (name, kind, extra, mpeg), copy in zip(out.splitlines(), cases, names):
            obj = json.loads(line)
            pos, h8 = headers_of(name, fixture(name))[0]
            word = int.from_bytes(h8, "big")
            self.assertEqual(obj["file"], copy)
            self.assertEqual(obj["kind"], kind)
            self.assertEqual(obj["size"], len(fixture(name)))
            self.assertEqual(obj["mpeg"], mpeg)
            for key, value in extra.items():
                self.assertEqual(obj[key], value)
            first = obj["first_header"]
            self.assertEqual(first["width"], word >> 52)
            self.assertEqual(first["height"], word >> 40 & 0xFFF)
            self.assertEqual(first["aspect"], word >> 36 & 0xF)
            self.assertEqual(first["bit_rate"], (word >> 14 & 0x3FFFF) * 400)
            self.assertEqual(("aspect_ratio" in first, "pel_aspect" in first),
                             (mpeg == 2, mpeg == 1))
        status, out, _ = self.qv("info", names[1])
        self.assertIn("352x288, pel aspect 0.9157 (code 8), 25.000 frames/s, 1150000 bit/s",
                      out)

    def test_a_failed_file_in_json_is_an_object_too(self):
        good = self.copy("ts/ffmpeg.ts")
        status, out, err = self.qv("info", "--json", "missing.ts", good)
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertEqual(json.loads(lines[0])["file"], "missing.ts")
        self.assertIn("No such file or directory", json.loads(lines[0])["error"])
        self.assertEqual(json.loads(lines[1])["kind"], "ts188")
        self.assertEqual(err, "qvpatch: missing.ts: cannot open: No such file or directory\n")

def record_text(sections):
    """An undo record by hand: sections of (size, path, [(pos, old, new)],
    end), end a full end line, "legacy" for "end N" alone, None for none."""
    lines = ["qvpatch undo record 1"]
    for size, path, ranges, end in sections:
        lines.append("file %d %s" % (size, path))
        lines += ["%d %s %s" % (pos, old.hex(), new.hex()) for pos, old, new in ranges]
        if end == "legacy":
            lines.append("end %d" % len(ranges))
        elif end is not None:
            lines.append("end %d %s" % (len(ranges), end))
    return "".join(l + "\n" for l in lines)


def put_back(data, ranges):
    out = bytearray(data)
    for pos, old, _ in ranges:
        out[pos:pos + len(old)] = old
    return bytes(out)


@host_only
class RecordProof(Case):
    """The record proves the file it reverts, is data rather than a script,
    and is never 'nothing to undo' while the file holds new bytes."""

    def patched(self, name, as_name=None):
        if os.path.exists(self.path("u.rec")):
            os.remove(self.path("u.rec"))
        copy = self.copy(name, as_name)
        status, out, err = self.qv("patch", "--aspect", "2.21:1", "--bitrate", "9.8M",
                                   "--undo", "u.rec", copy)
        self.assertEqual((status, err), (0, ""))
        with open(self.path("u.rec")) as f:
            return copy, f.read().splitlines()

    def hash_of(self, data):
        self.put("hash.tmp", data)
        return xxh3(self.path("hash.tmp"))

    def test_a_byte_changed_outside_the_ranges_is_refused_unless_forced(self):
        for name in ("mpeg2_352x576.m2v", "ts/ffmpeg.ts"):
            original = fixture(name)
            fields = {p - 4 + k for pos, _ in headers_of(name, original) for p in pos
                      for k in range(12)}
            middle = next(i for i in range(len(original) // 2, len(original))
                          if i not in fields)
            for where in (middle, len(original) - 1):
                with self.subTest(name=name, where=where):
                    copy, lines = self.patched(name)
                    data = bytearray(self.bytes_of(copy))
                    data[where] ^= 0x01
                    self.put(copy, bytes(data))
                    status, out, err = self.qv("undo", "u.rec")
                    self.assertEqual((status, out), (1, ""))
                    self.assertIn("changed since the patch outside the patched bytes; nothing "
                                  "written", err)
                    self.assertEqual(self.bytes_of(copy), bytes(data))
                    # --force puts the ranges back, and only them.
                    status, out, err = self.qv("undo", "--force", "u.rec")
                    self.assertEqual((status, err), (0, ""))
                    want = bytearray(original)
                    want[where] ^= 0x01
                    self.assertEqual(self.bytes_of(copy), bytes(want))
                    os.remove(self.path("u.rec"))

    def test_the_hash_covers_the_whole_file_in_a_first_header_run_too(self):
        name = "ts/m2ts.m2ts"
        for first in ([], ["--first"]):
            with self.subTest(first=first):
                if os.path.exists(self.path("u.rec")):
                    os.remove(self.path("u.rec"))
                copy = self.copy(name)
                self.assertEqual(self.qv("patch", "--aspect", "16:9", "--undo", "u.rec",
                                         *first, copy)[0], 0)
                with open(self.path("u.rec")) as f:
                    end = f.read().splitlines()[-1]
                self.assertTrue(end.endswith(" xxh3 " + xxh3(os.path.join(FIXTURES, name))),
                                end)

    def test_a_record_of_an_older_qvpatch_needs_force(self):
        copy, lines = self.patched("ps/dvd.vob")
        old = [l.split(" kind ")[0] if l.startswith("end ") else l for l in lines]
        self.put("u.rec", ("\n".join(old) + "\n").encode())
        status, out, err = self.qv("undo", "u.rec")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("holds no hash of the file", err)
        self.assertNotEqual(self.bytes_of(copy), fixture("ps/dvd.vob"))
        self.assertEqual(self.qv("undo", "--force", "u.rec")[0], 0)
        self.assertEqual(self.bytes_of(copy), fixture("ps/dvd.vob"))

    def test_a_record_cut_before_its_end_restores_what_it_holds_and_fails(self):
        # Two files; the record loses the second one's end line, then also
        # part of its ranges (the last kept line cut in the middle).
        name = "mpeg2_352x576.m2v"
        first, second = self.copy(name, "a.m2v"), self.copy(name, "b.m2v")
        status, out, err = self.qv("patch", "--aspect", "16:9", "--size", "704x576",
                                   "--undo", "u.rec", first, second)
        self.assertEqual((status, err), (0, ""))
        text = self.bytes_of("u.rec")
        lines = text.decode().splitlines(True)
        patched = self.bytes_of(second)
        second_at = [l.startswith("file") for l in lines].index(True, 2)
        for keep in (len(lines) - 1, len(lines) - 3):
            with self.subTest(keep=keep):
                self.put(first, patched)
                self.put(second, patched)
                cut = "".join(lines[:keep])
                if keep < len(lines) - 1:
                    cut += lines[keep][:7]  # a range line cut short
                self.put("cut.rec", cut.encode())
                status, out, err = self.qv("undo", "cut.rec")
                self.assertEqual(status, 1)
                self.assertIn("qvpatch: %s: the undo record ends inside this file's section "
                              "(cut short)" % self.path(second), err)
                self.assertEqual(out, "%s: %s byte ranges restored\n" %
                                 (self.path(first), lines[second_at - 1].split()[1]))
                self.assertEqual(self.bytes_of(first), fixture(name))
                # The ranges lost with the cut stay patched; all others are back.
                lost = [l.split() for l in lines[keep:-1]]
                want = bytearray(fixture(name))
                for pos, old, new in lost:
                    want[int(pos):int(pos) + len(new) // 2] = bytes.fromhex(new)
                self.assertEqual(self.bytes_of(second), bytes(want))
                kept = keep - second_at - 1
                self.assertIn("%d byte ranges restored, 0 already as before" % kept, err)

    def test_damage_is_told_with_its_line_and_what_it_proves_is_restored(self):
        # Two files under one record, the record then damaged: each case
        # exits 1 and names the line, and the files the intact part proves
        # come back (a section the damage cuts, as far as the walk
        # confirms it). (what, lines, which files come back, line, words)
        name = "mpeg2_352x576.m2v"
        a, b = self.copy(name, "a.m2v"), self.copy(name, "b.m2v")
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", a, b)
        self.assertEqual((status, err), (0, ""))
        lines = self.bytes_of("u.rec").splitlines(True)
        second = [l.startswith(b"file") for l in lines].index(True, 2)
        ranges = lines[2].split()
        huge = b"%d %s %s\n" % (2 ** 64, ranges[1], ranges[2])
        wrapped = lines[second - 1].replace(b"streams 0", b"streams 4294967296")
        cases = [
            ("cut in the first file line", lines[:1] + [lines[1][:12]], "", 2,
             "the record ends inside line 2, which names a file"),
            ("cut in the second file line", lines[:second] + [lines[second][:12]], "a", second + 1,
             "the record ends inside line %d, which names a file" % (second + 1)),
            ("a section without its end", lines[:second - 1] + lines[second:], "ab", second,
             "the section of line 2 has no end line before the next one at line %d" % second),
            ("a file line too long", lines[:1] + [b"file 1 " + b"x" * 5000 + b"\n"] + lines[2:],
             "", 2, "line 2 is longer than any line of an undo record"),
            ("a long line between sections", lines[:second] + [b"y" * 5000 + b"\n"] +
             lines[second:], "a", second + 1, "line %d is longer than any line" % (second + 1)),
            ("a NUL in a name", lines[:1] + [lines[1].replace(b"a.m2v", b"a.m2v\0x")] + lines[2:],
             "", 2, "line 2 holds a NUL byte"),
            ("a position past 64 bits", lines[:2] + [huge] + lines[3:], "", 3,
             "line 3 is no line of an undo record"),
            ("a size of -1", lines[:1] + [lines[1].replace(b"file ", b"file -1 ", 1)] + lines[2:],
             "", 2, "line 2 is no line of an undo record"),
            ("a stream past 32 bits", lines[:second - 1] + [wrapped] + lines[second:], "a", second,
             "line %d is no line of an undo record" % second),
            ("an end that counts other ranges",
             lines[:second - 1] + [lines[second - 1].replace(b"end ", b"end 9", 1)] +
             lines[second:], "ab", second, "the end line at line %d counts 9" % second),
        ]
        patched = self.bytes_of(a)
        for what, damaged, back, line, words in cases:
            self.assertIn(str(line), words)
            with self.subTest(what=what):
                self.put(a, patched)
                self.put(b, patched)
                self.put("d.rec", b"".join(damaged))
                status, out, err = self.qv("undo", "d.rec")
                self.assertEqual(status, 1, err)
                self.assertIn("qvpatch: d.rec: damaged: %s" % words, err)
                self.assertNotIn("nothing to undo", out)
                self.assertEqual(self.bytes_of(a), fixture(name) if "a" in back else patched)
                self.assertEqual(self.bytes_of(b), fixture(name) if "b" in back else patched)

    def test_an_empty_record_is_named_as_one(self):
        for text in (b"", b"qvpatch undo record 1\n"):
            with self.subTest(text=text):
                self.put("e.rec", text)
                status, out, err = self.qv("undo", "e.rec")
                self.assertEqual((status, out), (1, ""))
                self.assertIn("qvpatch: e.rec: not an undo record with anything in it: a patch "
                              "stopped before it wrote to any file leaves one", err)

    def test_a_crafted_record_writes_nowhere_but_into_header_fields(self):
        # The text file of the report, and a video file at places that are
        # not a header's field bytes; with a matching hash and --force too.
        self.put("passwd-like.txt", b"root:x:0:0:root:/root:/bin/bash\n" * 40)
        video = self.copy("ts/ffmpeg.ts")
        data = fixture("ts/ffmpeg.ts")
        pos, h8 = container_headers(data)[0]
        es = self.copy("mpeg2_352x576.m2v")
        es_pos, es_h8 = es_headers(fixture("mpeg2_352x576.m2v"))[0]
        es_data = fixture("mpeg2_352x576.m2v")
        text = self.bytes_of("passwd-like.txt")
        cases = [
            # (file, its bytes, ranges, words)
            ("passwd-like.txt", text, [(0, b"EVIL", b"root")],
             "range at offset 0 (4 bytes) is not in the field bytes of any sequence header"),
            (video, data, [(1000, data[1000:1002] + b"\x00", data[1000:1003])],
             "range at offset 1000 (3 bytes) is not in the field bytes"),
            # A good range first does not let a bad one after it through.
            (video, data, [(pos[0], b"\x00", h8[:1]), (5000, b"\x11", data[5000:5001])],
             "range at offset 5000 (1 byte) is not in the field bytes"),
            # The start code before the fields, and a byte a patch never writes.
            (es, es_data, [(es_pos[0] - 1, b"\x00", b"\xb3")],
             "range at offset %d (1 byte) is not in the field bytes" % (es_pos[0] - 1)),
            (es, es_data, [(es_pos[7], bytes([es_h8[7] ^ 1]), es_h8[7:8])],
             "range at offset %d (1 byte) changes bits of the header that a patch never "
             "writes" % es_pos[7]),
        ]
        for target, now, ranges, words in cases:
            for end in ("legacy", None, "hash"):
                with self.subTest(target=target, ranges=ranges, end=end):
                    original = put_back(now, ranges)
                    kind = "elementary" if target != video else "ts188"
                    line = ("kind %s streams %s xxh3 %s" % (kind, "256" if target == video
                                                            else "0", self.hash_of(original))
                            if end == "hash" else end)
                    self.put("evil.rec", record_text(
                        [(len(now), self.path(target), ranges, line)]).encode())
                    for force in ([], ["--force"]):
                        status, out, err = self.qv("undo", *force, "evil.rec")
                        self.assertEqual((status, out), (1, ""))
                        self.assertIn(words, err)
                        self.assertIn("the record is refused, nothing written", err)
                        self.assertEqual(self.bytes_of(target), now)

    def test_one_crafted_section_refuses_the_whole_record(self):
        copy, lines = self.patched("mpeg2_352x576.m2v")
        patched = self.bytes_of(copy)
        text = b"root:x:0:0:root:/root:/bin/bash\n" * 40
        self.put("passwd-like.txt", text)
        evil = record_text([(len(text), self.path("passwd-like.txt"),
                             [(0, b"EVIL", b"root")], "legacy")]).splitlines()[1:]
        for sections in ((lines[1:], evil), (evil, lines[1:])):
            with self.subTest(first=sections[0][0]):
                self.put("both.rec", ("\n".join([lines[0]] + sections[0] + sections[1]) +
                                      "\n").encode())
                status, out, err = self.qv("undo", "--force", "both.rec")
                self.assertEqual((status, out), (1, ""))
                self.assertIn("range at offset 0 (4 bytes) is not in the field bytes", err)
                self.assertIn("qvpatch: both.rec: refused: it names bytes that no patch writes; "
                              "nothing written to any of its files", err)
                self.assertEqual(self.bytes_of(copy), patched)
                self.assertEqual(self.bytes_of("passwd-like.txt"), text)

    def test_a_record_for_another_kind_or_stream_is_refused(self):
        video = self.copy("ts/ffmpeg.ts")
        data = fixture("ts/ffmpeg.ts")
        pos, h8 = container_headers(data)[0]
        ranges = [(pos[0], bytes([h8[0] ^ 0x10]), h8[:1])]
        for end, words in [
                ("kind program streams 256 xxh3 %s", "the undo record is for a program stream, "
                 "the file is a transport stream (188-byte packets)"),
                ("kind ts188 streams 257 xxh3 %s", "lies in a header of a stream the record "
                 "does not name")]:
            with self.subTest(end=end):
                self.put("evil.rec", record_text([(len(data), self.path(video), ranges,
                                                   end % self.hash_of(put_back(data, ranges)))
                                                  ]).encode())
                status, out, err = self.qv("undo", "--force", "evil.rec")
                self.assertEqual((status, out), (1, ""))
                self.assertIn(words, err)
                self.assertEqual(self.bytes_of(video), data)


@host_only
class OnlyRegularFiles(Case):
    def test_fifos_devices_sockets_and_folders_are_refused_at_once(self):
        import socket
        os.mkfifo(self.path("fifo.ts"))
        os.mkdir(self.path("folder.ts"))
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(self.path("sock.ts"))
        self.addCleanup(sock.close)
        names = ["fifo.ts", "folder.ts", "sock.ts", "/dev/null"]
        for command in (["info"], ["list"], ["patch", "--aspect", "16:9"],
                        ["patch", "--aspect", "16:9", "--undo", "u.rec"]):
            with self.subTest(command=command):
                status, out, err = self.qv(*(command + names), timeout=20)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(len(err.splitlines()), len(names), err)
                for line, name in zip(err.splitlines(), names):
                    self.assertTrue(line.startswith("qvpatch: %s: cannot open" % name), line)
                    self.assertIn("not a regular file", line)
                self.assertFalse(os.path.exists(self.path("u.rec")))
        # undo: the record itself, and a file a record names.
        status, out, err = self.qv("undo", "fifo.ts", timeout=20)
        self.assertEqual(err, "qvpatch: fifo.ts: cannot open: not a regular file\n")
        self.put("u.rec", record_text([(0, self.path("fifo.ts"), [(4, b"\x00", b"\x01")],
                                        "legacy")]).encode())
        status, out, err = self.qv("undo", "u.rec", timeout=20)
        self.assertEqual(status, 1)
        self.assertIn("fifo.ts: cannot open for writing: not a regular file", err)


@host_only
class RecordOnlyWhenWritten(Case):
    def test_a_run_that_writes_nothing_leaves_no_record(self):
        done = self.copy("mpeg2_352x576.m2v", "done.m2v")
        self.assertEqual(self.qv("patch", "--aspect", "16:9", done)[0], 0)
        self.put("text.m2v", b"no video here\n" * 100)
        for args, status in ((["text.m2v", "missing.m2v"], 1), ([done], 0)):
            with self.subTest(args=args):
                before = {n: self.bytes_of(n) for n in os.listdir(self.dir)}
                got = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", *args)
                self.assertEqual(got[0], status, got)
                self.assertEqual({n: self.bytes_of(n) for n in os.listdir(self.dir)}, before)

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_run_that_fails_before_writing_can_be_run_again(self):
        name = "mpeg2_352x576.m2v"
        pos = es_headers(fixture(name))[0][0][3]
        for fault in ("fail-write=1", "tamper-at-write=1:%d" % pos):
            with self.subTest(fault=fault):
                copy = self.copy(name)
                args = ["patch", "--aspect", "16:9", "--undo", "u.rec", copy]
                self.assertEqual(self.qv(fault, *args, binary=FAULTY)[0], 1)
                self.assertFalse(os.path.exists(self.path("u.rec")))
                self.copy(name)
                self.assertEqual(self.qv(*args)[:2][0], 0)
                self.assertEqual(self.bytes_of(copy),
                                 expected_patch(name, fixture(name), {"aspect": 3})[0])
                self.assertEqual(self.qv("undo", "u.rec")[0], 0)
                self.assertEqual(self.bytes_of(copy), fixture(name))
                os.remove(self.path("u.rec"))


@host_only
class AspectCodes(Case):
    def test_mpeg2_refuses_the_codes_it_reserves_mpeg1_takes_them(self):
        for name, code, ok in [("mpeg2_352x576.m2v", "5", False), ("ts/ffmpeg.ts", "14", False),
                               ("mpeg2_352x576.m2v", "4", True), ("mpeg1_352x288.m1v", "14", True),
                               ("ps/mpeg1.mpg", "9", True)]:
            with self.subTest(name=name, code=code):
                copy = self.copy(name)
                status, out, err = self.qv("patch", "--aspect", code, copy)
                if ok:
                    self.assertEqual((status, err), (0, ""))
                    want = expected_patch(name, fixture(name), {"aspect": int(code)})[0]
                else:
                    self.assertEqual((status, out), (1, ""))
                    self.assertEqual(err, "qvpatch: %s: aspect code %s is reserved in MPEG-2 "
                                          "(it takes 4:3, 16:9, 1:1 or 2.21:1); not patched\n"
                                     % (copy, code))
                    want = fixture(name)
                self.assertEqual(self.bytes_of(copy), want)

def seq_header(width, height, aspect=2, rate=3, bitrate=20000):
    word = width << 52 | height << 40 | aspect << 36 | rate << 32 | bitrate << 14 | 1 << 13
    return SEQ + word.to_bytes(8, "big")


def alternating_heights(count):
    """An elementary stream of count headers, 576 and 480 lines in turn,
    each followed by filler that holds no start code: every other header
    is one -v tells of."""
    filler = bytes(range(1, 101))
    return b"".join(seq_header(720, 576 if i % 2 == 0 else 480) + filler
                    for i in range(count))


def es_patched(data, values, upto=None):
    """data with every header of the first one's height whose start code
    is at or before upto (all when None) given the values."""
    out, height, count = bytearray(data), None, 0
    for pos, h8 in es_headers(data):
        word = int.from_bytes(h8, "big")
        height = word >> 40 & 0xFFF if height is None else height
        if word >> 40 & 0xFFF != height or (upto is not None and pos[0] - 4 > upto):
            continue
        for field, value in values.items():
            shift, mask = FIELDS[field]
            word = word & ~(mask << shift) | (value & mask) << shift
        out[pos[0]:pos[0] + 8] = word.to_bytes(8, "big")
        count += 1
    return bytes(out), count


def signal_handled(pid, number):
    """True once the process has no signal of that number pending, or
    has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(l.split(":", 1) for l in f if ":" in l)
    except FileNotFoundError:
        return True
    pending = int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)
    return not pending >> (number - 1) & 1


@host_only
class CtrlC(Case):
    """Real signals. With -v and stdout unread, qvpatch blocks in its log
    line once the pipe is full, inside the first chunk of the file: a
    signal sent after its first line of that chunk is seen before the
    second chunk."""

    STOPPED = (r"^qvpatch: %s: stopped \((?:Ctrl-C|SIGTERM)\) after (\d+) headers patched: the file now "
               r"declares the new values up to the header at offset (\d+) and the old ones "
               r"after it; the same patch command again finishes it\n$")

    def start(self, *args):
        p = subprocess.Popen([QVPATCH] + list(args), cwd=self.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(p.kill)
        return p

    def interrupt(self, p, until, *signals):
        """Reads stdout up to the line until and the first line of a header
        after it, then sends the signals, each once the one before was
        handled."""
        while p.stdout.readline().decode().rstrip("\n") != until:
            pass
        while not p.stdout.readline().startswith(b"Offset "):
            pass
        for sig in signals:
            p.send_signal(sig)
            while p.poll() is None and not signal_handled(p.pid, sig):
                pass
        out, err = p.communicate(timeout=60)
        return p.returncode, out.decode(), err.decode()

    def test_a_stop_ends_at_a_chunk_says_how_far_and_the_command_again_finishes(self):
        import signal
        data = alternating_heights(20000)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                self.put("alt.m2v", data)
                p = self.start("patch", "-v", "--aspect", "16:9", "alt.m2v")
                status, out, err = self.interrupt(p, "Scan [alt.m2v]...", sig)
                # A shell's status for the signal, and its name in the line.
                self.assertEqual(status, 130 if sig == signal.SIGINT else 143)
                m = re.match(self.STOPPED % "alt.m2v", err)
                self.assertTrue(m, err)
                self.assertIn("(Ctrl-C)" if sig == signal.SIGINT else "(SIGTERM)", err)
                patched, upto = int(m.group(1)), int(m.group(2))
                want, count = es_patched(data, {"aspect": 3}, upto)
                self.assertEqual(count, patched)
                self.assertLess(upto, len(data) // 2)
                self.assertEqual(self.bytes_of("alt.m2v"), want)
                status, out, err = self.qv("patch", "--aspect", "16:9", "alt.m2v")
                self.assertEqual((status, err), (0, ""))
                self.assertIn("alt.m2v: %d patched, %d already as asked, 10000 of another "
                              "height" % (10000 - patched, patched), out)
                self.assertEqual(self.bytes_of("alt.m2v"), es_patched(data, {"aspect": 3})[0])

    def test_a_stop_while_planning_writes_nothing_and_a_second_ends_at_once(self):
        import signal
        data = alternating_heights(20000)
        for signals in ([signal.SIGINT], [signal.SIGINT, signal.SIGINT], [signal.SIGTERM],
                        [signal.SIGTERM, signal.SIGTERM]):
            with self.subTest(signals=signals):
                first, third = self.copy("mpeg2_352x576.m2v"), self.copy("ts/ffmpeg.ts")
                self.put("alt.m2v", data)
                if os.path.exists(self.path("u.rec")):
                    os.remove(self.path("u.rec"))
                p = self.start("patch", "-v", "--aspect", "16:9", "--undo", "u.rec", first,
                               "alt.m2v", third)
                status, out, err = self.interrupt(p, "Scan [alt.m2v]...", *signals)
                term = signals[0] == signal.SIGTERM
                self.assertEqual(status, 143 if term else 130)
                name = "SIGTERM" if term else "Ctrl-C"
                if len(signals) == 1:
                    self.assertEqual(err, "qvpatch: alt.m2v: stopped (%s) while planning; "
                                          "nothing written to it\nqvpatch: ffmpeg.ts: not "
                                          "started (%s)\n" % (name, name))
                elif not TSAN:
                    self.assertEqual(ASAN_NOISE.sub("", err), "")  # ended at once
                self.assertEqual(self.bytes_of(first), expected_patch(
                    "mpeg2_352x576.m2v", fixture("mpeg2_352x576.m2v"), {"aspect": 3})[0])
                self.assertEqual(self.bytes_of("alt.m2v"), data)
                self.assertEqual(self.bytes_of(third), fixture("ts/ffmpeg.ts"))
                self.assertEqual(self.qv("undo", "u.rec")[:2],
                                 (0, "%s: 4 byte ranges restored\n" % self.path(first)))
                self.assertEqual(self.bytes_of(first), fixture("mpeg2_352x576.m2v"))

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_stop_before_the_first_range_says_nothing_was_written(self):
        # Ctrl-C while the record is written (write 1): no range goes in.
        name = "mpeg2_352x576.m2v"
        copy = self.copy(name)
        status, out, err = self.qv("sigint-at-write=1", "patch", "--aspect", "16:9", "--undo",
                                   "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (130, ""))
        self.assertEqual(err, "qvpatch: %s: stopped (Ctrl-C) before any byte range was "
                              "written; the file is as it was\n" % copy)
        self.assertEqual(self.bytes_of(copy), fixture(name))

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_stop_during_the_writes(self):
        # The writing thread gets SIGINT just before a chosen write, as from
        # a Ctrl-C at that moment. With a record (write 1 is the record):
        # the range in flight lands, then the run stops and undo reverts.
        name = "mpeg2_352x576.m2v"
        copy = self.copy(name)
        status, out, err = self.qv("sigint-at-write=3", "patch", "--aspect", "16:9", "--undo",
                                   "u.rec", copy, binary=FAULTY)
        self.assertEqual((status, out), (130, ""))
        second = es_headers(fixture(name))[1][0][3]
        self.assertEqual(err, "qvpatch: %s: stopped (Ctrl-C) after 2 of its byte ranges: the "
                              "file now declares the new values up to offset %d and the old "
                              "ones after it; 'qvpatch undo u.rec' puts it back as it was\n"
                         % (copy, second))
        self.assertEqual(self.bytes_of(copy), es_patched(fixture(name), {"aspect": 3},
                                                         second - 7)[0])
        self.assertEqual(self.qv("undo", "u.rec")[0], 0)
        self.assertEqual(self.bytes_of(copy), fixture(name))
        # Without one, a second Ctrl-C ends the run before the next write;
        # the same command again finishes the file.
        status, out, err = self.qv("sigint-at-write=2,3", "patch", "--aspect", "16:9", copy,
                                   binary=FAULTY)
        self.assertEqual((status, out, ASAN_NOISE.sub("", err)), (130, "", ""))
        self.assertEqual(self.bytes_of(copy), es_patched(fixture(name), {"aspect": 3},
                                                         second - 7)[0])
        self.assertEqual(self.qv("patch", "--aspect", "16:9", copy)[0], 0)
        self.assertEqual(self.bytes_of(copy), es_patched(fixture(name), {"aspect": 3})[0])

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_stop_at_the_last_write_is_told_as_a_stop_not_a_success(self):
        # SIGINT just before the last header's write: that write lands and
        # nothing is left, but the user's stop is what the run says.
        name = "mpeg2_352x576.m2v"
        copy = self.copy(name)
        want, count = es_patched(fixture(name), {"aspect": 3})
        status, out, err = self.qv("sigint-at-write=%d" % count, "patch", "--aspect", "16:9",
                                   copy, binary=FAULTY)
        self.assertEqual((status, out), (130, ""))
        self.assertEqual(err, "qvpatch: %s: stopped (Ctrl-C) as the run ended, with nothing "
                              "left to write: %d headers patched, the file declares the new "
                              "values throughout\n" % (copy, count))
        self.assertEqual(self.bytes_of(copy), want)


CHUNK = 0x40000  # the run's read unit


def restored_prefix(after, data, patched):
    """True when every byte of after is data's or, at a header, patched's,
    and the patched headers are the first ones: a run cut short."""
    changed = [i for i in range(len(after)) if after[i] != data[i]]
    upto = changed[-1] + 1 if changed else 0
    return after[:upto] == patched[:upto] and after[upto:] == data[upto:len(after)]


@host_only
class OneWriter(Case):
    """A file is one writer's at a time, and the size it had is the size it
    keeps: another writer waits its turn, a file cut or extended during the
    run stops it."""

    def hold_lock(self, name):
        import fcntl
        f = open(self.path(name), "r+b")
        self.addCleanup(f.close)
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return f

    def test_a_file_another_run_writes_is_busy_and_left_alone(self):
        name = "mpeg2_352x576.m2v"
        for command in (["patch", "--aspect", "16:9"], ["patch", "--aspect", "16:9", "--undo",
                                                        "u.rec"]):
            with self.subTest(command=command):
                copy, other = self.copy(name), self.copy("ts/ffmpeg.ts")
                holder = self.hold_lock(copy)
                status, out, err = self.qv(*(command + [copy, other]))
                self.assertEqual(status, 1)
                self.assertEqual(err, "qvpatch: %s: cannot open for writing: busy: another "
                                      "qvpatch or the window is writing it\n" % copy)
                self.assertEqual(self.bytes_of(copy), fixture(name))
                # The files after it are patched all the same.
                self.assertEqual(self.bytes_of(other), expected_patch(
                    "ts/ffmpeg.ts", fixture("ts/ffmpeg.ts"), {"aspect": 3})[0])
                holder.close()
                if "--undo" in command:
                    # The record's undo waits its turn the same way.
                    holder = self.hold_lock(other)
                    status, out, err = self.qv("undo", "u.rec")
                    self.assertEqual(status, 1)
                    self.assertIn("%s: cannot open for writing: busy" % self.path(other), err)
                    holder.close()
                    self.assertEqual(self.qv("undo", "u.rec")[0], 0)
                    self.assertEqual(self.bytes_of(other), fixture("ts/ffmpeg.ts"))
                    os.remove(self.path("u.rec"))

    def test_a_dry_run_and_info_read_a_busy_file(self):
        copy = self.copy("mpeg2_352x576.m2v")
        self.hold_lock(copy)
        self.assertEqual(self.qv("patch", "--dry-run", "--aspect", "16:9", copy)[0], 0)
        self.assertEqual(self.qv("info", copy)[0], 0)

    def test_two_runs_at_once_never_mix_their_headers(self):
        # Whichever opens first patches the file whole; the other is refused.
        data = alternating_heights(40000)
        self.put("alt.m2v", data)
        a = subprocess.Popen([QVPATCH, "patch", "--aspect", "16:9", "alt.m2v"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        b = subprocess.Popen([QVPATCH, "patch", "--bitrate", "5M", "alt.m2v"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ends = [(p.wait(timeout=60), p.stderr.read().decode()) for p in (a, b)]
        a.stdout.close(), b.stdout.close(), a.stderr.close(), b.stderr.close()
        aspect = es_patched(data, {"aspect": 3})[0]
        rate = es_patched(data, {"bitrate": 12500})[0]
        both = es_patched(aspect, {"bitrate": 12500})[0]
        after = self.bytes_of("alt.m2v")
        if ends[0][0] == 0 and ends[1][0] == 0:
            self.assertEqual(after, both)  # one after the other
        else:
            self.assertEqual(sorted(s for s, _ in ends), [0, 1])
            busy = [e for s, e in ends if s == 1][0]
            self.assertEqual(busy, "qvpatch: alt.m2v: cannot open for writing: busy: another "
                                   "qvpatch or the window is writing it\n")
            self.assertEqual(after, aspect if ends[0][0] == 0 else rate)

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_file_cut_during_the_run_stops_it_and_does_not_grow_back(self):
        # Cut just before write 256, the last of the run's first group of
        # writes, past the header it writes: the next group finds the new
        # size and none of it is written. With a record each range is read
        # just before its write, and the first past the cut stops the run.
        data = alternating_heights(20000)
        starts = [pos[0] - 4 for pos, _ in es_headers(data)][::2]
        for undo in ([], ["--undo", "u.rec"]):
            with self.subTest(undo=undo):
                at = 100 if undo else 256
                cut = starts[at - 1] + 50
                self.put("alt.m2v", data)
                status, out, err = self.qv("shrink-at-write=%d:%d" % (at, cut), "patch",
                                           "--aspect", "16:9", *(undo + ["alt.m2v"]),
                                           binary=FAULTY)
                self.assertEqual((status, out), (1, ""))
                self.assertIn("qvpatch: alt.m2v: ", err)
                self.assertIn("its size changed during the run", err)
                after = self.bytes_of("alt.m2v")
                self.assertEqual(len(after), cut)
                if not undo:
                    self.assertEqual(after, es_patched(data, {"aspect": 3}, starts[at - 1])[0][:cut])
                self.assertTrue(restored_prefix(after, data, es_patched(data, {"aspect": 3})[0]))
                self.assertNotEqual(after, data[:cut])
                if undo:
                    self.assertEqual(self.qv("undo", "u.rec")[0], 1)
                    os.remove(self.path("u.rec"))

    @unittest.skipUnless(FAULTY, "needs the fault-layer build")
    def test_a_file_extended_during_the_run_stops_it(self):
        data = alternating_heights(20000)
        self.put("alt.m2v", data)
        status, out, err = self.qv("grow-at-write=2", "patch", "--aspect", "16:9", "alt.m2v",
                                   binary=FAULTY)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^qvpatch: alt.m2v: failed after \d+ headers: its size changed "
                              r"during the run \(another program cut or extended it\); nothing "
                              r"was written past its old end\n$")
        after = self.bytes_of("alt.m2v")
        self.assertEqual(after[-1:], b"\x00")
        self.assertEqual(len(after), len(data) + 1)
        self.assertTrue(restored_prefix(after[:-1], data, es_patched(data, {"aspect": 3})[0]))
        self.assertNotEqual(after[:-1], es_patched(data, {"aspect": 3})[0])


@host_only
class AlreadyAsAsked(Case):
    def test_headers_that_hold_the_values_are_neither_written_nor_recorded(self):
        name = "mpeg2_352x576.m2v"
        data = bytearray(fixture(name))
        second = es_headers(bytes(data))[1][0][0]
        data[second + 3] = data[second + 3] & 0x0F | 3 << 4  # the second header: 16:9
        self.put("some.m2v", bytes(data))
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", "some.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^some.m2v: 3 patched, 1 already as asked, 0 of another height,")
        with open(self.path("u.rec")) as f:
            ranges = [l.split()[0] for l in f.read().splitlines()[2:-1]]
        self.assertEqual(len(ranges), 3)
        self.assertNotIn(str(second + 3), ranges)
        os.remove(self.path("u.rec"))
        # All of them as asked: nothing written, no record left.
        status, out, err = self.qv("patch", "--aspect", "16:9", "--undo", "u.rec", "some.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^some.m2v: 0 patched, 4 already as asked, 0 of another height,")
        self.assertEqual(sorted(os.listdir(self.dir)), ["some.m2v"])


@host_only
class Telling(Case):
    def test_a_dry_run_tells_each_change_and_each_header_with_v(self):
        name = "mpeg2_352x576.m2v"
        data = bytearray(fixture(name))
        headers = es_headers(bytes(data))
        # The last header holds another bit rate.
        last = headers[-1][0][0]
        word = int.from_bytes(data[last:last + 8], "big") & ~(0x3FFFF << 14) | 12345 << 14
        data[last:last + 8] = word.to_bytes(8, "big")
        self.put("d.m2v", bytes(data))
        rate = (int.from_bytes(headers[0][1], "big") >> 14 & 0x3FFFF) * 400
        status, out, err = self.qv("patch", "--dry-run", "--aspect", "16:9", "--bitrate",
                                   "9.8M", "d.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[1:], [
            "  aspect 4:3 -> 16:9, bit rate %d -> 9800000 in 3 headers" % rate,
            "  aspect 4:3 -> 16:9, bit rate 4938000 -> 9800000 in 1 header"])
        status, out, err = self.qv("patch", "--dry-run", "-v", "--size", "720x576", "d.m2v")
        lines = [l for l in out.splitlines() if l.startswith("Offset ")]
        self.assertEqual(lines, ["Offset %d (0x%08X): size 352x576 -> 720x576" % (p[0] - 4,
                                                                                   p[0] - 4)
                                 for p, _ in headers])
        self.assertIn("\n  size 352x576 -> 720x576 in 4 headers\n", out)
        self.assertEqual(self.bytes_of("d.m2v"), bytes(data))

    def test_a_dry_run_names_every_value_that_changes_for_every_option(self):
        # (options, the change line); the fixture: 352x576, 4:3, 25 frames/s,
        # 2500000 bit/s, VBV 112, four headers.
        cases = [
            (["--framerate", "50"], "frame rate 25 -> 50"),
            (["--vbv", "100"], "VBV 112 -> 100"),
            (["--vbv", "100", "--bitrate", "5M"], "bit rate 2500000 -> 5000000, VBV 112 -> 100"),
            (["--aspect", "16:9", "--framerate", "29.97", "--size", "720x576"],
             "size 352x576 -> 720x576, aspect 4:3 -> 16:9, frame rate 25 -> 29.97"),
        ]
        name = self.copy("mpeg2_352x576.m2v")
        for options, change in cases:
            with self.subTest(options=options):
                status, out, err = self.qv("patch", "--dry-run", *(options + [name]))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.splitlines()[1:], ["  %s in 4 headers" % change])
        self.assertEqual(self.bytes_of(name), fixture("mpeg2_352x576.m2v"))

    def test_info_describes_a_stream_that_is_never_patched(self):
        self.put("parity.ts", (b"\x47" + b"\xff" * 203) * 80)
        good = self.copy("ts/ffmpeg.ts")
        status, out, err = self.qv("info", "parity.ts", good)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], "parity.ts: transport stream (204-byte packets), "
                         "16320 bytes; never patched: its parity bytes would no longer match")
        status, out, err = self.qv("info", "--json", "parity.ts")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out), {"file": "parity.ts", "kind": "ts204", "size": 16320,
                                           "mpeg": None, "patchable": False,
                                           "reason": "transport stream of 204-byte packets: "
                                                     "never patched, its parity bytes would no "
                                                     "longer match"})

    def test_list_names_what_differs_in_plain_words(self):
        name = "mpeg2_352x576.m2v"
        data = bytearray(fixture(name))
        starts = [p[0] for p, _ in es_headers(bytes(data))]
        for at, fields in ((starts[1], {"width": 704, "aspect": 3}),
                           (starts[2], {"width": 704, "aspect": 3, "bitrate": 1})):
            word = int.from_bytes(data[at:at + 8], "big")
            for field, value in fields.items():
                shift, mask = FIELDS[field]
                word = word & ~(mask << shift) | value << shift
            data[at:at + 8] = word.to_bytes(8, "big")
        self.put("l.m2v", bytes(data))
        status, out, err = self.qv("list", "l.m2v")
        lines = out.splitlines()
        self.assertTrue(lines[2].endswith("  (width and aspect differ)"), lines[2])
        self.assertTrue(lines[3].endswith("  (width, aspect and bit rate differ)"), lines[3])

    def test_with_a_record_the_bar_shows_planning_then_writing(self):
        name = self.copy("ps/dvd.vob")
        p, seen = run_on_a_terminal(["patch", "--aspect", "16:9", "--undo", "u.rec", name],
                                    self.dir)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\rplanning ", seen)
        self.assertIn(b"\rwriting ", seen)
        self.assertLess(seen.index(b"planning"), seen.rindex(b"writing"))


@unittest.skipUnless(WINE, "qvpatch.exe under Wine")
class WindowsCases(Case):
    def test_batch_from_a_wildcard_with_a_missing_file_then_undo(self):
        es, ts = self.copy("mpeg2_mixed_heights.m2v", "a.m2v"), self.copy("ts/m2ts.m2ts", "b.m2v")
        status, out, err = self.qv("patch", "--size", "720x480", "--bitrate", "8M", "--undo",
                                   "u.rec", "a.m2v", "missing.m2v", "b.m2v")
        self.assertEqual(status, 1)
        self.assertEqual(err, "qvpatch: missing.m2v: cannot open for writing: File not found\n")
        self.assertRegex(out, r"^a.m2v: 2 patched, 0 already as asked, 2 of another height, "
                         r"24174 bytes, [0-9.]+ s\nb.m2v: 5 patched, 0 already as asked, 0 of")
        values = {"width": 720, "height": 480, "bitrate": 20000}
        self.assertEqual(self.bytes_of(es), expected_patch("mpeg2_mixed_heights.m2v",
                                                           fixture("mpeg2_mixed_heights.m2v"),
                                                           values)[0])
        self.assertEqual(self.bytes_of(ts), expected_patch("ts/m2ts.m2ts",
                                                           fixture("ts/m2ts.m2ts"), values)[0])
        with open(os.path.join(self.dir, "u.rec"), "rb") as f:
            self.assertIn(b"\nfile 24174 Z:\\", f.read())
        status, out, err = self.qv("undo", "u.rec")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.bytes_of(es), fixture("mpeg2_mixed_heights.m2v"))
        self.assertEqual(self.bytes_of(ts), fixture("ts/m2ts.m2ts"))
        # The runtime expands a wildcard that cmd.exe passes on as it is.
        status, out, err = self.qv("patch", "--dry-run", "--aspect", "16:9", "*.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([l.split(":")[0] for l in out.splitlines() if not l.startswith("  ")],
                         ["a.m2v", "b.m2v"])
        self.assertEqual(self.bytes_of(es), fixture("mpeg2_mixed_heights.m2v"))

    def test_info_json_and_usage_errors(self):
        name = self.copy("ps/dvd.vob")
        status, out, err = self.qv("info", "--json", name)
        self.assertEqual((status, err), (0, ""))
        obj = json.loads(out)
        self.assertEqual((obj["kind"], obj["stream_id"], obj["first_header"]["width"]),
                         ("program", 0xE0, 720))
        status, out, err = self.qv("patch", "--bitrate", "0", name)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("'0' is not a bit rate from 400 to 429496729200", err)
        self.assertEqual(self.bytes_of(name), fixture("ps/dvd.vob"))

    @unittest.skipUnless(QVPATCH_NOMANIFEST, "needs the build without a manifest")
    def test_without_utf8_names_beyond_the_ansi_code_page_get_a_clear_error(self):
        # The prefix's code page (1252) has the umlaut but no katakana.
        self.copy("mpeg2_352x576.m2v", "\u00dcbersicht.m2v")
        self.copy("mpeg2_352x576.m2v", "\u30c6\u30ec\u30d3.m2v")
        status, out, err = self.qv("patch", "--aspect", "16:9", "\u00dcbersicht.m2v",
                                   "\u30c6\u30ec\u30d3.m2v", exe=QVPATCH_NOMANIFEST)
        self.assertEqual(status, 1)
        self.assertIn("\u00dcbersicht.m2v: 4 patched", out)
        self.assertIn("qvpatch: ???.m2v: cannot open: the name has characters outside the "
                      "system's ANSI code page", err)
        want = expected_patch("mpeg2_352x576.m2v", fixture("mpeg2_352x576.m2v"), {"aspect": 3})[0]
        self.assertEqual(self.bytes_of("\u00dcbersicht.m2v"), want)
        self.assertEqual(self.bytes_of("\u30c6\u30ec\u30d3.m2v"), fixture("mpeg2_352x576.m2v"))

    @unittest.skipUnless(QVPATCH_NOMANIFEST, "needs the build without a manifest")
    def test_without_utf8_a_name_is_never_taken_for_its_look_alike(self):
        # The system's best fit makes "\u0141\u00f3d\u017a" of 1252 "L\u00f3dz",
        # the name of another file here.
        self.copy("mpeg2_352x576.m2v", "\u0141\u00f3d\u017a.m2v")
        self.copy("ps/dvd.vob", "L\u00f3dz.m2v")
        status, out, err = self.qv("patch", "--aspect", "16:9", "\u0141\u00f3d\u017a.m2v",
                                   exe=QVPATCH_NOMANIFEST)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("cannot open: the name has characters outside the system's ANSI code "
                      "page", err)
        self.assertEqual(self.bytes_of("L\u00f3dz.m2v"), fixture("ps/dvd.vob"))
        self.assertEqual(self.bytes_of("\u0141\u00f3d\u017a.m2v"), fixture("mpeg2_352x576.m2v"))

    def test_a_wildcard_expands_to_names_of_any_script(self):
        for i, name in enumerate(SCRIPT_NAMES):
            self.copy(SCRIPT_FIXTURES[i], name)
        self.copy("ps/dvd.vob", "L\u00f3dz.vob")
        status, out, err = self.qv("patch", "--aspect", "16:9", "*.m2v")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(l.split(": ")[0] for l in out.splitlines()),
                         sorted(SCRIPT_NAMES))
        for i, name in enumerate(SCRIPT_NAMES):
            self.assertEqual(self.bytes_of(name), expected_patch(
                SCRIPT_FIXTURES[i], fixture(SCRIPT_FIXTURES[i]), {"aspect": 3})[0], name)
        self.assertEqual(self.bytes_of("L\u00f3dz.vob"), fixture("ps/dvd.vob"))


# Cyrillic, CJK with a space, an emoji (a character beyond 16 bits, a
# surrogate pair on Windows), and Polish letters that 1252 best-fits.
SCRIPT_NAMES = ["\u041f\u0440\u0438\u0432\u0435\u0442.m2v",
                "\u65e5\u672c\u8a9e \u756a\u7d44.m2v",
                "\U0001f3ac Film.m2v", "\u0141\u00f3d\u017a.m2v"]
SCRIPT_FIXTURES = ["mpeg2_352x576.m2v", "ps/dvd.vob", "ts/m2ts.m2ts", "mpeg2_mixed_heights.m2v"]


class NamesOfAnyScript(Case):
    """On Windows through the manifest's UTF-8 code page, on POSIX as bytes."""

    def setUp(self):
        super().setUp()
        for i, name in enumerate(SCRIPT_NAMES):
            self.copy(SCRIPT_FIXTURES[i], name)

    def test_probed_patched_and_undone_under_their_names(self):
        status, out, err = self.qv("info", "--json", *SCRIPT_NAMES)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([json.loads(l)["file"] for l in out.splitlines()], SCRIPT_NAMES)
        status, out, err = self.qv("patch", "--aspect", "16:9", "--bitrate", "6M", "--undo",
                                   "\u0437\u0430\u043f\u0438\u0441\u044c.rec", *SCRIPT_NAMES)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([l.split(": ")[0] for l in out.splitlines()], SCRIPT_NAMES)
        for i, name in enumerate(SCRIPT_NAMES):
            want = expected_patch(SCRIPT_FIXTURES[i], fixture(SCRIPT_FIXTURES[i]),
                                  {"aspect": 3, "bitrate": 15000})[0]
            self.assertEqual(self.bytes_of(name), want, name)
        status, out, err = self.qv("undo", "\u0437\u0430\u043f\u0438\u0441\u044c.rec")
        self.assertEqual((status, err), (0, ""))
        for i, name in enumerate(SCRIPT_NAMES):
            self.assertEqual(self.bytes_of(name), fixture(SCRIPT_FIXTURES[i]), name)
            self.assertIn(name, out)

    def test_a_missing_name_is_told_as_typed(self):
        status, out, err = self.qv("info", "\u65e5\u672c-\U0001f3ac.m2v")
        self.assertEqual(status, 1)
        self.assertRegex(err, "^qvpatch: \u65e5\u672c-\U0001f3ac.m2v: cannot open: ")

    def test_a_console_shows_the_names_as_typed(self):
        # On Windows a console shows bytes in its own code page (437 in the
        # prefix), not the program's.
        seen = run_on_a_console(["info", *SCRIPT_NAMES[:3]], self.dir)
        for name in SCRIPT_NAMES[:2]:
            self.assertIn(name + ": ", seen)
        # Wine's console draws a character beyond 16 bits as two signs.
        self.assertIn(" Film.m2v: ", seen)


if __name__ == "__main__":
    unittest.main()
