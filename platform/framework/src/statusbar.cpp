// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/statusbar.h>

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "internal.h"

// Shows a status bar as a row of indexed panes, each pairing a stored text with a QLabel inside a
// QStatusBar. Create has to succeed before SetIndicators, which replaces the whole row; the other
// methods then address panes by position. Stored text and shown text are kept apart: disabling a
// pane blanks its label but keeps the text, so enabling can bring it back. OnUpdateCmdUI walks the
// panes and lets command handlers change them through CStatusCmdUI.
struct CStatusBar::Pane {
    UINT id = 0;
    CString text;
    BOOL enabled = TRUE;
    QLabel* label = nullptr;
};

namespace {

// Update-UI of one status bar pane: Enable shows or hides its text.
class CStatusCmdUI : public CCmdUI {
  public:
    explicit CStatusCmdUI(CStatusBar* bar) : m_bar(bar) {}
    void Enable(BOOL bOn) override {
        CCmdUI::Enable(bOn);
        // m_nIndex is the pane's position, set by OnUpdateCmdUI before the update runs.
        m_bar->EnablePane(static_cast<int>(m_nIndex), bOn);
    }
    void SetText(LPCTSTR text) override {
        m_bar->SetPaneText(static_cast<int>(m_nIndex), text, TRUE);
    }

  private:
    CStatusBar* m_bar;
};

}  // namespace

IMPLEMENT_DYNAMIC(CStatusBar, CWnd)

CStatusBar::CStatusBar() = default;
CStatusBar::~CStatusBar() = default;

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    // A bar that already has a widget is refused, so a second Create cannot replace the first.
    if (!pParentWnd || !pParentWnd->GetSafeWidget() || m_pWidget) return FALSE;
    auto* window = qobject_cast<QMainWindow*>(pParentWnd->GetSafeWidget());
    if (!window) return FALSE;
    auto* bar = new QStatusBar(window);
    bar->setSizeGripEnabled(true);
    AttachWidget(bar, pParentWnd, nID);
    window->setStatusBar(bar);
    // The bar is installed either way; without WS_VISIBLE it only starts hidden.
    bar->setHidden((dwStyle & WS_VISIBLE) == 0);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
    auto* bar = qobject_cast<QStatusBar*>(m_pWidget.data());
    if (!bar || nIDCount < 0 || (nIDCount > 0 && !lpIDArray)) return FALSE;
    // Pane holds a plain pointer, so clearing the vector alone would leave the old labels in the
    // bar.
    for (auto& pane : m_panes) delete pane->label;
    m_panes.clear();
    BOOL ok = TRUE;
    for (int i = 0; i < nIDCount; ++i) {
        auto pane = std::make_unique<Pane>();
        pane->id = lpIDArray[i];
        pane->label = new QLabel(bar);
        pane->label->setTextFormat(Qt::PlainText);
        if (pane->id == ID_SEPARATOR) {
            // Only a separator in first place gets the idle message; later ones start empty.
            if (i == 0) pane->text = tracel::fw::detail::LoadResourceString(AFX_IDS_IDLEMESSAGE);
            bar->addWidget(pane->label, 1);
        } else {
            // A string that fails to load turns the result FALSE, but the pane is still added so
            // that positions keep matching lpIDArray.
            if (!pane->text.LoadString(pane->id)) ok = FALSE;
            // An indicator keeps its width while its text is hidden.
            const int width =
                pane->label->fontMetrics().horizontalAdvance(tracel::fw::ToQString(pane->text)) +
                12;
            // A text measuring 30 gives a minimum width of 42.
            pane->label->setMinimumWidth(width);
            pane->label->setAlignment(Qt::AlignCenter);
            bar->addPermanentWidget(pane->label);
        }
        pane->label->setText(tracel::fw::ToQString(pane->text));
        m_panes.push_back(std::move(pane));
    }
    return ok;
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCTSTR lpszNewText, BOOL bUpdate) {
    if (nIndex < 0 || nIndex >= GetCount()) return FALSE;
    Pane& pane = *m_panes[static_cast<std::size_t>(nIndex)];
    pane.text = lpszNewText;
    // A disabled pane takes the new text but shows nothing until it is enabled.
    pane.label->setText(pane.enabled ? tracel::fw::ToQString(pane.text) : QString());
    if (bUpdate && pane.label->isVisible()) pane.label->repaint();
    return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return {};
    return m_panes[static_cast<std::size_t>(nIndex)]->text;
}

CString CStatusBar::GetPaneDisplayText(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return {};
    // Read from the label, so a disabled pane gives an empty string here while GetPaneText still
    // gives its text.
    return tracel::fw::FromQString(m_panes[static_cast<std::size_t>(nIndex)]->label->text());
}

UINT CStatusBar::GetItemID(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return 0;
    return m_panes[static_cast<std::size_t>(nIndex)]->id;
}

void CStatusBar::EnablePane(int nIndex, BOOL bEnable) {
    if (nIndex < 0 || nIndex >= GetCount()) return;
    Pane& pane = *m_panes[static_cast<std::size_t>(nIndex)];
    pane.enabled = bEnable ? TRUE : FALSE;
    pane.label->setText(pane.enabled ? tracel::fw::ToQString(pane.text) : QString());
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHandler) {
    for (int i = 0; i < GetCount(); ++i) {
        const UINT id = GetItemID(i);
        // Separators stand for no command, so there is no handler to ask.
        if (id == ID_SEPARATOR) continue;
        CStatusCmdUI ui(this);
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.DoUpdate(pTarget, bDisableIfNoHandler);
    }
}
