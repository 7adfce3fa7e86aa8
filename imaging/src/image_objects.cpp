// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/image_objects.h"

namespace Gdiplus {

// Pairs a native image handle with the status of the latest work on it. Each Bitmap constructor
// starts the base with a null handle and Ok, then overwrites both with what the native call gave,
// so a caller learns of a failed load from the status. The destructor disposes of the handle
// unless it is null.
Image::~Image() {
    if (nativeImage != nullptr) GdipDisposeImage(nativeImage);
}

Image* Image::Clone() {
    GpImage* copy = nullptr;
    const Status s = SetStatus(GdipCloneImage(nativeImage, &copy));
    if (s != Ok) return nullptr;
    // The copy is a Bitmap whatever the type of this object, and the handle passes to it.
    auto* image = new Bitmap(copy);
    if (image == nullptr) {
        GdipDisposeImage(copy);
        return nullptr;
    }
    image->lastResult = lastResult;
    return image;
}

UINT Image::GetWidth() {
    // Preset, so a failed call that writes nothing yields 0.
    UINT width = 0;
    SetStatus(GdipGetImageWidth(nativeImage, &width));
    return width;
}

UINT Image::GetHeight() {
    UINT height = 0;
    SetStatus(GdipGetImageHeight(nativeImage, &height));
    return height;
}

PixelFormat Image::GetPixelFormat() {
    PixelFormat format = PixelFormatUndefined;
    // The failure value is returned explicitly, whatever the call left in format.
    if (SetStatus(GdipGetImagePixelFormat(nativeImage, &format)) != Ok) return PixelFormatUndefined;
    return format;
}

Bitmap::Bitmap(const WCHAR* filename) : Image(nullptr, Ok) {
    GpBitmap* native = nullptr;
    lastResult = GdipCreateBitmapFromFile(filename, &native);
    nativeImage = native;
}

Bitmap::Bitmap(const void* data, std::size_t size) : Image(nullptr, Ok) {
    GpBitmap* native = nullptr;
    lastResult = TracelCreateBitmapFromMemory(data, size, &native);
    nativeImage = native;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) : Image(nullptr, Ok) {
    GpBitmap* native = nullptr;
    lastResult = TracelCreateBitmap(width, height, format, &native);
    nativeImage = native;
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    return SetStatus(GdipBitmapLockBits(nativeImage, rect, flags, format, data));
}

Status Bitmap::UnlockBits(BitmapData* data) {
    return SetStatus(GdipBitmapUnlockBits(nativeImage, data));
}

}  // namespace Gdiplus
