// SPDX-License-Identifier: GPL-3.0-or-later
// The scrolling view: the document's picture at natural size on gray. It
// runs the imaging library for as long as it exists.
#pragma once

#include <tracel/framework.h>

#include "tracel/gdiplus_flat.h"

class CTracelDoc;

class CTracelView : public CScrollView {
    DECLARE_DYNCREATE(CTracelView)
    DECLARE_MESSAGE_MAP()
  public:
    CTracelView();
    ~CTracelView() override;

    CTracelDoc* GetDocument() const;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnInitialUpdate() override;
    void OnDraw(CDC* pDC) override;
    BOOL OnEraseBkgnd(CDC* pDC);

    ULONG_PTR m_gdiplusToken = 0;
};
