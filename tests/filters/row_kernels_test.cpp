// SPDX-License-Identifier: GPL-3.0-or-later
// The filters' row kernels, portable and vector, against literal forms on
// single rows of every width from 1 to 100 and a few wide ones; the bytes
// after the row's pixels must stay as they were. The edge kernels run with
// the rows above and below present or replaced by the row itself.
#include "row_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blend_rows.h"
#include "edge_rows.h"
#include "gray_rule.h"

namespace tracel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The channel value at byte i of the middle row: columns outside the row are
// replaced by the pixel's own.
int LiteralSobel(const Bytes& up, const Bytes& row, const Bytes& down, std::size_t i,
                 std::size_t n) {
    // The same channel of the next pixel is 3 bytes away. In a row of n = 9 bytes, byte 1 has l =
    // 1 and r = 4, while byte 7 has l = 4 and r = 7.
    const std::size_t l = i >= 3 ? i - 3 : i, r = i + 3 < n ? i + 3 : i;
    // Only columns are replaced here. For a missing row above or below, the caller passes the
    // middle row in its place.
    const Bytes* rows[3] = {&up, &row, &down};
    const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    int gx = 0, gy = 0;
    for (int dy = 0; dy < 3; ++dy) {
        const std::size_t at[3] = {l, i, r};
        for (int dx = 0; dx < 3; ++dx) {
            gx += kx[dy][dx] * (*rows[dy])[at[dx]];
            gy += ky[dy][dx] * (*rows[dy])[at[dx]];
        }
    }
    // The absolute sums can only lower the value from 255, so clamping at 0 is enough before the
    // cast drops the fraction.
    const double v = 255 - (std::abs(gx) + std::abs(gy)) * 0.5;
    return v < 0 ? 0 : int(v);
}

int LiteralLaplacian(const Bytes& up, const Bytes& row, const Bytes& down, std::size_t i,
                     std::size_t n) {
    const std::size_t l = i >= 3 ? i - 3 : i, r = i + 3 < n ? i + 3 : i;
    // Eight neighbours minus eight times the centre. The sum may take either sign, so the result
    // needs clamping at both ends.
    const int s =
        up[l] + up[i] + up[r] + row[l] + row[r] + down[l] + down[i] + down[r] - 8 * row[i];
    const int v = 255 - s;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// One kernel under test. `sobel` selects which literal form judges its output, and a kernel whose
// `available` is false is skipped, so the AVX2 ones are not called on a CPU without it.
struct Kernel {
    const char* name;
    filters::EdgeRow row;
    bool sobel;
    bool available;
};

// Runs each available kernel on fresh random rows for every width, three times per set of rows to
// cover the picture's top and bottom edges, and compares each output byte with the literal form.
TEST(EdgeRows, EveryKernelGivesTheLiteralSumsOnEveryWidth) {
    const Kernel kernels[] = {
        {"SobelPortable", filters::SobelRowPortable, true, true},
        {"SobelAvx2", filters::SobelRowAvx2, true, filters::CpuHasAvx2()},
        {"LaplacianPortable", filters::LaplacianRowPortable, false, true},
        {"LaplacianAvx2", filters::LaplacianRowAvx2, false, filters::CpuHasAvx2()},
#if TRACEL_SIMD128_FORMS
        {"SobelSimd128", filters::SobelRowSimd128, true, true},
        {"LaplacianSimd128", filters::LaplacianRowSimd128, false, true},
#endif
    };
    std::vector<std::uint32_t> widths;
    // Consecutive widths leave many different remainders after whole vector steps, so the code for
    // a row's tail is exercised as well as its main loop.
    for (std::uint32_t w = 1; w <= 100; ++w) widths.push_back(w);
    for (std::uint32_t w : {127u, 128u, 129u, 1001u, 6000u}) widths.push_back(w);
    // The fixed seed makes a failure repeatable. The generator runs on from kernel to kernel, so
    // each one sees different rows.
    std::mt19937 random(20240613);
    for (const Kernel& kernel : kernels) {
        if (!kernel.available) continue;
        for (const std::uint32_t width : widths) {
            const std::size_t n = std::size_t(width) * 3;
            Bytes up(n), row(n), down(n);
            // extremes often, so that clamping at both ends is reached
            auto fill = [&](Bytes& b) {
                for (auto& v : b) {
                    // About a quarter of the bytes are forced to 0 and a quarter to 255; the rest
                    // are random.
                    const unsigned k = random() % 4;
                    v = std::uint8_t(k == 0 ? 0 : k == 1 ? 255 : random());
                }
            };
            fill(up);
            fill(row);
            fill(down);
            for (int replaced = 0; replaced < 3; ++replaced) {
                // 0: both rows present; 1: the top row; 2: a picture one row high
                const Bytes& above = replaced >= 1 ? row : up;
                // In case 2 `above` is the row as well, so the kernel gets the same pointer for
                // all three inputs and must accept that.
                const Bytes& below = replaced == 2 ? row : down;
                // The 32 extra bytes hold a known pattern, which shows any write beyond the 3 *
                // width bytes of the row.
                Bytes out(n + 32, 0x5A);
                // The kernel gets its working memory from the caller, sized by EdgeScratchSize for
                // this width. A buffer sized in any other way could be too short.
                std::vector<std::int16_t> scratch(filters::EdgeScratchSize(width));
                kernel.row(above.data(), row.data(), below.data(), out.data(), width,
                           scratch.data());
                SCOPED_TRACE(std::string(kernel.name) + " width " + std::to_string(width) +
                             " case " + std::to_string(replaced));
                int mismatches = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const int want = kernel.sobel ? LiteralSobel(above, row, below, i, n)
                                                  : LiteralLaplacian(above, row, below, i, n);
                    // The count rises only on a mismatch, and only the first three are reported,
                    // so a broken kernel does not flood the log with thousands of lines.
                    if (out[i] != want && ++mismatches <= 3)
                        ADD_FAILURE() << "byte " << i << ": " << int(out[i]) << ", want " << want;
                }
                // A write past the end stops the test at once, unlike the value mismatches above,
                // which are collected.
                for (std::size_t i = n; i < out.size(); ++i)
                    ASSERT_EQ(out[i], 0x5A) << "written past the row at byte " << i;
            }
        }
    }
}

// The map works in place: the first byte of each pixel selects a table entry, and that entry
// replaces all three bytes.
TEST(ChannelMapRows, EveryKernelPutsTheTableEntryOfChannel0IntoAllThreeBytes) {
    struct MapKernel {
        const char* name;
        void (*row)(std::uint8_t*, std::uint32_t, const std::uint8_t*);
        bool available;
    };
    // The dispatched entry is tested beside the two forms named directly, so the function that
    // does the choosing is checked too.
    const MapKernel kernels[] = {
        {"dispatched", filters::MapChannel0Row, true},
        {"portable", filters::MapChannel0RowPortable, true},
        {"avx2", filters::MapChannel0RowAvx2, filters::CpuHasAvx2()},
    };
    std::mt19937 random(7);
    std::uint8_t table[256];
    for (auto& v : table) v = std::uint8_t(random());  // no order, so every entry counts
    for (const MapKernel& kernel : kernels) {
        if (!kernel.available) continue;
        for (std::uint32_t width = 1; width <= 200; ++width) {
            SCOPED_TRACE(std::string(kernel.name) + " width " + std::to_string(width));
            const std::size_t n = std::size_t(width) * 3;
            Bytes row(n + 32);
            for (auto& v : row) v = std::uint8_t(random());
            // The kernel overwrites its own input, so the expected values and the check of the
            // trailing bytes both need this copy.
            const Bytes before = row;
            kernel.row(row.data(), width, table);
            // i - i % 3 is the first byte of the pixel holding byte i: bytes 6, 7 and 8 all look
            // up before[6].
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(row[i], table[before[i - i % 3]]) << "byte " << i;
            for (std::size_t i = n; i < row.size(); ++i)
                ASSERT_EQ(row[i], before[i]) << "written past the row at byte " << i;
        }
    }
}

// Gray pixels and colours whose 299 R + 587 G + 114 B is a multiple of 1000
// (where the integer form defers to doubles) turn up often, beside random ones.
std::uint8_t PixelByte(std::mt19937& random, std::size_t i, Bytes& row) {
    switch (random() % 4) {
        case 0:
            // This relies on the row being filled in ascending order: bytes 1 and 2 of a pixel
            // repeat its byte 0, which must already be stored. Each byte draws its own case, so a
            // pixel is wholly gray only when both later bytes land here or happen to match.
            return i % 3 == 0 ? std::uint8_t(random()) : row[i - i % 3];  // gray
        case 1:
            return std::uint8_t(random() % 2 == 0 ? 0 : 255);
        default:
            return std::uint8_t(random());
    }
}

TEST(PackedGrayRows, EveryKernelWritesTheDoubleRuleOfEachPixelAsOneByte) {
    struct GrayKernel {
        const char* name;
        void (*row)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
        bool available;
    };
    const GrayKernel kernels[] = {
        {"portable", filters::GrayRowPackedPortable, true},
        {"avx2", filters::GrayRowPackedAvx2, filters::CpuHasAvx2()},
#if TRACEL_SIMD128_FORMS
        {"simd128", filters::GrayRowPackedSimd128, true},
#endif
    };
    // B, G, R of colours, not gray, whose 299 R + 587 G + 114 B is a multiple of 1000
    const std::uint8_t whole[][3] = {{60, 44, 68},   {106, 4, 32},   {174, 139, 129},
                                     {152, 213, 59}, {10, 153, 251}, {50, 200, 100}};
    std::mt19937 random(31);
    for (const GrayKernel& kernel : kernels) {
        if (!kernel.available) continue;
        for (std::uint32_t width = 1; width <= 200; ++width) {
            SCOPED_TRACE(std::string(kernel.name) + " width " + std::to_string(width));
            const std::size_t n = std::size_t(width) * 3;
            Bytes src(n);
            for (std::size_t i = 0; i < n; ++i) src[i] = PixelByte(random, i, src);
            // Puts one of these colours on every seventh pixel from a random start of 0 to 6, so
            // they fall at varying places within a vector step. A row narrower than the start gets
            // none.
            for (std::size_t x = random() % 7; x < width; x += 7) {
                const auto& c = whole[random() % std::size(whole)];
                std::copy(c, c + 3, src.begin() + std::ptrdiff_t(3 * x));
            }
            const Bytes before = src;
            // The output is packed, one byte per pixel, so the guard bytes begin at `width` and
            // not at 3 * width.
            Bytes out(width + 32, 0x5A);
            kernel.row(src.data(), out.data(), width);
            // The source bytes lie in the order B, G, R while GrayByDoubles takes R, G, B, hence
            // the descending offsets.
            for (std::size_t x = 0; x < width; ++x)
                ASSERT_EQ(out[x],
                          filters::GrayByDoubles(src[3 * x + 2], src[3 * x + 1], src[3 * x]))
                    << "pixel " << x;
            for (std::size_t i = width; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5A) << "written past the row at byte " << i;
            ASSERT_EQ(src, before) << "the source row was written";
        }
    }
}

// Unlike the channel map, this one reads packed values from a separate row and spreads each over a
// pixel, so the random bytes already in the target must not affect the result.
TEST(ValueMapRows, EveryKernelPutsTheTableEntryOfEachValueIntoAllThreeBytesOfItsPixel) {
    struct ValueMapKernel {
        const char* name;
        void (*row)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint32_t);
        bool available;
    };
    const ValueMapKernel kernels[] = {
        {"dispatched", filters::MapValuesRow, true},
        {"portable", filters::MapValuesRowPortable, true},
        {"avx2", filters::MapValuesRowAvx2, filters::CpuHasAvx2()},
    };
    std::mt19937 random(11);
    std::uint8_t table[256];
    for (auto& v : table) v = std::uint8_t(random());  // no order, so every entry counts
    for (const ValueMapKernel& kernel : kernels) {
        if (!kernel.available) continue;
        for (std::uint32_t width = 1; width <= 200; ++width) {
            SCOPED_TRACE(std::string(kernel.name) + " width " + std::to_string(width));
            const std::size_t n = std::size_t(width) * 3;
            Bytes values(width + 32);
            for (auto& v : values) v = std::uint8_t(random());
            const Bytes valuesBefore = values;
            Bytes row(n + 32);
            for (auto& v : row) v = std::uint8_t(random());
            const Bytes before = row;
            kernel.row(values.data(), table, row.data(), width);
            // Byte i belongs to pixel i / 3, so bytes 6, 7 and 8 must all equal table[values[2]].
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(row[i], table[values[i / 3]]) << "byte " << i;
            for (std::size_t i = n; i < row.size(); ++i)
                ASSERT_EQ(row[i], before[i]) << "written past the row at byte " << i;
            ASSERT_EQ(values, valuesBefore) << "the values were written";
        }
    }
}

TEST(BlendRows, EveryFormGivesTheIntegerRootOfEveryProduct) {
    // every pair of bytes once, in rows whose lengths leave every tail length
    Bytes a, b;
    for (unsigned x = 0; x < 256; ++x)
        for (unsigned y = 0; y < 256; ++y) {
            a.push_back(std::uint8_t(x));
            b.push_back(std::uint8_t(y));
        }
    for (const bool vector : {false, true}) {
        filters::AllowAvx2(vector);
        // Row lengths run 1, 2, up to 37 and start again. `start` must advance by the old n before
        // n changes, or pairs would be skipped.
        for (std::size_t start = 0, n = 1; start < a.size(); start += n, n = n % 37 + 1) {
            // The last row is cut to what remains: the 65536 pairs end with a row of 4 where the
            // cycle had reached 18.
            const std::size_t count = std::min(n, a.size() - start);
            Bytes out(count + 16, 0x5A);
            filters::BlendRow(a.data() + start, b.data() + start, out.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned p = unsigned(a[start + i]) * b[start + i];
                unsigned root = 0;
                while ((root + 1) * (root + 1) <= p) ++root;
                // Adding 0 promotes the byte to int, so the message shows a number and not a
                // character.
                ASSERT_EQ(out[i], root) << a[start + i] + 0 << " x " << b[start + i] + 0;
            }
            for (std::size_t i = count; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5A) << "written past the row at byte " << i;
        }
    }
    filters::AllowAvx2(true);
}

// The same values are counted once from a packed row and once from the first channel of a
// three-byte row; both must match a plain count.
TEST(Channel0Counts, APackedRowCountsLikeChannel0OfItsSpreadRow) {
    std::mt19937 random(5);
    for (std::uint32_t width = 1; width <= 200; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        Bytes values(width);
        // runs of one value, so that every interleaved counter holds some
        for (auto& v : values) v = random() % 3 == 0 ? 255 : std::uint8_t(random());
        Bytes row(std::size_t(width) * 3);
        // Only channel 0 carries the values. The other two are random, so a counter that read them
        // would give different totals.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = i % 3 == 0 ? values[i / 3] : std::uint8_t(random());
        filters::Channel0Counter packed, spread;
        // Counting the row twice checks that a counter accumulates over rows, which is why the
        // literal count adds 2 per value.
        packed.CountPackedRow(values.data(), width);
        packed.CountPackedRow(values.data(), width);
        spread.CountRow(row.data(), width);
        spread.CountRow(row.data(), width);
        // All three start at zero because AddTo adds to what the histogram already holds.
        filters::Histogram fromPacked{}, fromSpread{}, literal{};
        packed.AddTo(fromPacked);
        spread.AddTo(fromSpread);
        for (const std::uint8_t v : values) literal[v] += 2;
        ASSERT_EQ(fromPacked, literal);
        ASSERT_EQ(fromSpread, literal);
    }
}

}  // namespace
}  // namespace tracel::test
