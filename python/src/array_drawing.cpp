// SPDX-License-Identifier: GPL-3.0-or-later
#include "array_drawing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "tracel/drawing_pass.h"
#include "tracel/parallel_rows.h"
#include "tracel/pixel_buffer.h"
#include "tracel/row_stream.h"

namespace tracel::python {

using namespace Gdiplus;

namespace {

// A band's rows and the row on either side, as B, G, R: small enough to stay
// in a core's cache from their conversion to their drawing.
constexpr std::size_t kRingBytes = 512 * 1024;

}  // namespace

// Draws an array in bands that worker slots convert and draw, then maps the finished plane to gray
// in a second parallel step. The slots share the pass and a counter that hands out bands, while
// each has its own ring of converted rows. The table is made after all bands are drawn, and the
// output is written last, so a failed allocation leaves `out` untouched. The height must not be 0,
// or the clamp's bounds would cross.
Status DrawArray(const ArrayPixels& pixels, RenderMode mode, std::uint8_t* out) {
    const UINT width = pixels.width, height = pixels.height;
    const std::size_t rowSpan = CacheLineAligned(std::size_t(width) * 3);
    // Two ring rows are set aside for the neighbours, leaving from 1 to `height` rows a band. At
    // width 4096 a row takes 12288 bytes, so 42 fit and a band has 40; a height of 100 then makes
    // 3 bands, the last of 20 rows.
    const auto bandRows = UINT(std::clamp<std::size_t>(kRingBytes / rowSpan, 3, height + 2) - 2);
    const UINT bands = (height + bandRows - 1) / bandRows;
    const auto cores = UINT(std::max(1, tbb::this_task_arena::max_concurrency()));
    const UINT slots = std::min(cores, bands);
    const UINT ringRows = bandRows + 2;  // rows y0 - 1 .. y1 fall in distinct places
    DrawingPass pass(width, height, slots);
    imaging::PixelBuffer rings =
        imaging::PixelBuffer::Allocate(std::size_t(slots) * ringRows * rowSpan);
    if (!rings || !pass.Allocate()) return OutOfMemory;

    std::atomic<UINT> next{0};
    auto drawBands = [&](UINT slot) {
        std::uint8_t* const ring = rings.data() + std::size_t(slot) * ringRows * rowSpan;
        const SourceRows rows{ring, rowSpan, ringRows};
        // Relaxed order is enough: the counter just has to give each band number once.
        for (UINT k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            const UINT y0 = k * bandRows, y1 = std::min(height, y0 + bandRows);
            // Clipped to the picture, as y0 - 1 would wrap at 0. With 40-row bands, the second
            // reads rows 39 to 80, which fill its 42 places exactly.
            for (UINT y = y0 == 0 ? 0 : y0 - 1; y <= std::min(y1, height - 1); ++y)
                pixels.ReadRow(y, const_cast<std::uint8_t*>(rows.Row(y)));
            pass.DrawRows(y0, y1, slot, rows);
        }
    };
    if (slots == 1) {
        drawBands(0);
    } else {
        // A grain of 1 with the simple partitioner splits down to single slots, so no two tasks
        // share a ring.
        tbb::parallel_for(
            tbb::blocked_range<UINT>(0, slots, 1),
            [&](const tbb::blocked_range<UINT>& r) {
                for (UINT slot = r.begin(); slot < r.end(); ++slot) drawBands(slot);
            },
            tbb::simple_partitioner());
    }

    std::uint8_t table[256];
    pass.FinishTable(mode, table);
    const imaging::GrayPicture drawing{pass.PlaneRow(0), pass.planeStride(), width, height, table};
    imaging::ForRowBands(height, width, [&](UINT y0, UINT y1) {
        for (UINT y = y0; y < y1; ++y) drawing.GrayRow(y, out + std::size_t(y) * width);
    });
    return Ok;
}

}  // namespace tracel::python
