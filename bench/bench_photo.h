// SPDX-License-Identifier: GPL-3.0-or-later
// Photo-like pictures for the benchmarks, made from the bundled sample: the
// 24-megapixel picture of the filter benchmarks (the sample tiled and
// mirrored to 6000 x 4000), and detailed photos of any size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tracel/image_objects.h"

namespace tracel::bench {

inline constexpr std::uint32_t kPhotoWidth = 6000;
inline constexpr std::uint32_t kPhotoHeight = 4000;

// Starts the imaging library for the life of the process.
void StartImaging();

// The tiled photo as a 24-bit bitmap object; exits with a message on failure.
std::unique_ptr<Gdiplus::Bitmap> MakeBenchPhoto();

// A detailed photo of any size, as B, G, R rows packed tight: a mosaic of
// the sample at many scales, crops, mirrorings and tints with a little
// sensor-like noise, so that, unlike the tiled picture, no stretch of it
// repeats one a compressor could find. The same size always gives the same
// pixels. Exits with a message on failure.
std::vector<std::uint8_t> MakeDetailedPhoto(std::uint32_t width, std::uint32_t height);

// A 24-bit bitmap holding B, G, R rows packed tight; exits on failure.
std::unique_ptr<Gdiplus::Bitmap> BitmapFromBgr(const std::vector<std::uint8_t>& bgr,
                                               std::uint32_t width, std::uint32_t height);

// Every byte of a 24-bit bitmap's rows (stride x height), and back.
std::vector<std::uint8_t> RasterBytes(Gdiplus::Bitmap& bitmap);
void SetRasterBytes(Gdiplus::Bitmap& bitmap, const std::vector<std::uint8_t>& bytes);

}  // namespace tracel::bench
