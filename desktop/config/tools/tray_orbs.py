#!/usr/bin/python3
"""Draws the four tray pictures: 64 x 64 RGBA shaded orbs on transparency.

An orb is lit from the front: its centre colour shades towards its rim
colour, a soft highlight sits a little above and left of the centre, and the
edge is anti-aliased. Run it to rewrite icons/tray-*.png.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 64
ORBS = {
    # index: (file, centre, rim)
    0: ("tray-online.png", (255, 214, 190), (176, 84, 40)),     # pale peach to copper
    1: ("tray-waiting.png", (168, 152, 140), (86, 72, 62)),     # dim greyish brown
    2: ("tray-problem.png", (255, 120, 110), (150, 16, 20)),    # red
    3: ("tray-kivra.png", (255, 232, 120), (196, 128, 8)),      # amber-yellow
}


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def orb(centre, rim):
    radius = SIZE / 2 - 1
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2
            d = math.hypot(dx, dy) / radius
            alpha = max(0.0, min(1.0, (radius - math.hypot(dx, dy)) + 0.5))
            shade = min(1.0, d) ** 1.6
            light = math.exp(-((dx + 8) ** 2 + (dy + 9) ** 2) / 90.0) * 0.45
            rgb = []
            for c0, c1 in zip(centre, rim):
                v = c0 + (c1 - c0) * shade
                v = v + (255 - v) * light
                rgb.append(int(round(max(0, min(255, v)))))
            row.extend(rgb + [int(round(alpha * 255))])
        rows.append(row)
    return png(SIZE, SIZE, rows)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    for _, (name, centre, rim) in sorted(ORBS.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(orb(centre, rim))
    return 0


if __name__ == "__main__":
    sys.exit(main())
