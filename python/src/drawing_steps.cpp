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
#include <mutex>
#include <optional>

#include "arguments.h"
#include "array_conversion.h"
#include "calls.h"
#include "errors.h"
#include "tracel/drawing_pass.h"
#include "tracel/parallel_rows.h"
#include "tracel/row_source_drawing.h"

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

namespace {

// A strip of a block's border: (1, N, 3) for a row, (N, 1, 3) for a column,
// or None where the block meets the picture's edge.
std::optional<ArrayPixels> StripOf(const py::object& strip, py::ssize_t rows, py::ssize_t columns,
                                   const char* side) {
    if (strip.is_none()) return std::nullopt;
    py::array array = CheckedArray(strip, "(H, W, 3) RGB");
    if (array.ndim() != 3 || array.shape(0) != rows || array.shape(1) != columns ||
        array.shape(2) != 3)
        throw py::value_error(std::string("the ") + side + " strip must have shape (" +
                              std::to_string(rows) + ", " + std::to_string(columns) + ", 3)");
    return ArrayPixels(array);
}

// A block and the strips of its border, read as one picture a row at a time:
// the top strip, then each block row between its left and right pixels,
// then the bottom strip.
struct BorderedBlock final : RowSource {
    explicit BorderedBlock(const py::array& array) : block(array) {}

    ArrayPixels block;
    std::optional<ArrayPixels> top, bottom, left, right;

    std::uint32_t Top() const { return top ? 1 : 0; }
    std::uint32_t Left() const { return left ? 1 : 0; }
    std::uint32_t Width() const { return block.width + Left() + (right ? 1 : 0); }
    std::uint32_t Height() const { return block.height + Top() + (bottom ? 1 : 0); }

    void ReadRow(std::uint32_t y, std::uint8_t* to) const noexcept override {
        if (y < Top()) return top->ReadRow(0, to);
        const std::uint32_t row = y - Top();
        if (row == block.height) return bottom->ReadRow(0, to);
        if (left) left->ReadRow(row, to);
        block.ReadRow(row, to + 3 * std::size_t(Left()));
        if (right) right->ReadRow(row, to + 3 * (std::size_t(Left()) + block.width));
    }
};

}  // namespace

namespace {

using Counts = std::array<std::uint64_t, 256>;

// How many of a plane's bytes (rows rowStep apart, bytes step apart) have each value.
Counts CountValues(const std::uint8_t* base, std::uint32_t height, std::uint32_t width,
                   std::ptrdiff_t rowStep, std::ptrdiff_t step) {
    Counts total{};
    std::mutex merge;
    imaging::ForRowBands(height, width, [&](std::uint32_t y0, std::uint32_t y1) {
        // Four tallies in turn, so that runs of one value do not wait on one counter.
        std::array<std::array<std::uint32_t, 256>, 4> counts{};
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* p = base + std::ptrdiff_t(y) * rowStep;
            std::uint32_t x = 0;
            if (step == 1)
                for (; x + 4 <= width; x += 4) {
                    ++counts[0][p[x]];
                    ++counts[1][p[x + 1]];
                    ++counts[2][p[x + 2]];
                    ++counts[3][p[x + 3]];
                }
            for (; x < width; ++x) ++counts[x & 3][p[std::ptrdiff_t(x) * step]];
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (const auto& tally : counts)
            for (std::size_t v = 0; v < 256; ++v) total[v] += tally[v];
    });
    return total;
}

py::array_t<std::int64_t> CountsArray(const Counts& counts) {
    py::array_t<std::int64_t> out(256);
    for (std::size_t v = 0; v < 256; ++v) out.mutable_at(py::ssize_t(v)) = std::int64_t(counts[v]);
    return out;
}

// The blend of a block read with its border; with `counts`, also how many
// of its values are each value, counted while they are fresh.
py::array_t<std::uint8_t> BlendOf(const py::object& image, const py::object& top,
                                  const py::object& bottom, const py::object& left,
                                  const py::object& right, Counts* counts) {
    py::array array = CheckedArray(image, "(H, W, 3) RGB");
    if (array.ndim() != 3 || Channels(array) != 3)
        throw py::value_error("expected an array of shape (H, W, 3)");
    const py::ssize_t height = array.shape(0), width = array.shape(1);
    BorderedBlock source(array);
    source.left = StripOf(left, height, 1, "left");
    source.right = StripOf(right, height, 1, "right");
    const py::ssize_t across = py::ssize_t(source.Width());
    source.top = StripOf(top, 1, across, "top");
    source.bottom = StripOf(bottom, 1, across, "bottom");
    py::array_t<std::uint8_t> out({height, width});
    std::uint8_t* const target = out.mutable_data();
    Status status = Ok;
    {
        py::gil_scoped_release released;
        // The border's own blend is not the picture's: drawn, then left out.
        status = BlendRowSource(
            source.Width(), source.Height(), source, target,
            PlaneWindow{source.Top(), source.Left(), std::uint32_t(height), std::uint32_t(width)});
        if (status == Ok && counts != nullptr)
            *counts = CountValues(target, std::uint32_t(height), std::uint32_t(width), width, 1);
    }
    if (status != Ok) throw ImageFailure{status, {}};
    return out;
}

// A 2-D uint8 array of any strides: a blend or a drawing.
py::array CheckedPlane(const py::object& plane) {
    py::array array = CheckedArray(plane, "(H, W)");
    if (array.ndim() != 2) throw py::value_error("expected an array of shape (H, W)");
    return array;
}

}  // namespace

py::array_t<std::uint8_t> Blend(const py::object& image, const py::object& top,
                                const py::object& bottom, const py::object& left,
                                const py::object& right) {
    return BlendOf(image, top, bottom, left, right, nullptr);
}

py::tuple CountedBlend(const py::object& image, const py::object& top, const py::object& bottom,
                       const py::object& left, const py::object& right) {
    Counts counts{};
    py::array_t<std::uint8_t> blend = BlendOf(image, top, bottom, left, right, &counts);
    return py::make_tuple(std::move(blend), CountsArray(counts));
}

py::array_t<std::int64_t> Histogram(const py::object& planeObject) {
    const py::array plane = CheckedPlane(planeObject);
    const auto* const base = static_cast<const std::uint8_t*>(plane.data());
    Counts counts;
    {
        py::gil_scoped_release released;
        counts = CountValues(base, std::uint32_t(plane.shape(0)), std::uint32_t(plane.shape(1)),
                             plane.strides(0), plane.strides(1));
    }
    return CountsArray(counts);
}

py::array_t<std::uint8_t> ApplyTable(const py::object& planeObject, const py::object& tableObject) {
    const py::array plane = CheckedPlane(planeObject);
    const auto tableArray =
        py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(tableObject);
    if (!tableArray || tableArray.ndim() != 1 || tableArray.shape(0) != 256)
        throw py::value_error("expected a table of 256 values");
    std::array<std::uint8_t, 256> table{};
    std::memcpy(table.data(), tableArray.data(), table.size());
    const auto height = std::uint32_t(plane.shape(0)), width = std::uint32_t(plane.shape(1));
    py::array_t<std::uint8_t> out({plane.shape(0), plane.shape(1)});
    const auto* const base = static_cast<const std::uint8_t*>(plane.data());
    const py::ssize_t rowStep = plane.strides(0), step = plane.strides(1);
    std::uint8_t* const target = out.mutable_data();
    {
        py::gil_scoped_release released;
        imaging::ForRowBands(height, width, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = base + py::ssize_t(y) * rowStep;
                std::uint8_t* to = target + std::size_t(y) * width;
                if (step == 1) {
                    for (std::uint32_t x = 0; x < width; ++x) to[x] = table[p[x]];
                } else {
                    for (std::uint32_t x = 0; x < width; ++x, p += step) to[x] = table[*p];
                }
            }
        });
    }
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
