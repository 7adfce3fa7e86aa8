// SPDX-License-Identifier: GPL-3.0-or-later
// The framework test fixture: a fresh test application per test, with every
// modal dialog answered through the seams unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>
#include <tracel/framework/qtutil.h>
#include <tracel/framework/testing.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "test_app.h"

namespace fwtest {

// Gives each test clean global state and checks afterwards that nothing outlived it. SetUp clears
// the log and installs canned answers in the seams, which are shared by the whole process. A test
// then calls Start, which builds the application and runs InitInstance. Frame, View, Doc, Bar and
// Caption all go through the application's main window, so they need a successful Start and a
// window that is still open. TearDown ends the application before it counts live objects.
class FrameworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log().clear();
        tracel::fw::Seams::Reset();
        tracel::fw::Seams::messageBox = [this](const tracel::fw::MessageBoxRequest& r) {
            boxes.push_back(r);
            return static_cast<int>(IDOK);
        };
        tracel::fw::Seams::fileDialog = [](const tracel::fw::FileDialogRequest&) {
            return std::optional<QString>();
        };
        tracel::fw::Seams::dialog = [](CDialog&) { return static_cast<INT_PTR>(IDCANCEL); };
        tracel::fw::Seams::lockKeyState = [](UINT) { return std::optional<bool>(); };
        // A baseline rather than an assumed zero, so a drop left over from an earlier test does
        // not fail this one too.
        dropsBefore = tracel::fw::LiveDropCount();
    }
    void TearDown() override {
        if (app) {
            app->ExitInstance();
            app.reset();
        }
        // Queued work has to run before the counts below, and while the seams can still answer a
        // dialog it might open.
        QCoreApplication::processEvents();
        tracel::fw::Seams::Reset();
        EXPECT_EQ(CTestDoc::s_alive, 0);
        EXPECT_EQ(CTestFrame::s_alive, 0);
        EXPECT_EQ(CTestView::s_alive, 0);
        EXPECT_EQ(tracel::fw::LiveDropCount(), dropsBefore);
        EXPECT_EQ(tracel::fw::WaitCursorDepth(), 0);
    }
    BOOL Start(std::vector<CString> args = {}) {
        app = std::make_unique<CTestApp>();
        app->SetCommandLine(std::move(args));
        return app->InitInstance();
    }
    CTestFrame* Frame() const { return static_cast<CTestFrame*>(app->m_pMainWnd); }
    CTestView* View() const { return static_cast<CTestView*>(Frame()->GetActiveView()); }
    CTestDoc* Doc() const { return static_cast<CTestDoc*>(Frame()->GetActiveDocument()); }
    CStatusBar* Bar() const {
        return static_cast<CStatusBar*>(Frame()->GetDescendantWindow(AFX_IDW_STATUS_BAR));
    }
    CString Caption() const {
        CString text;
        Frame()->GetWindowText(text);
        return text;
    }

    // Requests in the order they came. A test that installs its own messageBox seam must push to
    // this itself.
    std::vector<tracel::fw::MessageBoxRequest> boxes;
    std::unique_ptr<CTestApp> app;
    std::size_t dropsBefore = 0;
};

// Readable output of UTF-16 strings in failures.
inline std::string U8(const CString& s) {
    return s.ToUtf8();
}

}  // namespace fwtest
