// SPDX-License-Identifier: GPL-3.0-or-later
// The encoders' word-at-a-time row checks against the per-pixel rule, on
// every width up to a few blocks and with each byte of a row disturbed.
#include "tracel/gray_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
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

// Sample x of a row packed `depth` bits a sample, read back bit by bit.
unsigned LiteralSample(const std::vector<std::uint8_t>& packed, std::uint32_t x, int depth) {
    unsigned sample = 0;
    for (int b = 0; b < depth; ++b) {
        const std::size_t bit = std::size_t(x) * unsigned(depth) + unsigned(b);
        sample = sample << 1 | (packed[bit / 8] >> (7 - bit % 8) & 1);
    }
    return sample;
}

using Packer = void (*)(const std::uint8_t*, std::uint32_t, const SampleTable&, int, std::uint8_t*);

// Tables of samples below 2^depth that give every sample the depth holds:
// one in any order (looked up), and rising ones, as a drawing's finish
// gives, with steps of one and more, as many rises as are compared and
// one more (looked up again).
std::vector<std::vector<std::uint8_t>> SampleTables(int depth, std::mt19937& random) {
    const unsigned samples = 1u << depth;
    std::vector<std::uint8_t> any(256);
    for (unsigned v = 0; v < 256; ++v)  // every sample, and then any
        any[v] = std::uint8_t(v < samples ? (v * 7 + 3) % samples : random() % samples);
    std::shuffle(any.begin(), any.end(), random);
    std::vector<std::vector<std::uint8_t>> tables = {any};
    for (const unsigned rises :
         {1u, 3u, unsigned(SampleTable::kMostRises), unsigned(SampleTable::kMostRises) + 1}) {
        const unsigned top = std::min(samples - 1, rises * 3 + 1);
        std::vector<unsigned> at(255);  // where each rise is: distinct bytes, rising
        std::iota(at.begin(), at.end(), 1u);
        std::shuffle(at.begin(), at.end(), random);
        at.resize(std::min(rises, top));
        std::sort(at.begin(), at.end());
        std::vector<std::uint8_t> rising(256);
        unsigned sample = samples > 2 ? 1 : 0, next = 0;
        for (unsigned v = 0; v < 256; ++v) {
            for (; next < at.size() && at[next] == v; ++next)
                sample = std::min(top, sample + 1 + (next % 2) * (samples > 4 ? 2 : 0));
            rising[v] = std::uint8_t(sample);
        }
        tables.push_back(rising);
    }
    return tables;
}

// Both packers against the bit-by-bit rule, at every depth and every width
// over a few blocks of 32, with tables looked up and rising, on rows of
// runs (packed whole) and of any bytes; the bits past the last sample are
// zero and nothing is written past the row.
TEST(GrayRows, PackedSamplesMatchTheBitByBitRule) {
    std::vector<std::pair<const char*, Packer>> packers = {{"portable", PackSamplesOfRowPortable}};
    if (CpuHasAvx2()) packers.emplace_back("avx2", PackSamplesOfRowAvx2);
    std::mt19937 random(9);
    for (const auto& [name, pack] : packers)
        for (const int depth : {1, 2, 4, 8})
            for (const std::vector<std::uint8_t>& table : SampleTables(depth, random)) {
                const SampleTable samples = SampleTable::Of(table.data());
                for (std::uint32_t width = 1; width <= 70; ++width)
                    for (const bool runs : {false, true}) {
                        SCOPED_TRACE(std::string(name) + " depth " + std::to_string(depth) +
                                     " rises " + std::to_string(samples.rises) + " width " +
                                     std::to_string(width) + (runs ? " runs" : ""));
                        std::vector<std::uint8_t> row(width);
                        std::uint8_t value = 0;
                        for (std::uint32_t x = 0; x < width; ++x) {
                            if (!runs || x % 32 == 0 || random() % 40 == 0)
                                value = std::uint8_t(random());
                            row[x] = value;
                        }
                        const std::size_t bits = std::size_t(width) * unsigned(depth),
                                          bytes = (bits + 7) / 8;
                        std::vector<std::uint8_t> packed(bytes + 1, 0xA5);
                        pack(row.data(), width, samples, depth, packed.data());
                        for (std::uint32_t x = 0; x < width; ++x)
                            ASSERT_EQ(LiteralSample(packed, x, depth), table[row[x]]) << x;
                        for (std::size_t bit = bits; bit < bytes * 8; ++bit)
                            EXPECT_EQ(packed[bit / 8] >> (7 - bit % 8) & 1, 0) << bit;
                        EXPECT_EQ(packed[bytes], 0xA5);
                    }
            }
}

}  // namespace
}  // namespace tracel::imaging
