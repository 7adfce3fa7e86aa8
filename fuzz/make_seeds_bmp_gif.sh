#!/usr/bin/env bash
# Makes the small valid BMP and GIF seeds of fuzz/corpus/bmp and fuzz/corpus/gif
# (ImageMagick for the common layouts, a few more from the fixture script's writer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bmp=$root/fuzz/corpus/bmp
gif=$root/fuzz/corpus/gif
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$bmp" "$gif"
cd "$work"
convert -size 13x7 -seed 1 plasma:fractal src.png
convert src.png -colors 14 pal.png

convert src.png BMP3:"$bmp/rgb24-v3.bmp"
convert src.png -type truecolor BMP:"$bmp/rgb24-v5.bmp"
convert src.png BMP2:"$bmp/rgb24-os2.bmp"
convert src.png -alpha set -channel A -evaluate set 50% +channel BMP:"$bmp/argb32-v5.bmp"
convert pal.png -type palette BMP3:"$bmp/pal4.bmp"
convert pal.png -colors 8 -type palette BMP3:"$bmp/pal4-v3b.bmp"
convert pal.png -type palette -compress RLE BMP3:"$bmp/rle8.bmp"
convert pal.png -colors 8 -type palette -compress RLE BMP3:"$bmp/rle8-small.bmp"
convert src.png -monochrome BMP3:"$bmp/pal1.bmp"
convert src.png -define bmp:subtype=RGB565 BMP:"$bmp/rgb565.bmp"
convert src.png -define bmp:subtype=RGB555 BMP:"$bmp/rgb555.bmp"

convert pal.png "$gif/static.gif"
convert pal.png -interlace GIF "$gif/interlaced.gif"
convert src.png -alpha set -channel A -fx 'i<6?0:1' +channel -colors 16 "$gif/transparent.gif"
convert -delay 10 -size 9x6 xc:red -size 9x6 xc:blue -page 12x8+2+1 xc:green -loop 0 "$gif/animated.gif"
convert -size 12x8 xc:white \( -size 5x3 xc:black \) -geometry +3+2 -composite -colors 2 "$gif/two-tone.gif"
convert src.png -colors 4 GIF87:"$gif/gif87.gif"

# Layouts ImageMagick does not write: RLE4, top-down, 16-bit with alpha, a core 1-bit palette.
PYTHONDONTWRITEBYTECODE=1 python3 - "$root" "$bmp" <<'PY'
import sys, struct
sys.path.insert(0, sys.argv[1] + "/tests/fixtures")
from make_bmp_gif_fixtures import bmp, gray_palette, rows24
out = sys.argv[2]
def write(name, data):
    open(out + "/" + name, "wb").write(data)
write("rle4-delta.bmp", bmp(7, 5, 4, 2, data=bytes([5, 0x3C, 0, 3, 0x12, 0xF0, 0, 0, 0, 2, 2, 1,
                                                      4, 0x99, 0, 0, 0, 1]),
                            palette=gray_palette(16), clr_used=16))
write("rgb24-top-down.bmp", bmp(5, -3, 24, data=rows24(5, 3)))
write("argb4444-v3.bmp", bmp(3, 2, 16, 3, data=bytes(range(16)), header_size=56,
                             masks=[0x0F00, 0x00F0, 0x000F, 0xF000]))
info = struct.pack("<IHHHH", 12, 9, 2, 1, 1)
pal = bytes([0, 0, 0, 255, 255, 255])
data = bytes([0x55, 0x80, 0, 0, 0xAA, 0x00, 0, 0])
head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pal) + len(data), 0, 0, 14 + len(info) + len(pal))
write("core-1bit.bmp", head + info + pal + data)
PY

# LZW data giflib does not write: a minimum code size of 11 and a full table kept.
PYTHONDONTWRITEBYTECODE=1 python3 - "$root" "$gif" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/tests/fixtures")
from make_bmp_gif_fixtures import gif, lzw_compressed
pixels = [(x * 3 + y * 5 + x * y) % 8 for y in range(9) for x in range(13)]
data, _ = lzw_compressed(pixels, 11)
open(sys.argv[2] + "/min-code-size-11.gif", "wb").write(gif(13, 9, pixels, colours=8, lzw=data))
PY
