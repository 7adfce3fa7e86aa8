// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing of rows read a band at a time, against the literal steps on the
// whole picture: one row, one column, heights across band edges (rows wide
// enough for bands of 16 rows), on one to three threads, both kernel forms.
#include "tracel/row_source_drawing.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "filter_support.h"
#include "gray_rule.h"
#include "tracel/drawing_pass.h"

namespace tracel::test {
namespace {

using Gdiplus::Ok;

// The rows of a raster, as an array's rows would be read.
class RasterRows final : public RowSource {
  public:
    // Only a reference is kept, so the raster must outlive this object.
    explicit RasterRows(const literal::Raster& picture) : picture_(picture) {}
    void ReadRow(std::uint32_t y, std::uint8_t* bgr) const noexcept override {
        // Copies the pixels alone; the padding between width * 3 and the stride stays behind.
        std::memcpy(bgr, picture_.At(0, y), std::size_t(picture_.width) * 3);
    }

  private:
    const literal::Raster& picture_;
};

class RowSourceDrawingTest : public FilterTest {};

// Draws each picture in both modes, for each thread count and kernel form, and expects the same
// bytes as the literal sequence, so neither the banding nor the threading may show in the result.
TEST_F(RowSourceDrawingTest, GivesTheLiteralDrawing) {
    struct Size {
        std::uint32_t width, height;
    };
    // 5600 pixels make rows of 16800 bytes: bands of 16 rows.
    const Size sizes[] = {{1, 1},     {1, 100},   {50, 1},    {13, 97}, {5600, 15},
                          {5600, 16}, {5600, 17}, {5600, 49}, {201, 64}};
    // The portable form is always tested; the AVX2 form joins it only where the CPU has it.
    std::vector<bool> forms{false};
    if (filters::CpuHasAvx2()) forms.push_back(true);
    for (const Size size : sizes) {
        const literal::Raster picture =
            FewValueRaster(size.width, size.height, size.width + size.height, 40);
        const RasterRows rows(picture);
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            const std::vector<std::uint8_t> expected =
                LiteralGray(picture, mode == RenderMode::Grayscale);
            for (const int threads : {1, 2, 3})
                for (const bool vector : forms) {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " mode " + std::to_string(int(mode)) + " threads " +
                                 std::to_string(threads) + (vector ? " avx2" : " portable"));
                    // The kernel form is chosen before the drawing starts and set back after it,
                    // so that computing the next expected picture and later tests do not inherit
                    // it.
                    filters::AllowAvx2(vector);
                    std::vector<std::uint8_t> gray(expected.size(), 0x5A);
                    // The arena limits the parallel work started inside execute to this many
                    // threads, whatever the machine offers.
                    tbb::task_arena arena(threads);
                    arena.execute([&] {
                        EXPECT_EQ(DrawRowSource(size.width, size.height, mode, rows, gray.data()),
                                  Ok);
                    });
                    filters::AllowAvx2(true);
                    EXPECT_TRUE(gray == expected);
                }
        }
    }
}

// The blend alone, finished from its own histogram, is the drawing.
TEST_F(RowSourceDrawingTest, TheBlendFinishedFromItsHistogramIsTheDrawing) {
    // One row, one band and a row, and three bands and a row.
    for (const std::uint32_t height : {1u, 17u, 49u}) {
        const literal::Raster picture = FewValueRaster(5600, height, height, 40);
        const RasterRows rows(picture);
        std::vector<std::uint8_t> blend(std::size_t(5600) * height);
        ASSERT_EQ(BlendRowSource(5600, height, rows, blend.data()), Ok);
        std::array<std::uint32_t, 256> histogram{};
        // Counted here from the finished blend, independently of any counts made while drawing.
        for (const std::uint8_t v : blend) ++histogram[v];
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            std::uint8_t table[256];
            // The finish depends on a pixel only through its value and the whole histogram, so a
            // table of 256 entries can stand for it.
            FinishTableOf(mode, histogram, blend.size(), table);
            std::vector<std::uint8_t> drawing;
            for (const std::uint8_t v : blend) drawing.push_back(table[v]);
            EXPECT_TRUE(drawing == LiteralGray(picture, mode == RenderMode::Grayscale))
                << height << " rows, mode " << int(mode);
        }
    }
}

// A window of the blend is that part of the whole blend, rows packed.
TEST_F(RowSourceDrawingTest, AWindowOfTheBlendIsThatPartOfTheWholeBlend) {
    const std::uint32_t width = 301, height = 53;
    const literal::Raster picture = FewValueRaster(width, height, 7, 40);
    const RasterRows rows(picture);
    std::vector<std::uint8_t> whole(std::size_t(width) * height);
    ASSERT_EQ(BlendRowSource(width, height, rows, whole.data()), Ok);
    // The fields are top, left, rows and columns. The cases are the whole plane, the plane without
    // its border, one touching only the top edge, the last pixel, one full row and one full
    // column.
    const PlaneWindow windows[] = {{0, 0, height, width},
                                   {1, 1, height - 2, width - 2},
                                   {0, 1, height - 1, width - 1},
                                   {52, 300, 1, 1},
                                   {1, 0, 1, width},
                                   {0, 150, height, 1}};
    for (const PlaneWindow& w : windows) {
        SCOPED_TRACE(std::to_string(w.top) + "," + std::to_string(w.left) + " " +
                     std::to_string(w.rows) + "x" + std::to_string(w.columns));
        std::vector<std::uint8_t> part(std::size_t(w.rows) * w.columns, 0x5A);
        ASSERT_EQ(BlendRowSource(width, height, rows, part.data(), w), Ok);
        // Window rows are packed `columns` apart, while the whole blend's are `width` apart. For
        // the window starting at (1, 1), the first byte must equal whole[302].
        for (std::uint32_t y = 0; y < w.rows; ++y)
            for (std::uint32_t x = 0; x < w.columns; ++x)
                ASSERT_EQ(part[std::size_t(y) * w.columns + x],
                          whole[std::size_t(w.top + y) * width + w.left + x])
                    << x << "," << y;
    }
    std::uint8_t byte = 0x5A;
    // In turn: no rows, no columns, a top just past row 52, columns reaching 302 of 301, and rows
    // reaching 54 of 53. One byte is enough for the output, as a refused call must write nothing.
    for (const PlaneWindow& outside :
         {PlaneWindow{0, 0, 0, 1}, PlaneWindow{0, 0, 1, 0}, PlaneWindow{53, 0, 1, 1},
          PlaneWindow{0, 300, 1, 2}, PlaneWindow{1, 0, height, 1}}) {
        EXPECT_EQ(BlendRowSource(width, height, rows, &byte, outside), Gdiplus::InvalidParameter);
        EXPECT_EQ(byte, 0x5A);
    }
}

// A failed allocation must be reported as OutOfMemory and leave the caller's plane as it was,
// whichever of the two allocations fails.
TEST_F(RowSourceDrawingTest, MemoryShortWritesNothing) {
    const literal::Raster picture = FewValueRaster(30, 30, 4, 10);
    const RasterRows rows(picture);
    for (const int fault : {0, 1}) {  // the rings, then the plane
        std::vector<std::uint8_t> gray(30 * 30, 0x5A);
        TracelInjectFault(TracelFault::PixelAllocation, fault);
        EXPECT_EQ(DrawRowSource(30, 30, RenderMode::Grayscale, rows, gray.data()),
                  Gdiplus::OutOfMemory);
        // Cleared before the next round, so that a fault still pending cannot strike a later
        // allocation.
        TracelClearFaults();
        EXPECT_TRUE(gray == std::vector<std::uint8_t>(30 * 30, 0x5A));
    }
}

}  // namespace
}  // namespace tracel::test
