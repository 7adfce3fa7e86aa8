// SPDX-License-Identifier: GPL-3.0-or-later
// The library's picture: pixels, format, palette and lock state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tracel/gdiplus_flat.h"
#include "tracel/pixel_buffer.h"
#include "tracel/target_check.h"

namespace Gdiplus {

class GpImage {
  public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormatUndefined;
    std::int32_t stride = 0;  // rows are 4-byte aligned
    tracel::imaging::PixelBuffer pixels;
    std::vector<ARGB> palette;  // 8-bit indexed pictures only
    // The file it was read from by name: it keeps that file, which no save
    // of it may replace.
    std::optional<tracel::FileIdentity> source;

    // The one lock a picture may hold at a time.
    bool locked = false;
    Rect lockRect;
    UINT lockFlags = 0;
    PixelFormat lockFormat = PixelFormatUndefined;
    tracel::imaging::PixelBuffer lockBuffer;  // empty when the lock points into pixels
    void* lockScan0 = nullptr;

    std::uint8_t* Row(std::uint32_t y) {
        return pixels.data() + std::size_t(y) * std::size_t(stride);
    }
    const std::uint8_t* Row(std::uint32_t y) const {
        return pixels.data() + std::size_t(y) * std::size_t(stride);
    }
};

}  // namespace Gdiplus

namespace tracel::imaging {

using Gdiplus::BitsPerPixel;
using Gdiplus::GpImage;
using Gdiplus::PixelFormat;
using Gdiplus::Status;

// Bytes per row of a picture, 4-byte aligned; 0 when it would not fit in 32 bits.
std::int32_t StrideFor(std::uint32_t width, PixelFormat format);

// Refuses sizes beyond the decode limit or the 32-bit pixel arithmetic the
// filters use, before anything is allocated.
Status CheckPictureSize(std::uint64_t width, std::uint64_t height);

// Pixels of a picture that its file's data need not set (a GIF's screen
// around its frame, what an RLE bitmap skips): up to this many are taken as
// the format allows; beyond, the file would cost far more than it holds.
constexpr std::uint64_t kFreeFillPixels = std::uint64_t(1) << 24;

// Refuses (DamagedImage), before anything is allocated, a picture of
// `pixels` of which the file's data can set at most `fillable`, when the
// rest is more than kFreeFillPixels.
Status CheckDataFillsPicture(std::uint64_t pixels, std::uint64_t fillable);

enum class Fill { PaddingOnly, Zero };
// A picture of that size and format. Padding bytes are always zero; pixel
// bytes only with Fill::Zero. Palettes start as 256 grays.
Status NewImage(std::uint32_t width, std::uint32_t height, PixelFormat format, Fill fill,
                std::unique_ptr<GpImage>& out);

// True once GdiplusStartup succeeded and until the last GdiplusShutdown.
bool LibraryStarted();

}  // namespace tracel::imaging
