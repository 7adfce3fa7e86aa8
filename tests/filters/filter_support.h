// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap objects for the filter tests and their rasters read and written
// whole, row padding included, so a test sees every byte a filter could touch.
#pragma once

#include <memory>

#include "imaging_support.h"
#include "literal_filters.h"
#include "tracel/image_objects.h"

namespace tracel::test {

using BitmapObject = std::unique_ptr<Gdiplus::Bitmap>;

// A blank bitmap object; fails the test when it cannot be made.
BitmapObject NewBitmap(std::uint32_t width, std::uint32_t height,
                       Gdiplus::PixelFormat format = Gdiplus::PixelFormat24bppRGB);
// A 24-bit bitmap object holding the raster's bytes, padding included.
BitmapObject BitmapOf(const literal::Raster& raster);
// Every byte of a 24-bit bitmap's rows, padding included.
literal::Raster ReadRaster(Gdiplus::Bitmap& bitmap);
void WriteRaster(Gdiplus::Bitmap& bitmap, const literal::Raster& raster);

// A raster with the library's stride for that width; pixels and padding random.
literal::Raster RandomRaster(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// Pixels drawn from a few values only (all channels alike), so that bands
// and thresholds fall between present values; padding random.
literal::Raster FewValueRaster(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                               int values);
// Every pixel the same colour; padding 0xA5.
literal::Raster UniformRaster(std::uint32_t width, std::uint32_t height, std::uint8_t b,
                              std::uint8_t g, std::uint8_t r);
// A raster of channel-0 values (all three channels alike) in row order.
literal::Raster GrayRaster(std::uint32_t width, std::uint32_t height,
                           const std::vector<std::uint8_t>& values);

// Bytes 0..2 of pixel (x, y) of a 24-bit bitmap object.
std::vector<std::uint8_t> PixelOf(Gdiplus::Bitmap& bitmap, std::uint32_t x, std::uint32_t y);

// Channel 0 of the literal drawing of the picture (grayscale or black and
// white), row by row: what a drawing held as one byte per pixel must be.
std::vector<std::uint8_t> LiteralGray(literal::Raster picture, bool grayscale);

// The fixture of the filter tests: the library started, faults cleared.
class FilterTest : public ImagingTest {};

}  // namespace tracel::test
