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


def _edges(block):
    """The rows and columns of a block its neighbours read as their border:
    its first and last rows (1, W, 3), first and last columns (H, 1, 3),
    copied so that only they travel between workers."""
    return block[:1].copy(), block[-1:].copy(), block[:, :1].copy(), block[:, -1:].copy()


# The neighbours a block's border comes from, as (row, column) steps.
_AROUND = ((-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1))


def _border_row(row, middle, before, after):
    """A row of a block's border with its corners: `row` (0 first, 1 last)
    of the neighbour above or below, between the nearest pixels of that
    row of the neighbours on either side."""
    parts = [middle[row]]
    if before is not None:
        parts.insert(0, before[row][:, -1:])
    if after is not None:
        parts.append(after[row][:, :1])
    return np.concatenate(parts, axis=1)


def _counted_blend(block, around):
    """The blend of one block and its histogram, the block read with the
    one-pixel border its neighbours' edges give; `around` holds their _edges
    in _AROUND's order, None past the picture's sides (which the blend
    treats as tracel.draw does)."""
    north_west, north, north_east, west, east, south_west, south, south_east = around
    top = None if north is None else _border_row(1, north, north_west, north_east)
    bottom = None if south is None else _border_row(0, south, south_west, south_east)
    left = None if west is None else west[3]
    right = None if east is None else east[2]
    return _tracel.counted_blend(block, top, bottom, left, right)


def _blend_of(counted):
    return counted[0]


def _histogram_of(counted):
    return counted[1]


def _finish(counted, table):
    return _tracel.apply_table(counted[0], table)


def _finish_table_of(histograms, mode):
    return _tracel.finish_table(_sum_of(histograms), mode)


def _sum_of(histograms):
    return np.sum([h.reshape(256) for h in histograms], axis=0)


def _block_histogram(blend):
    return _tracel.histogram(blend)[np.newaxis, np.newaxis, :]


def _checked(array):
    import dask.array as da

    array = da.asarray(array)
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError(f"expected an array of shape (H, W, 3), got {array.shape}")
    if array.dtype != np.uint8:
        raise TypeError(f"expected dtype uint8, got {array.dtype}")
    if 0 in array.shape:
        raise ValueError("the array is empty (a side of 0 pixels)")
    return array.rechunk({2: -1})


def _counted_blends(array, name):
    """The tasks that blend and count each block of `array`, keyed (name, i, j),
    with those that copy out the edges they read."""
    edges = "tracel-edges-" + name
    rows, columns = len(array.chunks[0]), len(array.chunks[1])
    # Each block's task reads its neighbours' edges (a task each, on the
    # worker that holds the block), not their blocks: no block is copied
    # with its neighbours' borders.
    layer = {(edges, i, j): (_edges, (array.name, i, j, 0)) for i in range(rows) for j in range(columns)}
    for i in range(rows):
        for j in range(columns):
            around = [(edges, i + di, j + dj) if 0 <= i + di < rows and 0 <= j + dj < columns else None
                      for di, dj in _AROUND]
            layer[(name, i, j)] = (_counted_blend, (array.name, i, j, 0), around)
    return layer


def _blocks(function, source, name, rows, columns, *arguments):
    return {(name, i, j): (function, (source, i, j), *arguments) for i in range(rows) for j in range(columns)}


def blend(array):
    """The blend of the two edge pictures of an (H, W, 3) RGB Dask array: an
    (H, W) uint8 Dask array chunked as `array` is in its first two axes, each
    block exact (it reads a one-pixel border of its neighbours)."""
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph

    array = _checked(array)
    token = da.core.tokenize(array)
    counted, name = "tracel-counted-" + token, "tracel-blend-" + token
    layer = _counted_blends(array, counted)
    layer.update(_blocks(_blend_of, counted, name, *array.numblocks[:2]))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[array])
    return da.Array(graph, name, chunks=array.chunks[:2], dtype=np.uint8)


def draw(array, mode="gray"):
    """Draws an (H, W, 3) uint8 RGB Dask array (or anything dask.array.asarray
    takes: a NumPy array, a memmap) into a lazy (H, W) uint8 Dask array,
    pixel for pixel tracel.draw of the whole picture, chunked as `array` is.

    `mode` is "gray" or "mono". Blocks of any shape draw the same picture,
    1-row blocks and blocks that do not divide it included. Each block is
    one task, whose drawing shares the worker's cores with the others, so
    blocks of a few megapixels keep every worker busy. Computing the result
    reads every block twice at most: once for the blend and its histogram,
    once for the finish, unless the scheduler keeps the blends in between."""
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph

    _tracel.finish_table(np.ones(256, np.int64), mode)  # the mode's check, before any work
    array = _checked(array)
    token = da.core.tokenize(array, mode)
    counted, counts = "tracel-counted-" + token, "tracel-counts-" + token
    table, name = "tracel-table-" + token, "tracel-draw-" + token
    rows, columns = array.numblocks[:2]
    # Blend and count, then one table from every count (a single task: a
    # tree of sums would add a round of the scheduler per level), then the
    # finish of each blend where it is. Only the counts travel to the table.
    layer = _counted_blends(array, counted)
    layer.update(_blocks(_histogram_of, counted, counts, rows, columns))
    layer[(table, 0)] = (_finish_table_of, [(counts, i, j) for i in range(rows) for j in range(columns)], mode)
    layer.update(_blocks(_finish, counted, name, rows, columns, (table, 0)))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[array])
    return da.Array(graph, name, chunks=array.chunks[:2], dtype=np.uint8)


def summed_histogram(blended):
    """The 256 counts of an (H, W) uint8 Dask array's values over every
    block, as a Dask array of one block."""
    import dask.array as da
    from dask.core import flatten
    from dask.highlevelgraph import HighLevelGraph

    name = "tracel-histogram-" + da.core.tokenize(blended)
    per_block = da.map_blocks(
        _block_histogram, blended, new_axis=2, dtype=np.int64,
        chunks=tuple((1,) * len(c) for c in blended.chunks) + ((256,),),
    )
    task = (_sum_of, list(flatten(per_block.__dask_keys__())))
    graph = HighLevelGraph.from_collections(name, {(name, 0): task}, dependencies=[per_block])
    return da.Array(graph, name, chunks=((256,),), dtype=np.int64)
