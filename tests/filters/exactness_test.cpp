// SPDX-License-Identifier: GPL-3.0-or-later
// Exhaustive proofs that the fast arithmetic of the filters equals the
// literal double and integer rules over their whole domains.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filter_support.h"
#include "gray_rule.h"
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel::test {
namespace {

using ExactnessTest = FilterTest;

// Every one of the 2^24 colours once, in a 4096 x 4096 picture: blue in the
// low byte of the pixel index, then green, then red.
literal::Raster AllColours() {
    literal::Raster r;
    r.width = r.height = 4096;
    r.stride = 4096 * 3;
    r.bytes.resize(r.stride * r.height);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        std::uint8_t* p = r.bytes.data() + std::size_t(i) * 3;
        p[0] = static_cast<std::uint8_t>(i);
        p[1] = static_cast<std::uint8_t>(i >> 8);
        p[2] = static_cast<std::uint8_t>(i >> 16);
    }
    return r;
}

TEST_F(ExactnessTest, GrayRuleEqualsTheLiteralDoubleFormForEveryColour) {
    const literal::Raster colours = AllColours();
    BitmapObject image = BitmapOf(colours);
    ASSERT_TRUE(ConvertToGray(*image));
    const literal::Raster gray = ReadRaster(*image);
    std::uint32_t mismatches = 0;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        const std::uint8_t* in = colours.bytes.data() + std::size_t(i) * 3;
        const std::uint8_t* out = gray.bytes.data() + std::size_t(i) * 3;
        const std::uint8_t want = literal::Gray(in[2], in[1], in[0]);
        if (out[0] != want || out[1] != want || out[2] != want) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "colour r=" << int(in[2]) << " g=" << int(in[1])
                              << " b=" << int(in[0]) << " gives " << int(out[0]) << ", the rule "
                              << int(want);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Each way of computing the gray rule over the rows of a raster, by name.
struct GrayRowKernel {
    const char* name;
    void (*row)(std::uint8_t*, std::uint32_t);
    bool available;
};

// Every colour through each kernel the filters may run: the one the gray
// conversion dispatches to, the portable integer form and the AVX2 ones (in
// place, and into another row as the edge filters use it). Rows of 4096
// pixels cover the 16-pixel blocks and no tail; rows of 4091 start at every
// alignment and end in tails.
TEST_F(ExactnessTest, EveryGrayKernelEqualsTheLiteralDoubleFormForEveryColour) {
    const GrayRowKernel kernels[] = {
        {"dispatched", filters::GrayRowInPlace, true},
        {"portable", filters::GrayRowPortable, true},
        {"avx2", filters::GrayRowAvx2, filters::CpuHasAvx2()},
        // the edge filters' form: from a row of edge values into the picture's row
        {"avx2 into another row",
         [](std::uint8_t* row, std::uint32_t width) {
             const std::vector<std::uint8_t> edges(row, row + std::size_t(width) * 3);
             filters::GrayRowIntoAvx2(edges.data(), row, width);
         },
         filters::CpuHasAvx2()},
    };
    const literal::Raster colours = AllColours();
    for (const GrayRowKernel& kernel : kernels) {
        if (!kernel.available) continue;
        for (const std::uint32_t width : {4096u, 4091u}) {
            SCOPED_TRACE(std::string(kernel.name) + ", rows of " + std::to_string(width));
            literal::Raster gray = colours;
            const std::size_t rowBytes = std::size_t(width) * 3;
            const std::size_t rows = (gray.bytes.size() + rowBytes - 1) / rowBytes;
            for (std::size_t y = 0; y < rows; ++y) {
                const std::size_t at = y * rowBytes;
                const std::size_t pixels = std::min(rowBytes, gray.bytes.size() - at) / 3;
                kernel.row(gray.bytes.data() + at, std::uint32_t(pixels));
            }
            std::uint32_t mismatches = 0;
            for (std::uint32_t i = 0; i < (1u << 24); ++i) {
                const std::uint8_t* in = colours.bytes.data() + std::size_t(i) * 3;
                const std::uint8_t* out = gray.bytes.data() + std::size_t(i) * 3;
                const std::uint8_t want = literal::Gray(in[2], in[1], in[0]);
                if (out[0] != want || out[1] != want || out[2] != want) {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "colour r=" << int(in[2]) << " g=" << int(in[1])
                                      << " b=" << int(in[0]) << " gives " << int(out[0])
                                      << ", the rule " << int(want);
                }
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// The integer form falls back to the doubles only at multiples of 1000; the
// gray levels the doubles bring one short are the known 65, and white is not
// among them.
TEST_F(ExactnessTest, IntegerGrayFormAgreesOnTheGrayLevels) {
    int shortLevels = 0;
    for (unsigned v = 0; v < 256; ++v) {
        const std::uint8_t want = literal::Gray(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v));
        EXPECT_EQ(filters::GrayByIntegers(v, v, v), want) << "level " << v;
        if (want != v) ++shortLevels;
    }
    EXPECT_EQ(shortLevels, 65);
    EXPECT_EQ(filters::GrayByIntegers(255, 255, 255), 255);
}

// The judge itself must not be contracted: fused multiply-adds round once
// and change the truncated result of thousands of colours, so a literal form
// compiled with contraction would agree with a contracted filter.
TEST_F(ExactnessTest, FusedMultiplyAddWouldChangeThousandsOfColours) {
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        const double r = (i >> 16) & 255, g = (i >> 8) & 255, b = i & 255;
        const double fused = std::fma(0.114, b, std::fma(0.587, g, 0.299 * r));
        const auto want = literal::Gray(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b));
        if (static_cast<std::uint8_t>(fused) != want) ++changed;
    }
    EXPECT_EQ(changed, 2933u);
}

TEST_F(ExactnessTest, BlendIsTheIntegerSquareRootForEveryPairOfBytes) {
    // Channel 0 of the sources holds every pair (x, y); channels 1 and 2 the
    // pairs mirrored, so each channel's own bytes are used.
    literal::Raster first = UniformRaster(256, 256, 0, 0, 0), second = first;
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            std::uint8_t* a = first.At(x, y);
            std::uint8_t* b = second.At(x, y);
            a[0] = b[1] = static_cast<std::uint8_t>(x);
            b[0] = a[1] = static_cast<std::uint8_t>(y);
            a[2] = static_cast<std::uint8_t>(255 - x);
            b[2] = static_cast<std::uint8_t>(y ^ x);
        }
    BitmapObject target = NewBitmap(256, 256), a = BitmapOf(first), b = BitmapOf(second);
    ASSERT_TRUE(BlendGeometricMean(*target, *a, *b));
    literal::Raster want = ReadRaster(*target);
    literal::BlendGeometricMean(want, first, second);
    EXPECT_TRUE(ReadRaster(*target) == want);
    EXPECT_TRUE(ReadRaster(*a) == first);
    EXPECT_TRUE(ReadRaster(*b) == second);
}

// Counts 1, 3 and 1 at 0, 1 and 2 tie exactly at k = 0 and k = 1 (both 1/4);
// the rounding of the literal steps makes s(1) the larger, so T = 1.
TEST_F(ExactnessTest, OtsuTieIsDecidedByTheRoundingOfTheLiteralSteps) {
    const literal::Raster picture = GrayRaster(5, 1, {1, 0, 1, 2, 1});
    EXPECT_EQ(literal::OtsuThreshold(picture), 1);
    BitmapObject image = BitmapOf(picture);
    ASSERT_TRUE(BinarizeOtsu(*image));
    const literal::Raster out = ReadRaster(*image);
    const std::uint8_t want[5] = {0, 0, 0, 255, 0};
    for (std::uint32_t x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out.At(x, 0)[c], want[x]) << "pixel " << x;
}

}  // namespace
}  // namespace tracel::test
