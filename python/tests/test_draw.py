# SPDX-License-Identifier: GPL-3.0-or-later
"""tracel.draw against tracel-cli, argument checks and threads."""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np
import pytest

import tracel
from conftest import SAMPLES, tiled

MODES = ["gray", "mono"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", ["chelsea.png", "chelsea.jpg"])
def test_the_bundled_photo_as_the_command_line_draws_it(name, mode, cli_drawing):
    drawing = tracel.draw(tracel.read(SAMPLES / name), mode)
    assert drawing.dtype == np.uint8 and drawing.flags.c_contiguous
    np.testing.assert_array_equal(drawing, cli_drawing(SAMPLES / name, mode))


# (height, width): single pixels, single rows and columns, an odd size larger
# than the photo, and sizes around the parallel bands' split.
SIZES = [(1, 1), (1, 7), (9, 1), (2, 2), (3, 5), (479, 641), (257, 3)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("height,width", SIZES)
def test_odd_sizes_as_the_command_line_draws_them(height, width, mode, photo, cli_drawing, tmp_path):
    picture = np.ascontiguousarray(tiled(photo, height, width))
    path = tmp_path / "in.png"
    tracel.write(path, picture)
    drawing = tracel.draw(picture, mode)
    assert drawing.shape == (height, width)
    np.testing.assert_array_equal(drawing, cli_drawing(path, mode))


# (height, width) of rows so wide that the drawing's bands are one, two or
# three rows each: a last band of one row, a picture of one band or a few, and
# many more bands than cores draw at once, so that each slot's rows are
# replaced by the next band's.
WIDE_BANDS = [(1, 50000), (2, 50000), (5, 50000), (3, 40000), (4, 40000), (7, 32000), (40, 40000)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("height,width", WIDE_BANDS)
def test_bands_of_a_few_rows_draw_as_the_command_line_draws_them(
    height, width, mode, photo, cli_drawing, tmp_path
):
    picture = np.ascontiguousarray(tiled(np.roll(photo, 11 * height, axis=0), height, width))
    path = tmp_path / "wide.png"
    tracel.write(path, picture)
    np.testing.assert_array_equal(tracel.draw(picture, mode), cli_drawing(path, mode))


# Views whose strides are not those of a C-ordered (H, W, 3) array.
VIEWS = {
    "every other row, every third column": lambda p: p[::2, ::3],
    "Fortran order": lambda p: np.asfortranarray(p),
    "flipped, negative strides": lambda p: p[::-1, ::-1],
    "channels of a BGR picture reversed": lambda p: np.ascontiguousarray(p[..., ::-1])[..., ::-1],
    "RGB of an RGBA buffer": lambda p: np.dstack([p, np.full(p.shape[:2], 7, np.uint8)])[..., :3],
    "a crop": lambda p: p[13:250, 21:400],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_views_draw_as_their_contiguous_copies(view, photo):
    picture = view(photo)
    assert not picture.flags.c_contiguous or picture.base is not None
    for mode in MODES:
        np.testing.assert_array_equal(
            tracel.draw(picture, mode), tracel.draw(np.ascontiguousarray(picture), mode)
        )


def test_packed_rows_of_every_width_draw_as_pixels_copied_one_by_one():
    """Packed RGB rows are copied in steps of several pixels with a tail;
    pixels 4 bytes apart are copied one at a time. Every width up to a few
    steps, of loud random colours, so that a channel out of place shows."""
    rng = np.random.default_rng(13)
    for width in range(1, 40):
        picture = rng.integers(0, 256, (6, width, 3), dtype=np.uint8)
        one_by_one = np.dstack([picture, picture[..., :1]])[..., :3]
        assert one_by_one.strides[1] == 4
        for mode in MODES:
            np.testing.assert_array_equal(
                tracel.draw(picture, mode), tracel.draw(one_by_one, mode), err_msg=f"width {width}"
            )


def test_a_view_draws_as_the_command_line_draws_its_pixels(photo, cli_drawing, tmp_path):
    view = photo[::-3, 1::2]
    tracel.write(tmp_path / "view.png", view)
    np.testing.assert_array_equal(tracel.draw(view, "mono"), cli_drawing(tmp_path / "view.png", "mono"))


@pytest.mark.parametrize("mode", MODES)
def test_transparency_is_drawn_over_white_as_with_flatten(mode, photo, cli_drawing, tmp_path):
    height, width = photo.shape[:2]
    alpha = (np.add.outer(np.arange(height), np.arange(width)) % 256).astype(np.uint8)
    rgba = np.dstack([photo, alpha])
    tracel.write(tmp_path / "clear.png", rgba)
    read = tracel.read(tmp_path / "clear.png")
    assert read.shape == (height, width, 4)
    drawing = tracel.draw(read, mode, flatten=True)
    np.testing.assert_array_equal(drawing, cli_drawing(tmp_path / "clear.png", mode, "--flatten"))
    with pytest.raises(ValueError, match="flatten=True"):
        tracel.draw(read, mode)


# Bad arguments, each refused before any work.
BAD = [
    ("float pixels", lambda p: p.astype(np.float32), {}, TypeError),
    ("16-bit pixels", lambda p: p.astype(np.uint16), {}, TypeError),
    ("signed bytes", lambda p: p.astype(np.int8), {}, TypeError),
    ("a list", lambda p: p[:2, :2].tolist(), {}, TypeError),
    ("None", lambda p: None, {}, TypeError),
    ("two channels", lambda p: p[..., :2], {}, ValueError),
    ("five channels", lambda p: np.dstack([p, p[..., :2]]), {}, ValueError),
    ("one dimension", lambda p: p.reshape(-1), {}, ValueError),
    ("four dimensions", lambda p: p[None], {}, ValueError),
    ("no rows", lambda p: p[:0], {}, ValueError),
    ("no columns", lambda p: p[:, :0], {}, ValueError),
    ("unknown mode", lambda p: p, {"mode": "color"}, ValueError),
    ("mode in capitals", lambda p: p, {"mode": "GRAY"}, ValueError),
    (
        "more pixels than the limit",
        lambda p: np.broadcast_to(p[:1, :1], (20000, 20000, 3)),
        {},
        ValueError,
    ),
]


@pytest.mark.parametrize("make,kwargs,error", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_arguments_raise(make, kwargs, error, photo):
    with pytest.raises(error):
        tracel.draw(make(photo), **kwargs)


def test_eight_threads_draw_what_one_draws(photo):
    pictures = [tiled(np.roll(photo, 37 * i, axis=1), 600 + i, 900 - i) for i in range(16)]
    modes = [MODES[i % 2] for i in range(16)]
    alone = [tracel.draw(p, m) for p, m in zip(pictures, modes)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(tracel.draw, pictures, modes))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


# Prints the threads of a process that set the limits given, in turn, then
# drew a picture large enough to be cut into row bands over many threads.
THREADS_AFTER = """
import os, sys
import numpy as np
import tracel
for limit in sys.argv[1:]:
    tracel.set_threads(None if limit == "none" else int(limit))
picture = np.tile(np.arange(256, dtype=np.uint8)[:, None, None], (8, 3000, 3))
for mode in ("gray", "mono"):
    tracel.draw(picture, mode)
print(len(os.listdir("/proc/self/task")))
"""


def threads_after(*limits):
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run(
        [sys.executable, "-c", THREADS_AFTER, *limits],
        capture_output=True, text=True, check=True, env=environment,
    )
    return int(done.stdout)


def test_set_threads_limits_the_threads_drawings_start():
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("fewer than 3 cores: no limit to tell from the default")
    one = threads_after("1")
    assert threads_after("2") == one + 1
    assert threads_after() > one + 1
    assert threads_after("1", "none") == threads_after()


@pytest.mark.parametrize("threads,error", [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_set_threads_refuses_what_is_no_count(threads, error):
    with pytest.raises(error):
        tracel.set_threads(threads)
