// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <cmath>

#include "fixture.h"

namespace fwtest {
namespace {

// Starts the application and gives the window a fixed size before each test, so that large
// pictures need scrolling and small ones leave gray around them.
class ScrollViewTest : public FrameworkTest {
  protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // frame, view and document without checking for them.
        ASSERT_TRUE(Start());
        Frame()->GetSafeWidget()->resize(400, 300);
        QCoreApplication::processEvents();
    }
    // Painting happens on the scroll area's viewport; grabbing that instead of the whole widget
    // keeps scroll bars out of the picture.
    QWidget* Viewport() const {
        return qobject_cast<QAbstractScrollArea*>(View()->GetSafeWidget())->viewport();
    }
    // What the viewport shows, one entry per device pixel.
    QImage Shot() const {
        // grab paints at once, so each call runs the view's erase and draw. RGB32 makes the pixels
        // opaque, so they compare equal to qRgb values.
        return Viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(ScrollViewTest, DefaultPageIsATenthAndLineATenthOfThePage) {
    struct Case {
        CSize total, page, line, wantPage, wantLine;
    };
    const Case cases[] = {
        {{100, 100}, {0, 0}, {0, 0}, {10, 10}, {1, 1}},
        {{2000, 1500}, {0, 0}, {0, 0}, {200, 150}, {20, 15}},
        {{300, 2000}, {0, 0}, {0, 0}, {30, 200}, {3, 20}},
        {{9, 9}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{500, 500}, {50, 40}, {0, 0}, {50, 40}, {5, 4}},
        {{500, 500}, {0, 0}, {7, 3}, {50, 50}, {7, 3}},
    };
    for (const Case& c : cases) {
        View()->SetScrollSizes(MM_TEXT, c.total, c.page, c.line);
        int mode = 0;
        SIZE total, page, line;
        View()->GetDeviceScrollSizes(mode, total, page, line);
        EXPECT_EQ(mode, MM_TEXT);
        EXPECT_EQ(View()->GetTotalSize(), c.total);
        EXPECT_EQ(CSize(page), c.wantPage) << c.total.cx;
        EXPECT_EQ(CSize(line), c.wantLine) << c.total.cx;
    }
}

TEST_F(ScrollViewTest, InitialUpdateGivesTheRangeAHundredSquare) {
    EXPECT_EQ(View()->GetTotalSize(), CSize(100, 100));
}

TEST_F(ScrollViewTest, ScrollBarsCoverTheTotalBeyondTheClientArea) {
    View()->SetScrollSizes(MM_TEXT, CSize(2000, 1500));
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QAbstractScrollArea*>(View()->GetSafeWidget());
    CRect client;
    // Read after the events have run, since scroll bars that appear take space from the client
    // area.
    View()->GetClientRect(client);
    // At the maximum the end of the range meets the edge of the client area: with a client width
    // of 380 it would be 2000 - 380 = 1620.
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 2000 - client.Width());
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 1500 - client.Height());
    EXPECT_EQ(area->horizontalScrollBar()->pageStep(), 200);
    EXPECT_EQ(area->verticalScrollBar()->singleStep(), 15);
}

// Two paints must log two full pairs; a view that erased only on its first paint would miss the
// third entry. The log is cleared first because start-up may have painted already.
TEST_F(ScrollViewTest, EveryPaintErasesBeforeItDraws) {
    Log().clear();
    Shot();
    Shot();
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"view:erase", "view:draw", "view:erase", "view:draw"}));
}

TEST_F(ScrollViewTest, ScrolledDrawingMovesWithThePositionAndGrayFillsTheRest) {
    Doc()->m_picWidth = 700;
    Doc()->m_picHeight = 500;
    Shot();  // the first paint grows the range to the picture
    EXPECT_EQ(View()->GetTotalSize(), CSize(700, 500));
    QCoreApplication::processEvents();
    struct Case {
        CPoint scroll;
    };
    for (const Case& c : {Case{{0, 0}}, Case{{300, 200}}, Case{{123, 45}}}) {
        View()->ScrollToPosition(c.scroll);
        // The position is read back because a request beyond the range can be limited; the
        // expected pixels are worked out from where the view really is.
        const CPoint pos = View()->GetScrollPosition();
        const QImage shot = Shot();
        const qreal dpr = Viewport()->devicePixelRatioF();
        // The origin is the negated position: scrolled to 123, picture column 123 lands at column
        // 0 of the viewport.
        EXPECT_EQ(View()->m_lastSurface.originX, -pos.x);
        EXPECT_EQ(View()->m_lastSurface.originY, -pos.y);
        int mismatches = 0;
        // Sampling each seventh row and column keeps the test quick while still covering the whole
        // viewport.
        for (int y = 0; y < shot.height(); y += 7) {
            for (int x = 0; x < shot.width(); x += 7) {
                const int px = x + pos.x, py = y + pos.y;
                QRgb expected = qRgb(128, 128, 128);
                if (px < Doc()->m_picWidth && py < Doc()->m_picHeight) {
                    std::uint8_t bgr[3];
                    PixelAt(px, py, bgr);
                    // PixelAt fills the bytes as blue, green, red, so they are passed in reverse
                    // order to qRgb.
                    expected = qRgb(bgr[2], bgr[1], bgr[0]);
                }
                // Counting gives one failure per scroll position instead of one per wrong pixel.
                if (shot.pixel(x, y) != expected) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "scroll " << pos.x << "," << pos.y << " dpr " << dpr;
    }
}

// Checks both sides of the edge: 49 is the last picture pixel and 50 the first gray one. The range
// stays at 100 by 100, so a smaller picture does not shrink it.
TEST_F(ScrollViewTest, SmallPictureSitsTopLeftOnGray) {
    Doc()->m_picWidth = 50;
    Doc()->m_picHeight = 50;
    const QImage shot = Shot();
    std::uint8_t bgr[3];
    PixelAt(49, 49, bgr);
    EXPECT_EQ(shot.pixel(49, 49), qRgb(bgr[2], bgr[1], bgr[0]));
    EXPECT_EQ(shot.pixel(50, 49), qRgb(128, 128, 128));
    EXPECT_EQ(shot.pixel(49, 50), qRgb(128, 128, 128));
    EXPECT_EQ(View()->GetTotalSize(), CSize(100, 100));
}

TEST_F(ScrollViewTest, APaintConvertsOnlyTheExposedPart) {
    Doc()->m_picWidth = 2000;
    Doc()->m_picHeight = 2000;
    // This paint grows the range to the picture; without it the scroll below would have too little
    // range to move in.
    Shot();
    View()->ScrollToPosition(CPoint(40, 30));
    const CPoint pos = View()->GetScrollPosition();
    // Twice the logical size leaves room for the result on a screen with a ratio of 2.
    QImage target(Viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    const QRect exposed(10, 20, 30, 15);
    Viewport()->render(&target, QPoint(), QRegion(exposed));
    const qreal dpr = Viewport()->devicePixelRatioF();
    const TracelSurface& s = View()->m_lastSurface;
    // The clip is the exposed rectangle in device pixels, with positions rounded down and sizes
    // up. At a ratio of 2 it is 20, 40, 60 by 30.
    EXPECT_EQ(s.clipX, static_cast<int>(std::floor(10 * dpr)));
    EXPECT_EQ(s.clipY, static_cast<int>(std::floor(20 * dpr)));
    EXPECT_EQ(s.clipWidth, static_cast<int>(std::ceil(30 * dpr)));
    EXPECT_EQ(s.clipHeight, static_cast<int>(std::ceil(15 * dpr)));
    EXPECT_EQ(s.originX, -pos.x);
    // Erasing still gets the full client width, although just a small part is exposed.
    EXPECT_EQ(View()->m_lastEraseClient.Width(),
              static_cast<int>(std::ceil(Viewport()->width() * dpr)));
}

TEST_F(ScrollViewTest, UpdateAllViewsRepaints) {
    // Painting now keeps an outstanding first paint from being counted as the effect of
    // UpdateAllViews.
    Frame()->GetSafeWidget()->repaint();
    const int before = View()->m_nDraws;
    Doc()->UpdateAllViews(nullptr);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_GT(View()->m_nDraws, before);
}

// Runs with QT_SCALE_FACTOR=2 (its own CTest entry): one picture pixel per
// device pixel, not per logical pixel.
TEST_F(ScrollViewTest, HighDpiOnePicturePixelPerDevicePixel) {
    const qreal dpr = Viewport()->devicePixelRatioF();
    // At a ratio of 1 logical and device pixels coincide, so the test could not tell them apart.
    if (dpr == 1.0) GTEST_SKIP() << "needs a high-density screen (QT_SCALE_FACTOR=2)";
    Doc()->m_picWidth = 64;
    Doc()->m_picHeight = 48;
    const QImage shot = Shot();
    EXPECT_EQ(shot.width(), static_cast<int>(std::lround(Viewport()->width() * dpr)));
    CRect client;
    View()->GetClientRect(client);
    EXPECT_EQ(client.Width(), shot.width());
    int mismatches = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t bgr[3];
            PixelAt(x, y, bgr);
            if (shot.pixel(x, y) != qRgb(bgr[2], bgr[1], bgr[0])) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A picture enlarged by the ratio would still cover these points just past its right and
    // bottom edges.
    EXPECT_EQ(shot.pixel(64, 10), qRgb(128, 128, 128));
    EXPECT_EQ(shot.pixel(10, 48), qRgb(128, 128, 128));
}

TEST(DeviceContext, FillAndBlitLandInDevicePixelsClippedToTheExposedPart) {
    QImage pixels(20, 10, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::black);
    // The image stands for the device area from (100, 50) to (120, 60), so its pixel (0, 0) is
    // device pixel (100, 50).
    CDC dc(&pixels, CRect(100, 50, 120, 60));
    dc.SetViewportOrg(-5, 0);
    dc.FillSolidRect(100, 50, 10, 5, RGB(1, 2, 3));  // device 95..105 x 50..55
    EXPECT_EQ(pixels.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(pixels.pixel(4, 4), qRgb(1, 2, 3));
    // Only device columns 100 to 104 of the fill lie inside the image, which become columns 0 to
    // 4; column 5 and row 5 are the first ones left black.
    EXPECT_EQ(pixels.pixel(5, 0), qRgb(0, 0, 0));
    EXPECT_EQ(pixels.pixel(0, 5), qRgb(0, 0, 0));
    HDC hdc = dc.GetSafeHdc();
    EXPECT_EQ(hdc->originX, -5);
    EXPECT_EQ(hdc->clipX, 100);
    EXPECT_EQ(hdc->clipWidth, 20);
    // An opaque and a half-transparent (premultiplied) pixel, partly outside.
    const std::uint8_t band[] = {10, 20, 30, 255, 50, 0, 0, 128, 1, 1, 1, 255};
    // Blit takes device coordinates, unaffected by the viewport origin: 118, 59 is image pixel
    // (18, 9). The third source pixel would fall on column 120 and is clipped. The stride of 12 is
    // three pixels of four bytes.
    hdc->blit(hdc->context, 118, 59, 3, 1, band, 12);
    EXPECT_EQ(pixels.pixel(18, 9), qRgb(30, 20, 10));
    // The colour is already multiplied by its alpha, so blue 50 is added to black as it stands;
    // multiplying again by 128/255 would give about 25.
    EXPECT_EQ(pixels.pixel(19, 9), qRgba(0, 0, 50, 255));  // over black
}

}  // namespace
}  // namespace fwtest
