// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures entering the window through the open dialog and by drops: the view
// holds, pixel for pixel, what the shared drawing sequence makes of the file.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include "app_fixture.h"
#include "messages.h"
#include "open_dialog_driver.h"
#include "render_drawing.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using tracel::RenderMode;
using tracel::test::TempDir;
using RenderTest = AppTest;

// Brings pictures into a started application by the open command, by WM_DROPFILES messages and by
// Qt drop events, then compares the grabbed view with pixels worked out separately from the same
// file. The document's path, the caption and pane 0 are checked beside the pixels, so that title,
// size and drawing are known to belong to one file. Tests that need a fresh application for each
// case end and reset it at the bottom of their loop. Other tests cover failure messages, the
// moment at which a drop is answered, and the wait cursor.
const fs::path kSample = TRACEL_SAMPLE_JPEG;

// A small photo-like picture written as a 24-bit PNG.
fs::path WritePhoto(const TempDir& dir, const std::string& name, std::uint32_t w = 61,
                    std::uint32_t h = 47) {
    const fs::path file = dir / name;
    // The last number depends on the size, 40x30 giving 1270 and 33x21 giving 1044, so photos of
    // different sizes in one test do not share it.
    WritePicture(tracel::test::RandomPicture(w, h, Gdiplus::PixelFormat24bppRGB, w * 31 + h), file,
                 u"image/png");
    return file;
}

TEST_F(RenderTest, OpenShowsTheDrawingOfTheChosenFile) {
    ASSERT_TRUE(Start());
    OpenThroughDialog(kSample);
    ASSERT_EQ(fileRequests.size(), 1u);
    const tracel::fw::FileDialogRequest& request = fileRequests[0];
    // The seam records the request before it answers, which lets the test check what the user
    // would have been offered.
    EXPECT_TRUE(request.open);
    EXPECT_EQ(request.nameFilters,
              QStringList{QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif *.bmp)")});
    EXPECT_EQ(request.flags, 0u);
    EXPECT_TRUE(request.initialName.isEmpty());
    EXPECT_TRUE(request.defaultSuffix.isEmpty());

    EXPECT_EQ(Caption(), u"chelsea.jpg - Tracel! 1.0");
    EXPECT_EQ(Doc()->m_strPath, CString(tracel::test::U16(kSample)));
    EXPECT_EQ(Pane0(), u"451x300");
    EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(kSample, RenderMode::Grayscale)));
    EXPECT_TRUE(boxes.empty());
}

// The real open dialog: a photo whose name is not UTF-8 is listed in its
// folder (Qt's own file dialog leaves such names out), and a double click on
// it draws it, its name kept byte for byte.
TEST_F(RenderTest, TheOpenDialogListsAndOpensAPhotoWhoseNameIsNotUtf8) {
    TempDir dir;
    const std::string name = "bad\xFF\xFEname.jpg";
    fs::copy_file(kSample, dir / name);
    ASSERT_TRUE(Start());
    // The fixture's seam would answer in place of the dialog, so it is taken out for this test;
    // TearDown resets the seams anyway.
    tracel::fw::Seams::fileDialog = nullptr;
    QStringList listed;
    bool clicked = false;
    // Has to be set up before the command, which does not come back until the dialog has been
    // dealt with.
    tracel::test::WhenOpenDialogIsUp([&](QDialog& dialog) {
        tracel::test::TypeAndEnter(dialog, "lookInEdit",
                                   QString::fromStdString(dir.path().string()));
        listed = tracel::test::Listed(dialog);
        // The bytes 0xFF and 0xFE never occur in UTF-8, and the list shows each as U+FFFD. The
        // entry is therefore looked up by its displayed name, while the checks below build theirs
        // from the real bytes.
        clicked = tracel::test::DoubleClick(dialog, QStringLiteral("bad\uFFFD\uFFFDname.jpg"));
    });
    Command(ID_FILE_OPEN);
    EXPECT_TRUE(clicked) << "listed: " << listed.join(u'|').toStdString();
    EXPECT_EQ(Doc()->m_strPath, CString::FromUtf8((dir / name).string()));
    EXPECT_EQ(Caption(), CString::FromUtf8(name) + u" - Tracel! 1.0");
    EXPECT_EQ(Pane0(), u"451x300");
    EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(kSample, RenderMode::Grayscale)));
    EXPECT_TRUE(boxes.empty()) << U8(boxes.empty() ? CString() : boxes[0].text);
}

TEST_F(RenderTest, ModeCommandsRedrawFromTheFileAndComeBackExactly) {
    ASSERT_TRUE(Start());
    OpenThroughDialog(kSample);
    const Picture gray = ExpectedDrawing(kSample, RenderMode::Grayscale);
    const Picture mono = ExpectedDrawing(kSample, RenderMode::Monochrome);
    // If both drawings were equal, the checks below would also pass on a view that never changed.
    ASSERT_NE(gray, mono);

    Command(ID_VIEW_GRAYSCALE);  // carries the mark: flips to black and white
    EXPECT_FALSE(Checked(ID_VIEW_GRAYSCALE));
    EXPECT_TRUE(Checked(ID_VIEW_MONOCHROME));
    EXPECT_TRUE(ShowsOnGray(Grab(), mono));
    Command(ID_VIEW_MONOCHROME);  // carries the mark: back to grayscale
    EXPECT_TRUE(Checked(ID_VIEW_GRAYSCALE));
    EXPECT_TRUE(ShowsOnGray(Grab(), gray));
    // From here on each command names the item without the mark: monochrome while grayscale is
    // shown, then the reverse. The exact comparison also shows that no trace of the earlier
    // drawing is left.
    Command(ID_VIEW_MONOCHROME);
    EXPECT_TRUE(ShowsOnGray(Grab(), mono));
    Command(ID_VIEW_GRAYSCALE);
    EXPECT_TRUE(ShowsOnGray(Grab(), gray));
}

TEST_F(RenderTest, DropsRenderTheFirstFileWholeAndLaterModesRedrawIt) {
    TempDir dir;
    const fs::path opened = WritePhoto(dir, "opened.png", 40, 30);
    const fs::path plain = WritePhoto(dir, "plain.png", 33, 21);
    const fs::path other = WritePhoto(dir, "other.png", 25, 19);
    const fs::path japanese = WritePhoto(dir, "写真 ねこ.png", 29, 17);
    // Each round of the loop below adds a separator and 60 letters, 61 characters in all, until
    // the path has at least 300. Splitting it up keeps every folder name within the usual limit of
    // 255 bytes.
    fs::path deep = dir.path();
    while (deep.string().size() < 300) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    const fs::path deepFile = deep / "deep.png";
    fs::copy_file(plain, deepFile);
    // Makes sure that the case really tests a long path, whatever the temporary folder is called.
    ASSERT_GT(tracel::test::U16(deepFile).size(), 259u);

    struct Case {
        const char* what;
        std::vector<fs::path> dropped;
        fs::path rendered;
    };
    const Case cases[] = {
        {"one file", {plain}, plain},
        {"several files: only the first", {other, plain, japanese}, other},
        {"a Japanese name", {japanese}, japanese},
        {"a path over 259 characters", {deepFile}, deepFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start());
        // With a 40x30 picture already open, an ignored drop or a mode command that used the
        // former path would show the wrong drawing.
        OpenThroughDialog(opened);
        std::vector<CString> paths;
        for (const fs::path& p : c.dropped) paths.push_back(CString(tracel::test::U16(p)));
        Drop(paths);
        EXPECT_EQ(Doc()->m_strPath, CString(tracel::test::U16(c.rendered)));
        EXPECT_EQ(Caption(), CString(tracel::test::U16(c.rendered.filename())) + u" - Tracel! 1.0");
        EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(c.rendered, RenderMode::Grayscale)));
        // The mode command redraws the dropped file, not the one opened before.
        Command(ID_VIEW_GRAYSCALE);
        EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(c.rendered, RenderMode::Monochrome)));
        EXPECT_TRUE(boxes.empty());
        // The mode command left this application in monochrome; the next round expects grayscale
        // and needs a new one.
        app->ExitInstance();
        app.reset();
    }
}

// A drop as the window system delivers it; whether the window took it.
bool DropOnWindow(QWidget* window, const fs::path& file) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    // A drag enters a widget before it is dropped there, so both events are sent in that order.
    // sendEvent returns only after the handler has run, so the mime data can live on the stack and
    // the accepted flags are final when they are read.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// The program the file was dragged from waits until the drop is answered:
// the answer comes before the drawing and before any message box.
TEST_F(RenderTest, ADropIsAnsweredBeforeItIsDrawnOrToldAsAFailure) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir, "photo.png");
    tracel::test::WriteFileBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(Start());
    bool answered = false;
    std::vector<bool> answeredAtBox;
    // Takes the place of the fixture's seam but still fills boxes, and notes for each box whether
    // the drop had been answered by then.
    tracel::fw::Seams::messageBox = [&](const tracel::fw::MessageBoxRequest& r) {
        boxes.push_back(r);
        answeredAtBox.push_back(answered);
        return static_cast<int>(IDOK);
    };

    EXPECT_TRUE(DropOnWindow(Frame()->GetSafeWidget(), photo));
    // The path is still empty because the accepted file waits in the event queue; processEvents
    // below lets it be drawn.
    EXPECT_TRUE(Doc()->m_strPath.IsEmpty()) << "drawn while the drop waited for its answer";
    QCoreApplication::processEvents();
    EXPECT_EQ(Doc()->m_strPath, CString(tracel::test::U16(photo)));
    EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(photo, RenderMode::Grayscale)));

    EXPECT_TRUE(DropOnWindow(Frame()->GetSafeWidget(), dir / "text.jpg"));
    // Set only once the drop call has returned, so a box raised inside that call would have
    // recorded false.
    answered = true;
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(answeredAtBox, std::vector<bool>{true});
    EXPECT_EQ(boxes[0].text.Find(u"画像を開けませんでした。"), 0) << U8(boxes[0].text);
}

TEST_F(RenderTest, ACancelledDialogChangesNothing) {
    ASSERT_TRUE(Start());
    OpenThroughDialog(kSample);
    const Gdiplus::Bitmap* before = Doc()->m_pImage.get();
    Command(ID_FILE_OPEN);  // no answer left: cancel
    EXPECT_EQ(fileRequests.size(), 2u);
    // Comparing the pointer, not the pixels, can also reveal a reload of the same file, which
    // would look identical.
    EXPECT_EQ(Doc()->m_pImage.get(), before);
    EXPECT_EQ(Caption(), u"chelsea.jpg - Tracel! 1.0");
    EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(kSample, RenderMode::Grayscale)));
}

TEST_F(RenderTest, PaneZeroShowsTheSizeUntilAMenuIsUsed) {
    TempDir dir;
    const fs::path file = WritePhoto(dir, "wide.png", 640, 480);
    ASSERT_TRUE(Start());
    OpenThroughDialog(file);
    EXPECT_EQ(Pane0(), u"640x480");
    QMenu* menu = Frame()->GetSafeWidget()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // Opening and closing a menu is enough: no command runs, yet pane 0 changes from the size to
    // the idle message of the string table.
    menu->popup(QPoint(0, 0));
    menu->hide();
    EXPECT_EQ(Pane0(), u"レディ");
}

TEST_F(RenderTest, PicturesThatAreNot24BitAreShownAsDecoded) {
    TempDir dir;
    Picture argb = tracel::test::RandomPicture(23, 19, Gdiplus::PixelFormat32bppARGB, 5);
    // Byte 3 of a pixel is its alpha. With 255 everywhere nothing of the gray background shows
    // through, while the file keeps its 32-bit format.
    for (std::uint32_t y = 0; y < argb.height; ++y)
        for (std::uint32_t x = 0; x < argb.width; ++x) argb.At(x, y)[3] = 255;
    const fs::path png = dir / "alpha.png";
    WritePicture(argb, png, u"image/png");
    Picture indexed = tracel::test::RandomPicture(31, 13, Gdiplus::PixelFormat8bppIndexed, 9);
    const fs::path gif = dir / "palette.gif";
    WritePicture(indexed, gif, u"image/gif");

    struct Case {
        fs::path file;
        Gdiplus::PixelFormat format;
        const char16_t* size;
    };
    for (const Case& c : {Case{png, Gdiplus::PixelFormat32bppARGB, u"23x19"},
                          Case{gif, Gdiplus::PixelFormat8bppIndexed, u"31x13"}}) {
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_TRUE(Start());
        OpenThroughDialog(c.file);
        ASSERT_NE(Doc()->m_pImage, nullptr);
        EXPECT_EQ(Doc()->m_pImage->GetPixelFormat(), c.format);
        EXPECT_EQ(Pane0(), c.size);
        // The application starts in grayscale, yet the expected pixels are the decoded ones,
        // because the drawing steps must leave these formats as they are.
        EXPECT_TRUE(ShowsOnGray(Grab(), Decoded(c.file)));
        EXPECT_TRUE(boxes.empty());
        app->ExitInstance();
        app.reset();
    }
}

TEST_F(RenderTest, AFileThatCannotBeReadIsToldAndLeavesAGrayView) {
    TempDir dir;
    const fs::path good = WritePhoto(dir, "good.png");
    tracel::test::WriteFileBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
    fs::create_directory(dir / "folder.png");
    // The link points to its own name, so following it never reaches a file and the system gives
    // up with an error.
    fs::create_symlink("loop.jpg", dir / "loop.jpg");
    struct Case {
        fs::path file;
        const char16_t* reason;
    };
    const Case cases[] = {
        {dir / "missing.jpg", u"ファイルが見つかりません。"},
        {dir / "text.jpg", u"画像ファイルではないか、対応していない形式です。"},
        {tracel::test::Fixture("jpeg/truncated-in-header.jpg"), u"壊れている"},
        {tracel::test::Fixture("png/bomb-100000x100000.png"), u"画像が大きすぎます。"},
        {dir / "folder.png", u"通常のファイルではありません。"},
        {dir / "loop.jpg", u"シンボリックリンクの階層が多すぎます。"},
    };
    ASSERT_TRUE(Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // A good picture is opened before each case, so the gray view at the end proves that the
        // old one was removed and not that none was there.
        OpenThroughDialog(good);
        ASSERT_NE(Doc()->m_pImage, nullptr);
        // Cleared after the good file was opened, so that the single box counted below comes from
        // the drop.
        boxes.clear();
        Drop({CString(tracel::test::U16(c.file))});
        ASSERT_EQ(boxes.size(), 1u);
        const CString& text = boxes[0].text;
        EXPECT_EQ(boxes[0].caption, u"エラー");
        EXPECT_EQ(text.Find(u"画像を開けませんでした。"), 0) << U8(text);
        EXPECT_GE(text.Find(CString(tracel::test::U16(c.file.filename()))), 0) << U8(text);
        // The reason is searched for inside the text, which also holds the opening sentence and
        // the file name.
        EXPECT_GE(text.Find(c.reason), 0) << U8(text);
        // Path, title and size are the new file's; the old picture is gone.
        EXPECT_EQ(Doc()->m_strPath, CString(tracel::test::U16(c.file)));
        EXPECT_EQ(Caption(), CString(tracel::test::U16(c.file.filename())) + u" - Tracel! 1.0");
        EXPECT_EQ(Pane0(), u"0x0");
        EXPECT_EQ(Doc()->m_pImage, nullptr);
        // The empty picture covers no pixel, so the whole view has to be gray.
        EXPECT_TRUE(ShowsOnGray(Grab(), Picture{}));
    }
    boxes.clear();
    // The same application has to draw again after all these failures, without a further message.
    OpenThroughDialog(good);
    EXPECT_TRUE(ShowsOnGray(Grab(), ExpectedDrawing(good, RenderMode::Grayscale)));
    EXPECT_TRUE(boxes.empty());
}

// The window words a lack of memory and the unforeseen as the framework does.
TEST(WindowTexts, ReasonsSharedWithTheFrameworkAndTheCommandLine) {
    EXPECT_EQ(tracel::app::StatusReason(Gdiplus::OutOfMemory),
              CMemoryException().GetErrorMessage());
    EXPECT_EQ(tracel::app::StatusReason(Gdiplus::GenericError), CException().GetErrorMessage());
    // A second status that is expected to fall back on the general text.
    EXPECT_EQ(tracel::app::StatusReason(Gdiplus::WrongState), CException().GetErrorMessage());
}

// Records, whenever the caption changes, whether the wait cursor was up.
class CaptionProbe : public QObject {
  public:
    std::vector<bool> waitShown;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowTitleChange) {
            // Qt returns null here when no override cursor is set, so the pointer is tested before
            // its shape.
            const QCursor* cursor = QGuiApplication::overrideCursor();
            waitShown.push_back(cursor && cursor->shape() == Qt::WaitCursor);
        }
        // The probe only watches; returning false lets the window handle the event as usual.
        return false;
    }
};

TEST_F(RenderTest, TheWaitCursorIsUpWhileRenderingAndGoneAfterwardsAlsoOnAThrow) {
    ASSERT_TRUE(Start());
    CaptionProbe probe;
    // Installed after Start, so the caption set at startup is not counted and opening the file
    // must give exactly one entry.
    Frame()->GetSafeWidget()->installEventFilter(&probe);
    OpenThroughDialog(kSample);
    Frame()->GetSafeWidget()->removeEventFilter(&probe);
    ASSERT_EQ(probe.waitShown, std::vector<bool>{true}) << "the title changes inside the render";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Qt's cursor and the framework's own depth count are checked separately, as either could be
    // left behind without the other.
    EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);

    // A name no file system takes: SetPathName throws through the pipeline.
    const WCHAR lone[] = {u'/', u't', 0xD800, u'.', u'j', u'p', u'g', 0};
    // 0xD800 is the first half of a surrogate pair, but a dot follows it, so the name has no valid
    // UTF-8 form. The direct call lets the exception reach the test, and the wait cursor has to be
    // taken down while the stack unwinds.
    EXPECT_THROW(RenderDrawing(Doc(), lone), CFileException);
    EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Through a drop the framework reports it; the cursor is gone all the same.
    Drop({CString(lone)});
    // This time nothing is thrown at the caller: the failure ends in one message box.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);
}

}  // namespace
}  // namespace apptest
