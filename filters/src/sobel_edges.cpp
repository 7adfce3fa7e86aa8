#include "edge_pass.h"
#include "tracel/filters.h"

namespace tracel {
namespace {

using Byte = std::uint8_t;

inline Byte SobelValue(int gx, int gy) {
    const int v = 255 - ((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) / 2;  // both sums share parity
    return static_cast<Byte>(v < 0 ? 0 : v);
}

// One border pixel at byte i; l and r are the byte steps to its left and right
// neighbours, 0 where that neighbour lies outside and the pixel stands in.
void SobelPixel(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::size_t i,
                std::ptrdiff_t l, std::ptrdiff_t r) {
    for (std::size_t c = i; c < i + 3; ++c) {
        const std::size_t a = std::size_t(std::ptrdiff_t(c) + l);
        const std::size_t b = std::size_t(std::ptrdiff_t(c) + r);
        const int gx = (up[b] - up[a]) + 2 * (row[b] - row[a]) + (down[b] - down[a]);
        const int gy = (down[a] + 2 * down[c] + down[b]) - (up[a] + 2 * up[c] + up[b]);
        out[c] = SobelValue(gx, gy);
    }
}

// Bytes [3, end) of a row whose pixels all have both neighbours: the channels
// interleave, so a neighbour's channel lies 3 bytes away.
__attribute__((target_clones("default", "avx2"))) void SobelInterior(const Byte* __restrict up,
                                                                     const Byte* __restrict row,
                                                                     const Byte* __restrict down,
                                                                     Byte* __restrict out,
                                                                     std::size_t end) {
    for (std::size_t i = 3; i < end; ++i) {
        const int gx =
            (up[i + 3] - up[i - 3]) + 2 * (row[i + 3] - row[i - 3]) + (down[i + 3] - down[i - 3]);
        const int gy =
            (down[i - 3] + 2 * down[i] + down[i + 3]) - (up[i - 3] + 2 * up[i] + up[i + 3]);
        out[i] = SobelValue(gx, gy);
    }
}

void SobelRow(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::uint32_t width) {
    const std::size_t n = std::size_t(width) * 3;
    if (width == 1) {
        SobelPixel(up, row, down, out, 0, 0, 0);
        return;
    }
    SobelPixel(up, row, down, out, 0, 0, 3);
    if (width > 2) SobelInterior(up, row, down, out, n - 3);
    SobelPixel(up, row, down, out, n - 3, -3, 0);
}

}  // namespace

// The inverted Sobel gradient of each channel, 255 - (|Gx| + |Gy|) / 2 cut at
// 0, then the gray rule.
bool ApplySobelEdges(Gdiplus::Bitmap& image) {
    return filters::ApplyEdgePass(image, SobelRow);
}

}  // namespace tracel
