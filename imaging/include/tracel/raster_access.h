// SPDX-License-Identifier: GPL-3.0-or-later
// The one way filters reach pixels: an area clone, and the whole-image
// 24-bit read-write lock with its row walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracel/image_objects.h"
#include "tracel/parallel_rows.h"

namespace tracel {

// A new, caller-owned bitmap holding that area of the source in `format`, or
// null. A failed clone records its status in the source.
Gdiplus::Bitmap* CloneArea(Gdiplus::Image& source, INT x, INT y, INT width, INT height,
                           Gdiplus::PixelFormat format);

// True only when the format query succeeds and says 24-bit RGB.
bool Is24bppRGB(Gdiplus::Image& image);

// Locks (0, 0, width, height) of a bitmap with read and write access as
// 24-bit RGB for the life of the object; a failed lock or unlock is recorded
// in the bitmap. Nothing may be touched through a lock that failed.
class WholeImageLock24 {
  public:
    WholeImageLock24(Gdiplus::Bitmap& bitmap, UINT width, UINT height);
    ~WholeImageLock24() { Unlock(); }
    WholeImageLock24(const WholeImageLock24&) = delete;
    WholeImageLock24& operator=(const WholeImageLock24&) = delete;

    bool ok() const { return locked_; }
    std::uint8_t* scan0() const { return static_cast<std::uint8_t*>(data_.Scan0); }
    std::ptrdiff_t stride() const { return data_.Stride; }
    // Ends the lock early (the order of unlocking matters to some filters).
    // False when the unlock failed or there was no lock to end.
    bool Unlock();

  private:
    Gdiplus::Bitmap& bitmap_;
    Gdiplus::BitmapData data_{};
    bool locked_ = false;
};

// Visits every pixel of a width x height raster, rows top to bottom and
// pixels left to right, through one running byte offset that skips the
// padding at the end of each row: fn(offset).
template <class Fn>
void WalkPixels(UINT width, UINT height, std::ptrdiff_t stride, Fn&& fn) {
    if (width == 0 || height == 0) return;
    std::size_t offset = 0;
    const std::size_t skip = static_cast<std::size_t>(stride) - std::size_t(width) * 3;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            fn(offset);
            offset += 3;
        }
        offset += skip;
    }
}

// The running-offset walk cut into bands of whole rows that run in parallel.
// fn(offset, y0, y1) gets the byte offset of row y0's first pixel, found once
// per band; within its band it advances by the stride from row to row. Rows
// of 3 x width bytes decide whether splitting pays.
template <class Fn>
void WalkRowBands(UINT width, UINT height, std::ptrdiff_t stride, Fn&& fn) {
    if (width == 0 || height == 0) return;
    imaging::ForRowBands(height, std::size_t(width) * 3, [&](std::uint32_t y0, std::uint32_t y1) {
        fn(std::size_t(y0) * static_cast<std::size_t>(stride), UINT(y0), UINT(y1));
    });
}

// fn(offset, y) for every row, bands in parallel, rows of a band in order; the
// offset runs from row to row by the stride.
template <class Fn>
void WalkRowsInBands(UINT width, UINT height, std::ptrdiff_t stride, Fn&& fn) {
    WalkRowBands(width, height, stride, [&](std::size_t offset, UINT y0, UINT y1) {
        for (UINT y = y0; y < y1; ++y, offset += static_cast<std::size_t>(stride)) fn(offset, y);
    });
}

}  // namespace tracel
