#!/usr/bin/env python3
"""The Debian package of qvpatch, made by cpack from the host build into a
temporary folder: its name, control fields and files, then what it holds
taken out with dpkg-deb -x and tried: the binary's --version, the man page
through man -l, the copyright and changelog against LICENSE and
CHANGELOG.md, the bash completion sourced in bash, and lintian. Then the
changelog's conversion on releases of its own, and the Windows zip's maker.

What is expected comes from the sources (report/version.h, LICENSE,
CHANGELOG.md, cli/qvpatch.1) and from the extracted binary's --help, never
from the CMake rules that made the package.

Environment: QV_SOURCE_DIR, QV_BUILD_DIR (the host build), QV_XXHASH_HEADER.
"""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

SOURCE = os.environ["QV_SOURCE_DIR"]
BUILD = os.environ["QV_BUILD_DIR"]
# A fixed build time: the changelog's date and every file's time follow it.
EPOCH = 1798070400  # 2026-12-24 00:00:00 UTC
EPOCH_DEBIAN_DATE = "Thu, 24 Dec 2026 00:00:00 +0000"
EPOCH_LISTING = "2026-12-24 00:00"
XXHASH_HEADER = os.environ["QV_XXHASH_HEADER"]


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def source_text(*path):
    return text_of(os.path.join(SOURCE, *path))


def version():
    title = re.search(r'#define QV_APP_TITLE "Quorvantis v([^"]+)"', source_text("report", "version.h"))
    return title.group(1)


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qv-package-")
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
        # The build's day goes into the changelog when its files are made.
        run("cmake", "--build", BUILD, "--target", "qv_package_files", env=env)
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp, env=env)
        cls.arch = run("dpkg", "--print-architecture").strip()
        cls.version = version()
        cls.deb = os.path.join(cls.tmp, "qvpatch_%s_%s.deb" % (cls.version, cls.arch))
        cls.root = os.path.join(cls.tmp, "root")
        if os.path.exists(cls.deb):
            run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def path(self, name):
        return os.path.join(self.root, name)

    def test_named_for_the_version_and_architecture(self):
        debs = [n for n in os.listdir(self.tmp) if n.endswith(".deb")]
        self.assertEqual(debs, [os.path.basename(self.deb)])

    def test_control_fields(self):
        fields = {}
        for line in run("dpkg-deb", "-f", self.deb).splitlines():
            if not line.startswith(" "):
                key, _, value = line.partition(": ")
                fields[key] = value
        self.assertEqual(fields["Package"], "qvpatch")
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Section"], "video")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        # shlibdeps: the C library, at the version the binary needs.
        self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)")
        self.assertIn("MPEG-2", fields["Description"])

    def test_holds_exactly_the_files_expected(self):
        entries = {}
        listing = run("dpkg-deb", "-c", self.deb, env=dict(os.environ, TZ="UTC"))
        for line in listing.splitlines():
            mode, owner, _size, day, time, name = line.split(None, 5)
            entries[name] = (mode, owner, day + " " + time)
        files = {name: e[0] for name, e in entries.items() if not name.endswith("/")}
        self.assertEqual(files, {
            "./usr/bin/qvpatch": "-rwxr-xr-x",
            "./usr/share/man/man1/qvpatch.1.gz": "-rw-r--r--",
            "./usr/share/bash-completion/completions/qvpatch": "-rw-r--r--",
            "./usr/share/doc/qvpatch/copyright": "-rw-r--r--",
            "./usr/share/doc/qvpatch/changelog.gz": "-rw-r--r--",
        })
        for name, (mode, owner, when) in entries.items():
            self.assertEqual(owner, "root/root", name)
            self.assertEqual(when, EPOCH_LISTING, name)
            if name.endswith("/"):
                self.assertEqual(mode, "drwxr-xr-x", name)

    def test_binary_runs_and_is_stripped(self):
        binary = self.path("usr/bin/qvpatch")
        self.assertEqual(run(binary, "--version"), "qvpatch (Quorvantis v%s)\n" % self.version)
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run("readelf", "-S", "-W", binary), re.M))
        self.assertIn(".text", sections)
        self.assertEqual(sections & {".symtab", ".debug_info", ".comment", ".note"}, set())

    def test_man_page_is_the_source_compressed_without_name_or_time(self):
        page = self.path("usr/share/man/man1/qvpatch.1.gz")
        with open(page, "rb") as f:
            raw = f.read()
        # gzip -n: no file name (FLG bit 3) and a zero MTIME; -9: XFL 2.
        self.assertEqual(raw[:2], b"\x1f\x8b")
        self.assertEqual(raw[3] & 0x08, 0)
        self.assertEqual(raw[4:8], b"\0\0\0\0")
        self.assertEqual(raw[8], 2)
        self.assertEqual(gzip.decompress(raw).decode(), source_text("cli", "qvpatch.1"))

    def test_man_shows_the_page(self):
        if not shutil.which("man"):
            self.skipTest("man is not installed (package man-db): man -l not tried")
        env = dict(os.environ, MANPAGER="cat", MANWIDTH="80", LC_ALL="C.UTF-8")
        text = run("man", "-l", self.path("usr/share/man/man1/qvpatch.1.gz"), env=env)
        self.assertRegex(text, r"qvpatch - rewrite MPEG-1 and MPEG-2 video sequence headers in place")
        self.assertRegex(text, r"qvpatch undo \[--force\] RECORD")

    def test_copyright_is_machine_readable_with_the_licence(self):
        text = text_of(self.path("usr/share/doc/qvpatch/copyright"))
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        stanzas = [s for s in text.split("\n\n") if s.strip()]
        files = {s.split("\n")[0]: s for s in stanzas if s.startswith("Files: ")}
        self.assertIn("Copyright: 2026 The Quorvantis developers\nLicense: Expat", files["Files: *"])
        self.assertIn("License: BSD-2-clause", files["Files: xxhash.h"])
        licences = {s.split("\n")[0]: s for s in stanzas if s.startswith("License: ")}
        # The licence's terms, continuation lines of the Expat stanza.
        licence = source_text("LICENSE")
        terms = licence[licence.index("Permission"):].strip()
        body = "\n".join("." if l == "" else l[1:]
                         for l in licences["License: Expat"].split("\n")[1:])
        self.assertEqual(body, terms.replace("\n\n", "\n.\n"))
        self.assertIn("Redistributions in binary form must reproduce",
                      licences["License: BSD-2-clause"])

    def test_changelog_is_the_debian_form_of_changelog_md(self):
        with gzip.open(self.path("usr/share/doc/qvpatch/changelog.gz"), "rt") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[0], "qvpatch (%s) unstable; urgency=medium" % self.version)
        self.assertEqual(lines[1], "")
        trailer = [i for i, l in enumerate(lines) if l.startswith(" -- ")]
        self.assertEqual(lines[trailer[0]],
                         " -- The Quorvantis developers <qv@example.org>  " + EPOCH_DEBIAN_DATE)
        for line in lines:
            self.assertLessEqual(len(line), 80, line)
        # The top entry's words, in order, without Markdown's marks.
        md = source_text("CHANGELOG.md")
        top = re.search(r"^## %s \(unreleased\)\n(.*?)(?=^## |\Z)" % re.escape(self.version),
                        md, re.S | re.M).group(1)
        top = re.sub(r"^### (.*)$", r"\1:", top, flags=re.M)
        top = re.sub(r"^- ", "", top, flags=re.M).replace("`", "")
        body = "\n".join(lines[2:trailer[0]])
        body = re.sub(r"^ +[*-] ", "", body, flags=re.M)
        self.assertEqual(body.split(), top.split())

    def complete(self, *words, cwd=None):
        """COMPREPLY for the words as bash splits a line: '=' and ':' are
        words of their own, the last word is the one completed."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'; _qvpatch; "
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        out = subprocess.run(
            ["bash", "--norc", "-c", script, "bash",
             self.path("usr/share/bash-completion/completions/qvpatch"), "qvpatch"] + list(words),
            check=True, capture_output=True, text=True, cwd=cwd).stdout
        return sorted(l for l in out.split("\n") if l)

    def test_completion_offers_the_commands_and_each_commands_options(self):
        helptext = run(self.path("usr/bin/qvpatch"), "--help")
        common = ["-q", "--quiet", "-v", "--verbose"]
        self.assertEqual(self.complete(""),
                         sorted(["info", "list", "patch", "undo", "check", "pulldown", "--help",
                                 "--version"]))
        self.assertEqual(self.complete("pa"), ["patch"])
        for command in ("info", "list", "patch", "undo", "check"):
            # The options of its usage lines in --help, which go on indented.
            usage = re.search(r"qvpatch %s (.*?)\n(?!  {10})" % command, helptext, re.S).group(1)
            options = set(re.findall(r"--[a-z-]+", usage))
            self.assertTrue(options, command)
            with self.subTest(command=command):
                self.assertEqual(self.complete(command, "-"), sorted(options | set(common)))

    def test_completion_offers_pulldowns_options_and_values(self):
        # pulldown has a --help of its own; its usage lines name its options.
        helptext = run(self.path("usr/bin/qvpatch"), "pulldown", "--help")
        usage = helptext.split("\n\n")[0]
        options = set(re.findall(r"--[a-z-]+", usage)) - {"--help"}
        self.assertIn("--keep-timestamps", options)
        common = {"-q", "--quiet", "-v", "--verbose"}
        self.assertEqual(self.complete("pulldown", "-"), sorted(options | common))
        modes = re.search(r"--timecodes ([a-z|]+)", usage).group(1).split("|")
        rates = re.search(r"Rates: (.*?) or N/D", helptext, re.S).group(1)
        rates = rates.replace(",", "").split()
        cases = [
            (("pulldown", "--timecodes", ""), sorted(modes)),
            (("pulldown", "--timecodes", "=", "n"), ["nondrop"]),  # --timecodes=n
            (("pulldown", "--from", "2"), sorted(r for r in rates if r.startswith("2")) +
             ["24000/1001"]),
            (("pulldown", "--to", "29"), ["29.97"]),
            (("pulldown", "--start", ""), []),
            (("pulldown", "--remove", "--p"), ["--progressive"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), sorted(expected))

    def test_completion_of_values_and_files(self):
        helptext = run(self.path("usr/bin/qvpatch"), "--help")
        aspects = re.findall(r"\d+(?:\.\d+)?:\d+", re.search(r"--aspect A +(.*)", helptext).group(1))
        formats = re.search(r"--video-format F +(.*) or 0", helptext).group(1)
        formats = formats.replace(",", "").split()
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "series.undo"), "w").close()
            os.mkdir(os.path.join(folder, "rips"))
            cases = [
                (("patch", "--aspect", ""), sorted(aspects)),
                (("patch", "--aspect", "16"), ["16:9"]),
                (("patch", "--aspect", "16", ":"), ["9"]),          # 16:
                (("patch", "--aspect", "=", "2"), ["2.21:1"]),      # --aspect=2
                (("patch", "--aspect", "=", "16", ":"), ["9"]),     # --aspect=16:
                (("patch", "--video-format", ""), sorted(formats)),
                (("patch", "--framerate", "29"), ["29.97"]),
                (("patch", "--size", "720x5"), ["720x576"]),
                (("patch", "--bitrate", ""), []),
                (("patch", "--undo", "se"), ["series.undo"]),
                (("patch", "--undo", "=", "se"), ["series.undo"]),  # --undo=se
                (("patch", "--first", "r"), ["rips"]),
                (("patch", "--", "--"), []),
                (("undo", "s"), ["series.undo"]),
                (("check", "--d"), ["--dvb", "--dvd"]),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(self.complete(*words, cwd=folder), expected)

    def test_lintian_is_clean(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/setup.sh installs it)")
        result = subprocess.run(
            ["lintian", "--pedantic", "--display-info", "--display-experimental",
             "--fail-on", "error,warning,info,pedantic", self.deb],
            capture_output=True, text=True)
        tags = [l for l in result.stdout.split("\n") if re.match(r"^[EWIPXO]: ", l)]
        self.assertEqual(tags, [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class ChangelogConversion(unittest.TestCase):
    """cmake/package-files.cmake on a CHANGELOG.md of several releases."""

    def convert(self, changelog, version):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "cli"))
            shutil.copy(os.path.join(SOURCE, "LICENSE"), folder)
            shutil.copy(os.path.join(SOURCE, "cli", "qvpatch.1"), os.path.join(folder, "cli"))
            with open(os.path.join(folder, "CHANGELOG.md"), "w") as f:
                f.write(changelog)
            out = os.path.join(folder, "out")
            result = subprocess.run(
                ["cmake", "-DQV_SOURCE_DIR=" + folder, "-DQV_OUT=" + out, "-DQV_VERSION=" + version,
                 "-DQV_MAINTAINER=A B <a@b.example>", "-DQV_XXHASH_HEADER=" + XXHASH_HEADER,
                 "-P", os.path.join(SOURCE, "cmake", "package-files.cmake")],
                capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
            if result.returncode != 0:
                return None, result.stderr
            with gzip.open(os.path.join(out, "changelog.gz"), "rt") as f:
                return f.read(), result.stderr

    def test_entries_sections_items_and_dates(self):
        changelog = (
            "# Changes\n\nWhat changed.\n\n"
            "## 1.04 (unreleased)\n\n"
            "A line of its own; with a semicolon.\n\n"
            "### The window\n\n"
            "- An item in `code` that is long enough to be wrapped before the eightieth\n"
            "  column, twice over, as every item of a Debian changelog must be.\n"
            "- A short one.\n\n"
            "## 1.03a (2026-12-20)\n\n"
            "The first release.\n")
        text, errors = self.convert(changelog, "1.04")
        self.assertIsNotNone(text, errors)
        self.assertEqual(text, (
            "qvpatch (1.04) unstable; urgency=medium\n\n"
            "  * A line of its own; with a semicolon.\n"
            "  * The window:\n"
            "    - An item in code that is long enough to be wrapped before the eightieth\n"
            "      column, twice over, as every item of a Debian changelog must be.\n"
            "    - A short one.\n\n"
            " -- A B <a@b.example>  " + EPOCH_DEBIAN_DATE + "\n\n"
            "qvpatch (1.03a) unstable; urgency=medium\n\n"
            "  * The first release.\n\n"
            " -- A B <a@b.example>  Sun, 20 Dec 2026 00:00:00 +0000\n"))

    def test_refused(self):
        cases = [
            ("## 1.03a (unreleased)\n\nx\n", "1.04", "top entry is not version 1.04"),
            ("## 1.03a (soon)\n\nx\n", "1.03a", "is not '## VERSION"),
            ("# Changes\n\nNothing yet.\n", "1.03a", "has no '## VERSION"),
        ]
        for changelog, version, message in cases:
            with self.subTest(changelog=changelog):
                text, errors = self.convert(changelog, version)
                self.assertIsNone(text)
                self.assertIn(message, errors.replace("\n", " "))


class WindowsZip(unittest.TestCase):
    """scripts/make-zip.py, as release.sh calls it, on stand-ins for the two
    programs and the real text files."""

    def make(self, folder, epoch, name="release.zip"):
        out = os.path.join(folder, name)
        run("python3", os.path.join(SOURCE, "scripts", "make-zip.py"), out, str(epoch),
            version(), "2026-12-24",
            "Quorvantis.exe=" + os.path.join(folder, "a.exe"),
            "qvpatch.exe=" + os.path.join(folder, "b.exe"),
            "README.txt=" + os.path.join(SOURCE, "README.md"),
            "LICENSE.txt=" + os.path.join(SOURCE, "LICENSE"),
            "CHANGELOG.txt=" + os.path.join(SOURCE, "CHANGELOG.md"))
        return out

    def test_entries(self):
        with tempfile.TemporaryDirectory() as folder:
            programs = {"Quorvantis.exe": b"MZ\x90\0\n\r\n window", "qvpatch.exe": b"MZ\n console"}
            for file, data in (("a.exe", programs["Quorvantis.exe"]), ("b.exe", programs["qvpatch.exe"])):
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(data)
            out = self.make(folder, EPOCH)
            with open(out, "rb") as f:
                first = f.read()
            with open(self.make(folder, EPOCH, "again.zip"), "rb") as f:
                self.assertEqual(f.read(), first)
            changes = source_text("CHANGELOG.md")
            top = "## %s (unreleased)\n" % version()
            self.assertIn(top, changes)
            changes = changes.replace(top, "## %s (2026-12-24)\n" % version(), 1)
            texts = {"README.txt": source_text("README.md"), "LICENSE.txt": source_text("LICENSE"),
                     "CHANGELOG.txt": changes}
            with zipfile.ZipFile(out) as z:
                self.assertEqual(z.namelist(), ["Quorvantis.exe", "qvpatch.exe", "README.txt",
                                                "LICENSE.txt", "CHANGELOG.txt"])
                for info in z.infolist():
                    data = z.read(info)
                    self.assertEqual(info.date_time, (2026, 12, 24, 0, 0, 0), info.filename)
                    if info.filename in programs:
                        self.assertEqual(data, programs[info.filename])
                        self.assertEqual(info.external_attr >> 16, 0o755)
                    else:
                        expected = "\r\n".join(texts[info.filename].split("\n")).encode()
                        self.assertEqual(data, expected, info.filename)
                        self.assertEqual(info.external_attr >> 16, 0o644)
            # Before 1980, which zip cannot hold: its first day.
            with zipfile.ZipFile(self.make(folder, 0, "early.zip")) as z:
                self.assertEqual(z.infolist()[0].date_time, (1980, 1, 1, 0, 0, 0))


if __name__ == "__main__":
    unittest.main()
