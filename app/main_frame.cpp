// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_frame.h"

#include "render_drawing.h"
#include "tracel_doc.h"

// Keeps the render mode and turns menu commands and dropped files into a new rendering of the
// active document. Once OnCreate has run, m_bGrayscale and m_bMonochrome are kept opposite.
// RenderDrawing reads m_bGrayscale through g_pMainFrame, so the mode handlers set both flags
// before they render.
CMainFrame* g_pMainFrame = nullptr;

const UINT CMainFrame::indicators[4] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                                        ID_INDICATOR_SCRL};

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_COMMAND(ID_VIEW_GRAYSCALE, &CMainFrame::OnViewGrayscale)
ON_UPDATE_COMMAND_UI(ID_VIEW_GRAYSCALE, &CMainFrame::OnUpdateViewGrayscale)
ON_COMMAND(ID_VIEW_MONOCHROME, &CMainFrame::OnViewMonochrome)
ON_UPDATE_COMMAND_UI(ID_VIEW_MONOCHROME, &CMainFrame::OnUpdateViewMonochrome)
ON_WM_DROPFILES()
END_MESSAGE_MAP()

CMainFrame::CMainFrame() {
    g_pMainFrame = this;
}

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR))
        return -1;
    // The 4 must match the length of `indicators`.
    if (!m_wndStatusBar.SetIndicators(indicators, 4)) return -1;
    m_bGrayscale = 1;
    m_bMonochrome = 0;
    return 0;
}

namespace {

// Renders the active document's file again, from disk, in the new mode.
void RenderActiveDocument(CFrameWnd& frame, const WCHAR* path) {
    // Without an active CTracelDoc the cast gives null and nothing is drawn.
    if (auto* doc = dynamic_cast<CTracelDoc*>(frame.GetActiveDocument())) RenderDrawing(doc, path);
}

}  // namespace

// Choosing the mode that is already on switches to the other: 1/0 becomes 0/1, and the next choice
// gives 1/0 again.
void CMainFrame::OnViewGrayscale() {
    const bool wasGrayscale = m_bGrayscale == 1;
    m_bGrayscale = wasGrayscale ? 0 : 1;
    m_bMonochrome = wasGrayscale ? 1 : 0;
    RenderActiveDocument(*this, nullptr);
}

void CMainFrame::OnUpdateViewGrayscale(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bGrayscale == 1 ? 1 : 0);
}

void CMainFrame::OnViewMonochrome() {
    const bool wasMonochrome = m_bMonochrome == 1;
    m_bGrayscale = wasMonochrome ? 1 : 0;
    m_bMonochrome = wasMonochrome ? 0 : 1;
    RenderActiveDocument(*this, nullptr);
}

void CMainFrame::OnUpdateViewMonochrome(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bMonochrome == 1 ? 1 : 0);
}

void CMainFrame::OnDropFiles(HDROP hDropInfo) {
    // 0xFFFFFFFF asks for the number of files; only the first one, index 0, is used.
    const UINT count = DragQueryFileW(hDropInfo, 0xFFFFFFFF, nullptr, 0);
    CString path;
    if (count > 0) {
        // Asked for its length first, the path arrives whole however long it is.
        const UINT length = DragQueryFileW(hDropInfo, 0, nullptr, 0);
        DragQueryFileW(hDropInfo, 0, path.GetBuffer(static_cast<int>(length) + 1), length + 1);
        path.ReleaseBuffer();
    }
    // Frees the drop's memory, so it comes after the path is copied, and also runs when no file
    // came.
    DragFinish(hDropInfo);
    if (!path.IsEmpty()) RenderActiveDocument(*this, path);
}
