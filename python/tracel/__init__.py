# SPDX-License-Identifier: GPL-3.0-or-later
"""Pencil drawings of photos, from NumPy arrays or from files.

    import tracel
    photo = tracel.read("cat.jpg")             # (H, W, 3) uint8, RGB
    drawing = tracel.draw(photo, mode="gray")  # (H, W) uint8
    tracel.write("sketch_cat.png", drawing)

Every call is a plain function of this package: it pickles by reference, so
it can be handed to Dask (client.map, dask.delayed, dask.bag) and to
multiprocessing pools. tracel.dask draws Dask arrays; tracel.batch draws
folders of files on a Dask cluster.
"""

import os as _os
import warnings as _warnings

from tracel._errors import (
    DamagedImageError,
    ImageError,
    ImageNotFoundError,
    ImageTooLargeError,
    NotAnImageError,
    NotDrawnWarning,
)
from tracel._version import __version__

try:
    from tracel import _tracel
except ImportError as _error:
    raise ImportError(
        f"the tracel module's native part does not load ({_error}); it is built for one "
        "interpreter and its NumPy (Debian's /usr/bin/python3 with python3-numpy): run it "
        "with that interpreter, or build the module again for this one"
    ) from _error

__all__ = [
    "DamagedImageError",
    "ImageError",
    "ImageNotFoundError",
    "ImageTooLargeError",
    "NotAnImageError",
    "NotDrawnWarning",
    "__version__",
    "decode",
    "draw",
    "draw_file",
    "drawing_path",
    "encode",
    "read",
    "set_threads",
    "write",
]


def draw(image, mode="gray", flatten=False, order="rgb"):
    """Draws a photo.

    `image` is a uint8 array, C-contiguous or not, of shape (H, W) or
    (H, W, 1) gray, (H, W, 3) colour, or with flatten=True (H, W, 4) RGBA,
    composited over white first. `order` is the channels' order: "rgb" (what
    tracel.read, Pillow and scikit-image give) or "bgr" (what OpenCV's
    cv2.imread gives). `mode` is "gray" (shaded) or "mono" (black and
    white). Returns a new (H, W) uint8 array, byte for byte what tracel-cli
    writes for the same pixels (a gray array draws as a gray file does).
    Raises TypeError for a wrong dtype and ValueError for a wrong shape, an
    empty array, too many pixels or an unknown mode or order. The GIL is
    released while drawing, so threads draw in parallel."""
    return _tracel.draw(image, mode, flatten, order)


def read(path):
    """Decodes a picture file (EXIF orientation applied) into a uint8 array.

    (H, W, 3) RGB for opaque pictures, (H, W, 4) RGBA for pictures with
    transparency or a palette. `path` is a str, bytes or os.PathLike, taken
    as os.fsencode gives it (a NUL in it is a ValueError, as with open()),
    or a binary file object, read to its end. Raises ImageNotFoundError
    (also a FileNotFoundError), NotAnImageError, DamagedImageError or
    ImageTooLargeError, all ImageError (an OSError with `filename` set), or
    another OSError (PermissionError, ...)."""
    if hasattr(path, "read"):
        return decode(path.read())
    return _tracel.read(path)


def decode(data):
    """Decodes a picture held in memory (bytes, bytearray, memoryview, a NumPy
    buffer), as cv2.imdecode does: the array tracel.read gives for the same
    file. Raises the ImageError subclasses read raises, with filename None."""
    return _tracel.read_bytes(data)


def write(path, array, format=None, quality=None):
    """Encodes a uint8 array into `path`.

    The array is (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA. The format is
    `format` by name as tracel-cli's -f takes it ("png", "jpg", "bmp",
    "gif", "tif", "webp"), or else the one `path`'s extension names. `path`
    may be a binary file object, given the encoded bytes (then `format` is
    needed). A file is replaced atomically: a reader sees the old file or
    the whole new one, and a failure leaves nothing behind.

    `quality` is for the lossy encodings: JPEG takes 1 to 100 (90, what
    tracel-cli writes, when None); WebP takes 0 to 100 and is then lossy
    (lossless and exact when None). PNG, BMP, GIF and TIFF store every
    pixel and ignore it, as Pillow does. An integer out of range is a
    ValueError, anything but an integer a TypeError."""
    if hasattr(path, "write"):
        if format is None:
            raise ValueError("writing to a file object needs a format, such as format=\"png\"")
        path.write(encode(array, format, quality))
        return
    _tracel.write(path, array, format, quality)


def encode(array, format="png", quality=None):
    """The bytes of a file of `format` ("png", "jpg", "bmp", "gif", "tif",
    "webp") holding the array, as cv2.imencode gives them: what
    tracel.write would write, `quality` included."""
    return _tracel.encode(array, format, quality)


def set_threads(threads):
    """Limits the threads each call of this module uses, for the whole process.

    `threads` is 1 or more, or None for every core (the default). Calls from
    several Python threads still run side by side. Where many processes draw
    at once (a process pool, the workers of a cluster), 1 keeps them from
    crowding each other's cores."""
    _tracel.set_threads(threads)


def drawing_path(src, out_dir=None):
    """The path tracel-cli gives the drawing of `src`.

    "sketch_" + its name, in `out_dir` or beside it, keeping an extension
    that names a format we write and ending in .png otherwise (cat.heic gives
    sketch_cat.png)."""
    return _tracel.drawing_path(src, out_dir)


def draw_file(src, dst, mode="gray", overwrite=False, flatten=False):
    """Reads `src`, draws it and writes the drawing to `dst` atomically, as tracel-cli does.

    An upright JPEG is drawn while it decodes, never held whole, as in
    tracel-cli. Returns True when drawn. A picture with transparency or a palette is, as
    in tracel-cli, written as decoded with a NotDrawnWarning (and False
    returned) unless flatten=True composites it over white and draws it. An
    existing `dst` raises FileExistsError unless overwrite=True, and `dst` is
    never the input itself (ValueError), under any name or link."""
    why_not = _tracel.draw_file(src, dst, mode, overwrite, flatten)
    if why_not:
        _warnings.warn(f"{_os.fsdecode(src)}: {why_not}", NotDrawnWarning, stacklevel=2)
    return not why_not
