// SPDX-License-Identifier: GPL-3.0-or-later
// The window's test fixture: a fresh application per test, started as the
// program starts, with every dialog answered through the framework's seams.
#pragma once

#include <gtest/gtest.h>
#include <tracel/framework/qtutil.h>
#include <tracel/framework/testing.h>

#include <QImage>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "imaging_support.h"
#include "main_frame.h"
#include "tracel/drawing_sequence.h"
#include "tracel_app.h"
#include "tracel_doc.h"
#include "tracel_view.h"

namespace apptest {

using tracel::test::Picture;

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    BOOL Start(std::vector<CString> args = {});
    CMainFrame* Frame() const { return static_cast<CMainFrame*>(app->m_pMainWnd); }
    CTracelView* View() const { return static_cast<CTracelView*>(Frame()->GetActiveView()); }
    CTracelDoc* Doc() const { return static_cast<CTracelDoc*>(Frame()->GetActiveDocument()); }
    CString Caption() const;
    CString Pane0() const { return Frame()->m_wndStatusBar.GetPaneDisplayText(0); }

    // A menu or key command, as the frame runs it.
    void Command(UINT id) { Frame()->ExecuteCommand(id); }
    // File > Open answered with `path`.
    void OpenThroughDialog(const std::filesystem::path& path);
    void Drop(std::vector<CString> paths);
    // What the view shows now, one pixel per device pixel of its client area.
    QImage Grab() const;
    // Whether the menu item of `id` carries its check mark after update-UI.
    bool Checked(UINT id) const;

    std::vector<tracel::fw::MessageBoxRequest> boxes;
    std::vector<tracel::fw::FileDialogRequest> fileRequests;
    // The answers of the next file dialogs; cancel when none is left.
    std::deque<tracel::fw::FileDialogAnswer> fileAnswers;
    std::unique_ptr<CTracelApp> app;
    std::size_t dropsBefore = 0;
};

// The drawing ApplyDrawingSteps makes of a file in a mode, as B, G, R rows.
Picture ExpectedDrawing(const std::filesystem::path& file, tracel::RenderMode mode);
// The decoded file seen as opaque B, G, R, without any drawing step.
Picture Decoded(const std::filesystem::path& file);
// Writes a picture to `file` with the encoder of `mime`.
void WritePicture(const Picture& picture, const std::filesystem::path& file,
                  const std::u16string& mime);

// Every pixel of `shown` inside `picture` (placed at -scrollX, -scrollY)
// equals it, and every other pixel is gray 128. Reports the first difference.
::testing::AssertionResult ShowsOnGray(const QImage& shown, const Picture& picture, int scrollX = 0,
                                       int scrollY = 0);

inline std::string U8(const CString& s) {
    return s.ToUtf8();
}

}  // namespace apptest
