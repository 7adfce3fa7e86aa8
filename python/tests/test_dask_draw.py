# SPDX-License-Identifier: GPL-3.0-or-later
"""tracel.dask.draw: a Dask array drawn block by block, equal pixel for pixel
to tracel.draw of the whole picture, whatever the blocks."""
import numpy as np
import pytest

import tracel
from conftest import tiled

da = pytest.importorskip("dask.array")
import tracel.dask  # noqa: E402  (needs Dask)
from tracel import _tracel  # noqa: E402

# Block shapes: the whole picture, rows of one, columns of one, blocks
# smaller than the edge rules' reach, blocks that do not divide the picture,
# uneven ones, and blocks of one pixel at every side and corner (each reads
# its border from eight neighbours, a corner pixel from the diagonal one).
CHUNKS = [
    (97, 131),
    (1, 131),
    (97, 1),
    (3, 5),
    (10, 16),
    (96, 130),
    ((50, 1, 46), (3, 100, 28)),
    ((1, 95, 1), (1, 129, 1)),
    ((2, 1, 94), (130, 1)),
]


@pytest.fixture(scope="module")
def picture(photo):
    """An odd-sized picture with edges everywhere."""
    return tiled(np.roll(photo, 37, axis=1), 97, 131)


def blocks_of(picture, chunks):
    return da.from_array(picture, chunks=(*chunks, 3) if isinstance(chunks[0], int) else (*chunks, (3,)))


@pytest.mark.parametrize("mode", ["gray", "mono"])
@pytest.mark.parametrize("chunks", CHUNKS, ids=str)
def test_every_block_shape_draws_the_whole_pictures_drawing(chunks, mode, picture):
    array = blocks_of(picture, chunks)
    drawing = tracel.dask.draw(array, mode)
    assert drawing.shape == picture.shape[:2] and drawing.chunks == array.chunks[:2]
    np.testing.assert_array_equal(drawing.compute(scheduler="threads"), tracel.draw(picture, mode))


@pytest.mark.parametrize("chunks", CHUNKS + [(1, 1), (2, 3)], ids=str)
def test_every_block_shape_blends_the_whole_pictures_blend(chunks, picture):
    """The blend before the finish, which could map a wrong border's value
    to the right tone: every block's pixels as the whole picture's."""
    small = chunks in ((1, 1), (2, 3))
    picture = picture[:9, :11] if small else picture  # a block a pixel: a small picture
    blended = tracel.dask.blend(blocks_of(picture, chunks)).compute(scheduler="threads")
    np.testing.assert_array_equal(blended, _tracel.blend(picture))
    histogram = tracel.dask.summed_histogram(tracel.dask.blend(blocks_of(picture, chunks)))
    np.testing.assert_array_equal(histogram.compute(scheduler="threads"), np.bincount(blended.ravel(), minlength=256))


def test_the_native_steps_read_any_layout_and_refuse_wrong_strips(picture):
    """Histogram and table over views with every row tail, against NumPy;
    strips of the wrong shape are refused, never read past."""
    table = np.random.default_rng(3).integers(0, 256, 256, dtype=np.uint8)
    plane = picture[..., 1]
    for view in (plane, plane[:, 1:], plane[::2, ::3], plane[::-1, 5:12], plane[:1, :1]):
        for width in (1, 2, 3, 4, 5, 7):
            part = view[:, :width]
            np.testing.assert_array_equal(_tracel.histogram(part), np.bincount(part.ravel(), minlength=256))
            np.testing.assert_array_equal(_tracel.apply_table(part, table), table[part])
    block, left, right = picture[1:-1, 1:-1], picture[1:-1, :1], picture[1:-1, -1:]
    np.testing.assert_array_equal(
        _tracel.blend(block, picture[:1], picture[-1:], left, right), _tracel.blend(picture)[1:-1, 1:-1])
    with pytest.raises(ValueError, match="top strip"):
        _tracel.blend(block, picture[:1, 1:-1], None, left, right)  # without its corners
    with pytest.raises(ValueError, match="left strip"):
        _tracel.blend(block, left=picture[1:-2, :1])
    with pytest.raises(ValueError, match="table"):
        _tracel.apply_table(plane, table[:255])


def test_drawing_each_block_alone_is_not_the_same_picture(picture):
    """What tracel.dask.draw is for: blocks drawn alone leave seams and band each block's tones."""
    blocks = da.from_array(picture, chunks=(32, 32, 3)).map_blocks(
        lambda b: tracel.draw(b), drop_axis=2, dtype=np.uint8)
    assert (blocks.compute(scheduler="threads") != tracel.draw(picture)).mean() > 0.01


def test_a_memmap_on_a_cluster_of_processes_draws_as_the_whole_picture(picture, tmp_path):
    distributed = pytest.importorskip("distributed")
    path = tmp_path / "picture.npy"
    np.save(path, picture)
    photo = np.load(path, mmap_mode="r")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1", dashboard_address=None,
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}, worker_dashboard_address="127.0.0.1:0",
    ) as cluster, distributed.Client(cluster) as client:
        drawing = tracel.dask.draw(da.from_array(photo, chunks=(20, 50, 3)), "mono")
        np.testing.assert_array_equal(client.compute(drawing).result(), tracel.draw(picture, "mono"))


BAD = [
    ("gray array", lambda p: p[..., 0], {}, ValueError),
    ("four channels", lambda p: np.dstack([p, p[..., :1]]), {}, ValueError),
    ("float", lambda p: p.astype(float), {}, TypeError),
    ("empty", lambda p: p[:0], {}, ValueError),
    ("mode", lambda p: p, {"mode": "colour"}, ValueError),
]


@pytest.mark.parametrize("make,kwargs,error", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_arrays_are_refused_before_any_work(make, kwargs, error, picture):
    with pytest.raises(error):
        tracel.dask.draw(da.from_array(make(picture)), **kwargs)
