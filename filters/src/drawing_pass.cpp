// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_pass.h"

#include <algorithm>

#include "blend_rows.h"
#include "edge_rows.h"
#include "finish_tables.h"
#include "gray_rule.h"
#include "row_kernels.h"

namespace tracel {

// The block: first the plane (rows planeStride_ apart), then per slot the
// Sobel and the Laplacian row, the edge kernels' 16-bit scratch, and the
// packed rows of the two grays.
DrawingPass::DrawingPass(std::uint32_t width, std::uint32_t height, std::uint32_t slots)
    : width_(width),
      height_(height),
      slots_(std::max<std::uint32_t>(1, slots)),
      vector_(filters::UseAvx2() || TRACEL_SIMD128_FORMS),
      rowSpan_(CacheLineAligned(std::size_t(width) * 3)),
      edgeSpan_(vector_ ? CacheLineAligned(filters::EdgeScratchSize(width) * sizeof(std::int16_t))
                        : 0),
      planeStride_(CacheLineAligned(width)) {}

// Plane and slot areas share one allocation, so a single check covers all the memory drawing
// needs; rows may be drawn only after this gave true.
bool DrawingPass::Allocate() {
    block_ = imaging::PixelBuffer::Allocate(planeStride_ * height_ + slots_ * SlotBytes());
    return bool(block_);
}

// The slot number wraps: with 4 slots, slot 5 gets area 1. Bands drawn at the same time need
// different areas, or they overwrite each other's scratch rows.
std::uint8_t* DrawingPass::SlotArea(std::uint32_t slot) const {
    return block_.data() + planeStride_ * height_ + std::size_t(slot % slots_) * SlotBytes();
}

void DrawingPass::DrawRows(std::uint32_t y0, std::uint32_t y1, std::uint32_t slot,
                           const SourceRows& rows) {
    DrawRowsWith(SlotArea(slot), y0, y1, rows);
}

// Drawing adds to the counts, so without this reset a second drawing through the same pass would
// be finished from both histograms.
void DrawingPass::ForgetCounts() {
    std::lock_guard guard(merge_);
    blended_.fill(0);
}

// Reads source rows y0 - 1 to y1, as far as the picture has them, so the neighbours' border rows
// must be in place first. Writes only plane rows y0 to y1 - 1 and the given area, which lets
// separate bands run at once.
void DrawingPass::DrawRowsWith(std::uint8_t* const area, std::uint32_t y0, std::uint32_t y1,
                               const SourceRows& rows) {
    std::uint8_t* const sobel = area;
    std::uint8_t* const laplacian = area + rowSpan_;
    // int16 storage reached as bytes and back: the block is only ever int16s
    auto* const edgeScratch =
        vector_ ? reinterpret_cast<std::int16_t*>(area + 2 * rowSpan_) : nullptr;
    // Without vector kernels edgeSpan_ is 0, and the gray rows directly follow the two edge rows.
    std::uint8_t* const sobelGray = area + 2 * rowSpan_ + edgeSpan_;
    std::uint8_t* const laplacianGray = sobelGray + planeStride_;
#if TRACEL_SIMD128_FORMS
    const auto grayRow = filters::GrayRowPackedSimd128;
    const filters::EdgeRow sobelRow = filters::SobelRowSimd128;
    const filters::EdgeRow laplacianRow = filters::LaplacianRowSimd128;
#else
    const auto grayRow = vector_ ? filters::GrayRowPackedAvx2 : filters::GrayRowPackedPortable;
    const filters::EdgeRow sobelRow = vector_ ? filters::SobelRowAvx2 : filters::SobelRowPortable;
    const filters::EdgeRow laplacianRow =
        vector_ ? filters::LaplacianRowAvx2 : filters::LaplacianRowPortable;
#endif
    filters::Channel0Counter counter;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* const row = rows.Row(y);
        // Outside the picture a row is replaced by the row itself.
        const std::uint8_t* const above = y == 0 ? row : rows.Row(y - 1);
        const std::uint8_t* const below = y + 1 == height_ ? row : rows.Row(y + 1);
        std::uint8_t* const blend = block_.data() + std::size_t(y) * planeStride_;
        sobelRow(above, row, below, sobel, width_, edgeScratch);
        grayRow(sobel, sobelGray, width_);
        laplacianRow(above, row, below, laplacian, width_, edgeScratch);
        grayRow(laplacian, laplacianGray, width_);
        // Plain stores, not the streaming form, because the count on the next line reads the row
        // back.
        filters::BlendRow(sobelGray, laplacianGray, blend, width_);
        counter.CountPackedRow(blend, width_);
    }
    // Counting locally takes the mutex once per band instead of once per row.
    std::lock_guard guard(merge_);
    counter.AddTo(blended_);
}

// Reads the counts without the mutex, so every band must have finished; a missing band would also
// leave the histogram short of the pixel total passed here.
void DrawingPass::FinishTable(RenderMode mode, std::uint8_t* table) const {
    FinishTableOf(mode, blended_, std::uint64_t(width_) * height_, table);
}

void FinishTableOf(RenderMode mode, const std::array<std::uint32_t, 256>& blended,
                   std::uint64_t pixels, std::uint8_t* table) {
    if (mode == RenderMode::Grayscale) {
        std::uint8_t bands[256], clip[256];
        filters::BandStartTable(blended, pixels, bands);
        filters::ClipTable(kGrayscaleClipLevel, clip);
        // Quantize first, then clip: the clip level is compared with the band's value, not with
        // the blend.
        for (int v = 0; v < 256; ++v) table[v] = clip[bands[v]];
        return;
    }
    std::uint8_t clip[256];
    filters::ClipTable(kMonochromeClipLevel, clip);
    filters::Histogram clipped{};
    // Every value the clip raises lands in bin 255, giving the histogram of the clipped picture
    // without another pass over its pixels.
    for (int v = 0; v < 256; ++v) clipped[clip[v]] += blended[std::size_t(v)];
    const int threshold = filters::OtsuThreshold(clipped, static_cast<double>(pixels));
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(clip[v] > threshold ? 255 : 0);
}

}  // namespace tracel
