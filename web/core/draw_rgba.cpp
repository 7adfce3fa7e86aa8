// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw_rgba.h"

#include <cstddef>
#include <cstring>

#include "tracel/drawing_pass.h"
#include "tracel/pixel_buffer.h"

namespace {

// Rows held as 24-bit at once: a band of kBandRows and the rows either side.
constexpr std::uint32_t kRingRows = 64;
constexpr std::uint32_t kBandRows = kRingRows - 2;

// Row y of the picture as the decoders hand it to the drawing: B, G, R.
void RgbaRowToBgr(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* bgr) {
    for (std::uint32_t x = 0; x < width; ++x) {
        bgr[3 * x] = rgba[4 * x + 2];
        bgr[3 * x + 1] = rgba[4 * x + 1];
        bgr[3 * x + 2] = rgba[4 * x];
    }
}

}  // namespace

extern "C" int DrawRgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, int mode, std::uint8_t* out) {
    if (rgba == nullptr || out == nullptr || width == 0 || height == 0 ||
        stride < std::uint64_t(width) * 4)
        return kDrawRgbaInvalid;
    // Everything is had before out is written.
    tracel::DrawingPass pass(width, height, 1);
    const std::size_t ringStride = tracel::CacheLineAligned(std::size_t(width) * 3);
    const std::uint32_t ringRows = height < kRingRows ? height : kRingRows;
    tracel::imaging::PixelBuffer ring =
        tracel::imaging::PixelBuffer::Allocate(ringStride * ringRows);
    if (!ring || !pass.Allocate()) return kDrawRgbaOutOfMemory;

    // The first pass over bands of rows, each band with the rows either side
    // of it in the ring: rows are made 24-bit just before they are read.
    const tracel::SourceRows rows{ring.data(), ringStride, ringRows};
    std::uint32_t converted = 0;
    for (std::uint32_t y0 = 0; y0 < height; y0 += kBandRows) {
        const std::uint32_t y1 = height - y0 < kBandRows ? height : y0 + kBandRows;
        const std::uint32_t needed = y1 < height ? y1 + 1 : height;
        for (; converted < needed; ++converted)
            RgbaRowToBgr(rgba + std::size_t(converted) * stride, width,
                         ring.data() + std::size_t(converted % ringRows) * ringStride);
        pass.DrawRows(y0, y1, 0, rows);
    }

    std::uint8_t table[256];
    pass.FinishTable(tracel::RenderModeFromFlag(mode), table);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* const values = pass.PlaneRow(y);
        std::uint8_t* const row = out + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t v = table[values[x]];
            row[4 * x] = v;
            row[4 * x + 1] = v;
            row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
    return kDrawRgbaOk;
}
