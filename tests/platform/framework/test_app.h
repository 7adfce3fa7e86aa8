// SPDX-License-Identifier: GPL-3.0-or-later
// A small application on the framework, standing in for the program in the
// framework's tests: every class logs what the framework asks of it.
#pragma once

#include <tracel/framework.h>

#include <string>
#include <vector>

namespace fwtest {

// Commands that only the tests use, each handled by a different set of targets.
inline constexpr UINT ID_T_ALL = 40001;        // view, document, frame, application
inline constexpr UINT ID_T_DOC_UP = 40002;     // document, frame, application
inline constexpr UINT ID_T_FRAME_UP = 40003;   // frame, application
inline constexpr UINT ID_T_APP = 40004;        // application
inline constexpr UINT ID_T_NONE = 40005;       // nobody
inline constexpr UINT ID_T_DISABLED = 40006;   // frame, but its update-UI disables it
inline constexpr UINT ID_T_THROW = 40010;      // frame handler: wait cursor, then throws
inline constexpr UINT ID_T_THROW_STD = 40011;  // frame handler: begins a wait, throws std

std::vector<std::string>& Log();

class CTestDoc : public CDocument {
    DECLARE_DYNCREATE(CTestDoc)
    DECLARE_MESSAGE_MAP()
  public:
    CTestDoc();
    ~CTestDoc() override;
    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;
    void DeleteContents() override;

    void OnAll() { Log().push_back("doc:all"); }
    void OnDocUp() { Log().push_back("doc:docup"); }
    void OnFileOpen() { Log().push_back("doc:open"); }
    void OnFileSave() { Log().push_back("doc:save"); }

    std::string m_loaded;
    std::string m_toStore;     // what Serialize writes when storing
    bool m_failStore = false;  // and then throws, as a full disk would
    int m_nSerialized = 0;
    int m_nNew = 0;
    int m_nDeleteContents = 0;
    // A picture of this size is drawn by the view, pixel (x, y) = PixelAt(x, y).
    int m_picWidth = 0;
    int m_picHeight = 0;
    static inline int s_alive = 0;
};

// The colour of picture pixel (x, y) as B, G, R bytes; never gray 128.
void PixelAt(int x, int y, std::uint8_t bgr[3]);

class CTestView : public CScrollView {
    DECLARE_DYNCREATE(CTestView)
    DECLARE_MESSAGE_MAP()
  public:
    CTestView();
    ~CTestView() override;
    CTestDoc* GetDoc() const { return static_cast<CTestDoc*>(GetDocument()); }
    void OnInitialUpdate() override;
    void OnDraw(CDC* pDC) override;
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnAll() { Log().push_back("view:all"); }

    // What the last paint saw.
    TracelSurface m_lastSurface{};
    CRect m_lastEraseClient;
    int m_nDraws = 0;
    static inline int s_alive = 0;
};

class CTestFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CTestFrame)
    DECLARE_MESSAGE_MAP()
  public:
    CTestFrame();
    ~CTestFrame() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnViewGrayscale();
    void OnUpdateViewGrayscale(CCmdUI* pCmdUI);
    void OnViewMonochrome();
    void OnUpdateViewMonochrome(CCmdUI* pCmdUI);
    void OnDropFiles(HDROP hDropInfo);
    void OnAll() { Log().push_back("frame:all"); }
    void OnDocUp() { Log().push_back("frame:docup"); }
    void OnFrameUp() { Log().push_back("frame:frameup"); }
    void OnDisabled() { Log().push_back("frame:disabled"); }
    void OnUpdateDisabled(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
    void OnThrow();
    void OnThrowStd();

    CStatusBar m_wndStatusBar;
    int m_bGrayscale = 0;
    int m_bMonochrome = 0;
    // Every path of each drop, read with DragQueryFileW.
    std::vector<std::vector<CString>> m_drops;
    // The first path of the last drop as a 260-character buffer receives it.
    CString m_firstIn260;
    UINT m_firstCopied = 0;
    static inline int s_alive = 0;
};

class CTestApp : public CWinApp {
    DECLARE_MESSAGE_MAP()
  public:
    CTestApp() = default;
    BOOL InitInstance() override;
    void OnAll() { Log().push_back("app:all"); }
    void OnDocUp() { Log().push_back("app:docup"); }
    void OnFrameUp() { Log().push_back("app:frameup"); }
    void OnApp() { Log().push_back("app:app"); }
};

inline constexpr UINT kIndicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                                       ID_INDICATOR_SCRL};

}  // namespace fwtest
