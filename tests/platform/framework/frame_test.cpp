// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "fixture.h"

namespace fwtest {
namespace {

using FrameTest = FrameworkTest;

// Drives a started application through its main frame and checks what a user would see: caption,
// status bar, menu prompts, file drops and closing. Input is simulated by sending Qt events,
// calling framework methods or replacing a seam, and results are read back from the frame, the
// status bar, the recorded boxes or the log. Some effects are queued rather than immediate, so
// several tests call processEvents before they look. Apart from the lock-key and modified-document
// tests, the fixture's default answers stay in place.
TEST_F(FrameTest, CaptionIsDocumentTitleThenWindowTitle) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Caption(), u"無題 - Tracel! 1.0");
    Doc()->SetPathName(u"/photos/写真.jpg");
    EXPECT_EQ(Caption(), u"写真.jpg - Tracel! 1.0");
    EXPECT_EQ(Frame()->GetActiveDocument(), Doc());
    EXPECT_TRUE(Frame()->GetSafeWidget()->windowIcon().availableSizes().contains(QSize(48, 48)));
}

TEST_F(FrameTest, StatusBarPanesComeFromTheStringTable) {
    ASSERT_TRUE(Start());
    CStatusBar* bar = Bar();
    ASSERT_NE(bar, nullptr);
    // Bar() looks the bar up by AFX_IDW_STATUS_BAR, so this pins the number behind that constant.
    EXPECT_EQ(bar->GetDlgCtrlID(), 59393);
    ASSERT_EQ(bar->GetCount(), 4);
    const std::pair<UINT, const char16_t*> panes[] = {{ID_SEPARATOR, u"レディ"},
                                                      {ID_INDICATOR_CAPS, u"CAP"},
                                                      {ID_INDICATOR_NUM, u"NUM"},
                                                      {ID_INDICATOR_SCRL, u"SCRL"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bar->GetItemID(i), panes[i].first);
        EXPECT_EQ(bar->GetPaneText(i), panes[i].second);
    }
    EXPECT_EQ(bar->GetPaneDisplayText(0), u"レディ");
    EXPECT_TRUE(bar->SetPaneText(0, u"640x480", TRUE));
    EXPECT_EQ(bar->GetPaneDisplayText(0), u"640x480");
    // Four panes make 0 to 3 the valid indexes; one past the end and a negative index are both
    // refused.
    EXPECT_FALSE(bar->SetPaneText(4, u"x", TRUE));
    EXPECT_FALSE(bar->SetPaneText(-1, u"x", TRUE));
}

TEST_F(FrameTest, LockPanesShowTheirTextOnlyWhileTheLockIsOn) {
    ASSERT_TRUE(Start());
    struct Case {
        std::optional<bool> caps, num, scrl;
        const char16_t* shown[3];
    };
    // An unknown state must look the same as a lock that is off: an empty pane.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {u"", u"", u""}},
        {true, false, false, {u"CAP", u"", u""}},
        {false, true, true, {u"", u"NUM", u"SCRL"}},
        {true, true, true, {u"CAP", u"NUM", u"SCRL"}},
    };
    for (const Case& c : cases) {
        tracel::fw::Seams::lockKeyState = [&c](UINT id) -> std::optional<bool> {
            if (id == ID_INDICATOR_CAPS) return c.caps;
            if (id == ID_INDICATOR_NUM) return c.num;
            if (id == ID_INDICATOR_SCRL) return c.scrl;
            return std::nullopt;
        };
        // The panes read the lock state during the idle update, so it is called by hand after each
        // change of the seam.
        Frame()->OnIdleUpdateCmdUI();
        // Pane 0 holds the message text, so lock pane i sits at index i + 1.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Bar()->GetPaneDisplayText(i + 1), c.shown[i]) << i;
    }
}

TEST_F(FrameTest, WithoutAKeyboardStateTheLockPanesStayEmpty) {
    ASSERT_TRUE(Start());
    tracel::fw::Seams::lockKeyState = nullptr;
    // The offscreen platform has no keyboard whose indicators could be read.
    for (UINT id : {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}) {
        EXPECT_FALSE(tracel::fw::QueryLockKeyState(id).has_value()) << id;
    }
    Frame()->OnIdleUpdateCmdUI();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Bar()->GetPaneDisplayText(i), u"") << i;
}

TEST_F(FrameTest, HighlightedItemShowsItsPromptAndClosingTheMenuShowsIdle) {
    ASSERT_TRUE(Start());
    const std::pair<UINT, const char16_t*> prompts[] = {
        {ID_FILE_OPEN, u"既存のファイルを開く"},
        {ID_FILE_SAVE, u"作業中のファイルを上書きして保存"},
        {ID_APP_EXIT, u"アプリケーションを終了し、ファイルの保存を指示"},
        {ID_VIEW_GRAYSCALE, u"グレースケールで描画します。"},
        {ID_VIEW_MONOCHROME, u"白黒2色で表示します。"},
        {ID_VIEW_STATUS_BAR, u"ステータス バーの 表示/非表示"},
    };
    for (auto [id, prompt] : prompts) {
        // Starts from a text that is neither the prompt nor the idle message. The prompt must
        // replace it, and closing the menu must bring back レディ rather than this text.
        Bar()->SetPaneText(0, u"640x480", TRUE);
        QAction* action = Frame()->FindMenuItem(id);
        ASSERT_NE(action, nullptr);
        auto* menu = qobject_cast<QMenu*>(action->parent());
        menu->popup(QPoint(0, 0));
        // Highlights the item without triggering its command.
        menu->setActiveAction(action);
        EXPECT_EQ(Bar()->GetPaneDisplayText(0), prompt) << id;
        menu->hide();
        EXPECT_EQ(Bar()->GetPaneDisplayText(0), u"レディ") << id;
    }
}

// Holds local paths only; the test adds a remote address to each drop itself.
struct DropCase {
    const char* name;
    std::vector<QString> files;
};

TEST_F(FrameTest, DroppedFilesArriveAsWmDropFiles) {
    ASSERT_TRUE(Start());
    const QString longName = QStringLiteral("/tmp/") + QString(300, u'長') + QStringLiteral(".png");
    const DropCase cases[] = {
        {"one", {QStringLiteral("/tmp/a.png")}},
        {"several, Japanese names",
         {QStringLiteral("/tmp/写真 1.jpg"), QStringLiteral("/tmp/ねこ.png"),
          QStringLiteral("/tmp/b.gif")}},
        {"longer than 259", {longName}},
    };
    QWidget* window = Frame()->GetSafeWidget();
    for (const DropCase& c : cases) {
        Frame()->m_drops.clear();
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : c.files) urls.push_back(QUrl::fromLocalFile(f));
        // Mixed in to show that a remote address neither blocks the drop nor counts as a file.
        urls.push_back(QUrl(QStringLiteral("https://example.invalid/remote.png")));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        EXPECT_TRUE(enter.isAccepted()) << c.name;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        EXPECT_TRUE(drop.isAccepted()) << c.name;
        EXPECT_TRUE(Frame()->m_drops.empty()) << "the handler runs after the drop is answered";
        QCoreApplication::processEvents();
        // One drop gives one message, however many files it carries.
        ASSERT_EQ(Frame()->m_drops.size(), 1u) << c.name;
        const auto& got = Frame()->m_drops[0];
        ASSERT_EQ(got.size(), c.files.size()) << c.name;  // the remote address is no file
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], tracel::fw::FromQString(c.files[i])) << c.name;
        }
        // A buffer of 260 characters takes at most 259 and the terminator.
        const CString first = tracel::fw::FromQString(c.files[0]);
        // "/tmp/a.png" has 10 characters and is copied whole. The long name has 5 + 300 + 4 = 309
        // and is cut to 259.
        const int expected = std::min(first.GetLength(), 259);
        EXPECT_EQ(static_cast<int>(Frame()->m_firstCopied), expected) << c.name;
        EXPECT_EQ(Frame()->m_firstIn260, first.Left(expected)) << c.name;
    }
}

TEST_F(FrameTest, DropsAreRefusedUntilDragAcceptFiles) {
    ASSERT_TRUE(Start());
    // Start leaves the frame accepting drops, as the test above relies on, so accepting has to be
    // turned off here.
    Frame()->DragAcceptFiles(FALSE);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame()->GetSafeWidget(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Sent although the enter was refused, so that the drop itself is tested as well.
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame()->GetSafeWidget(), &drop);
    // An accepted drop reaches its handler only now; without this call the list would be empty
    // either way.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Frame()->m_drops.empty());
}

TEST_F(FrameTest, DropHandleQueries) {
    HDROP drop = tracel::fw::CreateDrop({CString(u"/a/写真.jpg"), CString(u"/b")});
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    // With no buffer the answer is the length without the terminator: "/a/写真.jpg" is 9 UTF-16
    // units.
    EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 9u);
    // Filled with x so that a missing terminator would show in the comparison below.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    // Room for 4 means 3 characters and the terminator, which leaves "/a/".
    EXPECT_EQ(DragQueryFileW(drop, 0, small, 4), 3u);
    EXPECT_EQ(std::u16string(small), u"/a/");
    EXPECT_EQ(DragQueryFileW(drop, 0, small, 0), 0u);
    // Two files have indexes 0 and 1, so 2 is out of range and copies nothing.
    EXPECT_EQ(DragQueryFileW(drop, 2, small, 4), 0u);
    DragFinish(drop);
    // A released handle answers nothing and may be released again.
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u);
    DragFinish(drop);
}

TEST_F(FrameTest, ClosingAnUnmodifiedDocumentAsksNothing) {
    ASSERT_TRUE(Start());
    // Drops the entries made during start, so the comparison below sees only the closing order.
    Log().clear();
    app->OnAppExit();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    // The frame goes with its view, then the document.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"view:destroyed", "frame:destroyed", "doc:destroyed"}));
}

TEST_F(FrameTest, ClosingAModifiedDocumentAsksAndCancelKeepsIt) {
    ASSERT_TRUE(Start());
    Doc()->SetModifiedFlag(TRUE);
    // Replaces the fixture's IDOK answer with Cancel, and still records the request so it can be
    // counted.
    tracel::fw::Seams::messageBox = [this](const tracel::fw::MessageBoxRequest& r) {
        boxes.push_back(r);
        return static_cast<int>(IDCANCEL);
    };
    Frame()->SendMessage(WM_CLOSE);
    ASSERT_EQ(boxes.size(), 1u);
    // The type also carries bits for things such as the icon; the mask leaves only the set of
    // buttons.
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_YESNOCANCEL);
    ASSERT_NE(app->m_pMainWnd, nullptr);
    // Leaves no unsaved change behind for the shutdown in TearDown.
    Doc()->SetModifiedFlag(FALSE);
}

TEST_F(FrameTest, TheWindowButtonClosesThroughTheSameRoad) {
    ASSERT_TRUE(Start());
    // Closing the widget stands in for the title bar button. The outcome must match OnAppExit on
    // an unmodified document: no question, and no main window left.
    Frame()->GetSafeWidget()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace fwtest
