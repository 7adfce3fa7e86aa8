// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/dc.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/view.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "internal.h"

namespace {

// Connects views to Qt's painting and scrolling. CView::Create builds the widget through the
// virtual CreateViewWidget, attaches it, registers with a parent frame and then runs the create
// handler, which joins the view to its document. Both widget classes hand paint events to
// PaintExposed, which erases, prepares and draws into an offscreen image in device pixels before
// copying it to the screen. CScrollView keeps its sizes in device pixels, turns them into scroll
// bar ranges, and moves the drawing origin by the bar positions in OnPrepareDC.
class ViewWidget : public QWidget {
  public:
    ViewWidget(CView* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
        // Qt then skips its own background fill; PaintExposed covers every exposed pixel itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* event) override { m_owner->PaintExposed(this, event->region()); }

  private:
    CView* m_owner;
};

class ScrollViewWidget : public QAbstractScrollArea {
  public:
    ScrollViewWidget(CScrollView* owner, QWidget* parent)
        : QAbstractScrollArea(parent), m_owner(owner) {
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        setFrameShape(QFrame::NoFrame);
    }

  protected:
    // QAbstractScrollArea delivers the viewport's paint events here, so the painting must target
    // the viewport and not this widget.
    void paintEvent(QPaintEvent* event) override {
        m_owner->PaintExposed(viewport(), event->region());
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        // A changed range can show or hide a bar, which resizes the viewport and leads back here
        // with the new size.
        m_owner->UpdateBars();
    }
    // Redraws the whole viewport instead of shifting pixels; OnPrepareDC reads the new position
    // from the bars.
    void scrollContentsBy(int, int) override { viewport()->update(); }

  private:
    CScrollView* m_owner;
};

// True while an error report waits in the event queue. It is shared by all views, so further paint
// failures are dropped until that report starts.
bool g_paintReportPending = false;

}  // namespace

// --- view -------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CView, CWnd)

BEGIN_MESSAGE_MAP(CView, CWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

CView::CView() = default;

CView::~CView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
    // GetParentFrame walks the parent links, so this must run before the base destructor. If the
    // parent went first, it has cleared the link and no frame is found.
    if (CFrameWnd* frame = GetParentFrame()) frame->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
    return CWnd::PreCreateWindow(cs);
}

QWidget* CView::CreateViewWidget(QWidget* parent) {
    return new ViewWidget(this, parent);
}

BOOL CView::Create(LPCTSTR, LPCTSTR, DWORD dwStyle, const RECT&, CWnd* pParentWnd, UINT nID,
                   CCreateContext* pContext) {
    if (m_pWidget || !pParentWnd || !pParentWnd->GetSafeWidget()) return FALSE;
    CREATESTRUCT cs;
    // OnCreate gets the context back from lpCreateParams to find the document.
    cs.lpCreateParams = pContext;
    cs.hwndParent = pParentWnd;
    cs.style = static_cast<LONG>(dwStyle);
    // Asked before any widget exists, so a refusal leaves nothing to undo.
    if (!PreCreateWindow(cs)) return FALSE;
    QWidget* widget = CreateViewWidget(pParentWnd->GetSafeWidget());
    AttachWidget(widget, pParentWnd, nID);
    if (auto* frame = dynamic_cast<CFrameWnd*>(pParentWnd)) {
        frame->m_views.push_back(this);
        if (auto* window = qobject_cast<QMainWindow*>(frame->GetSafeWidget())) {
            // The main window takes ownership of its central widget and deletes the one set
            // before.
            window->setCentralWidget(widget);
        }
    }
    // -1 is a handler's refusal, and also what DispatchCreate returns when the handler never
    // finished.
    if (DispatchCreate(&cs) == -1) return FALSE;
    return TRUE;
}

BOOL CView::DestroyWindow() {
    BOOL result = CWnd::DestroyWindow();
    return result;
}

int CView::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    auto* context =
        static_cast<CCreateContext*>(lpCreateStruct ? lpCreateStruct->lpCreateParams : nullptr);
    if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
    return CWnd::OnCreate(lpCreateStruct);
}

BOOL CView::OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // The view gets the command first; the document is asked only when the view leaves it
    // unhandled.
    if (CWnd::OnCmdMsg(nID, nCode, pCmdUI, pHandlerInfo)) return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pCmdUI, pHandlerInfo);
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
    Invalidate(TRUE);
}

void CView::OnPrepareDC(CDC*) {}

void CView::PaintExposed(QWidget* target, const QRegion& exposed) {
    const QRect logical = exposed.boundingRect() & target->rect();
    if (logical.isEmpty()) return;
    const qreal dpr = target->devicePixelRatioF();
    // The device pixels that cover the exposed logical pixels.
    const int deviceWidth = static_cast<int>(std::ceil(target->width() * dpr - 1e-9));
    // The 1e-9 absorbs floating-point noise: a product of 100.0000000001 still rounds up to 100,
    // not 101.
    const int deviceHeight = static_cast<int>(std::ceil(target->height() * dpr - 1e-9));
    const int x0 = std::max(0, static_cast<int>(std::floor(logical.left() * dpr + 1e-9)));
    const int y0 = std::max(0, static_cast<int>(std::floor(logical.top() * dpr + 1e-9)));
    // QRect's right() is the last pixel inside, hence the + 1. At a ratio of 1.5, logical pixels 3
    // to 6 start at 4.5, floored to 4, and end at 10.5, raised to 11, so the image is 7 pixels
    // wide.
    const int x1 =
        std::min(deviceWidth, static_cast<int>(std::ceil((logical.right() + 1) * dpr - 1e-9)));
    const int y1 =
        std::min(deviceHeight, static_cast<int>(std::ceil((logical.bottom() + 1) * dpr - 1e-9)));
    if (x1 <= x0 || y1 <= y0) return;

    QImage pixels(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(target->palette().color(QPalette::Window));
    {
        // The inner block destroys the DC before the image is drawn to the widget.
        CDC dc(&pixels, CRect(x0, y0, x1, y1));
        const int depth = tracel::fw::WaitCursorDepth();
        try {
            // Erasing comes before OnPrepareDC because it fills the client area from (0, 0); with
            // a scrolled origin the fill would be shifted.
            DispatchEraseBkgnd(&dc);
            OnPrepareDC(&dc);
            OnDraw(&dc);
        } catch (...) {
            // A handler that threw may have left the wait cursor raised, so its depth goes back to
            // what it was before the drawing.
            tracel::fw::RestoreWaitCursorDepth(depth);
            // Reported once the paint is over: a message box inside a paint
            // would paint again and fail again.
            std::exception_ptr error = std::current_exception();
            if (!g_paintReportPending) {
                g_paintReportPending = true;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [error] {
                        // Cleared before reporting, so a paint that fails while the report is
                        // handled can queue one of its own.
                        g_paintReportPending = false;
                        tracel::fw::detail::CallGuarded([error] { std::rethrow_exception(error); });
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    // With the ratio set, one image pixel lands on one device pixel: x0 = 4 at 1.5 is drawn at
    // logical 2.67, which is device pixel 4 again. After an exception, whatever was drawn so far
    // is shown.
    pixels.setDevicePixelRatio(dpr);
    QPainter painter(target);
    // The image covers the bounding box of the exposed region, which may be larger than the region
    // itself.
    painter.setClipRegion(exposed);
    painter.drawImage(QPointF(x0 / dpr, y0 / dpr), pixels);
}

// --- scroll view ------------------------------------------------------------

IMPLEMENT_DYNAMIC(CScrollView, CView)

const SIZE CScrollView::sizeDefault = {0, 0};

CScrollView::CScrollView() = default;
CScrollView::~CScrollView() = default;

QWidget* CScrollView::CreateViewWidget(QWidget* parent) {
    return new ScrollViewWidget(this, parent);
}

// Answers with the viewport, so client size and repaints leave out the scroll bars.
QWidget* CScrollView::ClientWidget() const {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_pWidget.data());
    return area ? area->viewport() : m_pWidget.data();
}

void CScrollView::SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage,
                                 const SIZE& sizeLine) {
    m_nMapMode = nMapMode;
    m_totalDev = CSize(std::max<LONG>(0, sizeTotal.cx), std::max<LONG>(0, sizeTotal.cy));
    // A page or line size of 0 means a tenth of the next larger size: a total of 5000 gives a page
    // of 500 and a line of 50. Small totals can divide down to 0, which UpdateBars raises to 1.
    m_pageDev = CSize(sizePage.cx != 0 ? sizePage.cx : m_totalDev.cx / 10,
                      sizePage.cy != 0 ? sizePage.cy : m_totalDev.cy / 10);
    m_lineDev = CSize(sizeLine.cx != 0 ? sizeLine.cx : m_pageDev.cx / 10,
                      sizeLine.cy != 0 ? sizeLine.cy : m_pageDev.cy / 10);
    UpdateBars();
    Invalidate(TRUE);
}

void CScrollView::GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage,
                                       SIZE& sizeLine) const {
    nMapMode = m_nMapMode;
    sizeTotal = m_totalDev;
    sizePage = m_pageDev;
    sizeLine = m_lineDev;
}

void CScrollView::UpdateBars() {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_pWidget.data());
    if (!area) return;
    CRect client;
    GetClientRect(client);
    QScrollBar* h = area->horizontalScrollBar();
    QScrollBar* v = area->verticalScrollBar();
    // The range is the part that does not fit: a total of 1000 in a client width of 300 scrolls
    // from 0 to 700. Content that fits gives 0 to 0.
    h->setRange(0, std::max<LONG>(0, m_totalDev.cx - client.Width()));
    v->setRange(0, std::max<LONG>(0, m_totalDev.cy - client.Height()));
    h->setPageStep(std::max<LONG>(1, m_pageDev.cx));
    v->setPageStep(std::max<LONG>(1, m_pageDev.cy));
    h->setSingleStep(std::max<LONG>(1, m_lineDev.cx));
    v->setSingleStep(std::max<LONG>(1, m_lineDev.cy));
}

CPoint CScrollView::GetScrollPosition() const {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_pWidget.data());
    if (!area) return {};
    return CPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

void CScrollView::ScrollToPosition(POINT pt) {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_pWidget.data());
    if (!area) return;
    // The bars clamp to their range, so sizes must be set before scrolling to a position that
    // depends on them.
    area->horizontalScrollBar()->setValue(pt.x);
    area->verticalScrollBar()->setValue(pt.y);
}

void CScrollView::OnPrepareDC(CDC* pDC) {
    CView::OnPrepareDC(pDC);
    if (!pDC) return;
    const CPoint pos = GetScrollPosition();
    // Scrolled down by 200, the origin is at -200 and logical row 200 appears at the top.
    pDC->SetViewportOrg(-pos.x, -pos.y);
}
