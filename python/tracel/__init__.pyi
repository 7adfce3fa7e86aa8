# SPDX-License-Identifier: GPL-3.0-or-later
import os
from typing import BinaryIO, Literal, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Mode = Literal["gray", "mono"]
_Format = Literal["png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "webp"]

__version__: str

class ImageError(OSError):
    code: int | None
    @property
    def reason(self) -> str: ...

class ImageNotFoundError(ImageError, FileNotFoundError): ...
class NotAnImageError(ImageError): ...
class DamagedImageError(ImageError): ...
class ImageTooLargeError(ImageError): ...
class NotDrawnWarning(UserWarning): ...

def draw(
    image: npt.NDArray[np.uint8],
    mode: _Mode = "gray",
    flatten: bool = False,
    order: Literal["rgb", "bgr"] = "rgb",
) -> npt.NDArray[np.uint8]: ...
def read(path: _Path | BinaryIO) -> npt.NDArray[np.uint8]: ...
def decode(data: bytes | bytearray | memoryview | npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]: ...
def write(
    path: _Path | BinaryIO,
    array: npt.NDArray[np.uint8],
    format: _Format | None = None,
    quality: int | None = None,
) -> None: ...
def encode(array: npt.NDArray[np.uint8], format: _Format = "png", quality: int | None = None) -> bytes: ...
def set_threads(threads: int | None) -> None: ...
def drawing_path(src: _Path, out_dir: _Path | None = None) -> str: ...
def draw_file(
    src: _Path,
    dst: _Path,
    mode: _Mode = "gray",
    overwrite: bool = False,
    flatten: bool = False,
) -> bool: ...
