// SPDX-License-Identifier: GPL-3.0-or-later
// Slow, literal transcriptions of the drawing filters and of the drawing
// sequence, step by step as the rules read, over a plain raster. They are the
// judge of the production filters: every byte must agree, padding included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracel::literal {

// A 24-bit raster as a lock delivers it: rows `stride` bytes apart, pixel
// (x, y) at y * stride + 3x, bytes B, G, R; the bytes after 3 * width of each
// row are padding.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bytes;

    std::uint8_t* At(std::uint32_t x, std::uint32_t y) { return bytes.data() + y * stride + 3 * x; }
    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return bytes.data() + y * stride + 3 * x;
    }
    friend bool operator==(const Raster&, const Raster&) = default;
};

std::uint8_t Gray(std::uint8_t r, std::uint8_t g, std::uint8_t b);
void ConvertToGray(Raster& image);
void ApplySobelEdges(Raster& image);
void ApplyLaplacianEdges(Raster& image);
void BlendGeometricMean(Raster& target, const Raster& first, const Raster& second);
void ClipHighlights(Raster& image, int threshold);
void QuantizeByHistogram(Raster& image);
int OtsuThreshold(const Raster& image);  // -1 when no k is chosen
void BinarizeOtsu(Raster& image);
// Copies, edges, blend and the finish: grayscale when `grayscale`, else black and white.
void DrawingSequence(Raster& image, bool grayscale);

}  // namespace tracel::literal
