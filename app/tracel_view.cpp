// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel_view.h"

#include "tracel/graphics.h"
#include "tracel_doc.h"

IMPLEMENT_DYNCREATE(CTracelView, CScrollView)

BEGIN_MESSAGE_MAP(CTracelView, CScrollView)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CTracelView::CTracelView() {
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

CTracelView::~CTracelView() {
    // The framework destroys the view while it still belongs to its document,
    // and deletes the document only afterwards: the picture goes back to the
    // library here, before the library shuts down.
    if (CTracelDoc* doc = GetDocument()) doc->ReleaseImage();
    GdiplusShutdown(m_gdiplusToken);
}

CTracelDoc* CTracelView::GetDocument() const {
    return static_cast<CTracelDoc*>(m_pDocument);
}

BOOL CTracelView::PreCreateWindow(CREATESTRUCT& cs) {
    return CScrollView::PreCreateWindow(cs);
}

void CTracelView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    SetScrollSizes(MM_TEXT, CSize(100, 100));
}

void CTracelView::OnDraw(CDC* pDC) {
    CTracelDoc* doc = GetDocument();
    if (!doc || !doc->m_pImage) return;
    Gdiplus::Bitmap& image = *doc->m_pImage;
    Gdiplus::Graphics graphics(pDC->GetSafeHdc());
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    graphics.DrawImage(&image, 0, 0, static_cast<INT>(width), static_cast<INT>(height));

    // The range grows to the picture when it is wider or taller than the
    // total, and then becomes exactly the picture's size in both directions.
    const CSize total = GetTotalSize();
    bool grow = static_cast<UINT>(total.cx) < image.GetWidth();
    if (!grow) grow = static_cast<UINT>(total.cy) < image.GetHeight();
    if (grow) {
        const UINT h = image.GetHeight();
        const UINT w = image.GetWidth();
        SetScrollSizes(MM_TEXT, CSize(static_cast<int>(w), static_cast<int>(h)));
    }
}

BOOL CTracelView::OnEraseBkgnd(CDC* pDC) {
    CRect client;
    GetClientRect(client);
    pDC->FillSolidRect(client, RGB(128, 128, 128));
    return TRUE;
}
