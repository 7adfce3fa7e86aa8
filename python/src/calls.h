// SPDX-License-Identifier: GPL-3.0-or-later
// The module's calls, as module.cpp binds them: arrays drawn (calls.cpp), and
// files read, written and drawn (file_calls.cpp). Every argument is checked
// while the GIL is held; decoding, drawing, encoding and the copies into and
// out of our rasters run with it released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tracel::python {

pybind11::array_t<std::uint8_t> Draw(const pybind11::object& image, const std::string& mode,
                                     bool flatten, const std::string& order);
pybind11::array_t<std::uint8_t> Read(const pybind11::object& pathObject);
pybind11::array_t<std::uint8_t> ReadBytes(const pybind11::buffer& bytes);
void Write(const pybind11::object& pathObject, const pybind11::object& arrayObject,
           const std::optional<std::string>& format, const pybind11::object& quality);
pybind11::bytes Encode(const pybind11::object& arrayObject, const std::string& format,
                       const pybind11::object& quality);
// "" when drawn; why not, when written as decoded. With `threads`, the
// drawing uses at most that many (a batch that draws a file per thread).
std::string DrawFile(const pybind11::object& sourceObject, const pybind11::object& targetObject,
                     const std::string& mode, bool overwrite, bool flatten,
                     std::optional<int> threads);
pybind11::object DrawingPath(const pybind11::object& sourceObject,
                             const pybind11::object& folderObject);
void SetThreads(std::optional<int> threads);

// The drawing's two steps for pictures drawn in blocks (drawing_steps.cpp):
// the (H, W) blend of an (H, W, 3) block, read with the strips of its border
// from its neighbours (None where it meets the picture's edge: top and
// bottom rows (1, W + 2, 3) with the corners, or narrower at the picture's
// sides, left and right columns (H, 1, 3)); the 256 counts of a blend's
// values; the finish's 256-entry table from the histogram of the whole
// picture's blend; and a table applied to a blend.
pybind11::array_t<std::uint8_t> Blend(const pybind11::object& image, const pybind11::object& top,
                                      const pybind11::object& bottom, const pybind11::object& left,
                                      const pybind11::object& right);
// The blend and its histogram, counted while the blend is fresh.
pybind11::tuple CountedBlend(const pybind11::object& image, const pybind11::object& top,
                             const pybind11::object& bottom, const pybind11::object& left,
                             const pybind11::object& right);
pybind11::array_t<std::int64_t> Histogram(const pybind11::object& plane);
pybind11::array_t<std::uint8_t> FinishTable(const pybind11::object& histogram,
                                            const std::string& mode);
pybind11::array_t<std::uint8_t> ApplyTable(const pybind11::object& plane,
                                           const pybind11::object& table);

}  // namespace tracel::python
