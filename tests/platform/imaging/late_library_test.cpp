// SPDX-License-Identifier: GPL-3.0-or-later
// libheif and libtiff are loaded by their formats' first use. CTest runs each
// test in a process of its own, so each test here makes that first use.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

class LateLibrary : public ImagingTest {};

TEST_F(LateLibrary, FirstDecodesFromManyThreadsAtOnceAllSucceed) {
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

// The process's address space in use now, in bytes.
std::uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A first use that finds no room to load the library is out of memory, and
// the next use, with room, loads it: the failed load is not remembered.
class LateLibraryLoad : public LateLibrary, public ::testing::WithParamInterface<const char*> {};

TEST_P(LateLibraryLoad, FailedForWantOfMemoryIsTriedAgain) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps more than any such limit leaves";
#endif
    const std::vector<std::uint8_t> file = ReadFileBytes(Fixture(GetParam()));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    // Room for the decode's own small allocations, not for the library's mappings.
    const rlimit tight{AddressSpaceInUse() + (std::uint64_t(1) << 20), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    BitmapPtr first;
    const Status short_ = DecodeMemory(file, first);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(short_, OutOfMemory);
    EXPECT_EQ(first.get(), nullptr);
    BitmapPtr second;
    EXPECT_EQ(DecodeMemory(file, second), Ok);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LateLibraryLoad,
                         ::testing::Values("heif/opaque-q90.heic", "heif/alpha-q90.avif",
                                           "../../fuzz/corpus/tiff/rgb8-lzw.tif"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = std::filesystem::path(p.param).filename();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
