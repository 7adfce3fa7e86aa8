// SPDX-License-Identifier: GPL-3.0-or-later
// The image objects every part of the program holds pictures through: a
// wrapper owns one native picture and remembers the last failed status of
// the calls made on it.
#pragma once

#include <cstddef>

#include "tracel/gdiplus_flat.h"

namespace Gdiplus {

// Wrapper memory comes from the imaging library, so a failed allocation
// yields a null pointer instead of an exception.
class GdiplusBase {
  public:
    static void* operator new(std::size_t size) noexcept { return GdipAlloc(size); }
    static void operator delete(void* block) noexcept { GdipFree(block); }
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;
};

class Image : public GdiplusBase {
  public:
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();
    // A whole-image copy; the copy starts with this wrapper's last status.
    virtual Image* Clone();

    // Each query records a failure; width and height read 0 when they fail.
    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();  // PixelFormatUndefined when the query fails
    Status GetLastStatus() const { return lastResult; }
    GpImage* GetNativeImage() const { return nativeImage; }
    // Records a status of a call made on this picture from outside.
    Status RecordStatus(Status status) { return SetStatus(status); }

  protected:
    Image(GpImage* native, Status status) : nativeImage(native), lastResult(status) {}
    // Keeps a failure as the last status; a success leaves the field as it was.
    Status SetStatus(Status status) {
        if (status != Ok) lastResult = status;
        return status;
    }

    GpImage* nativeImage;
    Status lastResult;
};

class Bitmap : public Image {
  public:
    // Decodes a file; the last status is the decode's, and the native picture
    // is none when it failed.
    explicit Bitmap(const WCHAR* filename);
    // Decodes a whole file held in memory.
    Bitmap(const void* data, std::size_t size);
    // A blank picture, every byte 0.
    Bitmap(INT width, INT height, PixelFormat format);
    // Takes over a native picture just made (an area clone); status Ok.
    explicit Bitmap(GpBitmap* native) : Image(native, Ok) {}

    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);
};

}  // namespace Gdiplus
