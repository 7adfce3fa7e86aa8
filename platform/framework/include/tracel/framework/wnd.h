// SPDX-License-Identifier: GPL-3.0-or-later
// The base window and its creation record. Each window wraps a Qt widget; the
// widget's handle is the window object itself.
#pragma once

#include <tracel/framework/cmdtarget.h>

#include <QPointer>
#include <QWidget>
#include <vector>

class CDC;
class CDocument;
class CDocTemplate;
class CFrameWnd;
class CView;

class CWnd : public CCmdTarget {
  public:
    DECLARE_DYNAMIC(CWnd)
    DECLARE_MESSAGE_MAP()
  public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    // The Qt widget behind this window (null before creation).
    QWidget* GetSafeWidget() const { return m_pWidget.data(); }

    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL DestroyWindow();
    virtual void PostNcDestroy() {}

    BOOL ShowWindow(int nCmdShow);
    void UpdateWindow();
    void Invalidate(BOOL bErase = TRUE);
    // The client area in device pixels.
    void GetClientRect(LPRECT rect) const;
    void DragAcceptFiles(BOOL bAccept = TRUE);
    BOOL IsAcceptingFiles() const { return m_bAcceptFiles; }
    void SetWindowText(LPCTSTR text);
    void GetWindowText(CString& text) const;
    BOOL IsWindowVisible() const;
    int GetDlgCtrlID() const { return static_cast<int>(m_nID); }
    CFrameWnd* GetParentFrame() const;
    CWnd* GetDescendantWindow(int nID, BOOL bOnlyPerm = FALSE) const;

    // WM_COMMAND (wParam: id), WM_CLOSE, WM_DROPFILES (wParam: HDROP); the
    // handler runs inside the framework's exception report.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual BOOL OnCommand(UINT nID);
    virtual void OnClose();

    // Default handlers, used when no message map entry is found.
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnDropFiles(HDROP hDropInfo);

    // Framework internals: runs the map's handler of each message.
    int DispatchCreate(LPCREATESTRUCT cs);
    BOOL DispatchEraseBkgnd(CDC* pDC);
    void DispatchDropFiles(HDROP drop);

  protected:
    // Adopts `widget` as this window's, child `id` of `parent`.
    void AttachWidget(QWidget* widget, CWnd* parent, UINT id);
    // The widget whose size is the client area.
    virtual QWidget* ClientWidget() const { return m_pWidget.data(); }

    QPointer<QWidget> m_pWidget;
    CWnd* m_pParentWnd = nullptr;
    std::vector<CWnd*> m_children;
    UINT m_nID = 0;
    BOOL m_bAcceptFiles = FALSE;
};

class CCreateContext {
  public:
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};
