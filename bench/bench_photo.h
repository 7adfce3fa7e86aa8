// The 24-megapixel photo-like picture of the filter benchmarks: the bundled
// sample photo tiled and mirrored to 6000 x 4000.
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

// Every byte of a 24-bit bitmap's rows (stride x height), and back.
std::vector<std::uint8_t> RasterBytes(Gdiplus::Bitmap& bitmap);
void SetRasterBytes(Gdiplus::Bitmap& bitmap, const std::vector<std::uint8_t>& bytes);

}  // namespace tracel::bench
