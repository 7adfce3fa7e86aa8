// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>

#include <QAction>
#include <QApplication>
#include <QCursor>

#include "internal.h"

// Finds and runs command handlers through chained message maps, and counts the depth of the wait
// cursor. OnCmdMsg either runs the handler it finds or, given a handler record, just reports it;
// CCmdUI::DoUpdate uses both ways to decide whether a command is enabled. Changes of the wait
// cursor end in RestoreWaitCursorDepth, by way of CWinApp::DoWaitCursor when an application object
// exists.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {tracel::fw::detail::EndEntry()};
    // The root of the chain: its null base function ends the walk in FindMessageEntry.
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nID, AfxSig sig) const {
    // The walk goes from the most derived map to the base, so a derived class's entry hides its
    // base's. The signature is compared too, which keeps the command and the update handler of one
    // ID apart.
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->sig != AfxSig::end; ++e) {
            if (e->nMessage == nMessage && e->sig == sig && e->nID == nID) return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo) {
    const AfxSig sig = nCode == CN_UPDATE_COMMAND_UI ? AfxSig::updateUI : AfxSig::command;
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, nID, sig);
    if (!entry) return FALSE;
    // With a record to fill, nothing is run. This comes before the pCmdUI test, so a mere query
    // needs no CCmdUI.
    if (pHandlerInfo) {
        pHandlerInfo->pTarget = this;
        pHandlerInfo->pEntry = entry;
        return TRUE;
    }
    if (sig == AfxSig::updateUI) {
        if (!pCmdUI) return FALSE;
        (this->*entry->pfnUpdate)(pCmdUI);
        return TRUE;
    }
    (this->*entry->pfnCommand)();
    return TRUE;
}

void CCmdTarget::BeginWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(1);
    } else {
        tracel::fw::RestoreWaitCursorDepth(tracel::fw::WaitCursorDepth() + 1);
    }
}

void CCmdTarget::EndWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(-1);
    } else {
        tracel::fw::RestoreWaitCursorDepth(tracel::fw::WaitCursorDepth() - 1);
    }
}

// --- wait cursor ------------------------------------------------------------

namespace tracel::fw {
namespace {
int g_waitDepth = 0;
}

int WaitCursorDepth() {
    return g_waitDepth;
}

void RestoreWaitCursorDepth(int depth) {
    // An end without a begin leaves the depth at 0.
    depth = std::max(depth, 0);
    // Without a QApplication the depth is still counted, but no cursor is touched.
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    const bool wasIdle = g_waitDepth == 0;
    // Qt stacks override cursors, so there is one set for each level and one restore for each
    // level left: going from 2 to 0 restores twice.
    while (g_waitDepth < depth) {
        if (gui) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        ++g_waitDepth;
    }
    // The work that follows keeps the event loop from running: the cursor
    // must reach the display now or the user never sees it.
    if (gui && wasIdle && g_waitDepth > 0) detail::FlushDisplay();
    while (g_waitDepth > depth) {
        if (gui) QApplication::restoreOverrideCursor();
        --g_waitDepth;
    }
}

}  // namespace tracel::fw

CWaitCursor::CWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->BeginWaitCursor();
    } else {
        tracel::fw::RestoreWaitCursorDepth(tracel::fw::WaitCursorDepth() + 1);
    }
}

CWaitCursor::~CWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->EndWaitCursor();
    } else {
        tracel::fw::RestoreWaitCursorDepth(tracel::fw::WaitCursorDepth() - 1);
    }
}

// --- update-UI --------------------------------------------------------------

void CCmdUI::Enable(BOOL bOn) {
    m_bEnabled = bOn ? TRUE : FALSE;
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) {
    m_nCheck = nCheck;
}

void CCmdUI::SetText(LPCTSTR) {}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL bDisableIfNoHandler) {
    if (!target) return FALSE;
    // Cleared so that the test below sees just what this update handler did.
    m_bEnableChanged = FALSE;
    BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    // An update handler that called Enable has the last word. If it set only a check mark, or
    // there is none, the command is enabled exactly when it has a command handler; passing info
    // keeps that handler from running.
    if (bDisableIfNoHandler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info;
        BOOL hasHandler = target->OnCmdMsg(m_nID, CN_COMMAND, this, &info);
        Enable(hasHandler);
    }
    return handled;
}
