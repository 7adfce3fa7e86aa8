import os
from typing import Literal, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Mode = Literal["gray", "mono"]

class ImageError(Exception):
    code: int
    reason: str

class ImageNotFoundError(ImageError): ...
class NotAnImageError(ImageError): ...
class DamagedImageError(ImageError): ...
class ImageTooLargeError(ImageError): ...

def draw(
    image: npt.NDArray[np.uint8], mode: _Mode = "gray", flatten: bool = False
) -> npt.NDArray[np.uint8]: ...
def read(path: _Path) -> npt.NDArray[np.uint8]: ...
def write(path: _Path, array: npt.NDArray[np.uint8]) -> None: ...
def drawing_path(src: _Path, out_dir: _Path | None = None) -> str: ...
def draw_file(
    src: _Path,
    dst: _Path,
    mode: _Mode = "gray",
    overwrite: bool = False,
    flatten: bool = False,
) -> None: ...
