// SPDX-License-Identifier: GPL-3.0-or-later
// libheif is loaded by the first HEIF/AVIF decode. CTest runs each test in a
// process of its own, so here several threads make that first decode at once.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

class HeifLoad : public ImagingTest {};

TEST_F(HeifLoad, FirstDecodesFromManyThreadsAtOnceAllSucceed) {
    const std::vector<std::uint8_t> files[] = {ReadFileBytes(Fixture("heif/opaque-q90.heic")),
                                               ReadFileBytes(Fixture("heif/alpha-q90.avif"))};
    constexpr std::size_t kThreads = 8;
    std::vector<Status> statuses(kThreads, GenericError);
    std::vector<Picture> pictures(kThreads);
    {
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                BitmapPtr bitmap;
                statuses[t] = DecodeMemory(files[t % 2], bitmap);
                if (statuses[t] == Ok) pictures[t] = ReadPicture(bitmap.get());
            });
    }
    // Loaded now: one decode per file on this thread is the reference.
    Picture expected[2];
    for (std::size_t f = 0; f < 2; ++f) {
        BitmapPtr bitmap;
        ASSERT_EQ(DecodeMemory(files[f], bitmap), Ok);
        expected[f] = ReadPicture(bitmap.get());
    }
    EXPECT_EQ(expected[0].format, PixelFormat24bppRGB);
    EXPECT_EQ(expected[1].format, PixelFormat32bppARGB);
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(statuses[t], Ok) << "thread " << t;
        EXPECT_TRUE(pictures[t] == expected[t % 2]) << "thread " << t;
    }
}

}  // namespace
