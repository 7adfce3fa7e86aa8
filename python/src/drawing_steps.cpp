// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing in its two steps, for a picture drawn in blocks (tracel.dask):
// each block's blend, exact where the block holds its neighbours' rows and
// columns and treating its other sides as the picture's borders, and the
// finish's table from the histogram of every block's blend.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "arguments.h"
#include "array_conversion.h"
#include "calls.h"
#include "errors.h"
#include "tracel/drawing_pass.h"
#include "tracel/row_source_drawing.h"

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

py::array_t<std::uint8_t> Blend(const py::object& image) {
    py::array array = CheckedArray(image, "(H, W, 3) RGB");
    if (array.ndim() != 3 || Channels(array) != 3)
        throw py::value_error("expected an array of shape (H, W, 3)");
    py::array_t<std::uint8_t> out({array.shape(0), array.shape(1)});
    const ArrayPixels pixels(array);
    std::uint8_t* const target = out.mutable_data();
    Status status = Ok;
    {
        py::gil_scoped_release released;
        status = BlendRowSource(pixels.width, pixels.height, pixels, target);
    }
    if (status != Ok) throw ImageFailure{status, {}};
    return out;
}

py::array_t<std::uint8_t> FinishTable(const py::object& histogramObject, const std::string& mode) {
    const RenderMode renderMode = ModeOf(mode);
    const auto histogram =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
            histogramObject);
    if (!histogram || histogram.ndim() != 1 || histogram.shape(0) != 256)
        throw py::value_error("expected a histogram of 256 counts");
    std::array<std::uint32_t, 256> counts{};
    std::uint64_t pixels = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        const std::int64_t count = histogram.at(py::ssize_t(v));
        if (count < 0 || count > std::int64_t(UINT32_MAX))
            throw py::value_error("a count of the histogram is below 0 or above 4294967295");
        counts[v] = std::uint32_t(count);
        pixels += std::uint64_t(count);
    }
    if (pixels == 0) throw py::value_error("the histogram counts no pixel");
    py::array_t<std::uint8_t> table(256);
    FinishTableOf(renderMode, counts, pixels, table.mutable_data());
    return table;
}

}  // namespace tracel::python
