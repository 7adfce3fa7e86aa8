// The drawing sequence shared by the window and the command line, against the
// literal transcription of its steps, on the bundled photo and on odd sizes,
// and with a failure injected into each of its copies and locks.
#include "tracel/drawing_sequence.h"

#include <string>

#include "filter_support.h"

namespace tracel::test {
namespace {

using Gdiplus::Ok;

using DrawingSequence = FilterTest;

// Draws pictures in place with ApplyDrawingSteps and compares them with a literal model run on the
// same starting pixels. The tests share one path: build or decode a bitmap, keep its raster, draw,
// read the raster back and compare. The failure tests arm a fault after the bitmap is built and
// clear it right after drawing, so that neither the setup nor the checks can run into it.
BitmapObject SamplePhoto() {
    const std::u16string path = Utf8ToUtf16(TRACEL_SAMPLE_PHOTO);
    BitmapObject photo(new Gdiplus::Bitmap(path.c_str()));
    EXPECT_EQ(photo->GetLastStatus(), Ok) << "decoding " << TRACEL_SAMPLE_PHOTO;
    return photo;
}

// Takes the raster by value and draws on that copy, so the caller's picture stays usable as the
// input of another mode or comparison.
literal::Raster Literally(literal::Raster picture, RenderMode mode) {
    literal::DrawingSequence(picture, mode == RenderMode::Grayscale);
    return picture;
}

bool AllGray(const literal::Raster& r) {
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x)
            if (r.At(x, y)[0] != r.At(x, y)[1] || r.At(x, y)[1] != r.At(x, y)[2]) return false;
    return true;
}

TEST_F(DrawingSequence, SamplePhotoInBothModesAsTheLiteralStepsDrawIt) {
    for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        BitmapObject photo = SamplePhoto();
        ASSERT_EQ(photo->GetPixelFormat(), Gdiplus::PixelFormat24bppRGB);
        // Read before the drawing, which overwrites the photo; the literal steps need the decoded
        // pixels as their start.
        const literal::Raster decoded = ReadRaster(*photo);
        ASSERT_EQ(decoded.width, 451u);
        ASSERT_EQ(decoded.height, 300u);
        EXPECT_EQ(ApplyDrawingSteps(*photo, mode), Ok);
        const literal::Raster drawn = ReadRaster(*photo);
        EXPECT_TRUE(drawn == Literally(decoded, mode));
        EXPECT_TRUE(AllGray(drawn));
        std::size_t black = 0, white = 0, other = 0;
        for (std::uint32_t y = 0; y < drawn.height; ++y)
            for (std::uint32_t x = 0; x < drawn.width; ++x) {
                // Channel 0 can speak for the whole pixel because AllGray has just been checked.
                const std::uint8_t v = drawn.At(x, y)[0];
                (v == 0 ? black : v == 255 ? white : other)++;
            }
        // A drawing: mostly white paper with some dark lines.
        EXPECT_GT(white, black);
        EXPECT_GT(black, 0u);
        if (mode == RenderMode::Monochrome) {
            // The monochrome finish may leave 0 and 255 alone, whereas the grayscale finish must
            // keep some value in between.
            EXPECT_EQ(other, 0u);
        } else {
            EXPECT_GT(other, 0u);
        }
    }
}

TEST_F(DrawingSequence, OddSizesAndPaddedRowsInBothModes) {
    // With three bytes a pixel and rows rounded up to four bytes, each of these widths leaves
    // padding: 5 pixels take 15 of 16 bytes, and 301 take 903 of 904.
    const std::uint32_t sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {5, 3}, {7, 9}, {301, 13}};
    for (const auto& size : sizes)
        for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            const literal::Raster picture = RandomRaster(size[0], size[1], size[0] * 31 + size[1]);
            BitmapObject image = BitmapOf(picture);
            EXPECT_EQ(ApplyDrawingSteps(*image, mode), Ok);
            EXPECT_TRUE(ReadRaster(*image) == Literally(picture, mode))
                << size[0] << "x" << size[1] << (mode == RenderMode::Grayscale ? " gray" : " mono");
        }
}

// The flag is compared with 1, not tested for being nonzero: 2, -1 and 255 must give the
// monochrome result just as 0 does.
TEST_F(DrawingSequence, OnlyFlagOneSelectsTheGrayscaleFinish) {
    const literal::Raster picture = RandomRaster(40, 30, 77);
    const literal::Raster gray = Literally(picture, RenderMode::Grayscale);
    const literal::Raster mono = Literally(picture, RenderMode::Monochrome);
    // Were the two finishes equal on this picture, the loop below would pass whichever one a flag
    // selected.
    ASSERT_FALSE(gray == mono);
    for (int flag : {1, 0, 2, -1, 255}) {
        BitmapObject image = BitmapOf(picture);
        EXPECT_EQ(ApplyDrawingSteps(*image, flag), Ok);
        EXPECT_TRUE(ReadRaster(*image) == (flag == 1 ? gray : mono)) << "flag " << flag;
    }
}

TEST_F(DrawingSequence, PicturesThatAreNot24BitComeOutAsDecoded) {
    for (Gdiplus::PixelFormat format :
         {Gdiplus::PixelFormat32bppARGB, Gdiplus::PixelFormat8bppIndexed})
        for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            const Picture before = RandomPicture(9, 5, format, 4);
            BitmapObject image(new Gdiplus::Bitmap(MakeBitmap(before)));
            // Ok here means that there was nothing to do, so the pixels are compared as well to
            // show that no step touched them.
            EXPECT_EQ(ApplyDrawingSteps(*image, mode), Ok);
            EXPECT_EQ(ReadPicture(static_cast<Gdiplus::GpBitmap*>(image->GetNativeImage())),
                      before);
            EXPECT_EQ(image->GetLastStatus(), Ok);
        }
}

TEST_F(DrawingSequence, AFailedDecodeIsReportedNotDrawn) {
    Gdiplus::Bitmap missing(u"/nonexistent/tracel/photo.jpg");
    EXPECT_NE(ApplyDrawingSteps(missing, RenderMode::Grayscale), Ok);
    EXPECT_NE(missing.GetLastStatus(), Ok);
}

// Each copy and lock of the sequence in the order it is made: the working
// copy and the private copy of each edge filter, then the locks (Sobel's copy
// and copy 1, Laplacian's copy and copy 2, the blend's first source, second
// source and target, then the two finishing steps).
struct Injection {
    TracelFault fault;
    // How many calls of this kind succeed before one fails: 0 fails the first call, 3 the fourth.
    int skip;
    bool imageUntouched;  // the failure comes before the blend writes the image
};

class SequenceFailure : public FilterTest, public ::testing::WithParamInterface<Injection> {};

TEST_P(SequenceFailure, IsReturnedAndRecordedInTheImage) {
    const Injection injection = GetParam();
    for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        const literal::Raster picture = RandomRaster(5, 4, 3);
        BitmapObject image = BitmapOf(picture);
        // Armed only once the bitmap exists; earlier, building the picture could use up the fault
        // or shift the count.
        TracelInjectFault(injection.fault, injection.skip);
        const Gdiplus::Status status = ApplyDrawingSteps(*image, mode);
        TracelClearFaults();
        EXPECT_NE(status, Ok);
        EXPECT_NE(image->GetLastStatus(), Ok);
        // False only skips the comparison. It does not demand that the image changed.
        if (injection.imageUntouched) {
            EXPECT_TRUE(ReadRaster(*image) == picture);
        }
    }
}

// Locks 0 to 3 belong to the edge filters and 4 to 6 to the blend, whose target comes last, so a
// failure up to 6 leaves the image as it was. Locks 7 and 8 belong to the finishing steps, which
// run on an image already blended. Likewise unlocks 0 to 3 are the edge filters' and unlock 4 is
// the first after the blend has written.
INSTANTIATE_TEST_SUITE_P(
    Steps, SequenceFailure,
    ::testing::Values(
        Injection{TracelFault::Clone, 0, true}, Injection{TracelFault::Clone, 1, true},
        Injection{TracelFault::Clone, 2, true}, Injection{TracelFault::Clone, 3, true},
        Injection{TracelFault::ObjectAllocation, 0, true},
        Injection{TracelFault::ObjectAllocation, 1, true},
        Injection{TracelFault::ObjectAllocation, 2, true},
        Injection{TracelFault::ObjectAllocation, 3, true},
        Injection{TracelFault::PixelAllocation, 0, true},
        Injection{TracelFault::PixelAllocation, 3, true}, Injection{TracelFault::Lock, 0, true},
        Injection{TracelFault::Lock, 1, true}, Injection{TracelFault::Lock, 2, true},
        Injection{TracelFault::Lock, 3, true}, Injection{TracelFault::Lock, 4, true},
        Injection{TracelFault::Lock, 5, true}, Injection{TracelFault::Lock, 6, true},
        Injection{TracelFault::Lock, 7, false}, Injection{TracelFault::Lock, 8, false},
        Injection{TracelFault::Unlock, 0, true}, Injection{TracelFault::Unlock, 3, true},
        Injection{TracelFault::Unlock, 4, false}));

// Nothing fails when the fault would come after the sequence's last lock.
TEST_F(DrawingSequence, MakesExactlyNineLocks) {
    const literal::Raster picture = RandomRaster(5, 4, 3);
    BitmapObject image = BitmapOf(picture);
    // Nine locks pass and the tenth would fail. Ok here, together with the failing case that skips
    // 8, fixes the count at nine.
    TracelInjectFault(TracelFault::Lock, 9);
    EXPECT_EQ(ApplyDrawingSteps(*image, RenderMode::Grayscale), Ok);
    // The fault has not been used up, so it must be cleared before the image is read back.
    TracelClearFaults();
    EXPECT_TRUE(ReadRaster(*image) == Literally(picture, RenderMode::Grayscale));
}

}  // namespace
}  // namespace tracel::test
