// SPDX-License-Identifier: GPL-3.0-or-later
// Bombs cost what they contain: a file whose data cannot fill the picture its
// header claims is refused before the picture is allocated, and the densest
// valid files of each format (near its largest compression ratio) still
// decode. Memory is read as the growth of the process's peak resident size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "imaging_support.h"

namespace tracel::test {
namespace {

using namespace Gdiplus;

struct Bomb {
    const char* file;
    Status status;
};

void PrintTo(const Bomb& b, std::ostream* os) {
    *os << b.file;
}

class Bombs : public ImagingTest, public ::testing::WithParamInterface<Bomb> {
  protected:
    void SetUp() override {
        // What the first decode of a process sets up once is not the file's.
        BitmapPtr warm;
        ASSERT_EQ(DecodeFile(Fixture("gif/flat-2048x2048-lzw.gif"), warm), Ok);
    }
};

// A refused file costs at most what its data could give (1032 bytes a byte,
// deflate's most) beside a fixed 16 MiB; a decoded one its picture beside that.
TEST_P(Bombs, PeakMemoryFollowsTheData) {
    const Bomb& bomb = GetParam();
    const auto path = Fixture(bomb.file);
    const std::uint64_t fileSize = ReadFileBytes(path).size();
    BitmapPtr bitmap;
    Status status = GenericError;
    const std::uint64_t growth = PeakResidentGrowth([&] { status = DecodeFile(path, bitmap); });
    ASSERT_EQ(status, bomb.status);
    if (status != Ok) {
        EXPECT_EQ(bitmap.get(), nullptr);
    }
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory and quarantine are not the decoder's
    EXPECT_LE(growth, DecodeMemoryBound(bitmap.get(), fileSize))
        << "file of " << fileSize << " bytes";
#else
    (void)growth, (void)fileSize;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Files, Bombs,
    ::testing::Values(
        // 556 bytes: the deflated data of ten rows of 16383.
        Bomb{"png/bomb-16383x16383-idat-of-ten-rows.png", DamagedImage},
        Bomb{"png/flat-2048x2048-deflated-1026-to-1.png", Ok},
        // 41 bytes: a 1x1 frame on a 16383x16383 screen.
        Bomb{"gif/bomb-screen-16383x16383-frame-1x1.gif", DamagedImage},
        Bomb{"gif/bomb-frame-16383x16383-data-of-40-pixels.gif", DamagedImage},
        Bomb{"gif/flat-2048x2048-lzw.gif", Ok},
        // 1,080 bytes: an RLE8 stream that ends at once, every pixel skipped.
        Bomb{"bmp/bomb-rle8-16383x16383-end-of-bitmap-only.bmp", DamagedImage},
        Bomb{"bmp/flat-rle8-2040x2040-runs-of-255.bmp", Ok},
        // 316 to 2,694 bytes: one strip holding ten rows of 16383.
        Bomb{"tiff/bomb-16383x16383-deflate-strip-of-ten-rows.tif", DamagedImage},
        Bomb{"tiff/bomb-16383x16383-lzw-strip-of-ten-rows.tif", DamagedImage},
        Bomb{"tiff/bomb-16383x16383-packbits-strip-of-ten-rows.tif", DamagedImage},
        Bomb{"tiff/flat-2048x2048-deflate.tif", Ok}, Bomb{"tiff/flat-2048x2048-lzw.tif", Ok},
        Bomb{"tiff/flat-2048x2048-packbits.tif", Ok}),
    [](const ::testing::TestParamInfo<Bomb>& p) {
        std::string name = p.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace tracel::test
