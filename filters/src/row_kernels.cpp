#include "row_kernels.h"

#include <mutex>

namespace tracel::filters {

// The gray rule, 0.299 R, plus 0.587 G, plus 0.114 B, truncated: the
// products and sums are formed in vector lanes exactly as one by one (IEEE
// doubles, never contracted in this library), four pixels at a time.
__attribute__((target_clones("default", "avx2"))) void GrayRowInPlace(std::uint8_t* row,
                                                                      std::uint32_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + 3 * x;
        double y = 0.299 * static_cast<double>(p[2]);
        y = y + 0.587 * static_cast<double>(p[1]);
        y = y + 0.114 * static_cast<double>(p[0]);
        const auto v = static_cast<std::uint8_t>(static_cast<int>(y));
        p[0] = v;
        p[1] = v;
        p[2] = v;
    }
}

void MapChannel0Row(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table) {
    for (std::size_t i = 0, n = std::size_t(width) * 3; i < n; i += 3) {
        const std::uint8_t v = table[row[i]];
        row[i] = v;
        row[i + 1] = v;
        row[i + 2] = v;
    }
}

void Channel0Counter::CountRow(const std::uint8_t* row, std::uint32_t width) {
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        ++part_[0][row[3 * x]];
        ++part_[1][row[3 * x + 3]];
        ++part_[2][row[3 * x + 6]];
        ++part_[3][row[3 * x + 9]];
    }
    for (; x < width; ++x) ++part_[0][row[3 * x]];
}

void Channel0Counter::AddTo(Histogram& histogram) const {
    for (std::size_t v = 0; v < 256; ++v)
        histogram[v] += part_[0][v] + part_[1][v] + part_[2][v] + part_[3][v];
}

Histogram Channel0Histogram(const std::uint8_t* scan0, std::ptrdiff_t stride, UINT width,
                            UINT height) {
    Histogram total{};
    std::mutex merge;
    WalkRowBands(width, height, stride, [&](std::size_t offset, UINT y0, UINT y1) {
        Channel0Counter band;
        for (UINT y = y0; y < y1; ++y, offset += static_cast<std::size_t>(stride))
            band.CountRow(scan0 + offset, width);
        std::lock_guard lock(merge);
        band.AddTo(total);
    });
    return total;
}

void MapChannel0(std::uint8_t* scan0, std::ptrdiff_t stride, UINT width, UINT height,
                 const std::uint8_t* table) {
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT) {
        MapChannel0Row(scan0 + offset, width, table);
    });
}

}  // namespace tracel::filters
