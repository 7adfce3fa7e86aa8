// SPDX-License-Identifier: GPL-3.0-or-later
// The view: gray background, the picture at natural size from the origin,
// the scroll range that only grows to a larger picture, scrolling.
#include <QAbstractScrollArea>
#include <cmath>

#include "app_fixture.h"

namespace apptest {
namespace {

using ViewTest = AppTest;

class ViewWithPictures : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_TRUE(Start());
    }
    // Puts the picture into the document as a rendering would, and paints.
    QImage Show(const Picture& picture) {
        auto* bitmap = new Gdiplus::Bitmap(tracel::test::MakeBitmap(picture));
        Doc()->m_pImage.reset(bitmap);
        Doc()->UpdateAllViews(nullptr);
        Grab();  // the first paint grows the range and scrolls nothing
        return Grab();
    }
    void ExpectRange(LONG cx, LONG cy) {
        int mode = 0;
        SIZE total{}, page{}, line{};
        View()->GetDeviceScrollSizes(mode, total, page, line);
        EXPECT_EQ(mode, MM_TEXT);
        EXPECT_EQ(CSize(total), CSize(cx, cy));
        EXPECT_EQ(CSize(page), CSize(cx / 10, cy / 10));
        EXPECT_EQ(CSize(line), CSize(cx / 100, cy / 100));
    }
};

Picture Random(std::uint32_t w, std::uint32_t h) {
    return tracel::test::RandomPicture(w, h, Gdiplus::PixelFormat24bppRGB, w + 7 * h);
}

TEST_F(ViewWithPictures, APictureAtTheTopLeftOnGray) {
    const Picture small = Random(50, 50);
    const QImage shown = Show(small);
    CRect client;
    View()->GetClientRect(client);  // device pixels
    EXPECT_EQ(shown.size(), QSize(client.Width(), client.Height()));
    EXPECT_TRUE(ShowsOnGray(shown, small));
    ExpectRange(100, 100);
}

// Runs with QT_SCALE_FACTOR=2 (app.HighDpi.View, which fails when this
// skips): one picture pixel per device pixel, not per logical pixel.
TEST_F(ViewWithPictures, OnAHighDensityScreenOnePicturePixelPerDevicePixel) {
    auto* area = qobject_cast<QAbstractScrollArea*>(View()->GetSafeWidget());
    ASSERT_NE(area, nullptr);
    const qreal dpr = area->viewport()->devicePixelRatioF();
    if (dpr == 1.0) GTEST_SKIP() << "needs a high-density screen (QT_SCALE_FACTOR=2)";
    const Picture picture = Random(64, 48);
    const QImage shown = Show(picture);
    EXPECT_EQ(shown.width(), static_cast<int>(std::lround(area->viewport()->width() * dpr)));
    EXPECT_EQ(shown.height(), static_cast<int>(std::lround(area->viewport()->height() * dpr)));
    EXPECT_TRUE(ShowsOnGray(shown, picture));
}

TEST_F(ViewWithPictures, TheRangeGrowsToALargerPictureAndNeverShrinksOtherwise) {
    struct Step {
        std::uint32_t w, h;
        LONG cx, cy;
    };
    const Step steps[] = {
        {50, 50, 100, 100},        // smaller: stays
        {2000, 1500, 2000, 1500},  // wider and taller: grows
        {300, 2000, 300, 2000},    // taller: the width becomes the picture's
        {100, 100, 300, 2000},     // smaller again: stays
    };
    ExpectRange(100, 100);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        Show(Random(s.w, s.h));
        ExpectRange(s.cx, s.cy);
    }
}

TEST_F(ViewWithPictures, ScrolledThePictureMovesAndGrayFillsTheRest) {
    const Picture large = Random(2000, 1500);
    Show(large);
    View()->ScrollToPosition(CPoint(1700, 1300));
    const CPoint at = View()->GetScrollPosition();
    ASSERT_GT(at.x, 0);
    ASSERT_GT(at.y, 0);
    EXPECT_TRUE(ShowsOnGray(Grab(), large, at.x, at.y));

    const Picture tall = Random(300, 2000);
    Show(tall);  // the range is 300 x 2000 now: only down is left to scroll
    View()->ScrollToPosition(CPoint(0, 900));
    EXPECT_EQ(View()->GetScrollPosition().y, 900);
    EXPECT_TRUE(ShowsOnGray(Grab(), tall, 0, 900));
}

}  // namespace
}  // namespace apptest
