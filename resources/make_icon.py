#!/usr/bin/env python3
"""Draws the setup's icon: a display split into panes.

Writes a Windows .ico with 16, 24, 32, 48 and 256 pixel images (32-bit,
the largest PNG-compressed), using only the standard library.
"""
import struct
import sys
import zlib

FRAME = (0x26, 0x2B, 0x36)
PANES = [(0x2F, 0x80, 0xD8), (0x3C, 0xB9, 0x8C), (0xF0, 0xA9, 0x3A)]


def pixel(x, y, size):
    """RGBA at (x, y), y growing downwards: a display whose screen is split
    into one tall pane on the left and two stacked panes on the right,
    standing on a small foot."""
    u = size / 32.0
    # Display body.
    left, right, top, bottom = 2 * u, 30 * u, 4 * u, 23 * u
    if left <= x < right and top <= y < bottom:
        border = 1.5 * u
        sl, sr, st, sb = left + border, right - border, top + border, bottom - border
        if not (sl <= x < sr and st <= y < sb):
            return FRAME + (255,)
        gap = max(1.0, u)
        split = sl + (sr - sl) * 0.55
        if x < split - gap / 2:
            return PANES[0] + (255,)
        if x < split + gap / 2:
            return FRAME + (255,)
        middle = st + (sb - st) / 2
        if y < middle - gap / 2:
            return PANES[1] + (255,)
        if y < middle + gap / 2:
            return FRAME + (255,)
        return PANES[2] + (255,)
    # Neck and foot.
    if 14 * u <= x < 18 * u and 23 * u <= y < 26 * u:
        return FRAME + (255,)
    if 9 * u <= x < 23 * u and 26 * u <= y < 28 * u:
        return FRAME + (255,)
    return (0, 0, 0, 0)


def png(size):
    rows = b""
    for y in range(size):
        rows += b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def bmp(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b""
    for y in reversed(range(size)):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            xor += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + xor + b"\0" * (mask_row * size)


def main(out):
    images = [(s, bmp(s)) for s in (16, 24, 32, 48)] + [(256, png(256))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
