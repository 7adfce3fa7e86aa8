// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar: a row of panes docked at a frame's bottom.
#pragma once

#include <tracel/framework/wnd.h>

#include <memory>
#include <vector>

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
    int GetCount() const { return static_cast<int>(m_panes.size()); }
    void EnablePane(int nIndex, BOOL bEnable);
    // Routes update-UI for every indicator pane to `target`.
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHandler);

  private:
    struct Pane;
    std::vector<std::unique_ptr<Pane>> m_panes;
};
