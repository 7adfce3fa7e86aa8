// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QShortcut>
#include <QTest>

#include "fixture.h"

namespace fwtest {
namespace {

using RoutingTest = FrameworkTest;

// Pairs a command with the single log entry its handler is expected to leave.
struct Route {
    UINT id;
    const char* handler;  // nullptr: nobody handles it
};

const Route kRoutes[] = {
    {ID_T_ALL, "view:all"}, {ID_T_DOC_UP, "doc:docup"}, {ID_T_FRAME_UP, "frame:frameup"},
    {ID_T_APP, "app:app"},  {ID_FILE_OPEN, "doc:open"}, {ID_FILE_SAVE, "doc:save"},
    {ID_T_NONE, nullptr},   {ID_EDIT_PASTE, nullptr},   {ID_NEXT_PANE, nullptr},
};

// Sends each command to the frame and reads from the log who took it. The answer of SendMessage
// and the log are checked separately, so a handler that runs but is reported as unhandled also
// fails.
TEST_F(RoutingTest, FirstMapOnTheRouteWins) {
    ASSERT_TRUE(Start());
    for (const Route& r : kRoutes) {
        // Entries from start-up or from the previous row would otherwise count as this command's.
        Log().clear();
        const BOOL handled = Frame()->SendMessage(WM_COMMAND, r.id) != 0;
        EXPECT_EQ(handled, r.handler != nullptr) << r.id;
        if (r.handler) {
            // Comparing the whole log, not searching it, also proves that no second handler ran
            // after the first.
            EXPECT_EQ(Log(), std::vector<std::string>{r.handler}) << r.id;
        } else {
            EXPECT_TRUE(Log().empty()) << r.id;
        }
    }
}

// Asks for the state of each command without opening a menu. ID_T_DISABLED is the special row: it
// has a handler, as a later test shows, yet must come out disabled, so having a handler is not
// enough.
TEST_F(RoutingTest, UpdateUiEnablesHandledAndGreysTheRest) {
    ASSERT_TRUE(Start());
    const std::pair<UINT, BOOL> items[] = {
        {ID_T_ALL, TRUE},       {ID_T_APP, TRUE},           {ID_FILE_OPEN, TRUE},
        {ID_APP_EXIT, TRUE},    {ID_VIEW_STATUS_BAR, TRUE}, {ID_T_NONE, FALSE},
        {ID_EDIT_PASTE, FALSE}, {ID_PREV_PANE, FALSE},      {ID_T_DISABLED, FALSE},
    };
    for (auto [id, enabled] : items) {
        // A new object for each row keeps one command's enabled state from leaking into the next.
        CCmdUI ui;
        ui.m_nID = id;
        ui.DoUpdate(Frame(), TRUE);
        EXPECT_EQ(ui.m_bEnabled, enabled) << id;
    }
}

// Follows the marks through three openings of the menu: as started, after choosing grayscale, and
// after choosing monochrome. The marks are read after popup because opening the menu is what
// refreshes them.
TEST_F(RoutingTest, MenuItemsAreUpdatedWhenTheMenuOpens) {
    ASSERT_TRUE(Start());
    Log().clear();
    QAction* save = Frame()->FindMenuItem(ID_FILE_SAVE);
    QAction* gray = Frame()->FindMenuItem(ID_VIEW_GRAYSCALE);
    QAction* mono = Frame()->FindMenuItem(ID_VIEW_MONOCHROME);
    QAction* bar = Frame()->FindMenuItem(ID_VIEW_STATUS_BAR);
    ASSERT_TRUE(save && gray && mono && bar);
    // The template checks both mode items; update-UI sets the real state.
    EXPECT_TRUE(mono->isChecked());
    // The action's parent is taken to be the popup that holds it; the check below stops the test
    // if that does not hold.
    QMenu* view = qobject_cast<QMenu*>(gray->parent());
    ASSERT_NE(view, nullptr);
    // popup returns at once, whereas exec would block the test until the menu closed.
    view->popup(QPoint(0, 0));
    EXPECT_TRUE(gray->isChecked());
    EXPECT_FALSE(mono->isChecked());
    EXPECT_TRUE(bar->isChecked());
    view->hide();

    // Choosing the checked item moves the mark, and back again.
    gray->trigger();
    // Lets work queued by the trigger finish before the menu is opened again and its marks are
    // read.
    QCoreApplication::processEvents();
    view->popup(QPoint(0, 0));
    EXPECT_FALSE(gray->isChecked());
    EXPECT_TRUE(mono->isChecked());
    view->hide();
    mono->trigger();
    QCoreApplication::processEvents();
    view->popup(QPoint(0, 0));
    EXPECT_TRUE(gray->isChecked());
    EXPECT_FALSE(mono->isChecked());
    view->hide();
    // The log can also hold entries from other objects, such as the view's painting, so only those
    // starting with "frame:" are kept. rfind with position 0 tests just the start of the string.
    std::vector<std::string> commands;
    for (const std::string& entry : Log()) {
        if (entry.rfind("frame:", 0) == 0) commands.push_back(entry);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"frame:gray", "frame:mono"}));
}

TEST_F(RoutingTest, StatusBarCommandTogglesTheBarAndItsMark) {
    ASSERT_TRUE(Start());
    QWidget* barWidget = Bar()->GetSafeWidget();
    QAction* item = Frame()->FindMenuItem(ID_VIEW_STATUS_BAR);
    QMenu* menu = qobject_cast<QMenu*>(item->parent());
    // The bar starts out visible, so the first trigger hides it, the second shows it and the third
    // hides it again. The mark is read after reopening the menu each time.
    for (bool expectVisible : {false, true, false}) {
        item->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(barWidget->isVisible(), expectVisible);
        menu->popup(QPoint(0, 0));
        EXPECT_EQ(item->isChecked(), expectVisible);
        menu->hide();
    }
}

// A null handler means the key must leave the log empty.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* handler;
};

TEST_F(RoutingTest, KeysReachTheirHandlersAndKeysWithoutOneDoNothing) {
    ASSERT_TRUE(Start());
    QWidget* window = Frame()->GetSafeWidget();
    window->activateWindow();
    // Qt matches shortcuts against the active window, so keys sent before activation could be lost
    // and make the rows without a handler pass for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The first four keys have accelerator entries, but their commands have no handler in the
    // route table above.
    const Key keys[] = {
        {Qt::Key_V, Qt::ControlModifier, nullptr},    {Qt::Key_Insert, Qt::ShiftModifier, nullptr},
        {Qt::Key_F6, Qt::NoModifier, nullptr},        {Qt::Key_F6, Qt::ShiftModifier, nullptr},
        {Qt::Key_O, Qt::ControlModifier, "doc:open"}, {Qt::Key_S, Qt::ControlModifier, "doc:save"},
    };
    const int grayBefore = Frame()->m_bGrayscale;
    for (const Key& k : keys) {
        Log().clear();
        QTest::keyClick(window, k.key, k.mods);
        QCoreApplication::processEvents();
        if (k.handler) {
            EXPECT_EQ(Log(), std::vector<std::string>{k.handler}) << k.key;
        } else {
            EXPECT_TRUE(Log().empty()) << k.key;
        }
    }
    // Together with the next line this shows that the unhandled keys neither changed the mode nor
    // raised a message box.
    EXPECT_EQ(Frame()->m_bGrayscale, grayBefore);
    EXPECT_TRUE(boxes.empty());
}

// ExecuteCommand respects the disabled state, while SendMessage goes straight to the handler. Code
// that has to obey the state must use the former.
TEST_F(RoutingTest, ADisabledCommandDoesNotRunFromMenuOrKey) {
    ASSERT_TRUE(Start());
    Log().clear();
    Frame()->ExecuteCommand(ID_T_DISABLED);
    EXPECT_TRUE(Log().empty());
    // Sent by code, it still reaches its handler.
    Frame()->SendMessage(WM_COMMAND, ID_T_DISABLED);
    EXPECT_EQ(Log(), std::vector<std::string>{"frame:disabled"});
}

// Runs one handler that throws a framework exception and one that throws a standard one; both must
// end in one message box, with ExecuteCommand returning normally.
TEST_F(RoutingTest, AnExceptionFromAHandlerIsReportedAndItsWaitCursorIsGone) {
    ASSERT_TRUE(Start());
    struct Case {
        UINT id;
        const char16_t* textPart;
    };
    const Case cases[] = {{ID_T_THROW, u"は無効なパスです。"}, {ID_T_THROW_STD, u"broken handler"}};
    for (const Case& c : cases) {
        boxes.clear();
        Frame()->ExecuteCommand(c.id);
        ASSERT_EQ(boxes.size(), 1u) << c.id;
        EXPECT_EQ(boxes[0].caption, u"Tracel!");
        // Only part of the text is searched for, so what surrounds it, such as a path, can vary.
        EXPECT_GE(boxes[0].text.Find(c.textPart), 0) << U8(boxes[0].text);
        // The mask leaves just the button set, so the icon bits do not matter.
        EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
        // The depth is the framework's own count and the next line asks Qt; a zero count alone
        // would not prove that the cursor was restored.
        EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(RoutingTest, WaitCursorLastsFromConstructionToDestruction) {
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        CWaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            CWaitCursor inner;
            EXPECT_EQ(tracel::fw::WaitCursorDepth(), 2);
        }
        // Ending the inner scope only lowers the count from 2 to 1; the cursor has to stay until
        // the outer object is gone.
        EXPECT_EQ(tracel::fw::WaitCursorDepth(), 1);
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RoutingTest, DynamicCreationMakesTheNamedClasses) {
    struct Case {
        const CRuntimeClass* cls;
        const CRuntimeClass* base;
        const char* name;
    };
    const Case cases[] = {
        {RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CDocument), "CTestDoc"},
        {RUNTIME_CLASS(CTestFrame), RUNTIME_CLASS(CFrameWnd), "CTestFrame"},
        {RUNTIME_CLASS(CTestView), RUNTIME_CLASS(CScrollView), "CTestView"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.cls->m_lpszClassName, c.name);
        std::unique_ptr<CObject> object(c.cls->CreateObject());
        ASSERT_NE(object, nullptr);
        // Compares descriptors by address, so the object must be exactly this class; the IsKindOf
        // checks that follow accept base classes.
        EXPECT_EQ(object->GetRuntimeClass(), c.cls);
        EXPECT_TRUE(object->IsKindOf(c.base));
        EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
        EXPECT_FALSE(object->IsKindOf(RUNTIME_CLASS(CWinApp)));
    }
    EXPECT_EQ(RUNTIME_CLASS(CScrollView)->CreateObject(), nullptr);  // abstract: not creatable
    Log().clear();
}

}  // namespace
}  // namespace fwtest
