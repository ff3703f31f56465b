#!/usr/bin/env python3
"""pe-manifest.py [--none] EXE...: checks that each Windows program carries,
as resource 1 of type 24 (the manifest Windows reads at start), a manifest
whose activeCodePage is UTF-8; with --none, that it carries no manifest.
The PE file is read here from its own headers (PE/COFF: the optional
header's resource directory, then the three levels of the resource tree)."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
SETTINGS = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
ASM = "{urn:schemas-microsoft-com:asm.v1}"


def resources(data):
    """{(type, name): bytes} of a PE image's resources with numeric ids."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    rva, size = struct.unpack_from("<II", data, dirs + 2 * 8)
    if not rva:
        return {}
    table = opt + opt_size
    for i in range(sections):
        vsize, vaddr, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if vaddr <= rva < vaddr + vsize:
            base = raw + rva - vaddr
            delta = vaddr - raw
            break
    else:
        raise ValueError("no section holds the resource directory")

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield key, target

    out = {}
    for rtype, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            for _, leaf in entries(n & 0x7FFFFFFF):
                at, length = struct.unpack_from("<II", data, base + (leaf & 0x7FFFFFFF))
                if not (rtype | name) & 0x80000000:
                    out[(rtype, name)] = data[at - delta:at - delta + length]
    return out


def main(args):
    none = args and args[0] == "--none"
    failed = False
    for path in args[1:] if none else args:
        with open(path, "rb") as f:
            found = resources(f.read())
        manifests = [k for k in found if k[0] == RT_MANIFEST]
        if none:
            if manifests:
                print(f"{path}: carries a manifest {manifests}")
                failed = True
            continue
        if (RT_MANIFEST, 1) not in found:
            print(f"{path}: no manifest as resource 1 (found {sorted(found)})")
            failed = True
            continue
        root = ET.fromstring(found[(RT_MANIFEST, 1)])
        pages = [e.text for e in root.iter(SETTINGS + "activeCodePage")]
        under = root.find(f"{ASM}application/{ASM}windowsSettings/{SETTINGS}activeCodePage")
        if pages != ["UTF-8"] or under is None:
            print(f"{path}: activeCodePage {pages}, in application/windowsSettings: "
                  f"{under is not None}")
            failed = True
        else:
            print(f"{path}: activeCodePage UTF-8")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
