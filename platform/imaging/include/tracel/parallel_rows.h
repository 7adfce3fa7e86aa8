// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a row function over a raster, in parallel once the raster is large
// enough to repay the scheduling.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tracel/work_offers.h"

namespace tracel::imaging {

inline constexpr std::size_t kParallelBytes = std::size_t(1) << 20;

// fn(firstRow, endRow) over [0, rows); bytesPerRow decides whether to split.
template <class Fn>
void ForRowBands(std::uint32_t rows, std::size_t bytesPerRow, Fn&& fn) {
    if (rows == 0) return;
    if (std::size_t(rows) * bytesPerRow < kParallelBytes || rows < 2) {
        fn(std::uint32_t(0), rows);
        return;
    }
    const std::size_t grain =
        bytesPerRow == 0 ? rows : std::max<std::size_t>(1, (256 * 1024) / bytesPerRow);
    const OfferedWork offer(HelpersFor(rows, grain));
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::uint32_t>& r) { fn(r.begin(), r.end()); });
}

}  // namespace tracel::imaging
