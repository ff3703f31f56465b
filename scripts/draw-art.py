#!/usr/bin/env python3
"""Draws the program's logo pictures into res/: the two bitmaps (24 bits) and
the two icons (16 colours). Plain Python, no imaging library; the outputs are
committed, so a build never runs this."""
import os
import struct
import sys

# 5x7 glyphs of the letters the logo uses.
GLYPHS = {
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'U': ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'v': ["00000", "00000", "10001", "10001", "10001", "01010", "00100"],
    'a': ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
    '1': ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '3': ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    '.': ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
}

BLACK = (0, 0, 0)
GREEN = (128, 255, 0)      # the panel's text colour
BRIGHT = (0, 255, 0)       # the progress bar's colour
CYAN = (0, 255, 255)       # the log's text colour
DARK = (0, 128, 0)

# The 16-colour palette of the icons (the standard VGA one).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def canvas(w, h, colour=BLACK):
    return [[colour] * w for _ in range(h)]


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def draw_text(img, x, y, text, scale, colour):
    for ch in text:
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == '1':
                    fill(img, x + col * scale, y + row * scale, scale, scale, colour)
        x += 6 * scale


def fill(img, x, y, w, h, colour):
    for yy in range(max(y, 0), min(y + h, len(img))):
        for xx in range(max(x, 0), min(x + w, len(img[0]))):
            img[yy][xx] = colour


def frame(img, x, y, w, h, colour):
    fill(img, x, y, w, 1, colour)
    fill(img, x, y + h - 1, w, 1, colour)
    fill(img, x, y, 1, h, colour)
    fill(img, x + w - 1, y, 1, h, colour)


def wave(img, x0, x1, y, colour):
    # A row of sequence-header ticks: the picture of a stream being patched.
    for x in range(x0, x1, 6):
        fill(img, x, y, 4, 2, colour)
        fill(img, x + 1, y - 2, 2, 2, colour)


def bmp24(img):
    h, w = len(img), len(img[0])
    stride = (w * 3 + 3) & ~3
    rows = b''
    for row in reversed(img):
        line = b''.join(bytes((b, g, r)) for (r, g, b) in row)
        rows += line + b'\0' * (stride - len(line))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return head + info + rows


def icon_image(img):
    """One 4-bit icon image: header, palette, colour rows, all-opaque mask."""
    h, w = len(img), len(img[0])
    xor = b''
    for row in reversed(img):
        idx = [VGA.index(c) for c in row]
        line = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, w, 2))
        xor += line + b'\0' * (((w // 2 + 3) & ~3) - len(line))
    mask = b'\0' * (((w + 31) // 32) * 4 * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in VGA)
    return info + pal + xor + mask


def ico(images):
    head = struct.pack('<HHH', 0, 1, len(images))
    data = [icon_image(img) for img in images]
    offset = 6 + 16 * len(images)
    entries = b''
    for img, blob in zip(images, data):
        w, h = len(img[0]), len(img)
        entries += struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    return head + entries + b''.join(data)


def small_logo():
    img = canvas(123, 24)
    draw_text(img, (123 - text_width("QUORVANTIS", 2)) // 2, 3, "QUORVANTIS", 2, GREEN)
    wave(img, 2, 121, 21, CYAN)
    return img


def large_logo():
    img = canvas(194, 90)
    frame(img, 0, 0, 194, 90, DARK)
    draw_text(img, (194 - text_width("QUORVANTIS", 3)) // 2, 14, "QUORVANTIS", 3, GREEN)
    wave(img, 8, 186, 46, CYAN)
    draw_text(img, (194 - text_width("v1.03a", 2)) // 2, 58, "v1.03a", 2, BRIGHT)
    return img


def icon(size):
    img = canvas(size, size, VGA[0])
    frame(img, 0, 0, size, size, VGA[2])
    if size >= 32:
        draw_text(img, 4, 6, "Q", 2, VGA[10])
        draw_text(img, 18, 12, "V", 2, VGA[14])
        fill(img, 3, 27, 26, 2, VGA[10])
    else:
        draw_text(img, 2, 2, "Q", 1, VGA[10])
        draw_text(img, 9, 7, "V", 1, VGA[14])
        fill(img, 2, 13, 12, 1, VGA[10])
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'res')
    files = {
        'logo-small.bmp': bmp24(small_logo()),
        'logo-large.bmp': bmp24(large_logo()),
        'app.ico': ico([icon(32), icon(16)]),
        'small.ico': ico([icon(16)]),
    }
    for name, blob in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(blob)


if __name__ == '__main__':
    main()
