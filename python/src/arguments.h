// SPDX-License-Identifier: GPL-3.0-or-later
// The checks every call makes of its arguments while it holds the GIL: a
// wrong argument is a TypeError or ValueError before any work starts.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "tracel/drawing_sequence.h"
#include "tracel/gdiplus_flat.h"

namespace tracel::python {

// Path bytes of a str, bytes or os.PathLike, as os.fsencode gives them; a
// ValueError for an embedded NUL, as open() raises, since the system would
// take the name as ending there.
std::string PathBytes(const pybind11::object& path);

// A path for a message: its bytes with those that are not UTF-8 shown as
// \xNN (as Python's "backslashreplace" shows them).
std::string ShownPath(const std::string& path);

// "gray" or "mono".
RenderMode ModeOf(const std::string& mode);

// A uint8 array of 2 or 3 dimensions, non-empty and within the pixel limit;
// `shapes` names the shapes the call takes, for the message.
pybind11::array CheckedArray(const pybind11::handle& object, const char* shapes);

// 1 for an (H, W) array, else its third dimension.
std::size_t Channels(const pybind11::array& array);

// The encoder a path's extension names.
Gdiplus::CLSID EncoderFor(const std::string& path);

// The parameters for `encoder` of a `quality` argument: None for the
// encoder's defaults, else an integer in the range a lossy encoder takes
// (TypeError, ValueError otherwise); the lossless encoders ignore it.
EncoderParameters ParametersFor(const pybind11::object& quality, const Gdiplus::CLSID& encoder);

}  // namespace tracel::python
