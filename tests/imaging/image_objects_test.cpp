// SPDX-License-Identifier: GPL-3.0-or-later
// The image objects: ownership, the last-status rule, area clones, the
// whole-image 24-bit lock and the running-offset walk.
#include "tracel/image_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging_support.h"
#include "tracel/raster_access.h"

namespace {

using namespace Gdiplus;
using tracel::test::ImagingTest;
using tracel::test::Picture;

// Checks Bitmap and the tracel helpers around it against pictures whose pixels are known
// beforehand. A test builds a Bitmap directly or through BitmapOf, works on it with CloneArea,
// Clone or WholeImageLock24, then reads the native picture back and compares it with the expected
// one. Status is checked beside the pixels, because an object keeps its last failure until another
// replaces it. Faults are armed before the operation that has to fail. WalkPixels needs no image,
// so its test does without the fixture.
class ImageObjects : public ImagingTest {};

std::unique_ptr<Bitmap> BitmapOf(const Picture& picture) {
    return std::unique_ptr<Bitmap>(new Bitmap(tracel::test::MakeBitmap(picture)));
}

TEST_F(ImageObjects, DecodeFailureLeavesNoNativeImageAndKeepsItsStatus) {
    Bitmap missing(u"/nonexistent/dir/photo.jpg");
    EXPECT_EQ(missing.GetNativeImage(), nullptr);
    EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
    // Queries on a picture that does not exist read 0 and record their own failure.
    EXPECT_EQ(missing.GetWidth(), 0u);
    EXPECT_EQ(missing.GetHeight(), 0u);
    EXPECT_EQ(missing.GetPixelFormat(), PixelFormatUndefined);
    EXPECT_FALSE(tracel::Is24bppRGB(missing));
    // The failed queries have replaced FileNotFound, so a caller that wants the decode status must
    // read it before asking for the size.
    EXPECT_EQ(missing.GetLastStatus(), InvalidParameter);
}

TEST_F(ImageObjects, SuccessLeavesTheLastFailureInPlace) {
    Bitmap bitmap(4, 3, PixelFormat24bppRGB);
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    BitmapData data;
    // Five columns from x 0 reach past the 4 by 3 bitmap, so the lock is refused.
    const Rect outside{0, 0, 5, 3};
    EXPECT_EQ(bitmap.LockBits(&outside, ImageLockModeRead, PixelFormat24bppRGB, &data),
              InvalidParameter);
    EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
    // A query that succeeds returns its value but does not reset the status to Ok.
    EXPECT_EQ(bitmap.GetWidth(), 4u);
    EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
}

TEST_F(ImageObjects, WrapperMemoryFailureYieldsNullNotAnException) {
    TracelInjectFault(TracelFault::ObjectAllocation);
    // A plain new gives null only when the class's own allocation function returns null without
    // throwing; the constructor is then skipped.
    Bitmap* bitmap = new Bitmap(2, 2, PixelFormat24bppRGB);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(ImageObjects, CloneAreaCopiesConvertsAndIsIndependent) {
    const Picture source = tracel::test::RandomPicture(7, 5, PixelFormat32bppARGB, 11);
    auto bitmap = BitmapOf(source);
    // Columns 2 to 5 and rows 1 to 3 of the 7 by 5 source; the uneven offsets expose a clone that
    // ignores or swaps them.
    std::unique_ptr<Bitmap> clone(tracel::CloneArea(*bitmap, 2, 1, 4, 3, PixelFormat24bppRGB));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetLastStatus(), Ok);
    EXPECT_EQ(clone->GetPixelFormat(), PixelFormat24bppRGB);
    const Picture got = tracel::test::ReadPicture(clone->GetNativeImage());
    ASSERT_EQ(got.width, 4u);
    ASSERT_EQ(got.height, 3u);
    // The 24-bit clone has no alpha, so three channels are compared: clone (3, 2) must equal
    // source (5, 3).
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got.At(x, y)[c], source.At(x + 2, y + 1)[c]);

    // Writing into the clone leaves the source as it was.
    {
        tracel::WholeImageLock24 lock(*clone, 4, 3);
        ASSERT_TRUE(lock.ok());
        // Flipping all bits changes the byte whatever it held, so a shared buffer would show.
        lock.scan0()[0] ^= 0xFF;
    }
    EXPECT_EQ(tracel::test::ReadPicture(bitmap->GetNativeImage()), source);
}

TEST_F(ImageObjects, FailedCloneRecordsTheStatusInTheSource) {
    Bitmap bitmap(4, 4, PixelFormat24bppRGB);
    // With no clone to ask, the reason for the null has to be read from the source bitmap.
    EXPECT_EQ(tracel::CloneArea(bitmap, 0, 0, 5, 4, PixelFormat24bppRGB), nullptr);
    EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);

    Bitmap other(4, 4, PixelFormat24bppRGB);
    TracelInjectFault(TracelFault::Clone);
    EXPECT_EQ(tracel::CloneArea(other, 0, 0, 4, 4, PixelFormat24bppRGB), nullptr);
    EXPECT_EQ(other.GetLastStatus(), OutOfMemory);
}

TEST_F(ImageObjects, CloneWhoseWrapperCannotBeMadeDisposesTheNewPicture) {
    // The leak checker of the sanitizer build sees a native picture left behind.
    Bitmap bitmap(64, 64, PixelFormat24bppRGB);
    TracelInjectFault(TracelFault::ObjectAllocation);
    EXPECT_EQ(tracel::CloneArea(bitmap, 0, 0, 64, 64, PixelFormat24bppRGB), nullptr);
    // The null comes from the wrapper, not from the native clone, so the source records no
    // failure.
    EXPECT_EQ(bitmap.GetLastStatus(), Ok);
}

TEST_F(ImageObjects, WholeImageCloneTakesOverTheLastStatus) {
    Bitmap bitmap(3, 3, PixelFormat8bppIndexed);
    bitmap.RecordStatus(DamagedImage);
    std::unique_ptr<Image> clone(bitmap.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetLastStatus(), DamagedImage);
    EXPECT_EQ(clone->GetPixelFormat(), PixelFormat8bppIndexed);
}

TEST_F(ImageObjects, Lock24OfAnotherFormatWritesBackOnUnlock) {
    Picture source = tracel::test::RandomPicture(5, 2, PixelFormat32bppARGB, 3);
    auto bitmap = BitmapOf(source);
    {
        tracel::WholeImageLock24 lock(*bitmap, 5, 2);
        ASSERT_TRUE(lock.ok());
        // Five pixels take 15 bytes, rounded up to a multiple of four.
        EXPECT_EQ(lock.stride(), 16);
        // One stride down and one 3-byte pixel across is (1, 1).
        for (int c = 0; c < 3; ++c) EXPECT_EQ(lock.scan0()[16 + 3 + c], source.At(1, 1)[c]);
        lock.scan0()[16 + 3] = 0x5A;  // blue of (1, 1)
    }
    source.At(1, 1)[0] = 0x5A;
    EXPECT_EQ(tracel::test::ReadPicture(bitmap->GetNativeImage()), source);
    EXPECT_EQ(bitmap->GetLastStatus(), Ok);
}

TEST_F(ImageObjects, FailedLockAndUnlockAreRecorded) {
    Bitmap bitmap(2, 2, PixelFormat24bppRGB);
    TracelInjectFault(TracelFault::Lock);
    {
        tracel::WholeImageLock24 lock(bitmap, 2, 2);
        EXPECT_FALSE(lock.ok());
    }  // no unlock is attempted for a lock that failed
    EXPECT_EQ(bitmap.GetLastStatus(), OutOfMemory);

    Bitmap second(2, 2, PixelFormat24bppRGB);
    // Armed before the lock but spent only by the unlock at the end of the scope, so ok() is still
    // true.
    TracelInjectFault(TracelFault::Unlock);
    {
        tracel::WholeImageLock24 lock(second, 2, 2);
        EXPECT_TRUE(lock.ok());
    }
    EXPECT_EQ(second.GetLastStatus(), GenericError);
    // A failed unlock still ends the lock: the picture can be locked again.
    tracel::WholeImageLock24 again(second, 2, 2);
    EXPECT_TRUE(again.ok());
}

TEST_F(ImageObjects, LockOfAPictureWithoutPixelsFailsCleanly) {
    Bitmap missing(u"/nonexistent.png");
    tracel::WholeImageLock24 lock(missing, missing.GetWidth(), missing.GetHeight());
    EXPECT_FALSE(lock.ok());
    EXPECT_EQ(missing.GetLastStatus(), InvalidParameter);
}

TEST(WalkPixels, VisitsEveryPixelInOrderAndSkipsRowPadding) {
    struct Case {
        UINT width, height;
        std::ptrdiff_t stride;
    };
    // The strides leave 1, 1, 0, 1 and 3 bytes of padding per row.
    for (const Case c :
         {Case{5, 3, 16}, Case{1, 1, 4}, Case{4, 2, 12}, Case{1, 7, 4}, Case{7, 1, 24}}) {
        std::vector<std::size_t> seen;
        tracel::WalkPixels(c.width, c.height, c.stride, [&](std::size_t o) { seen.push_back(o); });
        std::vector<std::size_t> expected;
        // In the 5 by 3 case row 1 starts at 16, not at 15.
        for (UINT y = 0; y < c.height; ++y)
            for (UINT x = 0; x < c.width; ++x)
                expected.push_back(std::size_t(y) * std::size_t(c.stride) + 3 * x);
        EXPECT_EQ(seen, expected) << c.width << "x" << c.height;
    }
    int visits = 0;
    tracel::WalkPixels(0, 5, 4, [&](std::size_t) { ++visits; });
    tracel::WalkPixels(5, 0, 16, [&](std::size_t) { ++visits; });
    EXPECT_EQ(visits, 0);
}

}  // namespace
