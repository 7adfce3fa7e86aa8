// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_photo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tracel/raster_access.h"
#include "tracel/utf16.h"

namespace tracel::bench {
namespace {

// Builds the benchmarks' input pictures by decoding the sample photo through GDI+ and reading its
// pixels through WholeImageLock24. MakeBenchPhoto repeats the sample unchanged, while
// MakeDetailedPhoto resamples it tile by tile, with looks and noise that Mix derives from tile
// numbers and pixel positions. BitmapFromBgr, RasterBytes and SetRasterBytes move pixels between
// plain vectors and bitmaps. StartImaging has to run before the functions that make or decode a
// bitmap. A failed check ends the process through Die with status 2, so callers get no error value
// to test.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(2);
}

// Column or row c of a picture of `size` mirrored at every tile edge.
std::uint32_t Mirrored(std::uint32_t c, std::uint32_t size) {
    // Even tiles run forwards and odd ones backwards: with size 4, c = 3 and c = 4 both give 3,
    // and c = 7 gives 0. size must not be 0.
    const std::uint32_t tile = c / size, within = c % size;
    return tile % 2 == 0 ? within : size - 1 - within;
}

// A small, fast generator: the same seed gives the same picture everywhere.
std::uint32_t Mix(std::uint32_t v) {
    // Each step can be undone (a xor with a right shift, a multiplication by an odd number), so
    // different inputs give different outputs; 0 stays 0.
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

// The sample's pixels as B, G, R rows packed tight.
std::vector<std::uint8_t> SamplePixels(std::uint32_t& width, std::uint32_t& height) {
    const std::u16string path = Utf8ToUtf16(TRACEL_SAMPLE_PHOTO);
    Gdiplus::Bitmap sample(path.c_str());
    if (sample.GetLastStatus() != Gdiplus::Ok || !Is24bppRGB(sample))
        Die("cannot decode the sample photo");
    width = sample.GetWidth();
    height = sample.GetHeight();
    WholeImageLock24 lock(sample, width, height);
    if (!lock.ok()) Die("cannot lock the sample photo");
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    // GDI+ pads rows to a multiple of four bytes: 451 pixels hold 1353 bytes but take 1356.
    // Copying row by row leaves the padding behind.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&bgr[std::size_t(y) * width * 3],
                    lock.scan0() + std::size_t(y) * std::size_t(lock.stride()),
                    std::size_t(width) * 3);
    return bgr;
}

// How one tile of the mosaic shows the sample: a scale, a crop, a mirroring, a tint.
struct TileLook {
    // Offsets are in sample pixels. Gains are in 256ths, in B, G, R order, so 256 leaves a channel
    // unchanged.
    double scale = 1, offsetX = 0, offsetY = 0;
    bool flipX = false, flipY = false;
    int gain[3] = {256, 256, 256};
};

TileLook LookOf(std::uint32_t tile, std::uint32_t sw, std::uint32_t sh) {
    TileLook look;
    const std::uint32_t r0 = Mix(tile * 4 + 1), r1 = Mix(tile * 4 + 2), r2 = Mix(tile * 4 + 3);
    // r0 % 1000 runs from 0 to 999, so the scale lies between 0.9 and 1.899. Bits 20 and 21 of the
    // same number choose the flips.
    look.scale = 0.9 + double(r0 % 1000) / 1000.0;  // sample pixels per picture pixel
    // The offsets are never negative, which the casts to unsigned in MakeDetailedPhoto depend on.
    look.offsetX = double(r1 % sw);
    look.offsetY = double(r2 % sh);
    look.flipX = (r0 >> 20) & 1;
    look.flipY = (r0 >> 21) & 1;
    // Each channel gets its own gain from 200 to 311, a factor of about 0.78 to 1.21.
    for (std::uint32_t c = 0; c < 3; ++c)
        look.gain[c] = 200 + int(Mix(tile * 4 + 4 + c * 7919) % 112);
    return look;
}

}  // namespace

std::vector<std::uint8_t> MakeDetailedPhoto(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t kTileW = 397, kTileH = 283;  // not dividing the sample's size
    std::uint32_t sw = 0, sh = 0;
    const std::vector<std::uint8_t> sample = SamplePixels(sw, sh);
    std::vector<std::uint8_t> out;
    try {
        out.resize(std::size_t(width) * height * 3);
    } catch (const std::bad_alloc&) {
        Die("no memory for the detailed photo");
    }
    // Rounded up so that a cut-off last column has its own tile numbers: a width of 6000 gives 16,
    // the last one 45 pixels wide.
    const std::uint32_t tilesAcross = (width + kTileW - 1) / kTileW;
    // Mirrored sample coordinates, so any offset and scale stays inside it.
    auto at = [&](double x, double y, int c) {
        const auto mx = Mirrored(static_cast<std::uint32_t>(x), sw);
        const auto my = Mirrored(static_cast<std::uint32_t>(y), sh);
        return int(sample[(std::size_t(my) * sw + mx) * 3 + std::size_t(c)]);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = &out[std::size_t(y) * width * 3];
        // Stands for no tile yet, so each row works out a look at its first pixel and after that
        // only where x enters another tile.
        std::uint32_t lastTile = ~0u;
        TileLook look;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t tile = (y / kTileH) * tilesAcross + x / kTileW;
            if (tile != lastTile) look = LookOf(tile, sw, sh);
            lastTile = tile;
            const std::uint32_t tx = x % kTileW, ty = y % kTileH;
            // A flip counts from the tile's far edge, so tx = 0 becomes 396. Unflipped, tx = 10
            // with scale 1.25 and offset 100 gives u = 112.5, and fu = 0.5 mixes columns 112 and
            // 113 equally.
            const double u = (look.flipX ? kTileW - 1 - tx : tx) * look.scale + look.offsetX;
            const double v = (look.flipY ? kTileH - 1 - ty : ty) * look.scale + look.offsetY;
            const double fu = u - double(std::uint32_t(u)), fv = v - double(std::uint32_t(v));
            // From -6 to 6, and the same for all three channels of a pixel, so it shifts
            // brightness rather than one colour.
            const int noise = int(Mix(y * 0x9E3779B9u + x) % 13) - 6;
            for (int c = 0; c < 3; ++c) {
                const double value = (1 - fv) * ((1 - fu) * at(u, v, c) + fu * at(u + 1, v, c)) +
                                     fv * ((1 - fu) * at(u, v + 1, c) + fu * at(u + 1, v + 1, c));
                // The clamp is needed at both ends: 250 with gain 311 gives 303, and a black pixel
                // with noise -6 falls below 0.
                const int tinted = int(value) * look.gain[c] / 256 + noise;
                row[3 * std::size_t(x) + std::size_t(c)] =
                    static_cast<std::uint8_t>(std::clamp(tinted, 0, 255));
            }
        }
    }
    return out;
}

void StartImaging() {
    static ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) Die("imaging start-up failed");
}

std::unique_ptr<Gdiplus::Bitmap> MakeBenchPhoto() {
    const std::u16string path = Utf8ToUtf16(TRACEL_SAMPLE_PHOTO);
    Gdiplus::Bitmap sample(path.c_str());
    if (sample.GetLastStatus() != Gdiplus::Ok || !Is24bppRGB(sample))
        Die("cannot decode the sample photo");
    const UINT sw = sample.GetWidth(), sh = sample.GetHeight();
    std::unique_ptr<Gdiplus::Bitmap> photo(
        new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
    if (!photo || photo->GetLastStatus() != Gdiplus::Ok)
        Die("cannot make the 24-megapixel picture");
    // Declared after the bitmaps they cover, so the locks are destroyed while both bitmaps still
    // exist.
    WholeImageLock24 from(sample, sw, sh);
    WholeImageLock24 to(*photo, kPhotoWidth, kPhotoHeight);
    if (!from.ok() || !to.ok()) Die("cannot lock the pictures");
    for (std::uint32_t y = 0; y < kPhotoHeight; ++y) {
        const std::uint8_t* srcRow =
            from.scan0() + std::size_t(Mirrored(y, sh)) * std::size_t(from.stride());
        std::uint8_t* dstRow = to.scan0() + std::size_t(y) * std::size_t(to.stride());
        for (std::uint32_t x = 0; x < kPhotoWidth; ++x)
            std::memcpy(dstRow + 3 * std::size_t(x), srcRow + 3 * std::size_t(Mirrored(x, sw)), 3);
    }
    return photo;
}

std::unique_ptr<Gdiplus::Bitmap> BitmapFromBgr(const std::vector<std::uint8_t>& bgr,
                                               std::uint32_t width, std::uint32_t height) {
    std::unique_ptr<Gdiplus::Bitmap> bitmap(
        new Gdiplus::Bitmap(INT(width), INT(height), Gdiplus::PixelFormat24bppRGB));
    if (bitmap->GetLastStatus() != Gdiplus::Ok) Die("cannot make a bitmap");
    WholeImageLock24 lock(*bitmap, width, height);
    if (!lock.ok()) Die("cannot lock a bitmap");
    // bgr must hold width * height * 3 bytes; its packed rows are spread out to the bitmap's
    // stride.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(lock.scan0() + std::size_t(y) * std::size_t(lock.stride()),
                    &bgr[std::size_t(y) * width * 3], std::size_t(width) * 3);
    return bitmap;
}

std::vector<std::uint8_t> RasterBytes(Gdiplus::Bitmap& bitmap) {
    const UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
    WholeImageLock24 lock(bitmap, w, h);
    if (!lock.ok()) Die("cannot lock a picture");
    // Includes the padding at the row ends, so the bytes fit back only where stride times height
    // is the same.
    const std::size_t n = std::size_t(lock.stride()) * h;
    return {lock.scan0(), lock.scan0() + n};
}

void SetRasterBytes(Gdiplus::Bitmap& bitmap, const std::vector<std::uint8_t>& bytes) {
    const UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
    WholeImageLock24 lock(bitmap, w, h);
    // The size check keeps the single memcpy below inside the locked rows.
    if (!lock.ok() || std::size_t(lock.stride()) * h != bytes.size())
        Die("cannot refill a picture");
    std::memcpy(lock.scan0(), bytes.data(), bytes.size());
}

}  // namespace tracel::bench
