// SPDX-License-Identifier: GPL-3.0-or-later
// Encoder parameters: none, or a quality left unset, must write exactly the
// bytes every front end wrote before parameters existed (the window saves
// with none); a quality changes only the lossy encoders, within their range,
// and a quality out of range is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "imaging_support.h"

namespace tracel::test {
namespace {

using Gdiplus::InvalidParameter;
using Gdiplus::NotImplemented;
using Gdiplus::Ok;

// WebP is left out because a quality switches it from lossless to lossy, so its bytes do depend on
// the setting.
const char16_t* const kLossless[] = {u"image/bmp", u"image/gif", u"image/tiff", u"image/png"};

// Narrows each UTF-16 unit to one char for trace messages, which is correct only for ASCII text
// such as these MIME types.
std::string Name(const char16_t* mime) {
    return std::string(mime, mime + std::char_traits<char16_t>::length(mime));
}

// A photo-like picture: smooth colour with some noise, so that a quality
// shows in both size and error.
Picture Photo(Gdiplus::PixelFormat format) {
    Picture p = MakePicture(96, 64, format);
    // The noise is 32-bit whatever the requested format, so n[3] exists even when p has three
    // bytes per pixel.
    const Picture noise = RandomPicture(96, 64, Gdiplus::PixelFormat32bppARGB, 3);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            std::uint8_t* px = p.At(x, y);
            const std::uint8_t* n = noise.At(x, y);
            // No colour channel wraps past 255, which would put hard edges in the smooth ramps:
            // the largest values are 95 * 2 + 15 = 205 here, 63 * 3 + 15 = 204 for px[1] and 95 +
            // 63 + 15 = 173 for px[2].
            px[0] = std::uint8_t(x * 2 + n[0] % 16);
            px[1] = std::uint8_t(y * 3 + n[1] % 16);
            px[2] = std::uint8_t((x + y) + n[2] % 16);
            // Alpha below 64 becomes fully transparent and the rest stays as drawn, so both kinds
            // of transparency occur. The format check matters: with three bytes per pixel, px[3]
            // would already belong to the next pixel.
            if (format == Gdiplus::PixelFormat32bppARGB) px[3] = std::uint8_t(n[3] < 64 ? 0 : n[3]);
        }
    return p;
}

Picture Indexed() {
    Picture p = RandomPicture(33, 17, Gdiplus::PixelFormat8bppIndexed, 11);
    p.palette.resize(256);
    // Entry 1 is 0xFF010307 and entry 2 is 0xFF02060E. For i of 254 and 255 the product carries
    // into bit 24, but the OR has that bit set already, so every entry stays opaque. The odd
    // multiplier keeps all 256 colours distinct.
    for (unsigned i = 0; i < 256; ++i) p.palette[i] = 0xFF000000u | (i * 0x010307u);
    return p;
}

// Saves one bitmap through the descriptor call and the path call and hands back the bytes, so
// tests can compare the two routes. Each helper reuses a single file name, so a later save
// replaces the earlier one and only the returned vector keeps its bytes.
class EncoderParametersTest : public ImagingTest {
  protected:
    TempDir dir_;

    // The bytes written to a descriptor, or empty with the status on failure.
    std::vector<std::uint8_t> ToFd(Gdiplus::GpBitmap* bitmap, const char16_t* mime,
                                   const EncoderParameters* parameters,
                                   Gdiplus::Status expected = Ok) {
        const std::string path = (dir_ / "fd-out").string();
        // O_TRUNC is needed because the path is reused: without it a short output would keep the
        // tail of a longer earlier one. It also means a refused save leaves an empty file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_GE(fd, 0);
        const Gdiplus::CLSID encoder = EncoderFor(mime);
        EXPECT_EQ(TracelSaveImageToFd(bitmap, fd, &encoder, parameters), expected);
        ::close(fd);
        return ReadFileBytes(path);
    }

    // Expects success every time; the refusal test calls GdipSaveImageToFile itself because it
    // needs another status.
    std::vector<std::uint8_t> ToFile(Gdiplus::GpBitmap* bitmap, const char16_t* mime,
                                     const EncoderParameters* parameters) {
        const auto path = dir_ / "file-out";
        const Gdiplus::CLSID encoder = EncoderFor(mime);
        EXPECT_EQ(GdipSaveImageToFile(bitmap, U16(path).c_str(), &encoder, parameters), Ok);
        return ReadFileBytes(path);
    }
};

TEST_F(EncoderParametersTest, UnsetParametersWriteTheDefaultBytesForEveryEncoder) {
    const Picture pictures[] = {Photo(Gdiplus::PixelFormat24bppRGB),
                                Photo(Gdiplus::PixelFormat32bppARGB), Indexed()};
    const char16_t* const all[] = {u"image/bmp",  u"image/jpeg", u"image/gif",
                                   u"image/tiff", u"image/png",  u"image/webp"};
    for (const Picture& picture : pictures) {
        BitmapPtr bitmap(MakeBitmap(picture));
        for (const char16_t* mime : all) {
            SCOPED_TRACE(Name(mime) + " format " + std::to_string(picture.format));
            const std::vector<std::uint8_t> none = ToFd(bitmap.get(), mime, nullptr);
            // Without this, saves that all came out empty would compare equal below and pass.
            ASSERT_FALSE(none.empty());
            const EncoderParameters unset;
            EXPECT_EQ(ToFd(bitmap.get(), mime, &unset), none);
            EXPECT_EQ(ToFile(bitmap.get(), mime, nullptr), none);
            EXPECT_EQ(ToFile(bitmap.get(), mime, &unset), none);
        }
        // JPEG's default is quality 90.
        const EncoderParameters ninety{90};
        EXPECT_EQ(ToFd(bitmap.get(), u"image/jpeg", &ninety),
                  ToFd(bitmap.get(), u"image/jpeg", nullptr));
        // The lossless encoders ignore a quality, whatever it is.
        for (const char16_t* mime : kLossless)
            for (const int quality : {-5, 1, 50, 100, 1000}) {
                SCOPED_TRACE(Name(mime) + " quality " + std::to_string(quality));
                const EncoderParameters asked{quality};
                EXPECT_EQ(ToFd(bitmap.get(), mime, &asked), ToFd(bitmap.get(), mime, nullptr));
            }
    }
}

TEST_F(EncoderParametersTest, QualityRangesAreTheLossyEncodersOnly) {
    struct Case {
        const char16_t* mime;
        Gdiplus::Status status;
        // Compared only when status is Ok; the zeros in the other rows are fillers.
        INT low, high;
    };
    const Case cases[] = {
        {u"image/jpeg", Ok, 1, 100},          {u"image/webp", Ok, 0, 100},
        {u"image/png", NotImplemented, 0, 0}, {u"image/bmp", NotImplemented, 0, 0},
        {u"image/gif", NotImplemented, 0, 0}, {u"image/tiff", NotImplemented, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.mime));
        const Gdiplus::CLSID encoder = EncoderFor(c.mime);
        // -7 is outside both expected ranges, so a call that returned Ok without filling in the
        // results would fail the comparison.
        INT low = -7, high = -7;
        EXPECT_EQ(TracelGetEncoderQualityRange(&encoder, &low, &high), c.status);
        if (c.status == Ok) {
            EXPECT_EQ(std::pair(low, high), std::pair(c.low, c.high));
        }
    }
    const Gdiplus::CLSID unknown{};
    INT low = 0, high = 0;
    EXPECT_EQ(TracelGetEncoderQualityRange(&unknown, &low, &high), InvalidParameter);
    EXPECT_EQ(TracelGetEncoderQualityRange(nullptr, &low, &high), InvalidParameter);
}

TEST_F(EncoderParametersTest, AQualityOutOfRangeIsRefusedAndWritesNothing) {
    BitmapPtr bitmap(MakeBitmap(Photo(Gdiplus::PixelFormat24bppRGB)));
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    // Values just outside each range. Zero is refused for JPEG only, as WebP accepts it, and -1 is
    // refused for WebP, so it cannot double as the unset value.
    for (const auto& [mime, quality] :
         {std::pair{u"image/jpeg", 0}, std::pair{u"image/jpeg", 101}, std::pair{u"image/webp", -1},
          std::pair{u"image/webp", 101}}) {
        SCOPED_TRACE(Name(mime) + " quality " + std::to_string(quality));
        const EncoderParameters asked{quality};
        EXPECT_TRUE(ToFd(bitmap.get(), mime, &asked, InvalidParameter).empty());
        const auto path = dir_ / "kept";
        // Saving over an existing file shows that the quality is checked before the target is
        // truncated or replaced.
        WriteFileBytes(path, old);
        const Gdiplus::CLSID encoder = EncoderFor(mime);
        EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), U16(path).c_str(), &encoder, &asked),
                  InvalidParameter);
        EXPECT_EQ(ReadFileBytes(path), old);
        // The exact listing also catches a temporary file left behind by the refused save; fd-out
        // is there because ToFd creates it before calling the encoder.
        EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"fd-out", "kept"}));
    }
}

// Mean absolute difference of two pictures' B, G, R.
double MeanError(const Picture& a, const Picture& b) {
    // Bringing both to one layout drops alpha and lets pictures of different formats be compared
    // byte by byte.
    const Picture x = AsBgr(a), y = AsBgr(b);
    long total = 0;
    // The bytes promote to int before subtracting, so 10 - 200 gives -190 and counts as 190. The
    // loop runs to x's length, so both pictures must have the same dimensions.
    for (std::size_t i = 0; i < x.pixels.size(); ++i) total += std::abs(x.pixels[i] - y.pixels[i]);
    return double(total) / double(x.pixels.size());
}

// The picture a file decodes to, in its own format.
Picture Decoded(const std::vector<std::uint8_t>& bytes) {
    BitmapPtr back;
    EXPECT_EQ(DecodeMemory(bytes, back), Ok);
    // A failed decode yields an empty picture, so the caller's comparison fails instead of a null
    // bitmap being read.
    return back.get() != nullptr ? ReadPicture(back.get()) : Picture{};
}

TEST_F(EncoderParametersTest, AJpegQualityTradesSizeForError) {
    const Picture photo = Photo(Gdiplus::PixelFormat24bppRGB);
    BitmapPtr bitmap(MakeBitmap(photo));
    // Starting values that any real result beats, so the first quality passes and each later one
    // is measured against its predecessor.
    std::size_t lastSize = 0;
    double lastError = 1e9;
    // Must stay in ascending order, as every step has to give a strictly larger file and a
    // strictly smaller error than the last.
    for (const int quality : {1, 30, 75, 100}) {
        SCOPED_TRACE(quality);
        const EncoderParameters asked{quality};
        const std::vector<std::uint8_t> bytes = ToFd(bitmap.get(), u"image/jpeg", &asked);
        const double error = MeanError(Decoded(bytes), photo);
        EXPECT_GT(bytes.size(), lastSize);
        EXPECT_LT(error, lastError);
        lastSize = bytes.size();
        lastError = error;
    }
}

// The first chunk of a WebP file after "WEBP": "VP8 " lossy, "VP8L"
// lossless, "VP8X" extended (then followed by "ALPH" and "VP8 " for lossy
// with alpha).
bool Contains(const std::vector<std::uint8_t>& bytes, const char* fourcc) {
    // Built from the iterator range, so zero bytes do not end the text early. The trailing space
    // in "VP8 " keeps it from matching "VP8L" or "VP8X".
    const std::string text(bytes.begin(), bytes.end());
    return text.find(fourcc) != std::string::npos;
}

TEST_F(EncoderParametersTest, AWebpQualityMakesItLossyWithAlphaKeptExactly) {
    for (const auto format : {Gdiplus::PixelFormat24bppRGB, Gdiplus::PixelFormat32bppARGB}) {
        SCOPED_TRACE(format);
        const Picture photo = Photo(format);
        BitmapPtr bitmap(MakeBitmap(photo));
        // With no quality set, WebP is written lossless, so the decoded picture must equal the
        // source.
        const std::vector<std::uint8_t> exact = ToFd(bitmap.get(), u"image/webp", nullptr);
        EXPECT_TRUE(Contains(exact, "VP8L"));
        EXPECT_EQ(Decoded(exact), photo);

        const EncoderParameters low{10}, high{95};
        const std::vector<std::uint8_t> small = ToFd(bitmap.get(), u"image/webp", &low);
        const std::vector<std::uint8_t> large = ToFd(bitmap.get(), u"image/webp", &high);
        EXPECT_TRUE(Contains(small, "VP8 ") && !Contains(small, "VP8L"));
        EXPECT_LT(small.size(), large.size());
        const Picture smallBack = Decoded(small), largeBack = Decoded(large);
        EXPECT_LT(MeanError(largeBack, photo), MeanError(smallBack, photo));
        // An absolute bound, in levels out of 255, since the comparison above would also hold if
        // both results were poor.
        EXPECT_LT(MeanError(largeBack, photo), 8.0);
        // Fatal because the alpha loop reads byte 3 of each pixel, which is alpha only if the
        // decoded picture is 32-bit too.
        ASSERT_EQ(smallBack.format, format);
        if (format == Gdiplus::PixelFormat32bppARGB) {
            // Alpha must survive exactly even at quality 10, where the colours are at their worst.
            // The ASSERT stops at the first wrong pixel instead of reporting up to 96 * 64 = 6144
            // of them.
            for (std::uint32_t y = 0; y < photo.height; ++y)
                for (std::uint32_t x = 0; x < photo.width; ++x)
                    ASSERT_EQ(smallBack.At(x, y)[3], photo.At(x, y)[3]) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tracel::test
