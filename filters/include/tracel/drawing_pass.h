// SPDX-License-Identifier: GPL-3.0-or-later
// The first pass of the drawing over rows as they come, and the finish it
// fixes. Each band of rows is drawn into a plane of one byte per pixel (the
// blend of the Sobel and Laplacian grays of the 24-bit rows) and counted;
// once every row is counted, the finish of the mode is one table over the
// plane. ApplyDrawingSteps feeds it a decoded picture whole; tracel-cli feeds
// it a ring of rows while the decoder writes them. Nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tracel/drawing_sequence.h"
#include "tracel/pixel_buffer.h"

namespace tracel {

// `bytes` rounded up to whole 64-byte cache lines: the stride of every row
// buffer the drawing reads or writes.
constexpr std::size_t CacheLineAligned(std::size_t bytes) {
    return (bytes + 63) / 64 * 64;
}

// Where 24-bit rows (B, G, R) are read: row y at base + (y % ringRows) *
// stride. A whole picture is a ring as tall as the picture.
struct SourceRows {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::uint32_t ringRows = 1;
    const std::uint8_t* Row(std::uint32_t y) const {
        return base + std::size_t(y % ringRows) * stride;
    }
};

// The finish of the mode as one table over blend values, from the blend's
// histogram over a whole picture of `pixels` pixels: what a picture drawn in
// parts (the blocks of a Dask array) is finished with, once every part is
// counted.
void FinishTableOf(RenderMode mode, const std::array<std::uint32_t, 256>& blended,
                   std::uint64_t pixels, std::uint8_t* table);

class DrawingPass {
  public:
    // A picture of width x height (both above 0), of which at most `slots`
    // bands are drawn at once.
    DrawingPass(std::uint32_t width, std::uint32_t height, std::uint32_t slots);
    DrawingPass(const DrawingPass&) = delete;
    DrawingPass& operator=(const DrawingPass&) = delete;

    // The plane and every slot's scratch, in one block; false when memory is short.
    bool Allocate();
    // Draws rows [y0, y1) into the plane and counts their blend. Rows y0 - 1
    // and y1, where they lie inside the picture, must be readable too. Bands
    // drawn at the same time use different slots.
    void DrawRows(std::uint32_t y0, std::uint32_t y1, std::uint32_t slot, const SourceRows& rows);
    // The same with scratch of the caller's own, ScratchBytes() of it.
    void DrawRowsWith(std::uint8_t* scratch, std::uint32_t y0, std::uint32_t y1,
                      const SourceRows& rows);
    std::size_t ScratchBytes() const { return SlotBytes(); }
    // Forgets every row counted: the rows are to be drawn again.
    void ForgetCounts();
    // The finish of the mode as one table over the plane's values, once every
    // row is drawn.
    void FinishTable(RenderMode mode, std::uint8_t* table) const;
    // How many of the plane's pixels hold each value, once every row is drawn.
    const std::array<std::uint32_t, 256>& PlaneCounts() const { return blended_; }
    const std::uint8_t* PlaneRow(std::uint32_t y) const {
        return block_.data() + std::size_t(y) * planeStride_;
    }
    std::size_t planeStride() const { return planeStride_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    std::size_t SlotBytes() const { return 2 * rowSpan_ + edgeSpan_ + 2 * planeStride_; }
    std::uint8_t* SlotArea(std::uint32_t slot) const;

    std::uint32_t width_, height_, slots_;
    bool vector_;
    std::size_t rowSpan_, edgeSpan_, planeStride_;
    imaging::PixelBuffer block_;
    std::mutex merge_;
    std::array<std::uint32_t, 256> blended_{};
};

}  // namespace tracel
