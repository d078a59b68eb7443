#!/usr/bin/env python3
"""Converts an uncompressed 8- or 24-bit BMP (such as a catalog list image)
into a PNG, with nothing but the standard library.

    python3 tools/bmp2png.py CATALOG/U1.BMP u1.png [scale]
"""
import struct
import sys
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    offbits, = struct.unpack_from("<I", data, 10)
    bisize, width, height, _, bits = struct.unpack_from("<IiiHH", data, 14)
    palette = []
    if bits == 8:
        for i in range(256):
            b, g, r, _ = data[14 + bisize + 4 * i:18 + bisize + 4 * i]
            palette.append((r, g, b))
    stride = (width * bits // 8 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y  # bottom row first
        row = data[offbits + stored * stride:offbits + stored * stride + stride]
        if bits == 8:
            rows.append([palette[i] for i in row[:width]])
        else:
            rows.append([(row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(width)])
    return rows


def write_png(path, rows, scale):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    width, height = len(rows[0]) * scale, len(rows) * scale
    raw = bytearray()
    for row in rows:
        line = b"\0" + b"".join(bytes(px) for px in row for _ in range(scale))
        raw += line * scale
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    write_png(sys.argv[2], read_bmp(sys.argv[1]), int(sys.argv[3]) if len(sys.argv) == 4 else 1)
