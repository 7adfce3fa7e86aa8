// SPDX-License-Identifier: GPL-3.0-or-later
#include "render_drawing.h"

#include "main_frame.h"
#include "messages.h"
#include "tracel/drawing_sequence.h"
#include "tracel_doc.h"

namespace {

// What went wrong, to be told once the wait cursor is gone.
struct Failure {
    enum Kind { None, Open, Draw } kind = None;
    Gdiplus::Status status = Gdiplus::Ok;
};

Failure Render(CTracelDoc* document, const WCHAR* path) {
    CWaitCursor wait;
    if (path) document->m_strPath = path;
    if (document->m_strPath.IsEmpty()) return {};
    // The title changes first, so it names the file also when it cannot be read.
    document->SetPathName(document->m_strPath, TRUE);

    // The old picture goes before the new one is decoded: a mode switch on a
    // large photo never holds two of them.
    document->ReleaseImage();
    std::unique_ptr<Gdiplus::Bitmap> image(new Gdiplus::Bitmap(document->m_strPath.GetString()));
    Failure failure;
    if (!image) {
        failure = {Failure::Open, Gdiplus::OutOfMemory};
    } else if (image->GetLastStatus() != Gdiplus::Ok) {
        failure = {Failure::Open, image->GetLastStatus()};
        image.reset();
    }

    // A picture that could not be read counts as 0 by 0.
    CString size;
    size.Format(u"%dx%d", image ? static_cast<int>(image->GetWidth()) : 0,
                image ? static_cast<int>(image->GetHeight()) : 0);
    if (CWnd* main = AfxGetMainWnd()) {
        if (auto* bar = dynamic_cast<CStatusBar*>(main->GetDescendantWindow(AFX_IDW_STATUS_BAR)))
            bar->SetPaneText(0, size, TRUE);
    }

    if (image) {
        const Gdiplus::Status drawn =
            tracel::ApplyDrawingSteps(*image, g_pMainFrame ? g_pMainFrame->m_bGrayscale : 1);
        if (drawn != Gdiplus::Ok) {
            // The picture is still the photo as decoded; it is no drawing.
            failure = {Failure::Draw, drawn};
            image.reset();
        }
    }
    document->m_pImage = std::move(image);
    document->UpdateAllViews(nullptr, 0, nullptr);
    return failure;
}

}  // namespace

void RenderDrawing(CTracelDoc* document, const WCHAR* path) {
    if (!document) return;
    const Failure failure = Render(document, path);
    if (failure.kind == Failure::Open)
        tracel::app::ReportOpenFailure(document->m_strPath, failure.status);
    if (failure.kind == Failure::Draw)
        tracel::app::ReportDrawFailure(document->m_strPath, failure.status);
}
