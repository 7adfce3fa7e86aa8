// SPDX-License-Identifier: GPL-3.0-or-later
// The one top-level window: status bar, render mode, mode commands, drops.
#pragma once

#include <tracel/framework.h>

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
    DECLARE_MESSAGE_MAP()
  public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnViewGrayscale();
    void OnUpdateViewGrayscale(CCmdUI* pCmdUI);
    void OnViewMonochrome();
    void OnUpdateViewMonochrome(CCmdUI* pCmdUI);
    void OnDropFiles(HDROP hDropInfo);

    CStatusBar m_wndStatusBar;
    // 1 selects the grayscale finish; OnCreate starts every run in grayscale.
    int m_bGrayscale = 0;
    int m_bMonochrome = 0;

    static const UINT indicators[4];
};

// The frame, for the drawing pipeline; set by the constructor, never cleared.
extern CMainFrame* g_pMainFrame;
