// SPDX-License-Identifier: GPL-3.0-or-later
// NumPy rows to and from our rasters' pixel order: arrays are R, G, B (and
// A), any strides; our 24-bit rows are B, G, R and 32-bit ones B, G, R, A.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracel/gdiplus_flat.h"
#include "tracel/row_source_drawing.h"

namespace tracel::python {

// One row of an array (any strides) of 3 (RGB) or 4 (RGBA) channels as B, G,
// R; RGBA is composited over white.
void RowToBgr(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
              std::size_t channels, std::uint8_t* to, UINT width);

// One row of 4-channel pixels (any strides) with the first and third
// channels swapped and the fourth kept: RGBA to B, G, R, A and back.
void RowToBgra(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
               std::uint8_t* to, UINT width);

// The pixels of an (H, W) or (H, W, 1) gray, (H, W, 3) RGB or (with `bgr`)
// B, G, R, or (H, W, 4) RGBA array, any strides, read a row at a time as B,
// G, R (RGBA composited over white).
struct ArrayPixels final : RowSource {
    explicit ArrayPixels(const pybind11::array& array, bool bgr = false);
    void ReadRow(std::uint32_t y, std::uint8_t* to) const noexcept override {
        const std::uint8_t* const row = base + std::ptrdiff_t(y) * rowStep;
        // Packed B, G, R rows are our rows already.
        if (channelStep == -1 && pixelStep == 3) {
            std::memcpy(to, row - 2, std::size_t(width) * 3);
            return;
        }
        RowToBgr(row, pixelStep, channelStep, channels, to, width);
    }

    const std::uint8_t* base;
    std::ptrdiff_t rowStep, pixelStep, channelStep;
    std::size_t channels;
    UINT width, height;
};

}  // namespace tracel::python
