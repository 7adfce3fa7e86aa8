// SPDX-License-Identifier: GPL-3.0-or-later
// The window on Qt's offscreen platform for the benchmarks: the application
// started as the program starts it, the open dialog answered by the seam.
#pragma once

#include <QAbstractScrollArea>
#include <memory>
#include <string>

#include "main_frame.h"
#include "tracel_app.h"
#include "tracel_doc.h"
#include "tracel_view.h"

namespace tracel::bench {

// The 24-megapixel bench photo as a quality-90 JPEG file, written by a child
// process so that making it leaves no memory behind in this one; or the file
// TRACEL_BENCH_JPEG names, kept as it is.
std::string BenchJpegPath();

class WindowSession {
  public:
    WindowSession();
    ~WindowSession();
    // File > Open answered with `path`, then the first paint of the view.
    void OpenAndShow(const std::string& path);
    // A menu or key command, then the paint it asks for.
    void CommandAndShow(UINT id);
    // Makes the view's client area width x height device pixels.
    void ResizeClient(int width, int height);
    // Paints the whole client area now, as an expose would.
    void Repaint();
    CMainFrame* Frame() const { return static_cast<CMainFrame*>(app_->m_pMainWnd); }
    CTracelView* View() const { return static_cast<CTracelView*>(Frame()->GetActiveView()); }
    CTracelDoc* Doc() const { return static_cast<CTracelDoc*>(Frame()->GetActiveDocument()); }
    QWidget* Viewport() const;

  private:
    std::unique_ptr<CTracelApp> app_;
};

}  // namespace tracel::bench
