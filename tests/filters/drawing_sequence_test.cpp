// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing sequence the window and the command line run, against the
// literal transcription of its steps, on the bundled photo, on random sizes
// (rows, columns, pictures cut into many bands), in both kernel forms, and
// with a failure injected into its lock and its scratch allocation.
#include "tracel/drawing_sequence.h"

#include <random>
#include <string>
#include <vector>

#include "filter_support.h"
#include "gray_rule.h"

namespace tracel::test {
namespace {

using Gdiplus::Ok;

using DrawingSequence = FilterTest;

BitmapObject SamplePhoto() {
    const std::u16string path = Utf8ToUtf16(TRACEL_SAMPLE_PHOTO);
    BitmapObject photo(new Gdiplus::Bitmap(path.c_str()));
    EXPECT_EQ(photo->GetLastStatus(), Ok) << "decoding " << TRACEL_SAMPLE_PHOTO;
    return photo;
}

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
                const std::uint8_t v = drawn.At(x, y)[0];
                (v == 0 ? black : v == 255 ? white : other)++;
            }
        // A drawing: mostly white paper with some dark lines.
        EXPECT_GT(white, black);
        EXPECT_GT(black, 0u);
        if (mode == RenderMode::Monochrome) {
            EXPECT_EQ(other, 0u);
        } else {
            EXPECT_GT(other, 0u);
        }
    }
}

TEST_F(DrawingSequence, OddSizesAndPaddedRowsInBothModes) {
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

TEST_F(DrawingSequence, OnlyFlagOneSelectsTheGrayscaleFinish) {
    const literal::Raster picture = RandomRaster(40, 30, 77);
    const literal::Raster gray = Literally(picture, RenderMode::Grayscale);
    const literal::Raster mono = Literally(picture, RenderMode::Monochrome);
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

// The kernel forms the sequence can take: AVX2 where the processor has it,
// and the portable forms.
std::vector<bool> KernelForms() {
    std::vector<bool> forms{false};
    if (filters::CpuHasAvx2()) forms.push_back(true);
    return forms;
}

class KernelFormGuard {
  public:
    explicit KernelFormGuard(bool vector) { filters::AllowAvx2(vector); }
    ~KernelFormGuard() { filters::AllowAvx2(true); }
    KernelFormGuard(const KernelFormGuard&) = delete;
    KernelFormGuard& operator=(const KernelFormGuard&) = delete;
};

void ExpectDrawnLiterally(const literal::Raster& picture, const std::string& what) {
    for (bool vector : KernelForms())
        for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            const KernelFormGuard form(vector);
            BitmapObject image = BitmapOf(picture);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(ApplyDrawingSteps(*image, mode), Ok);
            EXPECT_TRUE(ReadRaster(*image) == Literally(picture, mode))
                << what << " " << picture.width << "x" << picture.height
                << (mode == RenderMode::Grayscale ? " gray" : " mono")
                << (vector ? " avx2" : " portable");
        }
}

// Single rows and columns, sizes around the 47 pixels of the band rule, and
// heights that cut into bands of a few rows with a short last band.
TEST_F(DrawingSequence, RowsColumnsAndBandBoundariesAsTheLiteralSteps) {
    const std::uint32_t sizes[][2] = {
        {1, 1},   {2, 1},   {1, 2},  {2, 2},   {3, 2},    {1, 9},    {9, 1},    {1, 17},
        {17, 1},  {1, 46},  {46, 1}, {47, 1},  {1, 47},   {1, 48},   {1, 300},  {300, 1},
        {2, 300}, {300, 2}, {7, 7},  {5, 8},   {5, 9},    {4, 16},   {4, 17},   {33, 25},
        {3, 511}, {16, 64}, {6, 65}, {31, 97}, {129, 33}, {64, 480}, {37, 1001}};
    for (const auto& size : sizes)
        ExpectDrawnLiterally(RandomRaster(size[0], size[1], size[0] * 7919 + size[1]), "random");
}

TEST_F(DrawingSequence, RandomSizesAsTheLiteralSteps) {
    std::mt19937 random(20240601);
    auto next = [&](std::uint32_t below) { return std::uint32_t(random() % below); };
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t width = 1 + next(90);
        const std::uint32_t height = 1 + next(i % 4 == 0 ? 700 : 60);
        ExpectDrawnLiterally(RandomRaster(width, height, next(1u << 30)), "random");
    }
}

// Few values make ties in the band and threshold rules; one value leaves
// Otsu without a threshold and puts every pixel in the first band.
TEST_F(DrawingSequence, FewAndSingleValuesAsTheLiteralSteps) {
    for (int values : {2, 3, 5})
        for (const auto& size : {std::pair{40u, 30u}, std::pair{6u, 7u}, std::pair{1u, 200u}})
            ExpectDrawnLiterally(
                FewValueRaster(size.first, size.second, size.first + size.second, values),
                "few values");
    for (int value : {0, 100, 200, 255}) {
        const auto v = std::uint8_t(value);
        ExpectDrawnLiterally(UniformRaster(20, 12, v, v, v), "uniform");
        ExpectDrawnLiterally(UniformRaster(3, 4, v, v, v), "uniform, under 47 pixels");
    }
    ExpectDrawnLiterally(UniformRaster(25, 18, 10, 200, 90), "one colour");
}

// Large enough that the bands run in parallel (over a megabyte of raster).
TEST_F(DrawingSequence, ParallelBandsAsTheLiteralSteps) {
    ExpectDrawnLiterally(RandomRaster(701, 603, 5), "parallel");
    ExpectDrawnLiterally(FewValueRaster(1203, 301, 9, 4), "parallel few values");
}

// The sequence's own calls in order: one whole-image lock, made after its one
// scratch allocation; a failure of either leaves the picture as decoded.
enum class Step { Scratch, Lock };

TEST_F(DrawingSequence, AFailedLockOrScratchLeavesThePictureAsDecoded) {
    for (Step step : {Step::Scratch, Step::Lock})
        for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome})
            for (const auto& size : {std::pair{5u, 4u}, std::pair{640u, 600u}}) {
                const literal::Raster picture = RandomRaster(size.first, size.second, 3);
                BitmapObject image = BitmapOf(picture);
                // The scratch block is the sequence's only pixel allocation.
                TracelInjectFault(
                    step == Step::Scratch ? TracelFault::PixelAllocation : TracelFault::Lock, 0);
                const Gdiplus::Status status = ApplyDrawingSteps(*image, mode);
                TracelClearFaults();
                if (step == Step::Scratch) {
                    EXPECT_EQ(status, Gdiplus::OutOfMemory);
                } else {
                    EXPECT_NE(status, Ok);
                }
                EXPECT_EQ(image->GetLastStatus(), status);
                EXPECT_TRUE(ReadRaster(*image) == picture);
            }
}

// The drawing is made with no copy of the picture, one lock and one scratch
// block: faults due at any copy or wrapper allocation, or at a second lock or
// pixel allocation, never come.
TEST_F(DrawingSequence, MakesNoCopyAndOneLockAndOneScratchAllocation) {
    const literal::Raster picture = RandomRaster(45, 33, 8);
    for (RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        const std::pair<TracelFault, int> faults[] = {{TracelFault::Clone, 0},
                                                      {TracelFault::ObjectAllocation, 0},
                                                      {TracelFault::PixelAllocation, 1},
                                                      {TracelFault::Lock, 1},
                                                      {TracelFault::Unlock, 1}};
        for (const auto& [fault, skip] : faults) {
            BitmapObject image = BitmapOf(picture);
            TracelInjectFault(fault, skip);
            EXPECT_EQ(ApplyDrawingSteps(*image, mode), Ok);
            TracelClearFaults();
            EXPECT_TRUE(ReadRaster(*image) == Literally(picture, mode));
        }
    }
}

// The unlock comes after the drawing is written; its failure is still the result.
TEST_F(DrawingSequence, AFailedUnlockIsReturnedAndRecorded) {
    BitmapObject image = BitmapOf(RandomRaster(5, 4, 3));
    TracelInjectFault(TracelFault::Unlock, 0);
    const Gdiplus::Status status = ApplyDrawingSteps(*image, RenderMode::Grayscale);
    TracelClearFaults();
    EXPECT_NE(status, Ok);
    EXPECT_EQ(image->GetLastStatus(), status);
}

// A picture that is not 24-bit is neither locked nor given scratch.
TEST_F(DrawingSequence, PicturesThatAreNot24BitTakeNoLockAndNoScratch) {
    const Picture before = RandomPicture(9, 5, Gdiplus::PixelFormat32bppARGB, 4);
    BitmapObject image(new Gdiplus::Bitmap(MakeBitmap(before)));
    TracelInjectFault(TracelFault::Lock, 0);
    TracelInjectFault(TracelFault::PixelAllocation, 0);
    EXPECT_EQ(ApplyDrawingSteps(*image, RenderMode::Monochrome), Ok);
    // Both faults are still due: the next picture made gets none of its pixels.
    const Gdiplus::Bitmap next(1, 1, Gdiplus::PixelFormat24bppRGB);
    EXPECT_NE(next.GetLastStatus(), Ok) << "the drawing took scratch";
    TracelClearFaults();
    EXPECT_EQ(ReadPicture(static_cast<Gdiplus::GpBitmap*>(image->GetNativeImage())), before);
    EXPECT_EQ(image->GetLastStatus(), Ok);
}

}  // namespace
}  // namespace tracel::test
