#include <tracel/framework/app.h>
#include <tracel/framework/winapi.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "internal.h"

// --- device context ---------------------------------------------------------

CDC::CDC(QImage* target, const CRect& deviceRect)
    : m_hDC(&m_surface), m_pImage(target), m_deviceRect(deviceRect) {
    m_surface.context = this;
    m_surface.blit = &CDC::Blit;
    m_surface.clipX = deviceRect.left;
    m_surface.clipY = deviceRect.top;
    m_surface.clipWidth = deviceRect.Width();
    m_surface.clipHeight = deviceRect.Height();
}

HDC CDC::GetSafeHdc() {
    m_surface.originX = m_viewportOrg.x;
    m_surface.originY = m_viewportOrg.y;
    return &m_surface;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    CPoint old = m_viewportOrg;
    m_viewportOrg = CPoint(x, y);
    m_surface.originX = x;
    m_surface.originY = y;
    return old;
}

CRect CDC::GetClipBox() const {
    return CRect(m_deviceRect.left - m_viewportOrg.x, m_deviceRect.top - m_viewportOrg.y,
                 m_deviceRect.right - m_viewportOrg.x, m_deviceRect.bottom - m_viewportOrg.y);
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
    if (!rect || !m_pImage) return;
    // Logical to image coordinates, clipped to the exposed pixels.
    const long long x0 = std::max<long long>(
        0, static_cast<long long>(rect->left) + m_viewportOrg.x - m_deviceRect.left);
    const long long y0 = std::max<long long>(
        0, static_cast<long long>(rect->top) + m_viewportOrg.y - m_deviceRect.top);
    const long long x1 =
        std::min<long long>(m_pImage->width(), static_cast<long long>(rect->right) +
                                                   m_viewportOrg.x - m_deviceRect.left);
    const long long y1 =
        std::min<long long>(m_pImage->height(), static_cast<long long>(rect->bottom) +
                                                    m_viewportOrg.y - m_deviceRect.top);
    if (x0 >= x1 || y0 >= y1) return;
    const std::uint32_t pixel = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
                                (static_cast<std::uint32_t>(GetGValue(color)) << 8) |
                                GetBValue(color);
    for (long long y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(m_pImage->scanLine(static_cast<int>(y)));
        std::fill(row + x0, row + x1, pixel);
    }
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    CRect r(x, y, x + cx, y + cy);
    FillSolidRect(&r, color);
}

void CDC::Blit(void* context, std::int32_t deviceX, std::int32_t deviceY, std::int32_t width,
               std::int32_t height, const std::uint8_t* bgra, std::int32_t stride) {
    auto* dc = static_cast<CDC*>(context);
    if (!dc || !dc->m_pImage || !bgra || width <= 0 || height <= 0) return;
    QImage& img = *dc->m_pImage;
    const long long ix = static_cast<long long>(deviceX) - dc->m_deviceRect.left;
    const long long iy = static_cast<long long>(deviceY) - dc->m_deviceRect.top;
    const long long x0 = std::max<long long>(0, ix);
    const long long y0 = std::max<long long>(0, iy);
    const long long x1 = std::min<long long>(img.width(), ix + width);
    const long long y1 = std::min<long long>(img.height(), iy + height);
    for (long long y = y0; y < y1; ++y) {
        const std::uint8_t* src = bgra + (y - iy) * stride + (x0 - ix) * 4;
        auto* dst = img.scanLine(static_cast<int>(y)) + x0 * 4;
        for (long long x = x0; x < x1; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            if (a == 255) {
                std::memcpy(dst, src, 4);
            } else {
                // Premultiplied source over the background, as a picture is drawn.
                for (int k = 0; k < 4; ++k) {
                    dst[k] = static_cast<std::uint8_t>(src[k] + (dst[k] * (255 - a) + 127) / 255);
                }
            }
        }
    }
}

// --- windows ----------------------------------------------------------------

namespace {

std::unordered_map<const QWidget*, CWnd*>& WidgetMap() {
    static std::unordered_map<const QWidget*, CWnd*> map;
    return map;
}

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    for (CWnd* child : m_children) child->m_pParentWnd = nullptr;
    if (m_pParentWnd) {
        auto& siblings = m_pParentWnd->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    if (m_pWidget) {
        WidgetMap().erase(m_pWidget.data());
        delete m_pWidget.data();
    }
}

CWnd* CWnd::FromWidget(const QWidget* widget) {
    auto it = WidgetMap().find(widget);
    return it == WidgetMap().end() ? nullptr : it->second;
}

void CWnd::AttachWidget(QWidget* widget, CWnd* parent, UINT id) {
    m_pWidget = widget;
    WidgetMap()[widget] = this;
    QObject::connect(widget, &QObject::destroyed, [widget] { WidgetMap().erase(widget); });
    m_nID = id;
    m_hWnd = this;
    if (parent && parent != m_pParentWnd) {
        m_pParentWnd = parent;
        parent->m_children.push_back(this);
    }
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) {
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_pWidget) {
        WidgetMap().erase(m_pWidget.data());
        delete m_pWidget.data();
    }
    m_hWnd = nullptr;
    PostNcDestroy();
    return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    QWidget* w = m_pWidget.data();
    if (!w) return FALSE;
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
    for (CWnd* w = m_pParentWnd; w; w = w->m_pParentWnd) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(w)) return frame;
    }
    return nullptr;
}

CWnd* CWnd::GetDescendantWindow(int nID, BOOL bOnlyPerm) const {
    (void)bOnlyPerm;  // every window here is a permanent object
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
    DragFinish(hDropInfo);
}

int CWnd::DispatchCreate(LPCREATESTRUCT cs) {
    int result = -1;
    tracel::fw::detail::CallGuarded([&] {
        if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_CREATE, 0, AfxSig::create)) {
            result = (this->*e->pfnCreate)(cs);
        } else {
            result = OnCreate(cs);
        }
    });
    return result;
}

BOOL CWnd::DispatchEraseBkgnd(CDC* pDC) {
    if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_ERASEBKGND, 0, AfxSig::eraseBkgnd)) {
        return (this->*e->pfnEraseBkgnd)(pDC);
    }
    return OnEraseBkgnd(pDC);
}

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

// --- status bar -------------------------------------------------------------

struct CStatusBar::Pane {
    UINT id = 0;
    CString text;
    BOOL enabled = TRUE;
    QLabel* label = nullptr;
};

namespace {

// Update-UI of one status bar pane: Enable shows or hides its text.
class CStatusCmdUI : public CCmdUI {
  public:
    explicit CStatusCmdUI(CStatusBar* bar) : m_bar(bar) {}
    void Enable(BOOL bOn) override {
        CCmdUI::Enable(bOn);
        m_bar->EnablePane(static_cast<int>(m_nIndex), bOn);
    }
    void SetText(LPCTSTR text) override {
        m_bar->SetPaneText(static_cast<int>(m_nIndex), text, TRUE);
    }

  private:
    CStatusBar* m_bar;
};

}  // namespace

IMPLEMENT_DYNAMIC(CStatusBar, CWnd)

CStatusBar::CStatusBar() = default;
CStatusBar::~CStatusBar() = default;

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    if (!pParentWnd || !pParentWnd->GetSafeWidget() || m_pWidget) return FALSE;
    auto* window = qobject_cast<QMainWindow*>(pParentWnd->GetSafeWidget());
    if (!window) return FALSE;
    auto* bar = new QStatusBar(window);
    bar->setSizeGripEnabled(true);
    AttachWidget(bar, pParentWnd, nID);
    window->setStatusBar(bar);
    bar->setHidden((dwStyle & WS_VISIBLE) == 0);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
    auto* bar = qobject_cast<QStatusBar*>(m_pWidget.data());
    if (!bar || nIDCount < 0 || (nIDCount > 0 && !lpIDArray)) return FALSE;
    for (auto& pane : m_panes) delete pane->label;
    m_panes.clear();
    BOOL ok = TRUE;
    for (int i = 0; i < nIDCount; ++i) {
        auto pane = std::make_unique<Pane>();
        pane->id = lpIDArray[i];
        pane->label = new QLabel(bar);
        pane->label->setTextFormat(Qt::PlainText);
        if (pane->id == ID_SEPARATOR) {
            if (i == 0) pane->text = tracel::fw::detail::LoadResourceString(AFX_IDS_IDLEMESSAGE);
            bar->addWidget(pane->label, 1);
        } else {
            if (!pane->text.LoadString(pane->id)) ok = FALSE;
            // An indicator keeps its width while its text is hidden.
            const int width =
                pane->label->fontMetrics().horizontalAdvance(tracel::fw::ToQString(pane->text)) +
                12;
            pane->label->setMinimumWidth(width);
            pane->label->setAlignment(Qt::AlignCenter);
            bar->addPermanentWidget(pane->label);
        }
        pane->label->setText(tracel::fw::ToQString(pane->text));
        m_panes.push_back(std::move(pane));
    }
    return ok;
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCTSTR lpszNewText, BOOL bUpdate) {
    if (nIndex < 0 || nIndex >= GetCount()) return FALSE;
    Pane& pane = *m_panes[static_cast<std::size_t>(nIndex)];
    pane.text = lpszNewText;
    pane.label->setText(pane.enabled ? tracel::fw::ToQString(pane.text) : QString());
    if (bUpdate && pane.label->isVisible()) pane.label->repaint();
    return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return {};
    return m_panes[static_cast<std::size_t>(nIndex)]->text;
}

CString CStatusBar::GetPaneDisplayText(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return {};
    return tracel::fw::FromQString(m_panes[static_cast<std::size_t>(nIndex)]->label->text());
}

UINT CStatusBar::GetItemID(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return 0;
    return m_panes[static_cast<std::size_t>(nIndex)]->id;
}

int CStatusBar::CommandToIndex(UINT nIDFind) const {
    for (int i = 0; i < GetCount(); ++i) {
        if (m_panes[static_cast<std::size_t>(i)]->id == nIDFind) return i;
    }
    return -1;
}

void CStatusBar::EnablePane(int nIndex, BOOL bEnable) {
    if (nIndex < 0 || nIndex >= GetCount()) return;
    Pane& pane = *m_panes[static_cast<std::size_t>(nIndex)];
    pane.enabled = bEnable ? TRUE : FALSE;
    pane.label->setText(pane.enabled ? tracel::fw::ToQString(pane.text) : QString());
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHandler) {
    for (int i = 0; i < GetCount(); ++i) {
        const UINT id = GetItemID(i);
        if (id == ID_SEPARATOR) continue;
        CStatusCmdUI ui(this);
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.DoUpdate(pTarget, bDisableIfNoHandler);
    }
}
