#!/usr/bin/env python3
"""Draws Corvane's icon set (an atom with three orbits on a dark tile) with nothing but the
standard library, so the images can be made again on any machine:

    python3 tools/draw_icons.py icons/

Writes the PNG sizes the application and the desktop theme use, icon.ico, and the
256 x 198 raw RGBA image the shell embeds as its window icon.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

INDIGO_300 = (165, 180, 252)
BLUE_400 = (96, 165, 250)
CYAN_400 = (34, 211, 238)
TOP = (22, 28, 48)
BOTTOM = (10, 14, 26)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def over(dst, src, alpha):
    """Source-over compositing of premultiplied-free colours."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0, 0, 0, 0)
    blend = lambda s, d: (s * alpha + d * a * (1 - alpha)) / out_a
    return (blend(src[0], r), blend(src[1], g), blend(src[2], b), out_a)


def rounded_box(x, y, half, radius):
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def shade(x, y, pixel):
    """Colour of the point (x, y) in [-1, 1]^2; `pixel` is one pixel's size in those units."""
    colour = (0.0, 0.0, 0.0, 0.0)
    edge = rounded_box(x, y, 0.94, 0.24)
    tile = min(max(0.5 - edge / pixel, 0), 1)
    if tile > 0:
        colour = over(colour, mix(TOP, BOTTOM, (y + 1) / 2), tile)
        border = min(max(0.5 - abs(edge + 0.012) / pixel + 0.6, 0), 1) * 0.55
        colour = over(colour, INDIGO_300, border * tile)
    # Three orbits, 60 degrees apart.
    for k in range(3):
        angle = math.radians(60 * k - 30)
        u = x * math.cos(angle) + y * math.sin(angle)
        v = -x * math.sin(angle) + y * math.cos(angle)
        a, b = 0.66, 0.25
        radial = math.hypot(u / a, v / b)
        gradient = math.hypot(u / (a * a), v / (b * b)) / max(radial, 1e-6)
        distance = abs(radial - 1) / max(gradient, 1e-6)
        width = 0.032
        cover = min(max(0.5 - (distance - width) / pixel, 0), 1)
        if cover > 0:
            t = (math.atan2(v, u) / math.pi + 1) / 2
            colour = over(colour, mix(INDIGO_300, BLUE_400, t), cover * 0.95)
    # Nucleus with a soft glow.
    r = math.hypot(x, y)
    glow = max(0.0, 1 - r / 0.32) ** 2 * 0.55
    colour = over(colour, CYAN_400, glow)
    core = min(max(0.5 - (r - 0.12) / pixel, 0), 1)
    colour = over(colour, mix(CYAN_400, (224, 231, 255), max(0, 0.5 - r * 3)), core)
    return colour


def render(width, height, samples=3):
    """RGBA bytes of the icon drawn in a square of side min(width, height), centred."""
    side = min(width, height)
    pixel = 2 / side
    rows = bytearray()
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = ((px - (width - side) / 2) + (sx + 0.5) / samples) / side * 2 - 1
                    y = ((py - (height - side) / 2) + (sy + 0.5) / samples) / side * 2 - 1
                    c = shade(x, y, pixel)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                rows += bytes(round(min(255, acc[i] / acc[3])) for i in range(3))
            else:
                rows += b"\0\0\0"
            rows.append(round(alpha * 255))
    return bytes(rows)


def png(width, height, rgba):
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    chunk = lambda tag, data: struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(width, height, rgba):
    """One 32-bit image, stored as a bottom-up BGRA bitmap with its AND mask."""
    xor = b"".join(bytes((rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]))
                   for y in reversed(range(height)) for i in range(y * width * 4, (y + 1) * width * 4, 4))
    mask_row = ((width + 31) // 32) * 4
    bitmap = (struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor), 0, 0, 0, 0)
              + xor + b"\0" * (mask_row * height))
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(bitmap), 6 + 16)
    return header + entry + bitmap


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    cache = {}
    def square(size):
        if size not in cache:
            cache[size] = render(size, size, 3 if size <= 256 else 2)
        return cache[size]
    files = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "256x256.png": 256,
             "512x512.png": 512, "icon.png": 512}
    for name, size in files.items():
        (out / name).write_bytes(png(size, size, square(size)))
    hicolor = out / "hicolor"
    for size in (16, 24, 32, 48, 64, 128, 256, 512):
        (hicolor / f"{size}x{size}").mkdir(parents=True, exist_ok=True)
        (hicolor / f"{size}x{size}" / "corvane.png").write_bytes(png(size, size, square(size)))
    window = render(256, 198)
    (out / "icon-256x198.rgba").write_bytes(window)
    (out / "icon.ico").write_bytes(ico(256, 198, window))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icons")
