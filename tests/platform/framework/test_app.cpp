// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_app.h"

#include <stdexcept>

namespace fwtest {

// Implements the document, view, frame and application that the framework's tests drive, and
// records their activity in one shared log and in public counters. InitInstance registers the
// document template, and handling the command line then creates the objects through it. Tests send
// commands or paint requests and read the order of events from Log(). The log is a function-local
// static, so it exists from its first use and keeps its entries until somebody clears it.
std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

void PixelAt(int x, int y, std::uint8_t bgr[3]) {
    // Blue and green wrap at 256: x = 37 gives 260, stored as 4. Red stays within 200 to 249 for
    // coordinates from 0 up, so a picture pixel can't be mistaken for the 128 gray that
    // OnEraseBkgnd paints.
    bgr[0] = static_cast<std::uint8_t>(x * 7 + 1);
    bgr[1] = static_cast<std::uint8_t>(y * 13 + 2);
    bgr[2] = static_cast<std::uint8_t>(200 + (x + y) % 50);  // red never 128
}

// --- document ---------------------------------------------------------------

IMPLEMENT_DYNCREATE(CTestDoc, CDocument)

BEGIN_MESSAGE_MAP(CTestDoc, CDocument)
ON_COMMAND(ID_T_ALL, &CTestDoc::OnAll)
ON_COMMAND(ID_T_DOC_UP, &CTestDoc::OnDocUp)
ON_COMMAND(ID_FILE_OPEN, &CTestDoc::OnFileOpen)
ON_COMMAND(ID_FILE_SAVE, &CTestDoc::OnFileSave)
END_MESSAGE_MAP()

CTestDoc::CTestDoc() {
    ++s_alive;
}
CTestDoc::~CTestDoc() {
    --s_alive;
    Log().push_back("doc:destroyed");
}

// Serves both directions. Storing writes m_toStore in one piece; loading reads to the end of the
// archive and appends to m_loaded.
void CTestDoc::Serialize(CArchive& ar) {
    ++m_nSerialized;
    if (!ar.IsLoading()) {
        ar.Write(m_toStore.data(), static_cast<UINT>(m_toStore.size()));
        // The bytes have already gone to the archive when this is thrown, so the framework meets a
        // failure in the middle of a save and not before it.
        if (m_failStore) throw CFileException(CFileException::diskFull, ENOSPC, u"store");
        return;
    }
    char buffer[256];
    // Read returns the number of bytes it delivered and 0 at the end. Appending with that count
    // keeps zero bytes and a short last block intact.
    for (UINT n; (n = ar.Read(buffer, sizeof buffer)) > 0;) m_loaded.append(buffer, n);
}

BOOL CTestDoc::OnNewDocument() {
    ++m_nNew;
    return CDocument::OnNewDocument();
}

void CTestDoc::DeleteContents() {
    // Counts the call and leaves m_loaded as it is, so a second load into the same document adds
    // to the first one's text.
    ++m_nDeleteContents;
}

// --- view -------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CTestView, CScrollView)

BEGIN_MESSAGE_MAP(CTestView, CScrollView)
ON_WM_ERASEBKGND()
ON_COMMAND(ID_T_ALL, &CTestView::OnAll)
END_MESSAGE_MAP()

CTestView::CTestView() {
    ++s_alive;
}
CTestView::~CTestView() {
    --s_alive;
    Log().push_back("view:destroyed");
}

void CTestView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    // Set after the base class has done its part; the range stays 100 x 100 until OnDraw meets a
    // larger picture.
    SetScrollSizes(MM_TEXT, CSize(100, 100));
}

BOOL CTestView::OnEraseBkgnd(CDC* pDC) {
    Log().push_back("view:erase");
    GetClientRect(m_lastEraseClient);
    pDC->FillSolidRect(m_lastEraseClient, RGB(128, 128, 128));
    // TRUE tells the framework that the background is done, so no default erase follows.
    return TRUE;
}

void CTestView::OnDraw(CDC* pDC) {
    Log().push_back("view:draw");
    ++m_nDraws;
    HDC hdc = pDC->GetSafeHdc();
    // Copies the surface description by value, so tests can look at the clip and origin after the
    // paint has ended.
    m_lastSurface = *hdc;
    CTestDoc* doc = GetDoc();
    if (!doc || doc->m_picWidth <= 0 || doc->m_picHeight <= 0) return;
    // What the imaging library does: convert only the part inside the clip.
    const int left = std::max(hdc->clipX - hdc->originX, 0);
    // The clip is in surface coordinates and the origin says where picture pixel (0, 0) lies. With
    // originY = -30 and clipY = 0 the first row needed is 30. The maximum with 0 covers a clip
    // that begins before the picture.
    const int top = std::max(hdc->clipY - hdc->originY, 0);
    const int right = std::min(hdc->clipX + hdc->clipWidth - hdc->originX, doc->m_picWidth);
    const int bottom = std::min(hdc->clipY + hdc->clipHeight - hdc->originY, doc->m_picHeight);
    // A clip that misses the picture gives an empty range, and then nothing is allocated or
    // blitted.
    if (left < right && top < bottom) {
        const int w = right - left, h = bottom - top;
        std::vector<std::uint8_t> band(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                                       4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &band[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                         static_cast<std::size_t>(x)) *
                                        4];
                PixelAt(left + x, top + y, p);
                p[3] = 255;
            }
        }
        // Adding the origin turns picture coordinates back into surface coordinates. The band has
        // no row padding, so its stride is w * 4.
        hdc->blit(hdc->context, left + hdc->originX, top + hdc->originY, w, h, band.data(), w * 4);
    }
    // Grow the range to the picture, as the program's view does.
    const CSize total = GetTotalSize();
    // One axis that is too small is enough, and then both take the picture's size: 100 x 100 with
    // a 50 x 300 picture becomes 50 x 300. The next paint finds the range large enough and leaves
    // it alone.
    if (total.cx < doc->m_picWidth || total.cy < doc->m_picHeight) {
        SetScrollSizes(MM_TEXT, CSize(doc->m_picWidth, doc->m_picHeight));
    }
}

// --- frame ------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
ON_WM_CREATE()
ON_COMMAND(ID_VIEW_GRAYSCALE, &CTestFrame::OnViewGrayscale)
ON_UPDATE_COMMAND_UI(ID_VIEW_GRAYSCALE, &CTestFrame::OnUpdateViewGrayscale)
ON_COMMAND(ID_VIEW_MONOCHROME, &CTestFrame::OnViewMonochrome)
ON_UPDATE_COMMAND_UI(ID_VIEW_MONOCHROME, &CTestFrame::OnUpdateViewMonochrome)
ON_WM_DROPFILES()
ON_COMMAND(ID_T_ALL, &CTestFrame::OnAll)
ON_COMMAND(ID_T_DOC_UP, &CTestFrame::OnDocUp)
ON_COMMAND(ID_T_FRAME_UP, &CTestFrame::OnFrameUp)
ON_COMMAND(ID_T_DISABLED, &CTestFrame::OnDisabled)
ON_UPDATE_COMMAND_UI(ID_T_DISABLED, &CTestFrame::OnUpdateDisabled)
ON_COMMAND(ID_T_THROW, &CTestFrame::OnThrow)
ON_COMMAND(ID_T_THROW_STD, &CTestFrame::OnThrowStd)
END_MESSAGE_MAP()

CTestFrame::CTestFrame() {
    ++s_alive;
}
CTestFrame::~CTestFrame() {
    --s_alive;
    Log().push_back("frame:destroyed");
}

BOOL CTestFrame::PreCreateWindow(CREATESTRUCT& cs) {
    return CFrameWnd::PreCreateWindow(cs);
}

int CTestFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    // The base class goes first; -1 from any step makes the creation of the window fail, and
    // "frame:create" is then not logged.
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    if (!m_wndStatusBar.Create(this, 0x50008200, AFX_IDW_STATUS_BAR)) return -1;
    if (!m_wndStatusBar.SetIndicators(kIndicators, 4)) return -1;
    m_bGrayscale = 1;
    m_bMonochrome = 0;
    Log().push_back("frame:create");
    return 0;
}

void CTestFrame::OnViewGrayscale() {
    // The two flags exclude each other, so switching one off switches the other on. The menu works
    // as a pair of choices, and the update handlers show the check mark from the same flags.
    if (m_bGrayscale == 1) {
        m_bGrayscale = 0;
        m_bMonochrome = 1;
    } else {
        m_bGrayscale = 1;
        m_bMonochrome = 0;
    }
    Log().push_back("frame:gray");
}

void CTestFrame::OnUpdateViewGrayscale(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bGrayscale == 1);
}

void CTestFrame::OnViewMonochrome() {
    if (m_bMonochrome == 1) {
        m_bGrayscale = 1;
        m_bMonochrome = 0;
    } else {
        m_bGrayscale = 0;
        m_bMonochrome = 1;
    }
    Log().push_back("frame:mono");
}

void CTestFrame::OnUpdateViewMonochrome(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bMonochrome == 1);
}

void CTestFrame::OnDropFiles(HDROP hDropInfo) {
    std::vector<CString> paths;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(hDropInfo, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Without a buffer the call returns the length without the terminator, hence the + 1 for
        // both buffer and size below. Paths longer than 260 characters thus arrive whole.
        const UINT length = DragQueryFileW(hDropInfo, i, nullptr, 0);
        CString path;
        DragQueryFileW(hDropInfo, i, path.GetBuffer(static_cast<int>(length) + 1), length + 1);
        path.ReleaseBuffer();
        paths.push_back(path);
    }
    if (count > 0) {
        WCHAR buffer[260];
        // Reads the first path again through a fixed buffer, so tests can compare the shortened
        // result and the returned count with the full path.
        m_firstCopied = DragQueryFileW(hDropInfo, 0, buffer, 260);
        m_firstIn260 = buffer;
    }
    m_drops.push_back(std::move(paths));
    // Releases the drop handle, so it has to follow the last query.
    DragFinish(hDropInfo);
}

void CTestFrame::OnThrow() {
    // A local object: its destructor ends the wait also when an exception leaves the handler.
    CWaitCursor wait;
    Log().push_back("frame:throw");
    // A path no file system takes, as a renderer would pass it on.
    GetActiveDocument()->SetPathName(CString(u'x', 300));
}

void CTestFrame::OnThrowStd() {
    // No EndWaitCursor follows on this path, so the wait is still open when the exception reaches
    // the caller.
    BeginWaitCursor();
    Log().push_back("frame:throwstd");
    throw std::runtime_error("broken handler");
}

// --- application ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_FILE_NEW, &CWinApp::OnFileNew)
ON_COMMAND(ID_FILE_OPEN, &CWinApp::OnFileOpen)
ON_COMMAND(ID_T_ALL, &CTestApp::OnAll)
ON_COMMAND(ID_T_DOC_UP, &CTestApp::OnDocUp)
ON_COMMAND(ID_T_FRAME_UP, &CTestApp::OnFrameUp)
ON_COMMAND(ID_T_APP, &CTestApp::OnApp)
END_MESSAGE_MAP()

BOOL CTestApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{8, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    LoadStdProfileSettings(0);
    auto* tmpl = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTestDoc),
                                        RUNTIME_CLASS(CTestFrame), RUNTIME_CLASS(CTestView));
    // Must come before the shell command is processed, because new and open both find their
    // document type through the registered template.
    AddDocTemplate(tmpl);
    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    // Leaving here makes start-up fail. The lines below need the main window that a successful
    // command has created.
    if (!ProcessShellCommand(cmdInfo)) return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    ::UpdateWindow(m_pMainWnd->m_hWnd);
    ::DragAcceptFiles(m_pMainWnd->m_hWnd, TRUE);
    return TRUE;
}

}  // namespace fwtest
