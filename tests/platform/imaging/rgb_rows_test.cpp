// SPDX-License-Identifier: GPL-3.0-or-later
// The R, G, B to B, G, R shuffle against the per-pixel swap, on every width
// up to a few blocks, apart and in place, with the bytes after the row kept.
#include "tracel/rgb_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tracel::imaging {
namespace {

constexpr std::size_t kGuard = 32;  // bytes after the row that must stay as they were

TEST(RgbRows, SwapsRedAndBlueOfEveryPixelAndNothingElse) {
    std::mt19937 random(11);
    for (std::uint32_t width = 0; width <= 40; ++width) {
        SCOPED_TRACE(width);
        std::vector<std::uint8_t> from(3 * std::size_t(width) + kGuard);
        for (std::uint8_t& b : from) b = std::uint8_t(random());
        std::vector<std::uint8_t> expected = from;
        for (std::uint32_t x = 0; x < width; ++x) std::swap(expected[3 * x], expected[3 * x + 2]);

        std::vector<std::uint8_t> apart(from.size(), 0x5A);
        SwapRedAndBlueOfRow(from.data(), apart.data(), width);
        EXPECT_TRUE(std::equal(apart.begin(), apart.begin() + 3 * long(width), expected.begin()));
        EXPECT_TRUE(std::all_of(apart.begin() + 3 * long(width), apart.end(),
                                [](std::uint8_t b) { return b == 0x5A; }));

        std::vector<std::uint8_t> inPlace = from;
        SwapRedAndBlueOfRow(inPlace.data(), inPlace.data(), width);
        EXPECT_TRUE(inPlace == expected);
    }
}

}  // namespace
}  // namespace tracel::imaging
