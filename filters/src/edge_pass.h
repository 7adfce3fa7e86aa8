// SPDX-License-Identifier: GPL-3.0-or-later
// The source-and-target walk the two edge filters share: a private copy of
// the picture is the source, the picture itself the target, so no sum ever
// sees a pixel already written.
#pragma once

#include <memory>
#include <new>

#include "edge_rows.h"
#include "gray_rule.h"
#include "row_kernels.h"

namespace tracel::filters {

// The row kernels (edge_rows.h) write the three edge values of every pixel
// of a row; rows outside the picture are replaced by the row itself. The gray rule is applied to
// out while the row is still in cache, which gives the bytes a separate gray pass over the picture
// would.
inline bool ApplyEdgePass(Gdiplus::Bitmap& image, EdgeRow portableRow, EdgeRow vectorRow) {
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
    const bool vector = UseAvx2();
    const std::size_t rowBytes = std::size_t(width) * 3;
    WalkRowBands(width, height, stride, [&](std::size_t offset, UINT y0, UINT y1) {
        // Scratch rows per band, so rows in parallel share nothing. A band whose
        // scratch cannot be had takes the portable form, which needs none.
        const std::unique_ptr<std::int16_t[]> scratch(
            vector ? new (std::nothrow) std::int16_t[EdgeScratchSize(width)] : nullptr);
        const std::unique_ptr<std::uint8_t[]> edges(
            vector ? new (std::nothrow) std::uint8_t[rowBytes] : nullptr);
        const bool vectorBand = scratch && edges;
        for (UINT y = y0; y < y1; ++y, offset += step) {
            const std::uint8_t* above = src + (offset == 0 ? offset : offset - step);
            const std::uint8_t* below = src + (offset == last ? offset : offset + step);
            if (vectorBand) {
                // the edge values stay in cache; the image's row is only written
                vectorRow(above, src + offset, below, edges.get(), width, scratch.get());
                GrayRowIntoAvx2(edges.get(), dst + offset, width);
            } else {
                portableRow(above, src + offset, below, dst + offset, width, nullptr);
                GrayRowInPlace(dst + offset, width);
            }
        }
    });
    const bool sourceUnlocked = source.Unlock();
    if (!sourceUnlocked) image.RecordStatus(copy->GetLastStatus());
    return target.Unlock() && sourceUnlocked;
}

}  // namespace tracel::filters
