// SPDX-License-Identifier: GPL-3.0-or-later
// Views: a document's window, and the scrolling view the drawing uses.
#pragma once

#include <tracel/framework/wnd.h>

#include <QRegion>

class CView : public CWnd {
  public:
    DECLARE_DYNAMIC(CView)
    DECLARE_MESSAGE_MAP()
  public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                        const RECT& rect, CWnd* pParentWnd, UINT nID, CCreateContext* pContext);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    BOOL DestroyWindow() override;

    virtual void OnDraw(CDC* pDC) = 0;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);
    virtual void OnPrepareDC(CDC* pDC);

    int OnCreate(LPCREATESTRUCT lpCreateStruct);

    // Framework internals: erases and draws the exposed part of `target`.
    void PaintExposed(QWidget* target, const QRegion& exposed);

  protected:
    // The widget of a new view; scroll views make a scroll area.
    virtual QWidget* CreateViewWidget(QWidget* parent);

    CDocument* m_pDocument = nullptr;
    friend class CDocument;
};

class CScrollView : public CView {
  public:
    DECLARE_DYNAMIC(CScrollView)
  public:
    CScrollView();
    ~CScrollView() override;

    static const SIZE sizeDefault;
    // Sizes in device pixels (MM_TEXT); a zero page is a tenth of the total
    // and a zero line a tenth of the page.
    void SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage = sizeDefault,
                        const SIZE& sizeLine = sizeDefault);
    CSize GetTotalSize() const { return m_totalDev; }
    void GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage, SIZE& sizeLine) const;
    CPoint GetScrollPosition() const;
    void ScrollToPosition(POINT pt);
    void OnPrepareDC(CDC* pDC) override;

    // Framework internals: scroll bar ranges for the current viewport.
    void UpdateBars();

  protected:
    QWidget* CreateViewWidget(QWidget* parent) override;
    QWidget* ClientWidget() const override;

    int m_nMapMode = 0;
    CSize m_totalDev;
    CSize m_pageDev;
    CSize m_lineDev;
};
