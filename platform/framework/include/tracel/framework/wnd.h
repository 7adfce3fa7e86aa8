// Windows: the base window, the device context, frame, views and status bar.
// Each wraps a Qt widget; the widget's handle is the window object itself.
#pragma once

#include <tracel/framework/cmdtarget.h>

#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <memory>
#include <vector>

class QImage;
class QAction;
class QMenu;
class CDocument;
class CDocTemplate;
class CFrameWnd;
class CView;

// A device context: drawing goes into the pixels of the paint in progress, in
// device pixels, shifted by the viewport origin. GetSafeHdc() is the imaging
// library's surface over the same pixels, clipped to the exposed part.
class CDC {
  public:
    // `target` holds the device pixels of `deviceRect` (its top-left pixel is
    // the device point deviceRect.left, deviceRect.top).
    CDC(QImage* target, const CRect& deviceRect);
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc();
    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    CPoint SetViewportOrg(int x, int y);
    CPoint GetViewportOrg() const { return m_viewportOrg; }
    // The exposed rectangle in logical coordinates.
    CRect GetClipBox() const;

    HDC m_hDC;

  private:
    static void Blit(void* context, std::int32_t deviceX, std::int32_t deviceY, std::int32_t width,
                     std::int32_t height, const std::uint8_t* bgra, std::int32_t stride);
    QImage* m_pImage;
    CRect m_deviceRect;
    CPoint m_viewportOrg;
    TracelSurface m_surface;
};

class CWnd : public CCmdTarget {
  public:
    DECLARE_DYNAMIC(CWnd)
    DECLARE_MESSAGE_MAP()
  public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The Qt widget behind this window (null before creation).
    QWidget* GetSafeWidget() const { return m_pWidget.data(); }
    // The window whose widget is `widget`, or null.
    static CWnd* FromWidget(const QWidget* widget);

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
    CWnd* GetParent() const { return m_pParentWnd; }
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

class CStatusBar : public CWnd {
  public:
    DECLARE_DYNAMIC(CStatusBar)
    CStatusBar();
    ~CStatusBar() override;

    // Docks a new bar in `parent` (a frame); FALSE on failure.
    virtual BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                        UINT nID = AFX_IDW_STATUS_BAR);
    // One pane per id; the texts come from the string table (pane 0 with
    // ID_SEPARATOR is the message pane and starts with the idle text).
    BOOL SetIndicators(const UINT* lpIDArray, int nIDCount);
    BOOL SetPaneText(int nIndex, LPCTSTR lpszNewText, BOOL bUpdate = TRUE);
    CString GetPaneText(int nIndex) const;
    // What the pane shows: its text, or nothing while its indicator is off.
    CString GetPaneDisplayText(int nIndex) const;
    UINT GetItemID(int nIndex) const;
    int CommandToIndex(UINT nIDFind) const;
    int GetCount() const { return static_cast<int>(m_panes.size()); }
    void EnablePane(int nIndex, BOOL bEnable);
    // Routes update-UI for every indicator pane to `target`.
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHandler);

  private:
    struct Pane;
    std::vector<std::unique_ptr<Pane>> m_panes;
};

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
    void SetActiveView(CView* pView);
    CString GetTitle() const { return m_strTitle; }
    void SetTitle(LPCTSTR title) { m_strTitle = title; }
    DWORD GetStyle() const { return m_dwStyle; }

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
