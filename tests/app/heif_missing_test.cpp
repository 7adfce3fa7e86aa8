// SPDX-License-Identifier: GPL-3.0-or-later
// Without libheif (CTest puts an empty file under its soname first on
// LD_LIBRARY_PATH), a HEIC or AVIF file dropped on the window is reported as
// a format whose support is not installed, naming the package, and the
// window goes on drawing other files.
#include "app_fixture.h"

namespace apptest {
namespace {

using HeifMissingTest = AppTest;

TEST_F(HeifMissingTest, AHeifFileSaysWhichPackageToInstall) {
    const CString reason = CString::FromUtf8(Gdiplus::StatusText(Gdiplus::HeifNotInstalled));
    ASSERT_EQ(reason.Find(u"HEIF support is not installed (package libheif"), 0) << U8(reason);
    ASSERT_TRUE(Start());
    for (const char* file : {"heif/opaque-q90.heic", "heif/alpha-q90.avif"}) {
        SCOPED_TRACE(file);
        boxes.clear();
        Drop({CString(tracel::test::U16(tracel::test::Fixture(file)))});
        ASSERT_EQ(boxes.size(), 1u);
        const CString& text = boxes[0].text;
        EXPECT_EQ(text.Find(u"画像を開けませんでした。"), 0) << U8(text);
        EXPECT_EQ(text.Right(reason.GetLength() + 1), CString(u"\n") + reason) << U8(text);
        EXPECT_EQ(Doc()->m_pImage, nullptr);
    }
    boxes.clear();
    Drop({CString(tracel::test::U16(TRACEL_SAMPLE_JPEG))});
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(Doc()->m_pImage, nullptr);
}

}  // namespace
}  // namespace apptest
