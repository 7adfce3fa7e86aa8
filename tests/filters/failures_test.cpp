// SPDX-License-Identifier: GPL-3.0-or-later
// Failed locks, unlocks and copies, injected one at a time into each filter:
// nothing is touched through a lock that failed, no copy that was not made is
// used, nothing is released twice (the sanitizer build watches), the status
// is recorded and the filter says it failed.
#include <functional>
#include <string>

#include "filter_support.h"
#include "tracel/filters.h"

namespace tracel::test {
namespace {

struct Injection {
    const char* name;
    std::function<bool(Gdiplus::Bitmap& image, Gdiplus::Bitmap& first, Gdiplus::Bitmap& second)>
        run;
    TracelFault fault;
    int skip;
    // The image may hold written pixels: only an unlock failed, after the pass.
    bool written;
};

bool Blend(Gdiplus::Bitmap& t, Gdiplus::Bitmap& a, Gdiplus::Bitmap& b) {
    return BlendGeometricMean(t, a, b);
}

const Injection kInjections[] = {
    // Edge filters: the private copy, its lock (first), the image's lock (second).
    {"SobelCopyRefused", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); },
     TracelFault::Clone, 0, false},
    {"SobelCopyWithoutPixels", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); },
     TracelFault::PixelAllocation, 0, false},
    {"SobelCopyWithoutWrapper", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); },
     TracelFault::ObjectAllocation, 0, false},
    {"SobelCopyLock", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); }, TracelFault::Lock,
     0, false},
    {"SobelImageLock", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); }, TracelFault::Lock,
     1, false},
    {"SobelCopyUnlock", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); },
     TracelFault::Unlock, 0, true},
    {"SobelImageUnlock", [](auto& i, auto&, auto&) { return ApplySobelEdges(i); },
     TracelFault::Unlock, 1, true},
    {"LaplacianCopyRefused", [](auto& i, auto&, auto&) { return ApplyLaplacianEdges(i); },
     TracelFault::Clone, 0, false},
    {"LaplacianCopyWithoutWrapper", [](auto& i, auto&, auto&) { return ApplyLaplacianEdges(i); },
     TracelFault::ObjectAllocation, 0, false},
    {"LaplacianCopyLock", [](auto& i, auto&, auto&) { return ApplyLaplacianEdges(i); },
     TracelFault::Lock, 0, false},
    {"LaplacianImageLock", [](auto& i, auto&, auto&) { return ApplyLaplacianEdges(i); },
     TracelFault::Lock, 1, false},
    {"LaplacianImageUnlock", [](auto& i, auto&, auto&) { return ApplyLaplacianEdges(i); },
     TracelFault::Unlock, 1, true},
    {"GrayLock", [](auto& i, auto&, auto&) { return ConvertToGray(i); }, TracelFault::Lock, 0,
     false},
    {"GrayUnlock", [](auto& i, auto&, auto&) { return ConvertToGray(i); }, TracelFault::Unlock, 0,
     true},
    // Blend: locks first source, second source, target; unlocks target, first, second.
    {"BlendFirstLock", Blend, TracelFault::Lock, 0, false},
    {"BlendSecondLock", Blend, TracelFault::Lock, 1, false},
    {"BlendTargetLock", Blend, TracelFault::Lock, 2, false},
    {"BlendTargetUnlock", Blend, TracelFault::Unlock, 0, true},
    {"BlendFirstUnlock", Blend, TracelFault::Unlock, 1, true},
    {"BlendSecondUnlock", Blend, TracelFault::Unlock, 2, true},
    {"ClipLock", [](auto& i, auto&, auto&) { return ClipHighlights(i, 180); }, TracelFault::Lock, 0,
     false},
    {"ClipUnlock", [](auto& i, auto&, auto&) { return ClipHighlights(i, 180); },
     TracelFault::Unlock, 0, true},
    {"QuantizeLock", [](auto& i, auto&, auto&) { return QuantizeByHistogram(i); },
     TracelFault::Lock, 0, false},
    {"QuantizeUnlock", [](auto& i, auto&, auto&) { return QuantizeByHistogram(i); },
     TracelFault::Unlock, 0, true},
    {"OtsuLock", [](auto& i, auto&, auto&) { return BinarizeOtsu(i); }, TracelFault::Lock, 0,
     false},
    {"OtsuUnlock", [](auto& i, auto&, auto&) { return BinarizeOtsu(i); }, TracelFault::Unlock, 0,
     true},
};

class InjectedFailure : public FilterTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(InjectedFailure, IsRecordedAndTouchesNothingThroughIt) {
    const Injection& injection = kInjections[GetParam()];
    const literal::Raster before = RandomRaster(5, 4, 21);
    const literal::Raster firstBytes = RandomRaster(5, 4, 22), secondBytes = RandomRaster(5, 4, 23);
    BitmapObject image = BitmapOf(before), first = BitmapOf(firstBytes),
                 second = BitmapOf(secondBytes);

    TracelInjectFault(injection.fault, injection.skip);
    EXPECT_FALSE(injection.run(*image, *first, *second));
    TracelClearFaults();

    // The failure shows in one of the bitmaps the filter was given.
    const bool recorded = image->GetLastStatus() != Gdiplus::Ok ||
                          first->GetLastStatus() != Gdiplus::Ok ||
                          second->GetLastStatus() != Gdiplus::Ok;
    EXPECT_TRUE(recorded);
    // A failed lock or copy leaves every picture exactly as it was. (An unlock
    // that fails leaves that bitmap locked in our library, so it cannot be read.)
    if (!injection.written) {
        EXPECT_TRUE(ReadRaster(*image) == before);
    }
    if (injection.fault != TracelFault::Unlock) {
        EXPECT_TRUE(ReadRaster(*first) == firstBytes);
        EXPECT_TRUE(ReadRaster(*second) == secondBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, InjectedFailure,
                         ::testing::Range<std::size_t>(0, std::size(kInjections)),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::string(kInjections[param.param].name);
                         });

// The private copy of an edge filter is released with the call: a failure on
// it must reach the image, or the caller could not tell that nothing was drawn.
TEST_F(FilterTest, EdgeFilterCarriesItsCopysFailureIntoTheImage) {
    for (auto filter : {ApplySobelEdges, ApplyLaplacianEdges})
        for (TracelFault fault :
             {TracelFault::Lock, TracelFault::ObjectAllocation, TracelFault::Clone}) {
            BitmapObject image = BitmapOf(RandomRaster(6, 6, 5));
            TracelInjectFault(fault);
            EXPECT_FALSE(filter(*image));
            TracelClearFaults();
            EXPECT_NE(image->GetLastStatus(), Gdiplus::Ok);
        }
}

// After a failed lock the same bitmap works again: nothing stayed locked.
TEST_F(FilterTest, AFailedLockLeavesTheBitmapUsable) {
    const literal::Raster picture = RandomRaster(7, 3, 31);
    BitmapObject image = BitmapOf(picture);
    TracelInjectFault(TracelFault::Lock, 1);  // the image's lock, after the copy's
    EXPECT_FALSE(ApplySobelEdges(*image));
    EXPECT_TRUE(ApplySobelEdges(*image));
    literal::Raster want = picture;
    literal::ApplySobelEdges(want);
    EXPECT_TRUE(ReadRaster(*image) == want);
}

}  // namespace
}  // namespace tracel::test
