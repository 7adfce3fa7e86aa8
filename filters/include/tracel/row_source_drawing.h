// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing of a picture read a row at a time from somewhere else (an
// array of any layout), with no 24-bit raster of the whole picture: each
// band's rows, with the row on either side, are read into a small ring of its
// slot and drawn from there while they are in the core's cache.
#pragma once

#include <cstdint>

#include "tracel/drawing_sequence.h"

namespace tracel {

// Rows of 24-bit pixels (B, G, R), read on request from any thread, in any order.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // Writes row y's 3 x width bytes to bgr.
    virtual void ReadRow(std::uint32_t y, std::uint8_t* bgr) const noexcept = 0;
};

// Takes the finished drawing a row at a time, from any thread, in any order:
// pixel x of row y is table[blend[x]], for the row's width values of blend.
class DrawnRows {
  public:
    virtual ~DrawnRows() = default;
    virtual void TakeRow(std::uint32_t y, const std::uint8_t* blend,
                         const std::uint8_t* table) const noexcept = 0;
};

// Draws the width x height picture `source` reads (both above 0) into `gray`,
// one byte per pixel, rows width bytes apart: the drawing's channel 0.
// OutOfMemory when the plane or the rings cannot be had; nothing is written
// then.
Gdiplus::Status DrawRowSource(std::uint32_t width, std::uint32_t height, RenderMode mode,
                              const RowSource& source, std::uint8_t* gray) noexcept;
// The same drawing handed to `drawn` row by row, once every row of the
// source has been read (so the source's memory may take the drawing).
Gdiplus::Status DrawRowSource(std::uint32_t width, std::uint32_t height, RenderMode mode,
                              const RowSource& source, const DrawnRows& drawn) noexcept;

// The first pass alone: the blend of the Sobel and Laplacian grays of each
// pixel into `blend`, laid out as `gray` is above, before any finish. The
// blocks of a picture drawn in parts are blended so, their rows read with a
// border from their neighbours, and finished by FinishTableOf.
Gdiplus::Status BlendRowSource(std::uint32_t width, std::uint32_t height, const RowSource& source,
                               std::uint8_t* blend) noexcept;

// Rows [top, top + rows) and columns [left, left + columns) of a picture.
struct PlaneWindow {
    std::uint32_t top = 0, left = 0, rows = 0, columns = 0;
};

// The same blend of the window's pixels only, rows `window.columns` bytes
// apart: a block read with its neighbours' border keeps its own pixels.
// InvalidParameter for a window empty or not inside the picture.
Gdiplus::Status BlendRowSource(std::uint32_t width, std::uint32_t height, const RowSource& source,
                               std::uint8_t* blend, const PlaneWindow& window) noexcept;

}  // namespace tracel
