// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter_support.h"

#include <cstring>
#include <random>

namespace tracel::test {
namespace {

// Rounds the three bytes per pixel up to a multiple of four, the row alignment of 24-bit bitmaps:
// width 5 gives (15 + 3) / 4 * 4 = 16, so one padding byte, while width 4 stays at 12.
std::size_t StrideOf(std::uint32_t width) {
    return (std::size_t(width) * 3 + 3) / 4 * 4;
}

literal::Raster EmptyRaster(std::uint32_t width, std::uint32_t height) {
    literal::Raster r;
    r.width = width;
    r.height = height;
    r.stride = StrideOf(width);
    // The fill reaches the padding too. Builders that set only pixels leave 0xA5 there, so a stray
    // write past a row's last pixel shows up in a whole-raster comparison.
    r.bytes.assign(r.stride * height, 0xA5);
    return r;
}

}  // namespace

BitmapObject NewBitmap(std::uint32_t width, std::uint32_t height, Gdiplus::PixelFormat format) {
    BitmapObject bitmap(
        new Gdiplus::Bitmap(static_cast<INT>(width), static_cast<INT>(height), format));
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function;
    // hence the separate null check.
    EXPECT_NE(bitmap, nullptr);
    if (bitmap) {
        EXPECT_EQ(bitmap->GetLastStatus(), Gdiplus::Ok);
    }
    return bitmap;
}

literal::Raster ReadRaster(Gdiplus::Bitmap& bitmap) {
    literal::Raster r;
    r.width = bitmap.GetWidth();
    r.height = bitmap.GetHeight();
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(r.width), static_cast<INT>(r.height)};
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &data) !=
        Gdiplus::Ok) {
        // The raster returned here has its width and height but no bytes.
        ADD_FAILURE() << "lock failed";
        return r;
    }
    // One copy of stride times height bytes relies on a positive stride, with the rows following
    // each other from Scan0.
    r.stride = static_cast<std::size_t>(data.Stride);
    r.bytes.resize(r.stride * r.height);
    std::memcpy(r.bytes.data(), data.Scan0, r.bytes.size());
    bitmap.UnlockBits(&data);
    return r;
}

void WriteRaster(Gdiplus::Bitmap& bitmap, const literal::Raster& raster) {
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(raster.width),
                              static_cast<INT>(raster.height)};
    ASSERT_EQ(bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                              Gdiplus::PixelFormat24bppRGB, &data),
              Gdiplus::Ok);
    // The block is copied in one piece, so a different stride would shift every row after the
    // first.
    ASSERT_EQ(static_cast<std::size_t>(data.Stride), raster.stride);
    std::memcpy(data.Scan0, raster.bytes.data(), raster.bytes.size());
    bitmap.UnlockBits(&data);
}

BitmapObject BitmapOf(const literal::Raster& raster) {
    BitmapObject bitmap = NewBitmap(raster.width, raster.height);
    if (bitmap) WriteRaster(*bitmap, raster);
    return bitmap;
}

literal::Raster RandomRaster(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    literal::Raster r = EmptyRaster(width, height);
    std::mt19937 rng(seed);
    // Runs over the bytes, not the pixels, so padding is random as well. The same seed repeats the
    // same raster, because the standard fixes the mt19937 sequence.
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(rng());
    return r;
}

literal::Raster FewValueRaster(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                               int values) {
    literal::Raster r = RandomRaster(width, height, seed);
    // A different seed keeps the palette from replaying the numbers that filled the raster.
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    std::vector<std::uint8_t> palette;
    // Draws may repeat, so values is an upper limit on the distinct levels; it must be at least 1,
    // or the modulo below divides by zero.
    for (int i = 0; i < values; ++i) palette.push_back(static_cast<std::uint8_t>(rng()));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = r.At(x, y);
            p[0] = p[1] = p[2] = palette[rng() % palette.size()];
        }
    return r;
}

literal::Raster UniformRaster(std::uint32_t width, std::uint32_t height, std::uint8_t b,
                              std::uint8_t g, std::uint8_t r) {
    literal::Raster raster = EmptyRaster(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = raster.At(x, y);
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return raster;
}

literal::Raster GrayRaster(std::uint32_t width, std::uint32_t height,
                           const std::vector<std::uint8_t>& values) {
    EXPECT_EQ(values.size(), std::size_t(width) * height);
    literal::Raster raster = EmptyRaster(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = raster.At(x, y);
            // The values carry no padding: with width 5, pixel (2, 1) takes values[7].
            p[0] = p[1] = p[2] = values[std::size_t(y) * width + x];
        }
    return raster;
}

std::vector<std::uint8_t> PixelOf(Gdiplus::Bitmap& bitmap, std::uint32_t x, std::uint32_t y) {
    const literal::Raster r = ReadRaster(bitmap);
    const std::uint8_t* p = r.At(x, y);
    return {p[0], p[1], p[2]};
}

// The picture is taken by value because the drawing sequence works in place; the result holds
// width times height bytes, without padding.
std::vector<std::uint8_t> LiteralGray(literal::Raster picture, bool grayscale) {
    literal::DrawingSequence(picture, grayscale);
    std::vector<std::uint8_t> gray;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) gray.push_back(picture.At(x, y)[0]);
    return gray;
}

}  // namespace tracel::test
