// SPDX-License-Identifier: GPL-3.0-or-later
// The encoders' word-at-a-time row checks against the per-pixel rule, on
// every width up to a few blocks and with each byte of a row disturbed.
#include "tracel/gray_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tracel::imaging {
namespace {

bool LiteralIsGray(const std::vector<std::uint8_t>& row, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x)
        if (row[3 * x] != row[3 * x + 1] || row[3 * x + 1] != row[3 * x + 2]) return false;
    return true;
}

bool LiteralHasMidTone(const std::vector<std::uint8_t>& row, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x)
        if (row[3 * x] != 0 && row[3 * x] != 255) return true;
    return false;
}

// A gray row of `width` pixels, each 0, 255 or (when `midTones`) any value.
std::vector<std::uint8_t> GrayRow(std::uint32_t width, bool midTones, std::mt19937& random) {
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (std::uint32_t x = 0; x < width; ++x) {
        const auto v = midTones ? std::uint8_t(random()) : std::uint8_t(random() % 2 ? 255 : 0);
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
    return row;
}

TEST(GrayRows, EveryDisturbedByteIsSeenAtEveryWidth) {
    std::mt19937 random(5);
    for (std::uint32_t width : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 25u, 33u, 70u}) {
        SCOPED_TRACE(width);
        std::vector<std::uint8_t> row = GrayRow(width, true, random);
        ASSERT_TRUE(RowIsGray24(row.data(), width));
        for (std::size_t i = 0; i < row.size(); ++i) {
            for (const int delta : {1, 128}) {
                row[i] = std::uint8_t(row[i] ^ delta);
                EXPECT_FALSE(RowIsGray24(row.data(), width)) << "byte " << i;
                row[i] = std::uint8_t(row[i] ^ delta);
            }
        }
        // Bytes past the row are not the row's: a colour there changes nothing.
        std::vector<std::uint8_t> longer = row;
        longer.insert(longer.end(), {1, 2, 3, 4});
        EXPECT_TRUE(RowIsGray24(longer.data(), width));
    }
}

TEST(GrayRows, MidTonesAndFirstBytesMatchThePerPixelRule) {
    std::mt19937 random(11);
    for (std::uint32_t width = 0; width <= 80; ++width) {
        SCOPED_TRACE(width);
        std::vector<std::uint8_t> twoTone = GrayRow(width, false, random);
        EXPECT_FALSE(RowHasMidTone24(twoTone.data(), width));
        // One pixel of each value in turn; other bytes of the pixel never count.
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t kept = twoTone[3 * x];
            for (int v : {1, 127, 128, 254, 0, 255}) {
                twoTone[3 * x] = std::uint8_t(v);
                EXPECT_EQ(RowHasMidTone24(twoTone.data(), width), LiteralHasMidTone(twoTone, width))
                    << x << " " << v;
            }
            twoTone[3 * x] = kept;
            twoTone[3 * x + 1] = 77;
            EXPECT_FALSE(RowHasMidTone24(twoTone.data(), width)) << x;
            twoTone[3 * x + 1] = kept;
        }
        std::vector<std::uint8_t> anyRow(std::size_t(width) * 3);
        for (std::uint8_t& b : anyRow) b = std::uint8_t(random());
        EXPECT_EQ(RowIsGray24(anyRow.data(), width), LiteralIsGray(anyRow, width));
        std::vector<std::uint8_t> firsts(width + 1, 0xA5);
        FirstBytesOfRow24(anyRow.data(), width, firsts.data());
        for (std::uint32_t x = 0; x < width; ++x) EXPECT_EQ(firsts[x], anyRow[3 * x]) << x;
        EXPECT_EQ(firsts[width], 0xA5);  // nothing written past the row
    }
}

// Against the bit-by-bit rule, at every width over a few blocks of 16, with
// values either side of the middle; nothing is written past the packed row.
TEST(GrayRows, PackedBitsMatchTheBitByBitRule) {
    std::mt19937 random(3);
    for (std::uint32_t width = 0; width <= 70; ++width) {
        SCOPED_TRACE(width);
        std::vector<std::uint8_t> gray(width);
        const std::uint8_t values[] = {0, 127, 128, 255};
        for (std::uint8_t& v : gray) v = values[random() % 4];
        const std::size_t bytes = (width + 7) / 8;
        std::vector<std::uint8_t> packed(bytes + 1, 0x5A);
        PackBitsOfRow(gray.data(), width, packed.data());
        for (std::uint32_t x = 0; x < bytes * 8; ++x) {
            const bool bit = (packed[x / 8] >> (7 - x % 8) & 1) != 0;
            EXPECT_EQ(bit, x < width && gray[x] >= 128) << x;
        }
        EXPECT_EQ(packed[bytes], 0x5A);
    }
}

}  // namespace
}  // namespace tracel::imaging
