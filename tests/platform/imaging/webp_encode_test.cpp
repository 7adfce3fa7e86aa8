// SPDX-License-Identifier: GPL-3.0-or-later
// Saving as WebP: a drawing costs one ARGB picture, filled straight from its
// plane, beside libwebp's own memory; a lossless save that cannot have that
// memory is refused before it takes any; a 32-bit picture is read in place
// and left as it was. Memory is read as the growth of the peak resident size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "tracel/row_stream.h"

namespace tracel::test {
namespace {

using namespace Gdiplus;
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// White paper with strokes of a few hundred grays, as a drawing's finish
// leaves it, seen through a table as the streamed drawing's plane is.
struct DrawingPlane {
    std::vector<std::uint8_t> bytes;
    std::uint8_t table[256];
    imaging::GrayPicture gray;
    DrawingPlane(std::uint32_t width, std::uint32_t height) : bytes(std::size_t(width) * height) {
        std::mt19937 random(3);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool stroke = (x * 7 + y * 3) % 101 < 9 || (x + 2 * y) % 211 < 4;
                bytes[std::size_t(y) * width + x] = stroke ? std::uint8_t(random() % 250) : 255;
            }
        for (int v = 0; v < 256; ++v) table[v] = std::uint8_t(v * 15 / 16 + 16);
        gray = imaging::GrayPicture{bytes.data(), width, width, height, table};
    }
};

Status SaveGray(const imaging::GrayPicture& gray, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const Status s = imaging::SaveGrayToFd(gray, fd, EncoderFor(u"image/webp"));
    ::close(fd);
    return s;
}

class WebpEncode : public ImagingTest {
  protected:
    TempDir dir_;
};

// 9 MP: libwebp takes 9.3 bytes a pixel beside the ARGB picture's 4 (13.3
// measured; 14 allowed). The 24-bit picture once made between the plane and
// the ARGB picture (3 more) and libwebp's quality 25 (2.6 more) went over.
// The file decodes back to the drawing exactly.
TEST_F(WebpEncode, ADrawingCostsOneArgbPictureBesideLibwebp) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the encoder's";
#endif
    const std::uint32_t width = 3000, height = 3000;
    const DrawingPlane plane(width, height);
    const std::string path = (dir_ / "drawing.webp").string();
    Status saved = GenericError;
    const std::uint64_t growth = PeakResidentGrowth([&] { saved = SaveGray(plane.gray, path); });
    ASSERT_EQ(saved, Ok);
    EXPECT_LE(growth, 16 * kMiB + std::uint64_t(width) * height * 14);

    BitmapPtr decoded;
    ASSERT_EQ(DecodeFile(path, decoded), Ok);
    const Picture got = ReadPicture(decoded.get());
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t g = plane.table[plane.bytes[std::size_t(y) * width + x]];
            const std::uint8_t* px = got.At(x, y);
            wrong += px[0] != g || px[1] != g || px[2] != g;
        }
    EXPECT_EQ(wrong, 0u);
}

std::uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit with room for 8 bytes a pixel, short of the
// 13 a lossless save needs, the save is out of memory before it allocates
// anything large (it made the 24-bit and the ARGB picture, 7 bytes a pixel,
// before libwebp ran out); with the room, the same save is written.
TEST_F(WebpEncode, ASaveThatCannotHaveItsMemoryIsRefusedBeforeTakingAny) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps its own memory beyond any address-space limit";
#endif
    const std::uint32_t width = 2000, height = 2000;
    const DrawingPlane plane(width, height);
    const std::uint64_t pixels = std::uint64_t(width) * height;
    // The threads the fill runs on start before the limit (their stacks
    // count against it too), from a picture too small to leave memory behind
    // that the larger one could reuse unseen.
    ASSERT_EQ(SaveGray(DrawingPlane(1024, 1024).gray, (dir_ / "small.webp").string()), Ok);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    auto saveWithRoom = [&](std::uint64_t room, std::uint64_t& growth) {
        rlimit limited = before;
        limited.rlim_cur = MappedBytes() + room;
        EXPECT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
        Status s = GenericError;
        growth = PeakResidentGrowth([&] { s = SaveGray(plane.gray, (dir_ / "x.webp").string()); });
        EXPECT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
        return s;
    };
    std::uint64_t growth = 0;
    EXPECT_EQ(saveWithRoom(pixels * 8, growth), OutOfMemory);
    EXPECT_LE(growth, 4 * kMiB);
    // (Address space, not memory: each thread that allocates may reserve an arena of 64 MiB.)
    EXPECT_EQ(saveWithRoom(pixels * 24 + 2048 * kMiB, growth), Ok);
    ASSERT_EQ(SaveGray(plane.gray, (dir_ / "free.webp").string()), Ok);
    EXPECT_EQ(ReadFileBytes(dir_ / "x.webp"), ReadFileBytes(dir_ / "free.webp"));
}

// A 32-bit picture is handed to libwebp as it lies in memory: the lossless
// and the lossy save leave every byte of it as it was (colour under
// transparent pixels too).
TEST_F(WebpEncode, A32BitPictureIsReadInPlaceAndLeftAsItWas) {
    Picture picture = RandomPicture(67, 41, PixelFormat32bppARGB, 4);
    for (std::uint32_t x = 0; x < picture.width; ++x) picture.At(x, 3)[3] = 0;
    BitmapPtr bitmap(MakeBitmap(picture));
    const CLSID webp = EncoderFor(u"image/webp");
    const EncoderParameters lossy{70};
    for (const EncoderParameters* parameters :
         {static_cast<const EncoderParameters*>(nullptr), &lossy}) {
        const std::string path = (dir_ / "alpha.webp").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(TracelSaveImageToFd(bitmap.get(), fd, &webp, parameters), Ok);
        ::close(fd);
        EXPECT_EQ(ReadPicture(bitmap.get()), picture);
    }
}

}  // namespace
}  // namespace tracel::test
