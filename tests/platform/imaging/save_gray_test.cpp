// SPDX-License-Identifier: GPL-3.0-or-later
// A gray picture saved from its plane (through a table or not, with the
// plane's counts or without) must give the bytes the same encoder writes for
// the 24-bit picture spelled out pixel by pixel, for every encoder: the plane readers of PNG and
// JPEG, and the others, which are handed the 24-bit picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "tracel/row_stream.h"

namespace tracel::test {
namespace {

const char16_t* const kFormats[] = {u"image/bmp",  u"image/jpeg", u"image/gif",
                                    u"image/tiff", u"image/png",  u"image/webp"};

std::vector<std::uint8_t> Saved(const std::string& path) {
    return ReadFileBytes(path);
}

class SaveGrayTest : public ImagingTest {
  protected:
    TempDir dir_;
    // What `save` wrote to a file of its own.
    template <class Save>
    std::vector<std::uint8_t> Written(Save&& save) {
        const std::string path = (dir_ / "out").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(save(fd), Gdiplus::Ok);
        ::close(fd);
        return Saved(path);
    }
};

TEST_F(SaveGrayTest, GivesTheBytesOfThe24BitPictureForEveryEncoder) {
    struct Case {
        std::uint32_t width, height;
        int values;  // distinct bytes in the plane
        bool table;
        unsigned tableGrays = 256;  // distinct grays the table gives, as a drawing's finish does
    };
    const Case cases[] = {{1, 1, 256, false},    {1, 37, 2, true},        {41, 1, 256, true},
                          {33, 19, 2, false},    {33, 19, 256, true},     {160, 90, 5, true},
                          {160, 90, 256, false}, {161, 90, 256, true, 7}, {1023, 97, 256, true, 3}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        // A plane with padding that must never be read as pixels.
        const std::size_t stride = c.width + 7;
        std::vector<std::uint8_t> plane(stride * c.height);
        for (auto& v : plane) v = std::uint8_t(random() % unsigned(c.values));
        std::uint8_t table[256];
        for (int v = 0; v < 256; ++v)
            table[v] = c.values == 2 ? std::uint8_t(v % 2 ? 0 : 255)
                                     : std::uint8_t(random() % c.tableGrays * 255 / 256);
        if (c.values == 2 && !c.table)
            for (auto& v : plane) v = v ? 255 : 0;  // two-tone without a table
        // The plane's counts, as a drawing hands them over (padding not counted).
        std::uint32_t counts[256] = {};
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) ++counts[plane[y * stride + x]];
        const imaging::GrayPicture gray{plane.data(), stride, c.width, c.height,
                                        c.table ? table : nullptr};
        imaging::GrayPicture counted = gray;
        counted.counts = counts;
        Picture spelled = MakePicture(c.width, c.height, Gdiplus::PixelFormat24bppRGB);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint8_t v = plane[y * stride + x];
                const std::uint8_t g = c.table ? table[v] : v;
                std::uint8_t* px = spelled.At(x, y);
                px[0] = px[1] = px[2] = g;
            }
        BitmapPtr bitmap(MakeBitmap(spelled));
        for (const char16_t* mime : kFormats) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " values " +
                         std::to_string(c.values) + (c.table ? " table " : " ") +
                         std::string(mime, mime + std::char_traits<char16_t>::length(mime)));
            const Gdiplus::CLSID encoder = EncoderFor(mime);
            const std::vector<std::uint8_t> fromPlane =
                Written([&](int fd) { return imaging::SaveGrayToFd(gray, fd, encoder); });
            const std::vector<std::uint8_t> fromCounted =
                Written([&](int fd) { return imaging::SaveGrayToFd(counted, fd, encoder); });
            const std::vector<std::uint8_t> from24 =
                Written([&](int fd) { return TracelSaveImageToFd(bitmap.get(), fd, &encoder); });
            EXPECT_FALSE(fromPlane.empty());
            EXPECT_EQ(fromPlane, from24);
            EXPECT_EQ(fromCounted, from24);
        }
    }
}

// The PNG encoder writes each band as soon as the bands before it are
// written; a band short of memory among the others is deflated again in its
// turn: whichever band it is, the file is the one written without the fault.
TEST_F(SaveGrayTest, APngBandShortOfMemoryIsDeflatedAgainInItsTurn) {
    const std::uint32_t width = 1500, height = 1400;  // 9 bands of 8-bit rows
    std::vector<std::uint8_t> plane(std::size_t(width) * height);
    std::mt19937 random(11);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = std::uint8_t(i / 977 % 5 == 0 ? random() % 7 : (i / 3000) % 7);
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = std::uint8_t(v * 40);
    const imaging::GrayPicture gray{plane.data(), width, width, height, table};
    const Gdiplus::CLSID png = EncoderFor(u"image/png");
    const std::vector<std::uint8_t> expected =
        Written([&](int fd) { return imaging::SaveGrayToFd(gray, fd, png); });
    for (int skip = 0; skip < 8; ++skip) {
        SCOPED_TRACE("band deflate " + std::to_string(skip));
        TracelInjectFault(TracelFault::PngBand, skip);
        EXPECT_EQ(Written([&](int fd) { return imaging::SaveGrayToFd(gray, fd, png); }), expected);
        TracelClearFaults();
    }
}

TEST_F(SaveGrayTest, RefusesWhatIsNoPicture) {
    std::uint8_t byte = 0;
    const Gdiplus::CLSID png = EncoderFor(u"image/png");
    const std::string path = (dir_ / "none").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(imaging::SaveGrayToFd({nullptr, 1, 1, 1}, fd, png), Gdiplus::InvalidParameter);
    EXPECT_EQ(imaging::SaveGrayToFd({&byte, 1, 0, 1}, fd, png), Gdiplus::InvalidParameter);
    EXPECT_EQ(imaging::SaveGrayToFd({&byte, 0, 1, 1}, fd, png), Gdiplus::InvalidParameter);
    EXPECT_EQ(imaging::SaveGrayToFd({&byte, 1, 1, 1}, fd, Gdiplus::CLSID{}),
              Gdiplus::InvalidParameter);
    EXPECT_EQ(imaging::SaveGrayToFd({&byte, 1, 1, 1}, -1, png), Gdiplus::InvalidParameter);
    ::close(fd);
    EXPECT_EQ(Saved(path).size(), 0u);
}

}  // namespace
}  // namespace tracel::test
