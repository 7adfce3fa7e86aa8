// SPDX-License-Identifier: GPL-3.0-or-later
// Row kernels shared by the filters: the gray rule over a row, channel-0
// lookups, and channel-0 histograms. Every kernel touches only the 3 x width
// pixel bytes of a row, never its padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tracel/raster_access.h"

namespace tracel::filters {

// Every pixel of the row becomes gray: 0.299 R, plus 0.587 G, plus 0.114 B,
// in doubles in that order, truncated, into all three bytes (computed by the
// exact integer form of gray_rule.h).
void GrayRowInPlace(std::uint8_t* row, std::uint32_t width);

// Every pixel gets table[channel 0] in all three bytes: dispatched to one
// of the two forms below.
void MapChannel0Row(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table);
void MapChannel0RowPortable(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table);
void MapChannel0RowAvx2(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table);

// Every pixel x of the row gets table[values[x]] in all three bytes: a row
// held as one byte per pixel, mapped and spread into a 24-bit row.
// Dispatched to one of the two forms below.
void MapValuesRow(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                  std::uint32_t width);
void MapValuesRowPortable(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                          std::uint32_t width);
void MapValuesRowAvx2(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                      std::uint32_t width);

using Histogram = std::array<std::uint32_t, 256>;

// Counts channel-0 values row by row. Four interleaved counters keep a run of
// one value (a white field) from waiting on its own previous increment.
class Channel0Counter {
  public:
    void CountRow(const std::uint8_t* row, std::uint32_t width);
    // The same count over a row held as one byte per pixel.
    void CountPackedRow(const std::uint8_t* values, std::uint32_t width);
    void AddTo(Histogram& histogram) const;

  private:
    std::uint32_t part_[4][256] = {};
};

// The channel-0 histogram of a locked raster, bands counted in parallel.
Histogram Channel0Histogram(const std::uint8_t* scan0, std::ptrdiff_t stride, UINT width,
                            UINT height);

// Maps channel 0 of every pixel of a locked raster through the table.
void MapChannel0(std::uint8_t* scan0, std::ptrdiff_t stride, UINT width, UINT height,
                 const std::uint8_t* table);

// The finishing filters' walk: the whole picture locked once, the table
// fill(lock, width, height, table) makes (from the locked pixels, where it
// depends on them), channel 0 of every pixel mapped through it into all three
// bytes, and the lock released. False when a query, the lock or the unlock
// failed.
template <class Fill>
bool MapChannel0OfPicture(Gdiplus::Bitmap& image, Fill&& fill) {
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    if (width == 0 || height == 0) return false;  // only a failed query reads 0
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return false;
    std::uint8_t table[256];
    fill(lock, width, height, table);
    MapChannel0(lock.scan0(), lock.stride(), width, height, table);
    return lock.Unlock();
}

}  // namespace tracel::filters
