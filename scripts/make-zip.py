#!/usr/bin/env python3
"""Writes the Windows zip of a release (scripts/release.sh).

make-zip.py OUT EPOCH VERSION DAY NAME=PATH...

Each NAME=PATH is an entry, in that order. Entries ending in .txt get CRLF
line ends, for Notepad; CHANGELOG.txt has "## VERSION (unreleased)" dated
with DAY. Every entry has the time EPOCH (zip's earliest is 1980) and fixed
permissions, so the same inputs make the same bytes.
"""
import sys
import time
import zipfile


def main(out, epoch, version, day, *entries):
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    with zipfile.ZipFile(out, "w") as z:
        for entry in entries:
            name, path = entry.split("=", 1)
            with open(path, "rb") as f:
                data = f.read()
            if name == "CHANGELOG.txt":
                top = ("\n## %s (unreleased)\n" % version).encode()
                data = data.replace(top, ("\n## %s (%s)\n" % (version, day)).encode(), 1)
            if name.endswith(".txt"):
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o755 if name.endswith(".exe") else 0o644) << 16
            z.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
