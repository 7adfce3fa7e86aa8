// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/dc.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/winapi.h>
#include <tracel/framework/wnd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>

#include "internal.h"

// Implements the base window, which pairs a CWnd with a Qt widget and links it to a parent and
// children. AttachWidget makes the pairing; without a widget, the methods that need one do nothing
// or give an empty answer. Measuring and repainting go through ClientWidget, which a derived class
// may point at an inner widget. SendMessage and the Dispatch methods route messages, and the
// Dispatch methods prefer a message map entry to the virtual default. Handlers run inside
// CallGuarded, except for erasing.
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // Children may outlive this window; a stale link would lead their GetParentFrame or destructor
    // into a dead object.
    for (CWnd* child : m_children) child->m_pParentWnd = nullptr;
    if (m_pParentWnd) {
        auto& siblings = m_pParentWnd->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // m_pWidget has to read as null once the widget was deleted elsewhere, by DestroyWindow or by
    // its Qt parent, or it would be deleted twice.
    if (m_pWidget) delete m_pWidget.data();
}

void CWnd::AttachWidget(QWidget* widget, CWnd* parent, UINT id) {
    m_pWidget = widget;
    m_nID = id;
    // The handle is the window object itself, which is why the free functions can call methods on
    // an HWND.
    m_hWnd = this;
    // Attaching again under the same parent must not enter this window in the child list twice.
    if (parent && parent != m_pParentWnd) {
        m_pParentWnd = parent;
        parent->m_children.push_back(this);
    }
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) {
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_pWidget) delete m_pWidget.data();
    m_hWnd = nullptr;
    // Comes last because an override may delete this object; no member may be touched after it.
    PostNcDestroy();
    return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    QWidget* w = m_pWidget.data();
    if (!w) return FALSE;
    // Read before the change, since the result reports the earlier state.
    const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
    switch (nCmdShow) {
        case SW_HIDE:
            w->hide();
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            w->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            w->showMaximized();
            break;
        case SW_RESTORE:
            w->showNormal();
            break;
        default:
            w->show();
            break;
    }
    return wasVisible;
}

void CWnd::UpdateWindow() {
    // repaint paints before returning, while the update in Invalidate waits for the event loop and
    // merges requests.
    if (QWidget* w = ClientWidget(); w && w->isVisible()) w->repaint();
}

void CWnd::Invalidate(BOOL) {
    if (QWidget* w = ClientWidget()) w->update();
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    const QWidget* w = ClientWidget();
    if (!w) return;
    const qreal dpr = w->devicePixelRatioF();
    // Client sizes are device pixels: a width of 101 at a ratio of 1.5 is 151.5 and becomes 152.
    // CView::PaintExposed rounds the same way, so the two must change together.
    rect->right = static_cast<LONG>(std::ceil(w->width() * dpr - 1e-9));
    rect->bottom = static_cast<LONG>(std::ceil(w->height() * dpr - 1e-9));
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    m_bAcceptFiles = bAccept ? TRUE : FALSE;
    if (m_pWidget) m_pWidget->setAcceptDrops(m_bAcceptFiles != FALSE);
}

void CWnd::SetWindowText(LPCTSTR text) {
    if (m_pWidget) m_pWidget->setWindowTitle(tracel::fw::ToQString(text));
}

void CWnd::GetWindowText(CString& text) const {
    text = m_pWidget ? tracel::fw::FromQString(m_pWidget->windowTitle()) : CString();
}

BOOL CWnd::IsWindowVisible() const {
    const QWidget* w = m_pWidget.data();
    return w && w->isVisible() ? TRUE : FALSE;
}

CFrameWnd* CWnd::GetParentFrame() const {
    // The search starts at the parent, so a frame does not find itself.
    for (CWnd* w = m_pParentWnd; w; w = w->m_pParentWnd) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(w)) return frame;
    }
    return nullptr;
}

CWnd* CWnd::GetDescendantWindow(int nID, BOOL bOnlyPerm) const {
    (void)bOnlyPerm;  // every window here is a permanent object
    // Direct children are all checked before any grandchild, so a nearer window wins when an ID
    // occurs twice.
    for (CWnd* child : m_children) {
        if (child->GetDlgCtrlID() == nID) return child;
    }
    for (CWnd* child : m_children) {
        if (CWnd* found = child->GetDescendantWindow(nID, bOnlyPerm)) return found;
    }
    return nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_COMMAND:
            // The command ID is the low 16 bits: 0x1E001 gives 0xE001.
            return OnCommand(static_cast<UINT>(wParam & 0xFFFF));
        case WM_CLOSE:
            tracel::fw::detail::CallGuarded([this] { OnClose(); });
            return 0;
        case WM_DROPFILES:
            DispatchDropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        default:
            return 0;
    }
}

BOOL CWnd::OnCommand(UINT nID) {
    // Stays FALSE when the handler throws before returning.
    BOOL handled = FALSE;
    tracel::fw::detail::CallGuarded([&] { handled = OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr); });
    return handled;
}

void CWnd::OnClose() {
    DestroyWindow();
}

int CWnd::OnCreate(LPCREATESTRUCT) {
    return 0;
}

BOOL CWnd::OnEraseBkgnd(CDC* pDC) {
    if (!pDC) return FALSE;
    CRect rect;
    GetClientRect(rect);
    QColor c =
        ClientWidget() ? ClientWidget()->palette().color(QPalette::Window) : QColor(Qt::white);
    pDC->FillSolidRect(rect, RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()),
                                 static_cast<BYTE>(c.blue())));
    return TRUE;
}

void CWnd::OnDropFiles(HDROP hDropInfo) {
    // The default handler has no use for the files and just releases them.
    DragFinish(hDropInfo);
}

int CWnd::DispatchCreate(LPCREATESTRUCT cs) {
    // Starts as a refusal, so a handler that throws counts as a failed creation.
    int result = -1;
    tracel::fw::detail::CallGuarded([&] {
        // The signature asked for decides which pfn member of the entry is valid, so the two must
        // agree.
        if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_CREATE, 0, AfxSig::create)) {
            result = (this->*e->pfnCreate)(cs);
        } else {
            result = OnCreate(cs);
        }
    });
    return result;
}

// Left unguarded so that an exception reaches CView::PaintExposed, which reports it after the
// paint.
BOOL CWnd::DispatchEraseBkgnd(CDC* pDC) {
    if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_ERASEBKGND, 0, AfxSig::eraseBkgnd)) {
        return (this->*e->pfnEraseBkgnd)(pDC);
    }
    return OnEraseBkgnd(pDC);
}

// The handle is dead on return. A handler may already have called DragFinish; the second call then
// finds no live drop and does nothing.
void CWnd::DispatchDropFiles(HDROP drop) {
    tracel::fw::detail::CallGuarded([&] {
        if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_DROPFILES, 0, AfxSig::dropFiles)) {
            (this->*e->pfnDropFiles)(drop);
        } else {
            OnDropFiles(drop);
        }
    });
    // A handler that forgot DragFinish (or threw before it) must not leak the drop.
    DragFinish(drop);
}
