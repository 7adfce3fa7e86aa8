// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/flatten.h"

#include "tracel/raster_access.h"

namespace tracel {

using namespace Gdiplus;

// Reads the picture as a 32-bit clone, then blends each pixel over white into a new 24-bit bitmap
// while both are locked. Every failure returns null with its status, and the unique_ptrs release
// both bitmaps.
std::unique_ptr<Bitmap> FlattenOntoWhite(Bitmap& picture, Status& status) {
    const UINT width = picture.GetWidth(), height = picture.GetHeight();
    // Any stored format, palette included, read as 32-bit colour with alpha.
    std::unique_ptr<Bitmap> argb(
        CloneArea(picture, 0, 0, INT(width), INT(height), PixelFormat32bppARGB));
    // A failed clone leaves its status in the picture; if that is still Ok, the null is reported
    // as OutOfMemory.
    if (!argb) {
        status = picture.GetLastStatus() != Ok ? picture.GetLastStatus() : OutOfMemory;
        return nullptr;
    }
    auto flat = std::make_unique<Bitmap>(INT(width), INT(height), PixelFormat24bppRGB);
    if ((status = flat->GetLastStatus()) != Ok) return nullptr;
    const Rect all{0, 0, INT(width), INT(height)};
    BitmapData source{};
    if ((status = argb->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &source)) != Ok)
        return nullptr;
    {
        // The inner scope unlocks the target before flat's status is read below, so a failed
        // unlock is caught too.
        WholeImageLock24 target(*flat, width, height);
        if (!target.ok()) {
            argb->UnlockBits(&source);
            status = flat->GetLastStatus() != Ok ? flat->GetLastStatus() : GenericError;
            return nullptr;
        }
        for (UINT y = 0; y < height; ++y) {
            const auto* from =
                static_cast<const std::uint8_t*>(source.Scan0) + std::ptrdiff_t(y) * source.Stride;
            std::uint8_t* to = target.scan0() + std::ptrdiff_t(y) * target.stride();
            // Byte 3 is alpha: colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177,
            // and alpha 0 gives 255.
            for (UINT x = 0; x < width; ++x, from += 4, to += 3)
                for (int c = 0; c < 3; ++c) to[c] = OverWhite(from[c], from[3]);
        }
    }
    if ((status = argb->UnlockBits(&source)) != Ok) return nullptr;
    if ((status = flat->GetLastStatus()) != Ok) return nullptr;
    return flat;
}

}  // namespace tracel
