// SPDX-License-Identifier: GPL-3.0-or-later
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {

// Turns a 24-bit picture gray in place, its rows shared out in bands under one whole-image lock;
// another format is left untouched and reported as success, while a failed query, lock or unlock
// gives false.
bool ConvertToGray(Gdiplus::Bitmap& image) {
    if (!Is24bppRGB(image)) return true;
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    if (width == 0 || height == 0) return false;  // a 24-bit picture has pixels: a query failed
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return false;
    std::uint8_t* const scan0 = lock.scan0();
    WalkRowsInBands(width, height, lock.stride(), [&](std::size_t offset, UINT) {
        filters::GrayRowInPlace(scan0 + offset, width);
    });
    return lock.Unlock();
}

}  // namespace tracel
