# SPDX-License-Identifier: GPL-3.0-or-later
"""The exceptions the module raises, defined here so that they are ordinary
Python classes: they pickle (a Dask worker's failure reaches the client as
itself) and sit where Python users catch them. The native part raises them.
"""


class ImageError(OSError):
    """A picture could not be read, drawn or written.

    An OSError: `filename` is the file concerned (None for an array),
    `strerror` (also `reason`) why, `errno` the system's error number where a
    system call failed (else None), and `code` the imaging status number."""

    code = None

    @property
    def reason(self):
        return self.strerror

    def __str__(self):
        if self.filename is None:
            return str(self.strerror)
        return f"{self.filename}: {self.strerror}"


class ImageNotFoundError(ImageError, FileNotFoundError):
    """The file does not exist (errno ENOENT)."""


class NotAnImageError(ImageError):
    """The file is empty, not a regular file, or not a picture we read."""


class DamagedImageError(ImageError):
    """A known format whose data is broken or truncated."""


class ImageTooLargeError(ImageError):
    """The picture has more pixels than the decoder accepts."""


class NotDrawnWarning(UserWarning):
    """draw_file wrote a picture as decoded rather than drawn (transparency or a
    palette, without flatten=True), as tracel-cli does."""


for _class in (ImageError, ImageNotFoundError, NotAnImageError, DamagedImageError,
               ImageTooLargeError, NotDrawnWarning):
    _class.__module__ = "tracel"
del _class
