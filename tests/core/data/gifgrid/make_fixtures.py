#!/usr/bin/python3
"""Writes the GIF fixtures of tests/core/gifgrid_test.cpp with Debian's own tools (python3-pil and
ImageMagick's /usr/bin/convert), so that the decoder is checked against independent encoders.

Run from anywhere: /usr/bin/python3 tests/core/data/gifgrid/make_fixtures.py
Each file is read back with PIL and compared with the intended palette indices; the tests hold
the same indices written out by hand (or by the same short formula).
"""
import os
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "..", "..", "..", "..", "fuzz", "corpus", "gifgrid")


def palette256():
    pal = []
    for i in range(256):
        pal += [i, (i * 7) % 256, (i * 13) % 256]
    return pal


def pil_gif(name, width, height, indices, folder=HERE, **options):
    im = Image.new("P", (width, height))
    im.putpalette(palette256())
    im.putdata(indices)
    path = os.path.join(folder, name)
    im.save(path, optimize=False, **options)
    check(path, indices)


def check(path, indices):
    back = list(Image.open(path).getdata())
    if back != indices:
        raise SystemExit(f"{path}: indices changed by the encoder: {back}")


def lcg_indices(count):
    # The same generator as in the test: x = (1103515245 x + 12345) mod 2^31, index (x >> 16) % 250.
    x = 1
    out = []
    for _ in range(count):
        x = (1103515245 * x + 12345) % 2**31
        out.append((x >> 16) % 250)
    return out


# 5 x 3, 256 colours (minimum code size 8): both conversion branches, the limits 250/251,
# nodata 255 and runs of equal pixels (a code equal to the table size). A comment and a
# looping (application) extension come before the image.
pil_gif("palette.gif", 5, 3, [0, 1, 127, 128, 250, 251, 254, 255, 3, 3, 3, 3, 3, 3, 9],
        comment=b"talvo fixture", loop=0)

# 16 x 16 with index 16 (row - 1) + (column - 1): once interlaced (PIL interlaces images of
# 16 rows and columns or more by default), once not.
ramp = [(r * 16 + c) % 256 for r in range(16) for c in range(16)]
pil_gif("interlaced.gif", 16, 16, ramp, interlace=1)
pil_gif("plain.gif", 16, 16, ramp, interlace=0)

# 97 x 83 pseudo-random indices 0..249: enough codes to reach the 12-bit width and a full
# table, after which the encoder sends clear codes.
pil_gif("random.gif", 97, 83, lcg_indices(97 * 83))

# ImageMagick: 3 x 2, two colours (minimum code size 2, clear code 4, first code width 3), GIF89a
# with a graphic control extension. Index 0 black, 1 white.
two = os.path.join(HERE, "two_colour.gif")
subprocess.run(["/usr/bin/convert", "-size", "3x2", "xc:black", "-fill", "white",
                "-draw", "point 1,0", "-draw", "point 2,1", two], check=True)
check(two, [0, 1, 0, 0, 0, 1])

# ImageMagick, interlaced: 2 x 9, white at column 1 of row 1 and 9 and at column 2 of rows 2,
# 3 and 6 (1-based), black elsewhere; nine rows fill all four interlace passes.
il = os.path.join(HERE, "interlaced_im.gif")
points = [(0, 0), (0, 8), (1, 1), (1, 2), (1, 5)]
draw = []
for x, y in points:
    draw += ["-draw", f"point {x},{y}"]
subprocess.run(["/usr/bin/convert", "-size", "2x9", "xc:black", "-fill", "white"] + draw +
               ["-interlace", "GIF", il], check=True)
expected = [0] * 18
for x, y in points:
    expected[y * 2 + x] = 1
check(il, expected)
with open(il, "rb") as f:
    data = f.read()
# The interlace flag of the image descriptor must be set, or the fixture tests nothing.
pos = data.index(b"\x2c")
if not data[pos + 9] & 0x40:
    raise SystemExit(f"{il}: not interlaced")

# Seed inputs of fuzz/gifgrid_fuzz.cpp: the small fixtures, and a 70 x 70 random image whose
# table fills up (the encoder sends a clear code at 4096 entries) in few enough bytes for the
# fuzzer's input size limit.
for name in ["palette.gif", "two_colour.gif", "interlaced_im.gif", "plain.gif"]:
    with open(os.path.join(HERE, name), "rb") as src, open(os.path.join(SEEDS, name), "wb") as dst:
        dst.write(src.read())
pil_gif("full_table.gif", 70, 70, lcg_indices(70 * 70), folder=SEEDS)

# Seeds of images far larger than the fuzzer's model grid, a few kB each: the reader decodes only
# the rows the model grid samples and counts the others.
for name, interlace in [("large_plain.gif", 0), ("large_interlaced.gif", 1)]:
    im = Image.new("P", (2048, 3000), 3)
    im.putpalette(palette256())
    path = os.path.join(SEEDS, name)
    im.save(path, optimize=False, interlace=interlace)
    if Image.open(path).getextrema() != (3, 3):
        raise SystemExit(f"{path}: indices changed by the encoder")
