# SPDX-License-Identifier: GPL-3.0-or-later
"""Drawings of Dask arrays, equal pixel for pixel to tracel.draw of the whole picture.

    import dask.array as da, numpy as np, tracel.dask
    photo = da.from_array(np.load("big.npy", mmap_mode="r"), chunks=(2048, 2048, 3))
    drawing = tracel.dask.draw(photo, "gray")        # a lazy (H, W) uint8 Dask array
    drawing.to_zarr("drawing.zarr")                   # or .compute(), da.store, ...

tracel.draw of each block would not do: the gray finish bands the tones of
the whole picture by their counts, and each edge pixel reads its neighbours.
So the drawing runs in its two steps: each block's blend of the two edge
pictures, from the block and a border of one pixel taken from its
neighbours (the picture's own borders treated as tracel.draw treats them),
and then the finish of the mode, one table made from the blend's histogram
summed over every block.
"""

import numpy as np

from tracel import _tracel


def _blend_block(block, block_info=None):
    """The blend of one block with its one-pixel border, less that border."""
    location = block_info[0]["chunk-location"]
    counts = block_info[0]["num-chunks"]
    # dask's "none" boundary adds no border at the picture's own edges.
    top, left = int(location[0] > 0), int(location[1] > 0)
    bottom = block.shape[0] - int(location[0] < counts[0] - 1)
    right = block.shape[1] - int(location[1] < counts[1] - 1)
    return _tracel.blend(block)[top:bottom, left:right]


def _finish_table(histogram, mode):
    # A Python function, which pickles by reference, unlike the native one.
    return _tracel.finish_table(histogram, mode)


def _finish(blend, table):
    return table[blend]


def blend(array):
    """The blend of the two edge pictures of an (H, W, 3) RGB Dask array: an
    (H, W) uint8 Dask array chunked as `array` is in its first two axes, each
    block exact (it reads a one-pixel border of its neighbours)."""
    import dask.array as da

    array = da.asarray(array)
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError(f"expected an array of shape (H, W, 3), got {array.shape}")
    if array.dtype != np.uint8:
        raise TypeError(f"expected dtype uint8, got {array.dtype}")
    if 0 in array.shape:
        raise ValueError("the array is empty (a side of 0 pixels)")
    array = array.rechunk({2: -1})
    bordered = da.overlap.overlap(array, depth={0: 1, 1: 1, 2: 0}, boundary="none")
    return da.map_blocks(
        _blend_block, bordered, chunks=array.chunks[:2], drop_axis=2, dtype=np.uint8,
        name="tracel-blend-" + da.core.tokenize(array),
    )


def draw(array, mode="gray"):
    """Draws an (H, W, 3) uint8 RGB Dask array (or anything dask.array.asarray
    takes: a NumPy array, a memmap) into a lazy (H, W) uint8 Dask array,
    pixel for pixel tracel.draw of the whole picture, chunked as `array` is.

    `mode` is "gray" or "mono". Blocks of any shape draw the same picture,
    1-row blocks and blocks that do not divide it included; each block is
    one task, drawn on one thread, so blocks of a few megapixels keep every
    worker busy. Computing the result reads every block twice at most: once
    for the histogram the finish needs, once for the finish, unless the
    scheduler keeps the blends in between."""
    import dask.array as da

    _tracel.finish_table(np.ones(256, np.int64), mode)  # the mode's check, before any work
    blended = blend(array)
    table = da.map_blocks(_finish_table, summed_histogram(blended), mode, dtype=np.uint8)
    return da.blockwise(_finish, "ij", blended, "ij", table, "k", dtype=np.uint8, concatenate=True)


def _block_histogram(blend):
    return np.bincount(blend.ravel(), minlength=256)[np.newaxis, np.newaxis, :]


def summed_histogram(blended):
    """The 256 counts of an (H, W) uint8 Dask array's values over every
    block, as a Dask array of one block."""
    import dask.array as da

    per_block = da.map_blocks(
        _block_histogram, blended, new_axis=2, dtype=np.int64,
        chunks=tuple((1,) * len(c) for c in blended.chunks) + ((256,),),
    )
    return per_block.sum(axis=(0, 1)).rechunk(-1)
