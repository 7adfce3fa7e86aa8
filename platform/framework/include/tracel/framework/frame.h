// SPDX-License-Identifier: GPL-3.0-or-later
// The frame window: menu, accelerators, title and the views it holds.
#pragma once

#include <tracel/framework/wnd.h>

#include <memory>
#include <vector>

class QAction;
class QMenu;

class CFrameWnd : public CWnd {
  public:
    DECLARE_DYNCREATE(CFrameWnd)
    DECLARE_MESSAGE_MAP()
  public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Creates the window from resource `nIDResource`: menu, accelerators,
    // icon and the first field of the string as title. FALSE on failure.
    virtual BOOL LoadFrame(UINT nIDResource,
                           DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    BOOL DestroyWindow() override;
    void PostNcDestroy() override;
    void OnClose() override;

    virtual BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext);
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);
    virtual void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible);
    virtual void OnUpdateFrameTitle(BOOL bAddToTitle);
    virtual CDocument* GetActiveDocument();
    CView* GetActiveView() const { return m_pViewActive; }
    CString GetTitle() const { return m_strTitle; }
    void SetTitle(LPCTSTR title) { m_strTitle = title; }

    // Pane 0 of the status bar.
    void SetMessageText(LPCTSTR text);
    void SetMessageText(UINT nID);
    // The status bar prompt of command `nID`: its string up to the line break.
    virtual void GetMessageString(UINT nID, CString& rMessage) const;

    // A command from the menu or a key: runs only when enabled and handled.
    void ExecuteCommand(UINT nID);
    // Update-UI of the items of `menu`, as when it opens.
    void UpdateMenu(QMenu* menu);
    // Update-UI of the status bar panes, as when the application is idle.
    void OnIdleUpdateCmdUI();
    // The menu item of command `nID`, or null.
    QAction* FindMenuItem(UINT nID) const;

    // Handlers of the frame's own map.
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnViewStatusBar();
    void OnUpdateViewStatusBar(CCmdUI* pCmdUI);
    void OnUpdateKeyIndicator(CCmdUI* pCmdUI);

    UINT m_nIDHelp = 0;

  protected:
    friend class CView;
    void RemoveView(CView* pView);
    CString m_strTitle;
    DWORD m_dwStyle = 0;
    CView* m_pViewActive = nullptr;
    std::vector<CView*> m_views;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
