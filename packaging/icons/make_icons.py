#!/usr/bin/env python3
"""Draws the application icon at the sizes the bundle ships and writes the
PNG, ICO and ICNS files beside this script. Standard library only, so the
icons can be redrawn on any machine: python3 packaging/icons/make_icons.py"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (59, 130, 246)  # the UI's accent colour
LIGHT = (255, 255, 255)


def coverage(inside, x, y, samples=4):
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def draw(size):
    s = float(size)
    radius = s * 0.22

    def tile(px, py):
        # Rounded square filling the canvas.
        cx = min(max(px, radius), s - radius)
        cy = min(max(py, radius), s - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

    ring_r, ring_w = s * 0.28, s * 0.085

    def mark(px, py):
        # A ring with a dot: a pearl and the moment it catches attention.
        d = math.hypot(px - s * 0.5, py - s * 0.5)
        dot = math.hypot(px - s * 0.5, py - s * 0.5) <= s * 0.09
        return abs(d - ring_r) <= ring_w / 2 or dot

    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            a = coverage(tile, x, y)
            m = coverage(mark, x, y) if a > 0 else 0.0
            r = round(ACCENT[0] * (1 - m) + LIGHT[0] * m)
            g = round(ACCENT[1] * (1 - m) + LIGHT[1] * m)
            b = round(ACCENT[2] * (1 - m) + LIGHT[2] * m)
            row += bytes([r, g, b, round(255 * a)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    # PNG-compressed entries, readable by every Windows since Vista.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + data


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", len(blob) + 8) + blob for size, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    drawn = {size: draw(size) for size in (32, 128, 256, 512)}
    files = {
        "32x32.png": drawn[32],
        "128x128.png": drawn[128],
        "128x128@2x.png": drawn[256],
        "icon.ico": ico([(32, drawn[32]), (128, drawn[128]), (256, drawn[256])]),
        "icon.icns": icns([(32, drawn[32]), (128, drawn[128]), (256, drawn[256]), (512, drawn[512])]),
    }
    for name, blob in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
