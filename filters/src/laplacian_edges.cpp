#include "edge_pass.h"
#include "tracel/filters.h"

namespace tracel {
namespace {

using Byte = std::uint8_t;

inline Byte LaplacianValue(int sum) {
    const int v = 255 - sum;
    return static_cast<Byte>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One border pixel at byte i; l and r are the byte steps to its left and right
// neighbours, 0 where that neighbour lies outside and the pixel stands in.
void LaplacianPixel(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::size_t i,
                    std::ptrdiff_t l, std::ptrdiff_t r) {
    for (std::size_t c = i; c < i + 3; ++c) {
        const std::size_t a = std::size_t(std::ptrdiff_t(c) + l);
        const std::size_t b = std::size_t(std::ptrdiff_t(c) + r);
        const int sum =
            up[a] + up[c] + up[b] + row[a] + row[b] + down[a] + down[c] + down[b] - 8 * row[c];
        out[c] = LaplacianValue(sum);
    }
}

// Bytes [3, end) of a row whose pixels all have both neighbours.
__attribute__((target_clones("default", "avx2"))) void LaplacianInterior(
    const Byte* __restrict up, const Byte* __restrict row, const Byte* __restrict down,
    Byte* __restrict out, std::size_t end) {
    for (std::size_t i = 3; i < end; ++i) {
        const int sum = up[i - 3] + up[i] + up[i + 3] + row[i - 3] + row[i + 3] + down[i - 3] +
                        down[i] + down[i + 3] - 8 * row[i];
        out[i] = LaplacianValue(sum);
    }
}

void LaplacianRow(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                  std::uint32_t width) {
    const std::size_t n = std::size_t(width) * 3;
    if (width == 1) {
        LaplacianPixel(up, row, down, out, 0, 0, 0);
        return;
    }
    LaplacianPixel(up, row, down, out, 0, 0, 3);
    if (width > 2) LaplacianInterior(up, row, down, out, n - 3);
    LaplacianPixel(up, row, down, out, n - 3, -3, 0);
}

}  // namespace

// The inverted 8-neighbour Laplacian of each channel, 255 - S cut to 0..255,
// then the gray rule.
bool ApplyLaplacianEdges(Gdiplus::Bitmap& image) {
    return filters::ApplyEdgePass(image, LaplacianRow);
}

}  // namespace tracel
