# SPDX-License-Identifier: GPL-3.0-or-later
"""The WebAssembly drawing core draws what tracel-cli draws, byte for byte.

Run by CTest with TRACEL_CLI, TRACEL_WEB_SITE (the built page's folder) and
TRACEL_SAMPLES set.
"""
import os
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

from PIL import Image

CLI = os.environ["TRACEL_CLI"]
SITE = os.environ["TRACEL_WEB_SITE"]
SAMPLES = Path(os.environ["TRACEL_SAMPLES"])
NODE = os.environ.get("TRACEL_NODE", "node")
HOST = Path(__file__).with_name("draw_with_core.mjs")

MODES = {"gray": 1, "mono": 0}
# The page's two builds of the core: one thread, and a pool of threads.
CORES = ["tracel-core", "tracel-core-threads"]


def noise_picture(width, height, seed):
    """Noise over flat patches: edges everywhere and runs of one value."""
    rng = random.Random(seed)
    data = bytearray()
    for y in range(height):
        for x in range(width):
            if (x // 5 + y // 7) % 3 == 0:
                data += bytes((200, 180, 90))
            else:
                data += bytes(rng.randrange(256) for _ in range(3))
    return Image.frombytes("RGB", (width, height), bytes(data))


def cli_drawing(picture_path, mode, folder):
    out = Path(folder) / f"cli_{mode}.png"
    subprocess.run([CLI, "-q", "--force", "-m", mode, "-o", str(out), str(picture_path)],
                   check=True)
    with Image.open(out) as drawn:
        return drawn.convert("RGB").tobytes()


def core_drawing(picture, core, mode, folder, strips=()):
    """The core's drawing of the picture, its rows handed in and taken out in
    strips of the two heights `strips` gives (the whole picture without),
    and handed in with their bytes in the order it names third (RGBA
    without)."""
    raw_in = Path(folder) / "in.rgba"
    raw_out = Path(folder) / "out.rgba"
    raw_in.write_bytes(picture.convert("RGBA").tobytes())
    width, height = picture.size
    subprocess.run([NODE, str(HOST), SITE, core, str(raw_in), str(width), str(height),
                    str(MODES[mode]), str(raw_out), *map(str, strips)], check=True)
    drawn = Image.frombytes("RGBA", picture.size, raw_out.read_bytes())
    alpha = drawn.getchannel("A").getextrema()
    return drawn.convert("RGB").tobytes(), alpha


class CoreMatchesCli(unittest.TestCase):
    def assert_same_drawing(self, picture, label, strips=((),)):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "picture.png"
            picture.save(path, compress_level=1)
            for mode in MODES:
                expected = cli_drawing(path, mode, folder)
                for core in CORES:
                    for heights in strips:
                        with self.subTest(picture=label, mode=mode, core=core, strips=heights):
                            self.assert_same_bytes(
                                picture, core_drawing(picture, core, mode, folder, heights), expected)

    def assert_same_bytes(self, picture, drawn, expected):
        got, alpha = drawn
        self.assertEqual(alpha, (255, 255))
        self.assertEqual(len(got), len(expected))
        if got != expected:
            first = next(i for i in range(len(got)) if got[i] != expected[i])
            pixel = first // 3
            self.fail(f"first difference at pixel ({pixel % picture.width}, "
                      f"{pixel // picture.width}): {got[first]} != {expected[first]}")

    def test_sample_photo(self):
        with Image.open(SAMPLES / "chelsea.png") as photo:
            self.assert_same_drawing(photo.convert("RGB"), "chelsea.png")

    def test_odd_sizes(self):
        # 1 pixel wide or tall takes the edge kernels' one-pixel frame; 46 and
        # 47 leave remainders after every vector block; 63 to 65 and 130 rows
        # put the edges between the drawing's bands, and its rings, at varied rows.
        sizes = [(1, 1), (1, 9), (9, 1), (46, 46), (47, 47), (46, 47), (47, 46),
                 (3, 63), (3, 64), (5, 65), (2, 130), (70, 130)]
        for seed, (width, height) in enumerate(sizes):
            self.assert_same_drawing(noise_picture(width, height, seed), f"{width}x{height}")

    def test_rows_in_strips_of_any_height(self):
        # the page hands rows in and takes them out in strips: a row at a
        # time, strips that end inside a band of the drawing (16 rows and up)
        # or inside its ring, and strips taller than the picture's rest
        # (in the browser's own byte order, B, G, R, A, too)
        strips = [(1, 1), (7, 3), (16, 64), (17, 130), (100, 29), (7, 3, "bgra")]
        self.assert_same_drawing(noise_picture(70, 130, 99), "70x130", strips)
        with Image.open(SAMPLES / "chelsea.png") as photo:
            self.assert_same_drawing(photo.convert("RGB"), "chelsea.png",
                                     [(1, 1), (45, 174), (45, 174, "bgra")])

    def test_24_megapixels(self):
        with Image.open(SAMPLES / "chelsea.png") as photo:
            large = photo.convert("RGB").resize((6000, 4000), Image.BILINEAR)
        # in the page's strips of 4 MiB, as Chromium copies them out
        self.assert_same_drawing(large, "6000x4000", [(174, 174, "bgra")])


if __name__ == "__main__":
    unittest.main()
