#!/usr/bin/env python3
"""An independent check of ximage: weight maps and resampled pictures computed here from the
formulas, in single precision, and compared with what the tool prints and writes.

    reference_resample.py XIMAGE WORKDIR

Weight maps must match exactly (indexes, and weights as printed with 9 significant digits).
Resampled pictures may differ by at most 1 per channel (a sum that lands on an exact half);
the number of such channels is reported. Exit status 0 when everything holds, 1 otherwise.
Standard library only.
"""
import math
import os
import random
import struct
import subprocess
import sys
import zlib


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


PI = f32(3.14159274)


def lanczos(x, size):
    if x == 0:
        return 1.0
    a = f32(abs(x))
    if size <= a:
        return 0.0
    a = f32(a * PI)
    return f32(math.sin(a) * size * math.sin(a / size) / (a * a))


def mirror(j, m):
    if j < 0:
        j = -j
    elif j >= m:
        j = 2 * m - 1 - j
    return min(max(j, 0), m - 1)


def kernel_size(value):
    """The sizable kernel's SetSize."""
    if math.isnan(value) or value > 4:
        return 4.0
    if value == 0:
        return 1.0
    return f32(value)


def weight_map(n, m, size):
    """Per destination pixel, the list of (index, weight)."""
    if n < 2 or m < 2:
        return []
    s = f32(f32(n - 1) / f32(m - 1))
    inv = f32(1.0 / s)
    reducing = s < 1
    r = f32(size * inv) if reducing else size
    taps = f32(f32(2.0 * r) + 1.0)
    limit = int(taps) if 1.0 <= taps < 1e6 else 0
    rows = []
    for i in range(n):
        c = f32(i * inv)
        lo, hi = math.floor(f32(c - r)), math.ceil(f32(c + r))
        row, total = [], 0.0
        for j in range(lo, hi + 1):
            d = f32(c - j)
            w = f32(s * lanczos(f32(s * d), size)) if reducing else lanczos(d, size)
            if w == 0 or len(row) >= limit:
                continue
            row.append((mirror(j, m), w))
            total = f32(total + w)
        if total != 0 and total != 1:
            f = f32(1.0 / total)
            row = [(j, f32(w * f)) for j, w in row]
        rows.append(row)
    return rows


def round_clamp(v):
    return min(max(int(round(v)), 0), 255)  # round() rounds halves to even


def resample(pixels, sw, sh, w, h, size):
    """pixels: rows of (r, g, b, a). Two passes as the tool makes them."""
    hmap, vmap = weight_map(w, sw, size), weight_map(h, sh, size)
    plane = []
    for y in range(sh):
        src = pixels[y]
        out = []
        for x in range(w):
            sums = [0.0, 0.0, 0.0, 0.0]
            for j, wt in hmap[x]:
                p = src[j]
                for ch in range(4):
                    sums[ch] = f32(sums[ch] + f32(wt * p[ch]))
            out.append(tuple(round_clamp(v) for v in sums))
        plane.append(out)
    result = []
    for y in range(h):
        out = []
        for x in range(w):
            sums = [0.0, 0.0, 0.0, 0.0]
            for j, wt in vmap[y]:
                p = plane[j][x]
                for ch in range(4):
                    sums[ch] = f32(sums[ch] + f32(wt * p[ch]))
            out.append(tuple(round_clamp(v) for v in sums))
        result.append(out)
    return result


def write_png(path, pixels, width, height):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def read_png(path):
    """8-bit RGBA or RGB, not interlaced: rows of (r, g, b, a)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        prev = line
    return rows


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    ximage, work = sys.argv[1], sys.argv[2]
    failures = 0

    for n, m, size in [(48, 64, 3), (16, 64, 3), (96, 48, 3), (10, 4, 3), (4, 7, 4), (5, 2, 3),
                       (33, 20, 2.5), (7, 30, 1), (1, 5, 3)]:
        out = subprocess.run([ximage, "weights", str(n), str(m), "--size", str(size)],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        expected = weight_map(n, m, kernel_size(size))
        if len(out) != len(expected):
            print(f"weights {n} {m} size {size}: {len(out)} lines, expected {len(expected)}")
            failures += 1
            continue
        for i, (line, row) in enumerate(zip(out, expected)):
            fields = line.split()
            got = [(int(t.split(":")[0]), f32(float(t.split(":")[1]))) for t in fields[1:]]
            if int(fields[0]) != len(row) or got != row:
                print(f"weights {n} {m} size {size}, pixel {i}: got {line}, expected {row}")
                failures += 1
                break
        else:
            print(f"weights {n} {m} size {size}: identical")

    rng = random.Random(13)
    for sw, sh, w, h, size in [(64, 64, 48, 48, 3), (64, 64, 16, 16, 3), (20, 15, 33, 9, 3),
                               (12, 40, 5, 17, 2), (9, 9, 9, 9, 3)]:
        pixels = [[(rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256))
                   for _ in range(sw)] for _ in range(sh)]
        src, dst = os.path.join(work, "in.png"), os.path.join(work, "out.png")
        write_png(src, pixels, sw, sh)
        subprocess.run([ximage, "resample", src, dst, str(w), str(h), "--size", str(size)], check=True)
        got = read_png(dst)
        expected = resample(pixels, sw, sh, w, h, kernel_size(size))
        diffs = [abs(a - b) for gr, er in zip(got, expected) for gp, ep in zip(gr, er)
                 for a, b in zip(gp, ep)]
        worst = max(diffs) if diffs else 0
        off = sum(1 for d in diffs if d)
        shape_ok = len(got) == h and all(len(r) == w for r in got)
        print(f"resample {sw}x{sh} -> {w}x{h} size {size}: {off} of {len(diffs)} channels differ, "
              f"largest difference {worst}")
        if not shape_ok or worst > 1:
            failures += 1

    print("reference check:", "passed" if failures == 0 else f"{failures} failures")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
