// SPDX-License-Identifier: GPL-3.0-or-later
// The tracel Python module's table: each call bound to its name, arguments
// and docstring. The calls are in calls.h.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "calls.h"
#include "errors.h"
#include "tracel/gdiplus_flat.h"

namespace py = pybind11;
using namespace Gdiplus;
using namespace tracel::python;

PYBIND11_MODULE(_tracel, m) {
    m.doc() = "Pencil drawings of photos, from NumPy arrays or from files.";
    static ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Ok)
        throw std::runtime_error("the imaging library did not start");

    AddErrors(m);

    m.def("draw", &Draw, py::arg("image"), py::arg("mode") = "gray", py::arg("flatten") = false,
          R"(Draws a photo. `image` is a uint8 array of shape (H, W, 3) in RGB order,
C-contiguous or not; with flatten=True also (H, W, 4) RGBA, composited over
white first. `mode` is "gray" (shaded) or "mono" (black and white).
Returns a new (H, W) uint8 array, byte for byte what tracel-cli writes for
the same pixels. Raises TypeError for a wrong dtype and ValueError for a
wrong shape, an empty array, too many pixels or an unknown mode. The GIL is
released while drawing, so threads draw in parallel.)");
    m.def("read", &Read, py::arg("path"),
          R"(Decodes a picture file (EXIF orientation applied) into a uint8 array:
(H, W, 3) RGB for opaque pictures, (H, W, 4) RGBA for pictures with
transparency or a palette. Raises ImageNotFoundError, NotAnImageError,
DamagedImageError, ImageTooLargeError (all ImageError) or OSError.)");
    m.def("write", &Write, py::arg("path"), py::arg("array"),
          R"(Encodes a uint8 array of shape (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA
into `path`, in the format its extension names (.png, .jpg, .bmp, .gif,
.tif, .webp). The file is replaced atomically: a reader sees the old file or
the whole new one, and a failure leaves nothing behind.)");
    m.def("set_threads", &SetThreads, py::arg("threads"),
          R"(Limits the threads each call of this module draws, reads or writes with,
for the whole process: `threads` is 1 or more, or None for every core (the
default). Calls from several Python threads still run side by side. Where
many processes draw at once, as the workers of a local Dask cluster do, 1
keeps them from crowding each other's cores.)");
    m.def("drawing_path", &DrawingPath, py::arg("src"), py::arg("out_dir") = py::none(),
          R"(The path tracel-cli gives the drawing of `src`: "sketch_" + its name, in
`out_dir` or beside it, keeping an extension that names a format we write
and ending in .png otherwise (cat.heic gives sketch_cat.png).)");
    m.def("draw_file", &DrawFile, py::arg("src"), py::arg("dst"), py::arg("mode") = "gray",
          py::arg("overwrite") = false, py::arg("flatten") = false,
          R"(Reads `src`, draws it and writes the drawing to `dst` atomically, as
tracel-cli does. An existing `dst` raises FileExistsError unless
overwrite=True, and `dst` is never the input itself (ValueError), under any
name or link. An upright JPEG is drawn while it decodes, never held whole.
A picture with transparency or a palette is drawn over white with
flatten=True; without, it is written as it decoded, with a NotDrawnWarning
that says so in tracel-cli's words.)");
}
