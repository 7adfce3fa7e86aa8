# SPDX-License-Identifier: GPL-3.0-or-later
"""Pencil drawings of photos, from NumPy arrays or from files.

    import tracel
    photo = tracel.read("cat.jpg")          # (H, W, 3) uint8, RGB
    drawing = tracel.draw(photo, mode="gray")  # (H, W) uint8
    tracel.write("sketch_cat.png", drawing)
"""

from tracel._tracel import (
    DamagedImageError,
    ImageError,
    ImageNotFoundError,
    ImageTooLargeError,
    NotAnImageError,
    NotDrawnWarning,
    draw,
    draw_file,
    drawing_path,
    read,
    set_threads,
    write,
)

__all__ = [
    "DamagedImageError",
    "ImageError",
    "ImageNotFoundError",
    "ImageTooLargeError",
    "NotAnImageError",
    "NotDrawnWarning",
    "draw",
    "draw_file",
    "drawing_path",
    "read",
    "set_threads",
    "write",
]
