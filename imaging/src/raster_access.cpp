// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/raster_access.h"

namespace tracel {

using namespace Gdiplus;

// Copies part of an image into a new bitmap, tests for 24-bit RGB and holds a lock over a whole
// bitmap. CloneArea returns null on failure; otherwise the caller owns the result. The lock object
// remembers whether LockBits succeeded, and Unlock depends on that.
Bitmap* CloneArea(Image& source, INT x, INT y, INT width, INT height, PixelFormat format) {
    GpBitmap* native = nullptr;
    const Status s =
        GdipCloneBitmapAreaI(x, y, width, height, format, source.GetNativeImage(), &native);
    if (s != Ok) {
        source.RecordStatus(s);  // only the source exists to carry the failure
        return nullptr;
    }
    auto* clone = new Bitmap(native);
    if (clone == nullptr) GdipDisposeImage(native);
    return clone;
}

bool Is24bppRGB(Image& image) {
    return image.GetPixelFormat() == PixelFormat24bppRGB;
}

WholeImageLock24::WholeImageLock24(Bitmap& bitmap, UINT width, UINT height) : bitmap_(bitmap) {
    const Rect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    locked_ = bitmap_.LockBits(&whole, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB,
                               &data_) == Ok;
}

bool WholeImageLock24::Unlock() {
    if (!locked_) return false;
    // Cleared before the native call, so a second Unlock returns false and never unlocks twice.
    locked_ = false;
    return bitmap_.UnlockBits(&data_) == Ok;
}

}  // namespace tracel
