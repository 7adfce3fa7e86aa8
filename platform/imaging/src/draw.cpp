// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing a picture onto a window system's surface, one band at a time and
// only where the surface is exposed.
#include <algorithm>
#include <new>
#include <vector>

#include "convert.h"
#include "image.h"

using namespace Gdiplus;

namespace Gdiplus {
// Keeps its own copy of the surface description, so a later change to the caller's struct is not
// seen here, while the context pointer inside it still refers to the same target.
class GpGraphics {
  public:
    explicit GpGraphics(HDC hdc) : surface(*hdc) {}
    TracelSurface surface;
};
}  // namespace Gdiplus

Status GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (hdc == nullptr || graphics == nullptr) return InvalidParameter;
    *graphics = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    // The output pointer is already null here, so a failure from this point on leaves the caller
    // no stale handle.
    if (hdc->blit == nullptr) return InvalidParameter;
    *graphics = new (std::nothrow) GpGraphics(hdc);
    return *graphics != nullptr ? Ok : OutOfMemory;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
    if (graphics == nullptr) return InvalidParameter;
    // The object is freed even when the library is not started; the status then only reports that
    // state.
    delete graphics;
    return tracel::imaging::LibraryStarted() ? Ok : WrongState;
}

Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                          INT height) {
    if (graphics == nullptr || image == nullptr) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    if (image->locked) return ObjectBusy;
    // An empty picture or rectangle counts as drawn. This also keeps the divisions by width and
    // height below away from zero.
    if (width <= 0 || height <= 0 || image->width == 0 || image->height == 0) return Ok;
    const TracelSurface& s = graphics->surface;
    // Destination in device pixels, then clipped to the exposed area.
    const long long dx0 = static_cast<long long>(s.originX) + x,
                    dy0 = static_cast<long long>(s.originY) + y;
    // Worked in 64 bits so that origin plus offset plus size cannot overflow. With origin 10, x -5
    // and width 20 the picture spans 5 to 25; a clip at 8 of width 10 leaves 8 to 18, so outWidth
    // is 10.
    const long long left = std::max<long long>(dx0, s.clipX);
    const long long top = std::max<long long>(dy0, s.clipY);
    const long long right =
        std::min<long long>(dx0 + width, static_cast<long long>(s.clipX) + s.clipWidth);
    const long long bottom =
        std::min<long long>(dy0 + height, static_cast<long long>(s.clipY) + s.clipHeight);
    if (left >= right || top >= bottom) return Ok;
    const auto outWidth = static_cast<std::uint32_t>(right - left);
    const bool natural =
        std::uint32_t(width) == image->width && std::uint32_t(height) == image->height;
    constexpr long long kBand = 64;
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> sampled;
    try {
        // Sized once for the tallest band and before the first blit, so running out of memory here
        // leaves the surface untouched.
        band.resize(std::size_t(outWidth) * 4 * std::size_t(std::min(kBand, bottom - top)));
        if (!natural) sampled.resize(std::size_t(outWidth) * 4);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const std::size_t bpp = BitsPerPixel(image->format) / 8;
    for (long long y0 = top; y0 < bottom; y0 += kBand) {
        const long long y1 = std::min(bottom, y0 + kBand);
        for (long long dy = y0; dy < y1; ++dy) {
            std::uint8_t* out = band.data() + std::size_t(dy - y0) * outWidth * 4;
            // Nearest picture row and column for each device pixel.
            const auto sy = static_cast<std::uint32_t>((dy - dy0) * image->height / height);
            if (natural) {
                tracel::imaging::RowToPremultipliedBgra(
                    image->Row(sy) + std::size_t(left - dx0) * bpp, image->format, out, outWidth,
                    image->palette);
            } else {
                for (std::uint32_t i = 0; i < outWidth; ++i) {
                    // Rounds down: a picture 100 wide drawn 250 wide takes column 249 * 100 / 250
                    // = 99 for the last device column. The offset stays below width, so sx stays
                    // below the picture's width.
                    const auto sx =
                        static_cast<std::uint32_t>((left + i - dx0) * image->width / width);
                    tracel::imaging::RowToPremultipliedBgra(image->Row(sy) + std::size_t(sx) * bpp,
                                                            image->format, out + 4 * i, 1,
                                                            image->palette);
                }
            }
        }
        // Positions are in device pixels, and the last band may be short: 150 rows go out as 64,
        // 64 and 22. The buffer is refilled for the next band, so blit must be done with it when
        // it returns.
        s.blit(s.context, static_cast<std::int32_t>(left), static_cast<std::int32_t>(y0),
               static_cast<std::int32_t>(outWidth), static_cast<std::int32_t>(y1 - y0), band.data(),
               static_cast<std::int32_t>(outWidth * 4));
    }
    return Ok;
}
