// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/statusbar.h>
#include <tracel/framework/view.h>
#include <tracel/framework/winapi.h>
#include <tracel/resource_icons.h>
#include <tracel/resource_tables.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include "internal.h"
#include "paths.h"

namespace {

using tracel::fw::ToQString;

// Runs `fn` once control is back in the event loop, if `window` still lives
// then: a command may close the window whose menu or key started it.
template <class F>
void LaterWhileAlive(QWidget* window, F fn) {
    // The call is queued on the application object, not on the window, so it is delivered even if
    // the window has gone; the QPointer then reads null and fn is skipped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = QPointer<QWidget>(window), fn = std::move(fn)] {
            if (alive) fn();
        },
        Qt::QueuedConnection);
}

// A command from a menu item or a key, run once the event loop is back.
void QueueCommand(CFrameWnd* frame, UINT id) {
    // The frame is captured as a plain pointer. That holds because DestroyWindow deletes the
    // widget before the frame, so a living widget means a living frame.
    LaterWhileAlive(frame->GetSafeWidget(), [frame, id] { frame->ExecuteCommand(id); });
}

// Keeps only the URLs that PathFromUrl can turn into a path; an empty result means the drag has
// nothing to offer the window.
std::vector<CString> LocalFiles(const QMimeData* mime) {
    std::vector<CString> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (std::optional<CString> path = tracel::fw::detail::PathFromUrl(url))
            paths.push_back(std::move(*path));
    }
    return paths;
}

// The Qt window behind a CFrameWnd. It does no work of its own inside a Qt event handler: closing
// and dropping are queued, since both can destroy this very widget or open a message box.
class FrameWidget : public QMainWindow {
  public:
    explicit FrameWidget(CFrameWnd* owner) : m_owner(owner) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Qt must not close the window itself, because the user may still cancel when asked to
        // save. Ignoring the event leaves the decision to WM_CLOSE, sent once the event loop is
        // back.
        event->ignore();
        CFrameWnd* owner = m_owner;
        LaterWhileAlive(this, [owner] { owner->SendMessage(WM_CLOSE); });
    }
    void dragEnterEvent(QDragEnterEvent* event) override { AcceptIfFiles(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { AcceptIfFiles(event); }
    void dropEvent(QDropEvent* event) override {
        std::vector<CString> paths = LocalFiles(event->mimeData());
        if (!m_owner->IsAcceptingFiles() || paths.empty()) {
            event->ignore();
            return;
        }
        // The program the files came from waits for the answer: it gets it
        // now, and the handler runs once the event loop is back, however long
        // it draws or keeps a message box open.
        event->acceptProposedAction();
        CFrameWnd* owner = m_owner;
        LaterWhileAlive(this, [owner, paths = std::move(paths)] {
            owner->DispatchDropFiles(tracel::fw::CreateDrop(paths));
        });
    }
    bool event(QEvent* event) override {
        // Pane 0 shows the prompts; Qt's own status tips would overwrite it.
        if (event->type() == QEvent::StatusTip) return true;
        return QMainWindow::event(event);
    }

  private:
    // Entering and moving over the window ask the same: are files coming
    // that this window takes?
    void AcceptIfFiles(QDragMoveEvent* event) {
        if (m_owner->IsAcceptingFiles() && !LocalFiles(event->mimeData()).empty()) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

    CFrameWnd* m_owner;
};

// Update-UI of one menu item.
class CMenuCmdUI : public CCmdUI {
  public:
    explicit CMenuCmdUI(QAction* action) : m_action(action) {}
    void Enable(BOOL bOn) override {
        CCmdUI::Enable(bOn);
        m_action->setEnabled(bOn != FALSE);
    }
    void SetCheck(int nCheck) override {
        // The base class is told as well, so the state it keeps agrees with what the menu shows.
        CCmdUI::SetCheck(nCheck);
        m_action->setCheckable(true);
        m_action->setChecked(nCheck != 0);
    }
    void SetText(LPCTSTR text) override { m_action->setText(ToQString(text)); }

  private:
    QAction* m_action;
};

// The Qt key of an accelerator's virtual-key code; 0 for a key Qt has not.
int QtKeyForVirtualKey(std::uint16_t vk) {
    using namespace tracel::res;
    // Letters, digits and function keys run in unbroken order on both sides, so the offset carries
    // over: kVkF1 + 4 becomes Key_F5.
    if (vk >= kVkA && vk <= kVkZ) return Qt::Key_A + (vk - kVkA);
    if (vk >= kVk0 && vk <= kVk9) return Qt::Key_0 + (vk - kVk0);
    if (vk >= kVkF1 && vk <= kVkF12) return Qt::Key_F1 + (vk - kVkF1);
    switch (vk) {
        case kVkInsert:
            return Qt::Key_Insert;
        case kVkDelete:
            return Qt::Key_Delete;
        case kVkReturn:
            return Qt::Key_Return;
        case kVkEscape:
            return Qt::Key_Escape;
        case kVkTab:
            return Qt::Key_Tab;
        default:
            return 0;
    }
}

}  // namespace

// The frame's Qt side, built step by step by LoadFrame.
struct CFrameWnd::Impl {
    // Popups and command items in the order they were built, submenus included. The pointers are
    // not owned: the Qt objects belong to the window, so DestroyWindow clears both lists before it
    // deletes the widget.
    std::vector<QMenu*> menus;
    std::vector<QAction*> items;
    QTimer* idleTimer = nullptr;

    void BuildMenuBar(CFrameWnd& frame, QMainWindow* window, const tracel::res::Menu& menu);
    void AddMenuItems(CFrameWnd& frame, QMenu* target,
                      std::span<const tracel::res::MenuItem> entries);
    void ShowPromptsAndUpdateUi(CFrameWnd& frame, QMainWindow* window);
    void StartIdleUpdates(CFrameWnd& frame, QMainWindow* window);
};

namespace {

// The title: the first field of the frame's string.
CString FrameTitle(UINT nIDResource) {
    CString strings;
    strings.LoadString(nIDResource);
    const int newline = strings.Find(u'\n');
    return newline < 0 ? strings : strings.Left(newline);
}

// 800 by 600 at most the screen, unless the creation record says otherwise.
void PlaceWindow(QMainWindow* window, const CREATESTRUCT& cs) {
    // On a screen with 1024 by 560 available, the default size shrinks to 800 by 560.
    QSize size(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableSize());
    }
    // An explicit size replaces the default and is not limited to the screen.
    if (cs.cx != CW_USEDEFAULT && cs.cy != CW_USEDEFAULT) size = QSize(cs.cx, cs.cy);
    window->resize(size);
    if (cs.x != CW_USEDEFAULT && cs.y != CW_USEDEFAULT) window->move(cs.x, cs.y);
}

// One shortcut per accelerator whose key Qt knows.
void InstallAccelerators(CFrameWnd& frame, QMainWindow* window,
                         const tracel::res::AcceleratorTable& table) {
    for (const auto& accel : table.entries) {
        // A result of 0 would make a shortcut without a key, so such entries are left out.
        const int key = QtKeyForVirtualKey(accel.key);
        if (key == 0) continue;
        Qt::KeyboardModifiers mods;
        if (accel.flags & tracel::res::kAccelControl) mods |= Qt::ControlModifier;
        if (accel.flags & tracel::res::kAccelShift) mods |= Qt::ShiftModifier;
        if (accel.flags & tracel::res::kAccelAlt) mods |= Qt::AltModifier;
        auto* shortcut =
            new QShortcut(QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key))), window);
        shortcut->setContext(Qt::WindowShortcut);
        const UINT id = accel.command;
        // The identifier is copied into the lambda, as the loop variable is gone when the key is
        // pressed. The window is the context object, so the connection ends with it.
        QObject::connect(shortcut, &QShortcut::activated, window,
                         [&frame, id] { QueueCommand(&frame, id); });
    }
}

}  // namespace

void CFrameWnd::Impl::BuildMenuBar(CFrameWnd& frame, QMainWindow* window,
                                   const tracel::res::Menu& menu) {
    QMenuBar* bar = window->menuBar();
    // Only popups at the top level are taken into the bar. The signals are connected after the
    // loop, when the list of menus is complete with all nested ones.
    for (const auto& top : menu.items) {
        if (top.flags & tracel::res::kMenuPopup) {
            QMenu* popup = bar->addMenu(ToQString(CString(top.text)));
            menus.push_back(popup);
            AddMenuItems(frame, popup, top.children);
        }
    }
    ShowPromptsAndUpdateUi(frame, window);
}

void CFrameWnd::Impl::AddMenuItems(CFrameWnd& frame, QMenu* target,
                                   std::span<const tracel::res::MenuItem> entries) {
    for (const auto& item : entries) {
        if (item.flags & tracel::res::kMenuSeparator) {
            target->addSeparator();
        } else if (item.flags & tracel::res::kMenuPopup) {
            QMenu* sub = target->addMenu(ToQString(CString(item.text)));
            menus.push_back(sub);
            AddMenuItems(frame, sub, item.children);
        } else {
            QAction* action = target->addAction(ToQString(CString(item.text)));
            // The command identifier travels with the action; UpdateMenu, FindMenuItem and the
            // prompts read it back from there.
            action->setData(item.id);
            if (item.flags & tracel::res::kMenuChecked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (item.flags & tracel::res::kMenuGrayed) action->setEnabled(false);
            const UINT id = item.id;
            QObject::connect(action, &QAction::triggered, target,
                             [&frame, id] { QueueCommand(&frame, id); });
            items.push_back(action);
        }
    }
}

// An opening menu runs update-UI; the highlighted item's prompt shows in pane 0
// until the menu closes.
void CFrameWnd::Impl::ShowPromptsAndUpdateUi(CFrameWnd& frame, QMainWindow* window) {
    for (QMenu* popup : menus) {
        // Update-UI has to run before the menu is drawn, so that items appear with their current
        // check marks and enabled state.
        QObject::connect(popup, &QMenu::aboutToShow, window, [&frame, popup] {
            frame.SetMessageText(AFX_IDS_IDLEMESSAGE);
            frame.UpdateMenu(popup);
        });
        QObject::connect(popup, &QMenu::hovered, window, [&frame](QAction* action) {
            CString prompt;
            // Separators and submenus carry no command, so the prompt stays empty and wipes the
            // one shown before.
            if (!action->menu() && !action->isSeparator()) {
                frame.GetMessageString(action->data().toUInt(), prompt);
            }
            frame.SetMessageText(prompt);
        });
        QObject::connect(popup, &QMenu::aboutToHide, window,
                         [&frame] { frame.SetMessageText(AFX_IDS_IDLEMESSAGE); });
    }
}

// The lock-key panes follow the keyboard as the idle loop would.
void CFrameWnd::Impl::StartIdleUpdates(CFrameWnd& frame, QMainWindow* window) {
    idleTimer = new QTimer(window);
    // Four updates a second are enough for lock keys to seem immediate; the direct call below
    // fills the panes without waiting for the first tick.
    idleTimer->setInterval(250);
    QObject::connect(idleTimer, &QTimer::timeout, window, [&frame] { frame.OnIdleUpdateCmdUI(); });
    idleTimer->start();
    frame.OnIdleUpdateCmdUI();
}

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_COMMAND(ID_VIEW_STATUS_BAR, &CFrameWnd::OnViewStatusBar)
ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, &CFrameWnd::OnUpdateViewStatusBar)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_CAPS, &CFrameWnd::OnUpdateKeyIndicator)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_NUM, &CFrameWnd::OnUpdateKeyIndicator)
ON_UPDATE_COMMAND_UI(ID_INDICATOR_SCRL, &CFrameWnd::OnUpdateKeyIndicator)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() : m_impl(std::make_unique<Impl>()) {}

// The loop relies on each view taking itself out of m_views as it is destroyed. The application's
// main window pointer is cleared so that it cannot outlive the frame.
CFrameWnd::~CFrameWnd() {
    while (!m_views.empty()) delete m_views.back();
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    return CWnd::PreCreateWindow(cs);
}

// Builds the window in a fixed order: creation record, widget, menu and accelerators, then the
// view through OnCreate. Returns FALSE if a window exists already, if PreCreateWindow refuses, or
// if creation fails. The caller still owns the CFrameWnd after a failure.
BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd,
                          CCreateContext* pContext) {
    if (m_pWidget) return FALSE;
    m_nIDHelp = nIDResource;
    m_strTitle = FrameTitle(nIDResource);

    CREATESTRUCT cs;
    cs.lpCreateParams = pContext;
    cs.hwndParent = pParentWnd;
    cs.hMenu = nIDResource;
    cs.style = static_cast<LONG>(dwDefaultStyle);
    cs.lpszName = m_strTitle;
    // PreCreateWindow may change the record, so style, size, position and menu are read from it
    // only afterwards.
    if (!PreCreateWindow(cs)) return FALSE;
    m_dwStyle = static_cast<DWORD>(cs.style);

    auto* window = new FrameWidget(this);
    AttachWidget(window, nullptr, 0);
    window->setWindowTitle(ToQString(m_strTitle));
    window->setWindowIcon(tracel::res::LoadIcon(nIDResource));
    PlaceWindow(window, cs);
    if (const tracel::res::Menu* menu = tracel::res::FindMenu(cs.hMenu))
        m_impl->BuildMenuBar(*this, window, *menu);
    if (const tracel::res::AcceleratorTable* table = tracel::res::FindAccelerators(nIDResource))
        InstallAccelerators(*this, window, *table);

    // -1 is the refusal from OnCreate. The views go before the widget that contains them, and the
    // frame can then be deleted by its caller.
    if (DispatchCreate(&cs) == -1) {
        while (!m_views.empty()) delete m_views.back();
        delete m_pWidget.data();
        m_hWnd = nullptr;
        return FALSE;
    }

    // Title, prompt and idle updates come last because they use the view and status bar that
    // creation has just set up.
    OnUpdateFrameTitle(TRUE);
    SetMessageText(AFX_IDS_IDLEMESSAGE);
    m_impl->StartIdleUpdates(*this, window);
    return TRUE;
}

// The creation context arrives through lpCreateParams, where LoadFrame put it. It may be null,
// which OnCreateClient accepts.
int CFrameWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    auto* context =
        static_cast<CCreateContext*>(lpCreateStruct ? lpCreateStruct->lpCreateParams : nullptr);
    return OnCreateClient(lpCreateStruct, context) ? 0 : -1;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    // A frame without a view class is valid and simply stays empty, so this counts as success.
    if (!pContext || !pContext->m_pNewViewClass) return TRUE;
    return CreateView(pContext, AFX_IDW_PANE_FIRST) ? TRUE : FALSE;
}

// Creates the view from the runtime class in the context. An object that is no CView, or one whose
// window cannot be created, is deleted here. The first view created becomes the active one.
CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
    if (!pContext || !pContext->m_pNewViewClass) return nullptr;
    CObject* object = pContext->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CView*>(object);
    if (!view) {
        delete object;
        return nullptr;
    }
    if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(), this, nID, pContext)) {
        delete view;
        return nullptr;
    }
    if (!m_pViewActive) m_pViewActive = view;
    return view;
}

// Dropping the active view leaves none active, so commands then go straight to the frame and
// GetActiveDocument returns null.
void CFrameWnd::RemoveView(CView* pView) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
    if (m_pViewActive == pView) m_pViewActive = nullptr;
}

CDocument* CFrameWnd::GetActiveDocument() {
    return m_pViewActive ? m_pViewActive->GetDocument() : nullptr;
}

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, BOOL) {
    if (!m_pViewActive && !m_views.empty()) m_pViewActive = m_views.front();
    // A copy, because OnInitialUpdate may add or remove views while the loop runs.
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        if (!pDoc || view->GetDocument() == pDoc) view->OnInitialUpdate();
    }
    OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
    CString caption = m_strTitle;
    CDocument* doc = GetActiveDocument();
    // The document's name is put in front only when the frame has FWS_ADDTOTITLE and an active
    // document: "a.txt" in a frame titled "App" gives "a.txt - App".
    if (bAddToTitle && (m_dwStyle & FWS_ADDTOTITLE) && doc) {
        caption = doc->GetTitle() + u" - " + m_strTitle;
    }
    SetWindowText(caption);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // View (which asks its document), then the frame, then the application.
    if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pCmdUI, pHandlerInfo)) return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pCmdUI, pHandlerInfo)) return TRUE;
    if (CWinApp* app = AfxGetApp(); app && app->OnCmdMsg(nID, nCode, pCmdUI, pHandlerInfo))
        return TRUE;
    return FALSE;
}

// Runs a command as a click would, but asks first whether it is enabled. Accelerators do not pass
// through an opened menu, and a queued command may have been disabled since it was chosen.
void CFrameWnd::ExecuteCommand(UINT nID) {
    tracel::fw::detail::CallGuarded([&] {
        CCmdUI state;
        state.m_nID = nID;
        state.DoUpdate(this, TRUE);
        if (!state.m_bEnabled) return;
        AFX_CMDHANDLERINFO info;
        // With a handler record the message map is only searched; without one, the next call runs
        // the handler. That handler may destroy this frame, so nothing may follow it.
        if (!OnCmdMsg(nID, CN_COMMAND, nullptr, &info)) return;
        OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr);
    });
}

void CFrameWnd::UpdateMenu(QMenu* menu) {
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->menu()) continue;
        const UINT id = action->data().toUInt();
        // An item without an identifier has no handler to ask, so its state is left as it is.
        if (id == 0) continue;
        tracel::fw::detail::CallGuarded([&] {
            CMenuCmdUI ui(action);
            ui.m_nID = id;
            ui.DoUpdate(this, TRUE);
        });
    }
}

// Searches in build order, so if two items share a command the first one is returned; null means
// no menu has it.
QAction* CFrameWnd::FindMenuItem(UINT nID) const {
    for (QAction* action : m_impl->items) {
        if (action->data().toUInt() == nID) return action;
    }
    return nullptr;
}

// Called by the timer, so it looks the status bar up each time and does nothing while there is
// none.
void CFrameWnd::OnIdleUpdateCmdUI() {
    if (auto* bar = dynamic_cast<CStatusBar*>(GetDescendantWindow(AFX_IDW_STATUS_BAR, TRUE))) {
        tracel::fw::detail::CallGuarded([&] { bar->OnUpdateCmdUI(this, FALSE); });
    }
}

void CFrameWnd::SetMessageText(LPCTSTR text) {
    if (auto* bar = dynamic_cast<CStatusBar*>(GetDescendantWindow(AFX_IDW_STATUS_BAR, TRUE))) {
        bar->SetPaneText(0, text, TRUE);
    }
}

// Shows the whole string, unlike GetMessageString, which stops at the first newline.
void CFrameWnd::SetMessageText(UINT nID) {
    CString text;
    text.LoadString(nID);
    SetMessageText(text);
}

// A command's string may hold more after a newline, and only the first part is the prompt: "Opens
// a file\nOpen" gives "Opens a file".
void CFrameWnd::GetMessageString(UINT nID, CString& rMessage) const {
    CString text;
    text.LoadString(nID);
    const int newline = text.Find(u'\n');
    rMessage = newline < 0 ? text : text.Left(newline);
}

void CFrameWnd::OnViewStatusBar() {
    CWnd* bar = GetDescendantWindow(AFX_IDW_STATUS_BAR, TRUE);
    QWidget* w = bar ? bar->GetSafeWidget() : nullptr;
    if (!w) return;
    // isHidden tells whether the bar itself was hidden, whereas isVisible would also be false
    // while the frame is not on screen.
    w->setHidden(!w->isHidden());
}

// Without a status bar the menu item is greyed; otherwise its check mark follows the same hidden
// state that OnViewStatusBar switches.
void CFrameWnd::OnUpdateViewStatusBar(CCmdUI* pCmdUI) {
    CWnd* bar = GetDescendantWindow(AFX_IDW_STATUS_BAR, TRUE);
    const QWidget* w = bar ? bar->GetSafeWidget() : nullptr;
    if (!w) {
        pCmdUI->Enable(FALSE);
        return;
    }
    pCmdUI->SetCheck(w->isHidden() ? 0 : 1);
}

void CFrameWnd::OnUpdateKeyIndicator(CCmdUI* pCmdUI) {
    const std::optional<bool> on = tracel::fw::QueryLockKeyState(pCmdUI->m_nID);
    // A key state that cannot be determined is shown like a key that is off.
    pCmdUI->Enable(on.value_or(false) ? TRUE : FALSE);
}

// The main frame closes the whole application's documents, another frame only its own. In both
// cases a cancelled or failed save stops here, before anything is destroyed.
void CFrameWnd::OnClose() {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        if (!app->SaveAllModified()) return;
        // Closing the documents destroys their frames, this one included.
        app->CloseAllDocuments(FALSE);
        // Only app may be used here, since this frame may be freed already. The pointer is still
        // set if no document took the main frame down with it.
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return;
    }
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->SaveModified()) return;
    // Closing the document also destroys this frame, through the active view; only a frame without
    // a document has to destroy itself.
    if (doc) {
        doc->OnCloseDocument();
    } else {
        DestroyWindow();
    }
}

// Takes the frame apart in dependency order and ends by deleting it through PostNcDestroy, so
// neither the caller nor this function may touch the frame afterwards.
BOOL CFrameWnd::DestroyWindow() {
    // Stopped first, so that no update runs against a frame that is partly gone. The timer itself
    // is a child of the window and is deleted with it.
    if (m_impl->idleTimer) m_impl->idleTimer->stop();
    while (!m_views.empty()) delete m_views.back();
    m_impl->menus.clear();
    m_impl->items.clear();
    m_impl->idleTimer = nullptr;
    if (m_pWidget) delete m_pWidget.data();
    m_hWnd = nullptr;
    if (CWinApp* app = AfxGetApp()) app->OnMainWindowDestroyed(this);
    PostNcDestroy();
    return TRUE;
}

// The frame owns itself once its window exists, so it must have been created with new.
void CFrameWnd::PostNcDestroy() {
    delete this;
}
