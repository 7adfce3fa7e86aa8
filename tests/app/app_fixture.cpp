// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_fixture.h"

#include <tracel/framework/winapi.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace apptest {

// Gives each test an application of its own while the framework's seams stand in for the user:
// message boxes are recorded and answered with OK, file dialogs are recorded and take the next
// queued answer, and other dialogs are cancelled. The seams are set before Start builds the
// application, and two of them write into this fixture, so TearDown resets them before the fixture
// goes away. The free functions work out the expected pixels from a file without the window, and
// ShowsOnGray compares them with what Grab caught.
void AppTest::SetUp() {
    tracel::fw::Seams::Reset();
    tracel::fw::Seams::messageBox = [this](const tracel::fw::MessageBoxRequest& r) {
        boxes.push_back(r);
        return static_cast<int>(IDOK);
    };
    tracel::fw::Seams::fileDialog = [this](const tracel::fw::FileDialogRequest& r) {
        fileRequests.push_back(r);
        if (fileAnswers.empty()) return std::optional<tracel::fw::FileDialogAnswer>();
        std::optional<tracel::fw::FileDialogAnswer> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    };
    tracel::fw::Seams::dialog = [](CDialog&) { return static_cast<INT_PTR>(IDCANCEL); };
    tracel::fw::Seams::lockKeyState = [](UINT) { return std::optional<bool>(); };
    dropsBefore = tracel::fw::LiveDropCount();
}

void AppTest::TearDown() {
    // A test that runs several applications in turn may already have ended and reset the last one.
    if (app) {
        app->ExitInstance();
        app.reset();
    }
    // Work still queued runs while the seams are in place, so a message box it raises is recorded
    // here, and before the counts below are taken.
    QCoreApplication::processEvents();
    tracel::fw::Seams::Reset();
    // Compared with the count from SetUp, not with zero, so that a drop left over from an earlier
    // test is not charged to this one.
    EXPECT_EQ(tracel::fw::LiveDropCount(), dropsBefore);
    EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);
}

BOOL AppTest::Start(std::vector<CString> args) {
    // For a second Start the old application has to be ended and reset first, because this
    // assignment builds the new one before it destroys the old.
    app = std::make_unique<CTracelApp>();
    app->SetCommandLine(std::move(args));
    return app->InitInstance();
}

CString AppTest::Caption() const {
    CString text;
    Frame()->GetWindowText(text);
    return text;
}

void AppTest::OpenThroughDialog(const std::filesystem::path& path) {
    // The answer must be queued before the command runs, since the dialog is asked for during it.
    // The path is read as UTF-8, so other names do not survive this way.
    fileAnswers.push_back(QString::fromStdString(path.string()));
    Command(ID_FILE_OPEN);
}

void AppTest::Drop(std::vector<CString> paths) {
    // The fixture does not release the drop handle itself; the count in TearDown shows whether the
    // receiving side did.
    Frame()->SendMessage(WM_DROPFILES,
                         reinterpret_cast<WPARAM>(tracel::fw::CreateDrop(std::move(paths))));
}

QImage AppTest::Grab() const {
    auto* area = qobject_cast<QAbstractScrollArea*>(View()->GetSafeWidget());
    // Grabbing the viewport leaves out the scroll bars and the frame, so pixel (0, 0) is the
    // corner of the drawing area.
    return area->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool AppTest::Checked(UINT id) const {
    QAction* action = Frame()->FindMenuItem(id);
    if (!action) return false;
    // No menu is opened here, so the menus that hold the action are updated by hand before the
    // mark is read.
    for (QObject* owner : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(owner)) Frame()->UpdateMenu(menu);
    }
    return action->isChecked();
}

Picture ExpectedDrawing(const std::filesystem::path& file, tracel::RenderMode mode) {
    // Declared before the image so that it is destroyed after it; the same order is kept in the
    // two functions below.
    tracel::test::LibrarySession session;
    Gdiplus::Bitmap image(tracel::test::U16(file).c_str());
    EXPECT_EQ(image.GetLastStatus(), Gdiplus::Ok) << file;
    EXPECT_EQ(tracel::ApplyDrawingSteps(image, mode), Gdiplus::Ok) << file;
    return tracel::test::AsBgr(tracel::test::ReadPicture(image.GetNativeImage()));
}

Picture Decoded(const std::filesystem::path& file) {
    tracel::test::LibrarySession session;
    tracel::test::BitmapPtr image;
    EXPECT_EQ(tracel::test::DecodeFile(file, image), Gdiplus::Ok) << file;
    return tracel::test::AsBgr(tracel::test::ReadPicture(image.get()));
}

void WritePicture(const Picture& picture, const std::filesystem::path& file,
                  const std::u16string& mime) {
    tracel::test::LibrarySession session;
    tracel::test::BitmapPtr image(tracel::test::MakeBitmap(picture));
    const Gdiplus::CLSID encoder = tracel::test::EncoderFor(mime);
    // A failed assertion leaves only this function, so the calling test goes on.
    ASSERT_EQ(GdipSaveImageToFile(image.get(), tracel::test::U16(file).c_str(), &encoder, nullptr),
              Gdiplus::Ok);
}

::testing::AssertionResult ShowsOnGray(const QImage& shown, const Picture& picture, int scrollX,
                                       int scrollY) {
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb pixel = shown.pixel(x, y);
            const long long px = static_cast<long long>(x) + scrollX;
            const long long py = static_cast<long long>(y) + scrollY;
            int b = 128, g = 128, r = 128;
            // With scrollX 10, column 5 of the view is column 15 of the picture. There is no check
            // against zero, so the offsets must not be negative. A picture of width 0 contains no
            // pixel, and the whole view must then be gray.
            if (px < picture.width && py < picture.height) {
                const std::uint8_t* p =
                    picture.At(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
                b = p[0];
                g = p[1];
                r = p[2];
            }
            if (qBlue(pixel) != b || qGreen(pixel) != g || qRed(pixel) != r) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << qRed(pixel) << ","
                       << qGreen(pixel) << "," << qBlue(pixel) << " instead of " << r << "," << g
                       << "," << b;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace apptest
