#!/usr/bin/env python3
"""Draws the launcher's icon and writes kelvanto.ico.

The mark: a blue rounded square with a white arrow pointing down into a tray,
for "unpack and start". Images of 16, 32, 48 and 128 pixels at 8 bits per pixel
(palette plus transparency mask) and 256 pixels at 32 bits per pixel as PNG.
Run it again after changing the drawing; the build uses the committed .ico.
"""
import math
import struct
import sys
import zlib

BLUE = (31, 111, 235)
WHITE = (255, 255, 255)
SAMPLES = 4  # supersampling per axis


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def coverage(u, v):
    """(square coverage, white coverage) at unit coordinates u, v in [0, 1]."""
    r = 0.2  # corner radius
    qx, qy = max(abs(u - 0.5) - (0.5 - r) + 0.02, 0), max(abs(v - 0.5) - (0.5 - r) + 0.02, 0)
    inside = math.hypot(qx, qy) <= r
    stroke = 0.075
    strokes = [
        (0.5, 0.18, 0.5, 0.58),    # arrow shaft
        (0.32, 0.42, 0.5, 0.6),    # arrow head, left
        (0.68, 0.42, 0.5, 0.6),    # arrow head, right
        (0.22, 0.64, 0.22, 0.78),  # tray
        (0.22, 0.78, 0.78, 0.78),
        (0.78, 0.78, 0.78, 0.64),
    ]
    white = inside and any(segment_distance(u, v, *s) <= stroke for s in strokes)
    return inside, white


def render(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            square = white = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    inside, w = coverage(u, v)
                    square += inside
                    white += w
            n = SAMPLES * SAMPLES
            a = square / n
            w = white / square if square else 0
            rgb = tuple(round(BLUE[i] + (WHITE[i] - BLUE[i]) * w) for i in range(3))
            row.append(rgb + (round(a * 255),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


LEVELS = 64  # palette: blends from blue to white


def bmp8(rows):
    size = len(rows)
    palette = b""
    for i in range(256):
        w = min(i, LEVELS - 1) / (LEVELS - 1)
        r, g, b = (round(BLUE[k] + (WHITE[k] - BLUE[k]) * w) for k in range(3))
        palette += bytes((b, g, r, 0))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    pixels = mask = b""
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):  # bottom-up
        idx = bytearray()
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            level = round((r - BLUE[0]) / (WHITE[0] - BLUE[0]) * (LEVELS - 1)) if a >= 128 else 0
            idx.append(max(0, min(LEVELS - 1, level)))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        idx += b"\0" * ((4 - len(idx) % 4) % 4)
        pixels += bytes(idx)
        mask += bytes(bits)
    return header + palette + pixels + mask


def main(out):
    images = [(s, 8, bmp8(render(s))) for s in (16, 32, 48, 128)] + [(256, 32, png(render(256)))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, blob in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0,  # 256 is written as 0; so is a 256-colour palette
                             1, bpp, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "kelvanto.ico")
