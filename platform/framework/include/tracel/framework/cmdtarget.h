// SPDX-License-Identifier: GPL-3.0-or-later
// Command targets with static message maps, command routing and update-UI.
#pragma once

#include <tracel/framework/object.h>

#include <type_traits>

class CCmdTarget;
class CCmdUI;
class CDC;

// Notification codes of OnCmdMsg.
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

enum class AfxSig : std::uint8_t { end, command, updateUI, create, dropFiles, eraseBkgnd };

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nID;
    AfxSig sig;
    void (CCmdTarget::*pfnCommand)();
    void (CCmdTarget::*pfnUpdate)(CCmdUI*);
    int (CCmdTarget::*pfnCreate)(LPCREATESTRUCT);
    void (CCmdTarget::*pfnDropFiles)(HDROP);
    BOOL (CCmdTarget::*pfnEraseBkgnd)(CDC*);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root
    const AFX_MSGMAP_ENTRY* lpEntries;     // ends with an AfxSig::end entry
};

// Who would handle a command; filled when OnCmdMsg only probes.
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget = nullptr;
    const AFX_MSGMAP_ENTRY* pEntry = nullptr;
};

class CCmdTarget : public CObject {
  public:
    DECLARE_DYNAMIC(CCmdTarget)
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Offers command `id` to this target. With pHandlerInfo set, only reports
    // whether a handler exists (and where) without calling it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo);
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry of this object's map chain, most derived first.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nID, AfxSig sig) const;

    void BeginWaitCursor();
    void EndWaitCursor();

  protected:
    static const AFX_MSGMAP* GetThisMessageMap();
};

// The state of one user-interface item (a menu item or a status bar pane)
// while its update-UI request is routed.
class CCmdUI {
  public:
    CCmdUI() = default;
    CCmdUI(const CCmdUI&) = delete;
    CCmdUI& operator=(const CCmdUI&) = delete;
    virtual ~CCmdUI() = default;

    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1);
    virtual void SetText(LPCTSTR text);

    // Routes the request to `target`; with bDisableIfNoHandler an item whose
    // command has no handler on the route is disabled. TRUE when handled.
    BOOL DoUpdate(CCmdTarget* target, BOOL bDisableIfNoHandler);

    UINT m_nID = 0;
    UINT m_nIndex = 0;
    BOOL m_bEnableChanged = FALSE;
    // The last state set, also for items without a widget.
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
};

namespace tracel::fw::detail {

template <class C>
constexpr AFX_MSGMAP_ENTRY CommandEntry(UINT id, void (C::*f)()) {
    return {WM_COMMAND, id,      AfxSig::command, static_cast<void (CCmdTarget::*)()>(f),
            nullptr,    nullptr, nullptr,         nullptr};
}
template <class C>
constexpr AFX_MSGMAP_ENTRY UpdateEntry(UINT id, void (C::*f)(CCmdUI*)) {
    return {WM_COMMAND,
            id,
            AfxSig::updateUI,
            nullptr,
            static_cast<void (CCmdTarget::*)(CCmdUI*)>(f),
            nullptr,
            nullptr,
            nullptr};
}
template <class C>
constexpr AFX_MSGMAP_ENTRY CreateEntry(int (C::*f)(LPCREATESTRUCT)) {
    return {WM_CREATE, 0,       AfxSig::create,
            nullptr,   nullptr, static_cast<int (CCmdTarget::*)(LPCREATESTRUCT)>(f),
            nullptr,   nullptr};
}
template <class C>
constexpr AFX_MSGMAP_ENTRY DropFilesEntry(void (C::*f)(HDROP)) {
    return {WM_DROPFILES,
            0,
            AfxSig::dropFiles,
            nullptr,
            nullptr,
            nullptr,
            static_cast<void (CCmdTarget::*)(HDROP)>(f),
            nullptr};
}
template <class C>
constexpr AFX_MSGMAP_ENTRY EraseBkgndEntry(BOOL (C::*f)(CDC*)) {
    return {WM_ERASEBKGND,
            0,
            AfxSig::eraseBkgnd,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            static_cast<BOOL (CCmdTarget::*)(CDC*)>(f)};
}
constexpr AFX_MSGMAP_ENTRY EndEntry() {
    return {0, 0, AfxSig::end, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace tracel::fw::detail

#define DECLARE_MESSAGE_MAP()                     \
  protected:                                      \
    static const AFX_MSGMAP* GetThisMessageMap(); \
                                                  \
  public:                                         \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                    \
    const AFX_MSGMAP* theClass::GetMessageMap() const {           \
        return GetThisMessageMap();                               \
    }                                                             \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {             \
        using ThisClass = theClass;                               \
        using TheBaseClass = baseClass;                           \
        static_assert(std::is_base_of_v<TheBaseClass, ThisClass>, \
                      "a message map chains to a base class");    \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                      \
    ::tracel::fw::detail::EndEntry()                                           \
    }                                                                          \
    ;                                                                          \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

// Handlers are named as member pointers: ON_COMMAND(ID_X, &CMyView::OnX).
#define ON_COMMAND(id, memberFxn) ::tracel::fw::detail::CommandEntry<ThisClass>(id, memberFxn),
#define ON_UPDATE_COMMAND_UI(id, memberFxn) \
    ::tracel::fw::detail::UpdateEntry<ThisClass>(id, memberFxn),
#define ON_WM_CREATE() ::tracel::fw::detail::CreateEntry<ThisClass>(&ThisClass::OnCreate),
#define ON_WM_DROPFILES() ::tracel::fw::detail::DropFilesEntry<ThisClass>(&ThisClass::OnDropFiles),
#define ON_WM_ERASEBKGND() \
    ::tracel::fw::detail::EraseBkgndEntry<ThisClass>(&ThisClass::OnEraseBkgnd),
