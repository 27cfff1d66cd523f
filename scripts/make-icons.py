#!/usr/bin/env python3
"""Draws the Corvella emblem (three channel bars on a dark rounded tile) and writes the
bundle icons: icons/32x32.png, icons/128x128.png, icons/icon.icns, icons/icon.ico.
Pure standard library, so it runs anywhere: python3 scripts/make-icons.py

With --hicolor DIR it writes the desktop theme's sizes instead, as
DIR/<N>x<N>/apps/corvella.png (the build does this for the package)."""
import argparse
import struct
import zlib
from pathlib import Path

BARS = [(0x10, 0xB9, 0x81), (0x06, 0xB6, 0xD4), (0xF5, 0x9E, 0x0B)]  # emerald, cyan, amber
TILE = (0x18, 0x18, 0x1B)


def pixel(u, v):
    """Colour at (u, v) in the unit square, with coverage for smooth edges."""
    r = 0.22
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    heights = [0.52, 0.70, 0.40]
    for i, (colour, h) in enumerate(zip(BARS, heights)):
        x0 = 0.22 + i * 0.2
        if x0 <= u <= x0 + 0.14 and 0.5 - h / 2 <= v <= 0.5 + h / 2:
            return colour + (255,)
    return TILE + (255,)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    p = pixel((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    for k in range(3):
                        acc[k] += p[k] * p[3]
                    acc[3] += p[3]
            n = samples * samples
            a = acc[3] / n
            rgb = [int(acc[k] / acc[3]) if acc[3] else 0 for k in range(3)]
            row += bytes(rgb + [int(a)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return out + entries + blobs


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def hicolor(root):
    for size in HICOLOR_SIZES:
        folder = Path(root) / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "corvella.png").write_bytes(png(size))


def main():
    parser = argparse.ArgumentParser(description="Draws the Corvella icons.")
    parser.add_argument("--hicolor", metavar="DIR", help="write the hicolor theme sizes under DIR")
    args = parser.parse_args()
    if args.hicolor:
        hicolor(args.hicolor)
        return
    out = Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(exist_ok=True)
    p32, p128, p256 = png(32), png(128), png(256)
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))
    (out / "icon.ico").write_bytes(ico([(32, p32), (256, p256)]))


if __name__ == "__main__":
    main()
