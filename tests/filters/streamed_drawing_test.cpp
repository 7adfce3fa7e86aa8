// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing of rows streamed through a ring, against the literal steps on
// the whole picture: every way a decoder may hand rows over (one at a time,
// a batch asked for and only part of it done, batches across bands), on one
// to three threads, with bands of the least height so that the ring wraps.
#include "tracel/streamed_drawing.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filter_support.h"
#include "gray_rule.h"

namespace tracel::test {
namespace {

using Gdiplus::Ok;

// One hand-over: rows [y, y + asked) asked for, the first `done` of them
// written and reported.
struct Step {
    std::uint32_t asked, done;
};

// Feeds the picture's rows to the stream by the steps, taken in turn.
bool Feed(StreamedDrawing& stream, const literal::Raster& picture, const std::vector<Step>& steps) {
    std::uint32_t y = 0;
    for (std::size_t i = 0; y < picture.height; ++i) {
        const Step step = steps[i % steps.size()];
        const std::uint32_t asked = std::min(step.asked, picture.height - y);
        std::vector<std::uint8_t*> rows;
        for (std::uint32_t k = 0; k < asked; ++k) {
            rows.push_back(stream.Row(y + k));
            if (rows.back() == nullptr) return false;
        }
        const std::uint32_t done = std::min(step.done, asked);
        for (std::uint32_t k = 0; k < done; ++k)
            std::memcpy(rows[k], picture.At(0, y + k), std::size_t(picture.width) * 3);
        y += done;
        stream.Done(y);
    }
    return true;
}

std::vector<std::uint8_t> PlaneOf(const imaging::GrayPicture& gray) {
    std::vector<std::uint8_t> out, scratch(gray.width);
    for (std::uint32_t y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.GrayRow(y, scratch.data());
        out.insert(out.end(), row, row + gray.width);
    }
    return out;
}

// The counts handed to the encoders are those of the plane's own bytes.
bool CountsAreThePlanes(const imaging::GrayPicture& gray) {
    if (gray.counts == nullptr) return false;
    std::uint32_t counts[256] = {};
    for (std::uint32_t y = 0; y < gray.height; ++y)
        for (std::uint32_t x = 0; x < gray.width; ++x) ++counts[gray.Row(y)[x]];
    return std::equal(counts, counts + 256, gray.counts);
}

class StreamedDrawingTest : public FilterTest {};

TEST_F(StreamedDrawingTest, GivesTheLiteralDrawingHoweverRowsArrive) {
    struct Size {
        std::uint32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {1, 100}, {50, 1}, {13, 97}, {40, 300}, {201, 64}, {5, 1000}};
    const std::vector<std::vector<Step>> ways = {
        {{16, 16}}, {{1, 1}}, {{5, 5}, {16, 16}, {3, 3}, {11, 11}}, {{16, 7}, {16, 16}, {2, 0}}};
    std::vector<bool> forms{false};
    if (filters::CpuHasAvx2()) forms.push_back(true);
    for (const Size size : sizes) {
        const literal::Raster picture =
            FewValueRaster(size.width, size.height, size.width + size.height, 40);
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            const std::vector<std::uint8_t> expected =
                LiteralGray(picture, mode == RenderMode::Grayscale);
            for (std::size_t way = 0; way < ways.size(); ++way)
                for (const int threads : {1, 2, 3})
                    for (const bool vector : forms) {
                        SCOPED_TRACE(std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " mode " +
                                     std::to_string(int(mode)) + " way " + std::to_string(way) +
                                     " threads " + std::to_string(threads) +
                                     (vector ? " avx2" : " portable"));
                        filters::AllowAvx2(vector);
                        tbb::task_arena arena(threads);
                        arena.execute([&] {
                            StreamedDrawing stream(mode, 0);  // bands of 16 rows
                            ASSERT_EQ(stream.Start(size.width, size.height, 1), Ok);
                            ASSERT_TRUE(Feed(stream, picture, ways[way]));
                            ASSERT_EQ(stream.Finish(), Ok);
                            EXPECT_TRUE(PlaneOf(stream.Gray()) == expected);
                            EXPECT_TRUE(CountsAreThePlanes(stream.Gray()));
                        });
                        filters::AllowAvx2(true);
                    }
        }
    }
}

TEST_F(StreamedDrawingTest, RefusesWhatItCannotDraw) {
    // A picture to be turned is left to the whole-picture path.
    for (const int orientation : {2, 6, 8}) {
        StreamedDrawing stream(RenderMode::Grayscale);
        EXPECT_NE(stream.Start(10, 10, orientation), Ok);
        EXPECT_TRUE(stream.Turned());
        EXPECT_EQ(stream.Row(0), nullptr);
        EXPECT_FALSE(stream.DrawingFailed());
    }
    // Rows past the picture, or a finish before the last row, are no drawing.
    StreamedDrawing stream(RenderMode::Monochrome, 0);
    ASSERT_EQ(stream.Start(8, 40, 1), Ok);
    EXPECT_EQ(stream.Row(40), nullptr);
    ASSERT_NE(stream.Row(0), nullptr);
    stream.Done(1);
    EXPECT_NE(stream.Finish(), Ok);
    // Memory short for the plane is the drawing's own failure.
    StreamedDrawing starved(RenderMode::Grayscale);
    TracelInjectFault(TracelFault::PixelAllocation, 0);
    EXPECT_EQ(starved.Start(30, 30, 1), Gdiplus::OutOfMemory);
    TracelClearFaults();
    EXPECT_TRUE(starved.DrawingFailed());
    EXPECT_EQ(starved.Failure(), Gdiplus::OutOfMemory);
}

}  // namespace
}  // namespace tracel::test
