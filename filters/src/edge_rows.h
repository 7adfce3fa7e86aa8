// SPDX-License-Identifier: GPL-3.0-or-later
// The row kernels of the two edge filters. Each writes the three edge values
// of every pixel of a row into out; above and below are the neighbouring rows
// of the source, the row itself where that row lies outside the picture.
// scratch holds EdgeScratchSize(width) 16-bit values for the vector forms;
// the portable forms use none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gray_rule.h"

namespace tracel::filters {

using EdgeRow = void (*)(const std::uint8_t* above, const std::uint8_t* row,
                         const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                         std::int16_t* scratch);

constexpr std::size_t EdgeScratchSize(std::uint32_t width) {
    return std::size_t(width) * 6;
}

// One border pixel at byte i of a row; l and r are the byte steps to its left
// and right neighbours, 0 where that neighbour lies outside and the pixel
// stands in.
using EdgePixel = void (*)(const std::uint8_t* above, const std::uint8_t* row,
                           const std::uint8_t* below, std::uint8_t* out, std::size_t i,
                           std::ptrdiff_t l, std::ptrdiff_t r);

// The frame every edge row shares: its first and last pixels by `pixel`, and
// interior(n) for the pixels between, n being the row's 3 x width bytes.
template <class Interior>
void EdgeRowFrame(EdgePixel pixel, const std::uint8_t* above, const std::uint8_t* row,
                  const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                  Interior&& interior) {
    const std::size_t n = std::size_t(width) * 3;
    if (width == 1) {
        pixel(above, row, below, out, 0, 0, 0);
        return;
    }
    pixel(above, row, below, out, 0, 0, 3);
    if (width > 2) interior(n);
    pixel(above, row, below, out, n - 3, -3, 0);
}

void SobelRowPortable(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                      std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
void SobelRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                  std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
void LaplacianRowPortable(const std::uint8_t* above, const std::uint8_t* row,
                          const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                          std::int16_t* scratch);
void LaplacianRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                      std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
#if TRACEL_SIMD128_FORMS
void SobelRowSimd128(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                     std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
void LaplacianRowSimd128(const std::uint8_t* above, const std::uint8_t* row,
                         const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                         std::int16_t* scratch);
#endif

}  // namespace tracel::filters
