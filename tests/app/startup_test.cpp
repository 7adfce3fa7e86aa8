// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up as the program does it, the about box, and closing.
#include <tracel/version.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "about_dlg.h"
#include "app_fixture.h"

namespace apptest {
namespace {

using StartupTest = AppTest;
namespace fs = std::filesystem;

TEST_F(StartupTest, NoArgumentShowsAnUntitledGrayWindowInGrayscale) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Caption(), u"無題 - Tracel! 1.0");
    EXPECT_TRUE(Frame()->IsWindowVisible());
    EXPECT_TRUE(Frame()->IsAcceptingFiles());
    EXPECT_EQ(Pane0(), u"レディ");
    EXPECT_TRUE(Checked(ID_VIEW_GRAYSCALE));
    EXPECT_FALSE(Checked(ID_VIEW_MONOCHROME));
    // The scroll size without a picture; it does not depend on the window's size.
    EXPECT_EQ(View()->GetTotalSize(), CSize(100, 100));
    // An empty picture matches no position, so the whole view must be gray.
    EXPECT_TRUE(ShowsOnGray(Grab(), Picture{}));
    EXPECT_EQ(g_pMainFrame, Frame());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, AnImageOnTheCommandLineNamesTheWindowAndDrawsNothing) {
    ASSERT_TRUE(Start({CString::FromUtf8(TRACEL_SAMPLE_JPEG)}));
    EXPECT_EQ(Caption(), u"chelsea.jpg - Tracel! 1.0");
    // The caption has the name but the document has no path, and the rest of the test follows from
    // that: the mode commands have nothing to redraw from.
    EXPECT_TRUE(Doc()->m_strPath.IsEmpty());
    EXPECT_EQ(Doc()->m_pImage, nullptr);
    EXPECT_TRUE(ShowsOnGray(Grab(), Picture{}));

    // The mode commands move the marks and draw nothing: there is no file yet.
    Command(ID_VIEW_GRAYSCALE);
    EXPECT_FALSE(Checked(ID_VIEW_GRAYSCALE));
    EXPECT_TRUE(Checked(ID_VIEW_MONOCHROME));
    Command(ID_VIEW_MONOCHROME);
    EXPECT_TRUE(Checked(ID_VIEW_GRAYSCALE));
    EXPECT_EQ(Doc()->m_pImage, nullptr);
    EXPECT_EQ(Caption(), u"chelsea.jpg - Tracel! 1.0");
    EXPECT_EQ(Pane0(), u"レディ");
    EXPECT_TRUE(ShowsOnGray(Grab(), Picture{}));

    // The proposal is the bare prefix because it comes from the empty document path and not from
    // the caption. The dialog is cancelled, and no box follows: a missing picture is reported
    // after a name has been chosen.
    Command(ID_FILE_SAVE);
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].initialName, QStringLiteral("sketch_"));
    EXPECT_EQ(fileRequests[0].defaultSuffix, QString());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, AMissingFileIsReportedAndNoWindowStays) {
    tracel::test::TempDir dir;
    // Start returns false but app stays set, so its window pointer can be read below and TearDown
    // can end it. Helpers that go through Frame() cannot be used here.
    EXPECT_FALSE(Start({CString(tracel::test::U16(dir / "無い.jpg"))}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Tracel!");
    EXPECT_GE(boxes[0].text.Find(u"無い.jpg を開けませんでした。"), 0) << U8(boxes[0].text);
    EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(StartupTest, TheAboutBoxShowsItsTextsAndEndsWithOk) {
    ASSERT_TRUE(Start());
    std::vector<QString> texts;
    QString caption;
    int result = -1;
    Qt::WindowFlags frame;
    tracel::fw::Seams::dialog = [&](CDialog& dialog) {
        caption = dialog.GetDialogWidget()->windowTitle();
        frame = dialog.GetDialogWidget()->windowFlags();
        for (QWidget* control : dialog.GetControls()) {
            if (auto* label = qobject_cast<QLabel*>(control)) texts.push_back(label->text());
            if (auto* button = qobject_cast<QPushButton*>(control)) {
                texts.push_back(button->text());
                button->click();
            }
        }
        result = dialog.GetDialogWidget()->result();
        return static_cast<INT_PTR>(result);
    };
    Command(ID_APP_ABOUT);  // no menu item carries it; the application handles it
    EXPECT_EQ(caption, QStringLiteral("バージョン情報 Tracel"));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], QString());  // the icon
    EXPECT_EQ(texts[1], QStringLiteral("Tracel, Version 1.0"));
    EXPECT_EQ(texts[2], QString::fromUtf16(tracel::version::kLegalCopyrightW));
    EXPECT_EQ(texts[3], QStringLiteral("OK"));
    EXPECT_EQ(result, static_cast<int>(IDOK));
    // A dialog's frame: caption, system menu and close, no minimise or
    // maximise button, said to the window manager rather than left to Qt.
    EXPECT_EQ(frame, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

TEST_F(StartupTest, ExitClosesWithoutAQuestionAfterADrawing) {
    ASSERT_TRUE(Start());
    OpenThroughDialog(TRACEL_SAMPLE_JPEG);
    ASSERT_NE(Doc()->m_pImage, nullptr);
    Command(ID_APP_EXIT);
    // Lets events queued by the exit command run before the window pointer is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    // The drawing was not saved, and closing still asks nothing.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, TheLastPictureGoesBeforeTheImagingLibraryShutsDown) {
    ASSERT_TRUE(Start());
    OpenThroughDialog(TRACEL_SAMPLE_JPEG);
    // Kept in a local because Doc() goes through the frame, which is destroyed below.
    CTracelDoc* doc = Doc();
    ASSERT_NE(doc->m_pImage, nullptr);
    // The frame goes first and takes the view with it; the document stays
    // with its template until the application ends.
    Frame()->DestroyWindow();
    // GDI+ objects must be released before the library is shut down, so the picture has to be gone
    // by the time the view has done that.
    EXPECT_EQ(doc->m_pImage, nullptr);
    UINT count = 0, size = 0;
    // Used as a probe: the call needs a running library, and WrongState is the answer expected
    // once it is down.
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Gdiplus::WrongState)
        << "the view has shut the library down";
}

}  // namespace
}  // namespace apptest
