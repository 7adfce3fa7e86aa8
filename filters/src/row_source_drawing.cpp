// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/row_source_drawing.h"

#include <algorithm>
#include <cstring>

#include "tracel/drawing_bands.h"
#include "tracel/drawing_pass.h"
#include "tracel/parallel_rows.h"
#include "tracel/row_stream.h"

namespace tracel {

namespace {

// The first pass over the rows, into the plane of `pass` (allocated here);
// `finish` then writes the picture's rows out from it. OutOfMemory when the
// plane or the rings cannot be had; nothing is written then.
template <class Finish>
Gdiplus::Status PassOverRowSource(std::uint32_t width, std::uint32_t height,
                                  const RowSource& source, Finish&& finish) noexcept {
    if (width == 0 || height == 0) return Gdiplus::InvalidParameter;
    const DrawingBands bands = DrawingBands::For(width, height);
    const std::size_t rowSpan = CacheLineAligned(std::size_t(width) * 3);
    // A band of 8 rows starting at row 8 needs rows 7 to 16, ten in all.
    const std::uint32_t ringRows = bands.rows + 2;  // rows y0 - 1 .. y1 fall in distinct places
    DrawingPass pass(width, height, bands.slots);
    // One block holds a ring per slot, so bands running under different slots do not overwrite
    // each other's rows.
    imaging::PixelBuffer rings =
        imaging::PixelBuffer::Allocate(std::size_t(bands.slots) * ringRows * rowSpan);
    BandHandout handout(1, bands.slots, [&](std::uint32_t band, std::uint32_t slot) {
        const SourceRows rows{rings.data() + std::size_t(slot) * ringRows * rowSpan, rowSpan,
                              ringRows};
        const std::uint32_t y0 = bands.First(band), y1 = bands.End(band);
        // y1 is the first row after the band, so it is read as the neighbour below. With 20 rows,
        // band 8 to 16 reads 7 to 16 and band 16 to 20 reads 15 to 19. Rows beside a cut are thus
        // read twice, and the source must give the same bytes both times.
        for (std::uint32_t y = y0 == 0 ? 0 : y0 - 1; y <= std::min(y1, height - 1); ++y)
            source.ReadRow(y, const_cast<std::uint8_t*>(rows.Row(y)));
        pass.DrawRows(y0, y1, slot, rows);
    });
    // Checked before the first Run, because the band callback uses the rings and the plane without
    // checking them.
    if (!rings || !pass.Allocate() || !handout.ok()) return Gdiplus::OutOfMemory;
    for (std::uint32_t k = 0; k < bands.count; ++k) handout.Run(k);
    // The callback holds references to the rings and the pass, so all bands must end before the
    // rings are freed and the plane is read.
    handout.WaitForAll();
    if (handout.Failed()) return Gdiplus::GenericError;
    rings.reset();
    finish(pass);
    return Gdiplus::Ok;
}

}  // namespace

Gdiplus::Status DrawRowSource(std::uint32_t width, std::uint32_t height, RenderMode mode,
                              const RowSource& source, const DrawnRows& drawn) noexcept {
    // The table is made once, after every band is drawn, and then shared by all rows.
    return PassOverRowSource(width, height, source, [&](const DrawingPass& pass) {
        std::uint8_t table[256];
        pass.FinishTable(mode, table);
        imaging::ForRowBands(height, width, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) drawn.TakeRow(y, pass.PlaneRow(y), table);
        });
    });
}

Gdiplus::Status DrawRowSource(std::uint32_t width, std::uint32_t height, RenderMode mode,
                              const RowSource& source, std::uint8_t* gray) noexcept {
    // Stores rows without padding, row y at y * width, so the gray buffer needs width * height
    // bytes.
    class GrayRows final : public DrawnRows {
      public:
        GrayRows(std::uint8_t* gray, std::uint32_t width) : gray_(gray), width_(width) {}
        void TakeRow(std::uint32_t y, const std::uint8_t* blend,
                     const std::uint8_t* table) const noexcept override {
            std::uint8_t* const row = gray_ + std::size_t(y) * width_;
            for (std::uint32_t x = 0; x < width_; ++x) row[x] = table[blend[x]];
        }

      private:
        std::uint8_t* gray_;
        std::uint32_t width_;
    };
    return DrawRowSource(width, height, mode, source, GrayRows(gray, width));
}

Gdiplus::Status BlendRowSource(std::uint32_t width, std::uint32_t height, const RowSource& source,
                               std::uint8_t* blend) noexcept {
    // An empty picture gives an empty window, which the other overload rejects.
    return BlendRowSource(width, height, source, blend, PlaneWindow{0, 0, height, width});
}

Gdiplus::Status BlendRowSource(std::uint32_t width, std::uint32_t height, const RowSource& source,
                               std::uint8_t* blend, const PlaneWindow& window) noexcept {
    // Comparing by subtraction avoids overflow in top + rows, and testing top first keeps height -
    // top from wrapping. With height 100 and top 90, 20 rows exceed the 10 left.
    if (window.rows == 0 || window.columns == 0 || window.top > height ||
        window.rows > height - window.top || window.left > width ||
        window.columns > width - window.left)
        return Gdiplus::InvalidParameter;
    // The whole picture is drawn even for a small window; only the copy is limited to it. With top
    // 5 and left 10, output row 2 is plane row 7 from column 10.
    return PassOverRowSource(width, height, source, [&](const DrawingPass& pass) {
        imaging::ForRowBands(window.rows, window.columns, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y)
                std::memcpy(blend + std::size_t(y) * window.columns,
                            pass.PlaneRow(window.top + y) + window.left, window.columns);
        });
    });
}

}  // namespace tracel
