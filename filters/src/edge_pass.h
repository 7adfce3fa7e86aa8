// The source-and-target walk the two edge filters share: a private copy of
// the picture is the source, the picture itself the target, so no sum ever
// sees a pixel already written.
#pragma once

#include <memory>

#include "row_kernels.h"

namespace tracel::filters {

// rowKernel(above, row, below, out, width) writes the three edge values of
// every pixel of a row into out; rows outside the picture are replaced by the
// row itself. The gray rule is applied to out while the row is still in
// cache, which gives the bytes a separate gray pass over the picture would.
template <class RowKernel>
bool ApplyEdgePass(Gdiplus::Bitmap& image, RowKernel rowKernel) {
    if (!Is24bppRGB(image)) return true;
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    if (width == 0 || height == 0) return false;  // a 24-bit picture has pixels: a query failed
    const std::unique_ptr<Gdiplus::Bitmap> copy(
        CloneArea(image, 0, 0, INT(width), INT(height), Gdiplus::PixelFormat24bppRGB));
    if (!copy) {
        // A refused clone is recorded in the image already; a wrapper that could
        // not be had is not, and the caller must still learn that nothing was drawn.
        if (image.GetLastStatus() == Gdiplus::Ok) image.RecordStatus(Gdiplus::OutOfMemory);
        return false;
    }

    // The copy dies with this call, so a failure on it is carried into the image.
    WholeImageLock24 source(*copy, width, height);
    if (!source.ok()) {
        image.RecordStatus(copy->GetLastStatus());
        return false;
    }
    WholeImageLock24 target(image, width, height);
    if (!target.ok()) return false;  // the copy's lock ends with it
    const std::ptrdiff_t stride = target.stride();
    if (source.stride() != stride) {
        // Same width and format give the same stride; anything else is no raster we know.
        image.RecordStatus(Gdiplus::InvalidParameter);
        return false;
    }
    const std::uint8_t* const src = source.scan0();
    std::uint8_t* const dst = target.scan0();
    const auto step = static_cast<std::size_t>(stride);
    const std::size_t last = std::size_t(height - 1) * step;
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT) {
        const std::uint8_t* above = src + (offset == 0 ? offset : offset - step);
        const std::uint8_t* below = src + (offset == last ? offset : offset + step);
        rowKernel(above, src + offset, below, dst + offset, width);
        GrayRowInPlace(dst + offset, width);
    });
    const bool sourceUnlocked = source.Unlock();
    if (!sourceUnlocked) image.RecordStatus(copy->GetLastStatus());
    return target.Unlock() && sourceUnlocked;
}

}  // namespace tracel::filters
