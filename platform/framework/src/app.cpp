// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/winapi.h>
#include <tracel/version.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef TRACEL_FRAMEWORK_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <tracel/framework/texts.h>

#include "internal.h"

using tracel::fw::FromQString;
using tracel::fw::ToQString;

namespace {

// Holds the application object and the program's start, command line, settings and end. The
// CWinApp constructor stores the object in g_app, so one must exist before AfxWinMain runs; that
// function prepares Qt and the arguments, then calls InitInstance and, when it succeeds, Run.
// Arguments pass through ParseCommandLine and ParseParam into a CCommandLineInfo, which
// ProcessShellCommand turns into a new or opened document. Settings and recent files live in an
// INI file that is opened again for every read or write. The event loop ends when
// OnMainWindowDestroyed is told that the main window is gone.
CWinApp* g_app = nullptr;

// The name the program was started by, without its folder and last extension.
CString ExecutableName(const char* argv0) {
    // "/opt/viewer.bin" gives "viewer" and "a.b.c" gives "a.b". A name such as ".x" becomes empty,
    // and GetProfileFilePath then falls back to its fixed name.
    CString name = CString::FromUtf8(argv0);
    name = name.Mid(name.ReverseFind(u'/') + 1);
    const int dot = name.ReverseFind(u'.');
    return dot < 0 ? name : name.Left(dot);
}

}  // namespace

// Null until a CWinApp is constructed and again after it is destroyed, so callers test the result.
CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

int AfxMessageBox(LPCTSTR lpszText, UINT nType) {
    // Works without an application object too: the caption then comes from the string table, as it
    // does while the application's name is still empty.
    CString caption;
    if (g_app) caption = g_app->m_strAppName;
    if (caption.IsEmpty()) caption.LoadString(AFX_IDS_APP_TITLE);
    return MessageBoxW(AfxGetMainWnd(), lpszText, caption, nType);
}

// --- command line -----------------------------------------------------------

void CCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL) {
    CString param(pszParam);
    if (!bFlag) {
        // The first file name wins and later ones are dropped. It changes the command only from
        // FileNew, so "-p a.jpg" stays a print command; "a.jpg -p" ends as one too, because the
        // switch overwrites FileOpen.
        if (m_strFileName.IsEmpty()) {
            m_strFileName = param;
            if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
        }
        return;
    }
    // Lower case serves the comparisons alone; an unknown switch is stored from pszParam with its
    // letters as typed.
    param.MakeLower();
    if (param == u"nologo") {
        m_bShowSplash = FALSE;
    } else if (param == u"embedding") {
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (param == u"automation") {
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    } else if (param == u"p") {
        m_nShellCommand = FilePrint;
    } else if (param == u"pt") {
        m_nShellCommand = FilePrintTo;
    } else if (param == u"dde") {
        m_nShellCommand = FileDDE;
    } else if (param == u"register" || param == u"regserver") {
        m_nShellCommand = AppRegister;
    } else if (param == u"unregister" || param == u"unregserver") {
        m_nShellCommand = AppUnregister;
    } else {
        m_unknownSwitches.push_back(CString(pszParam));
    }
}

// --- application ------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    // A null name leaves m_strAppName empty, which InitInstance and AfxWinMain take as the sign to
    // load the title from the string table.
    if (lpszAppName) m_strAppName = lpszAppName;
    // Assigned again after every change of m_strAppName in this code, so that the pointer does not
    // keep referring to the old text.
    m_pszAppName = m_strAppName;
    g_app = this;
}

CWinApp::~CWinApp() {
    // The templates go while g_app still points here, so code that runs during their removal can
    // still call AfxGetApp.
    m_templates.clear();
    // A later CWinApp may have replaced this one in g_app, and its registration must survive.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    if (m_strAppName.IsEmpty()) m_strAppName.LoadString(AFX_IDS_APP_TITLE);
    m_pszAppName = m_strAppName;
    // Docks and Wayland compositors find the window's desktop entry, and with
    // it its icon, by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tracel::version::kDesktopId));
    return TRUE;
}

int CWinApp::Run() {
    // Without a main window the loop is not entered, since its end is tied to that window's
    // destruction. The exit code is ExitInstance's, not the one exec returns.
    if (m_pMainWnd) QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    // Documents are closed through the templates, so the template list must be emptied last. The
    // main window may already be gone here: OnMainWindowDestroyed clears the pointer when the user
    // closed it.
    CloseAllDocuments(TRUE);
    if (m_pMainWnd) m_pMainWnd->DestroyWindow();
    m_templates.clear();
    return 0;
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    // The order of adding matters: OnFileNew and OpenDocumentFile use the first template. Null is
    // ignored.
    if (pTemplate) m_templates.emplace_back(pTemplate);
}

CString CWinApp::GetProfileFilePath() const {
    // With m_strExeName "viewer" the result is the configuration folder plus "/viewer/viewer.ini",
    // so a program started under another name has its own settings.
    CString exe = m_strExeName.IsEmpty() ? CString(u"tracel") : m_strExeName;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString name = ToQString(exe);
    return FromQString(base + u'/' + name + u'/' + name + QStringLiteral(".ini"));
}

void CWinApp::LoadStdProfileSettings(UINT nMaxMRU) {
    m_strProfileName = GetProfileFilePath();
    // At most 16 entries are kept. Zero turns the list off: the loop below reads nothing and
    // AddToRecentFileList returns at once.
    m_nMaxMRU = std::min<UINT>(nMaxMRU, 16);
    m_nNumPreviewPages = static_cast<int>(GetProfileInt(u"Settings", u"PreviewPages", 0));
    m_recentFiles.clear();
    // The keys count from File1. Empty entries are skipped and the list closes up, so File1 and
    // File3 without File2 give two entries.
    for (UINT i = 1; i <= m_nMaxMRU; ++i) {
        CString key;
        key.Format(u"File%u", i);
        CString value = GetProfileString(u"Recent File List", key);
        if (!value.IsEmpty()) m_recentFiles.push_back(value);
    }
}

namespace {

// QSettings takes the part before the slash as the INI group: "Settings/PreviewPages" is the key
// PreviewPages under [Settings].
QString ProfileKey(LPCTSTR section, LPCTSTR entry) {
    return ToQString(section) + u'/' + ToQString(entry);
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int nDefault) {
    QSettings settings(ToQString(GetProfileFilePath()), QSettings::IniFormat);
    bool ok = false;
    // The default serves twice, for a missing key and for a value that is not a number, such as
    // "abc". A negative number passes through UINT and is the same again when cast back to int, as
    // LoadStdProfileSettings does.
    const int value = settings.value(ProfileKey(section, entry), nDefault).toInt(&ok);
    return static_cast<UINT>(ok ? value : nDefault);
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR lpszDefault) {
    QSettings settings(ToQString(GetProfileFilePath()), QSettings::IniFormat);
    return FromQString(
        settings.value(ProfileKey(section, entry), ToQString(lpszDefault)).toString());
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR lpszValue) {
    QSettings settings(ToQString(GetProfileFilePath()), QSettings::IniFormat);
    settings.setValue(ProfileKey(section, entry), ToQString(lpszValue));
    // QSettings delays its writes; without sync the status below would not yet tell whether the
    // file could be written.
    settings.sync();
    return settings.status() == QSettings::NoError ? TRUE : FALSE;
}

void CWinApp::AddToRecentFileList(LPCTSTR lpszPathName) {
    if (m_nMaxMRU == 0 || !lpszPathName) return;
    // The copy comes before the erase because the pointer may belong to an element of
    // m_recentFiles, for instance when a recent file is opened again.
    const CString path(lpszPathName);
    m_recentFiles.erase(std::remove(m_recentFiles.begin(), m_recentFiles.end(), path),
                        m_recentFiles.end());
    m_recentFiles.insert(m_recentFiles.begin(), path);
    // With a limit of 4 and the list A B C D, adding C gives C A B D, and adding E instead gives E
    // A B C.
    if (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.resize(m_nMaxMRU);
    // An insertion at the front moves other entries, so the whole list is written again, with keys
    // counted from 1 as LoadStdProfileSettings reads them.
    for (std::size_t i = 0; i < m_recentFiles.size(); ++i) {
        CString key;
        key.Format(u"File%u", i + 1);
        WriteProfileString(u"Recent File List", key, m_recentFiles[i]);
    }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    // On Linux "/" starts a path, so only "-" and "--" start a switch, and
    // "--" alone makes every later argument a file name.
    bool filesOnly = false;
    for (std::size_t i = 0; i < m_arguments.size(); ++i) {
        const CString& arg = m_arguments[i];
        const BOOL last = i + 1 == m_arguments.size();
        // The first "--" is consumed here; a second one is passed on as a file name, as is "-p"
        // after it.
        if (!filesOnly && arg == u"--") {
            filesOnly = true;
            continue;
        }
        // A lone "-" has length 1 and counts as a file name.
        if (!filesOnly && arg.GetLength() > 1 && arg[0] == u'-') {
            // One or two dashes mean the same: "-p" and "--p" both reach ParseParam as "p".
            const int skip = arg[1] == u'-' ? 2 : 1;
            rCmdInfo.ParseParam(arg.Mid(skip), TRUE, last);
        } else {
            rCmdInfo.ParseParam(arg, FALSE, last);
        }
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
    switch (rCmdInfo.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
            // The message map is asked first, so a handler mapped to ID_FILE_NEW replaces
            // OnFileNew, which runs directly when there is no entry. Neither way returns a
            // document, so success is judged by whether a main window exists afterwards.
            if (!OnCmdMsg(ID_FILE_NEW, CN_COMMAND, nullptr, nullptr)) OnFileNew();
            return m_pMainWnd ? TRUE : FALSE;
        case CCommandLineInfo::FileOpen:
            return OpenDocumentFile(rCmdInfo.m_strFileName) ? TRUE : FALSE;
        case CCommandLineInfo::FileNothing:
            return TRUE;
        case CCommandLineInfo::AppRegister:
        case CCommandLineInfo::AppUnregister:
            // Nothing is registered on Linux; the run ends as after registering.
            return FALSE;
        // The print, print-to and DDE commands that ParseParam can set end here.
        default:
            AfxMessageBox(tracel::fw::text::kNotSupported, MB_OK | MB_ICONERROR);
            return FALSE;
    }
}

CDocument* CWinApp::OpenDocumentFile(LPCTSTR lpszFileName) {
    // Only the first template is asked, whatever the file's type. Null means that no document was
    // opened.
    if (m_templates.empty()) return nullptr;
    return m_templates.front()->OpenDocumentFile(lpszFileName);
}

BOOL CWinApp::SaveAllModified() {
    for (auto& t : m_templates) {
        // The first refusal stops the round; templates already asked are not undone and later ones
        // are not asked.
        if (!t->SaveAllModified()) return FALSE;
    }
    return TRUE;
}

void CWinApp::CloseAllDocuments(BOOL bEndSession) {
    for (auto& t : m_templates) t->CloseAllDocuments(bEndSession);
}

void CWinApp::DoWaitCursor(int nCode) {
    // The sign of nCode decides: positive goes one level deeper, negative one level back, zero
    // changes nothing. A step below zero is held at zero by RestoreWaitCursorDepth.
    const int depth = tracel::fw::WaitCursorDepth();
    if (nCode > 0) {
        tracel::fw::RestoreWaitCursorDepth(depth + 1);
    } else if (nCode < 0) {
        tracel::fw::RestoreWaitCursorDepth(depth - 1);
    }
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                       tracel::fw::text::kAllFilesFilter);
    if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return;
    OpenDocumentFile(dialog.GetPathName());
}

void CWinApp::OnAppExit() {
    // A close message, not DestroyWindow, so that the window's own close handling runs first.
    if (m_pMainWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

void CWinApp::OnMainWindowDestroyed(CWnd* pWnd) {
    // Other windows may be destroyed without ending the program.
    if (!pWnd || m_pMainWnd != pWnd) return;
    // Cleared before the loop ends, because ExitInstance runs after it and would otherwise call
    // DestroyWindow on this window again.
    m_pMainWnd = nullptr;
    QCoreApplication::quit();
}

// --- main -------------------------------------------------------------------

namespace {

// Qt aborts the process when it finds no display; a platform named on the
// command line or in QT_QPA_PLATFORM is Qt's to judge.
bool DisplayReachable(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    // A variable that is set but empty counts as not set.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("QT_QPA_PLATFORM") || set("WAYLAND_DISPLAY")) return true;
    if (!set("DISPLAY")) return false;
#ifdef TRACEL_FRAMEWORK_HAVE_X11
    // DISPLAY may name a server that does not answer, so a connection is tried and closed again.
    // Without X11 in the build, a non-empty DISPLAY is enough.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
#endif
    return true;
}

}  // namespace

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    // An application object that exists already has found its display, so the check is left out.
    if (!QCoreApplication::instance() && !DisplayReachable(argc, argv)) {
        const char* program = argc > 0 && argv[0] ? argv[0] : "tracel";
        if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
        std::fprintf(stderr,
                     "%s: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY names one that answers)\n",
                     program);
        return 1;
    }
    // QApplication keeps a reference to the count and needs it for its whole life, hence the
    // static. It also writes to it, while argc keeps the count as started.
    static int s_argc = 0;
    s_argc = argc;
    // Stays empty when the caller has already made a Qt application, which is then used and left
    // alive.
    std::unique_ptr<QApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication = std::make_unique<QApplication>(s_argc, argv);
    // Qt would otherwise quit when its last window closes, even a dialog shown before the main
    // window exists; OnMainWindowDestroyed ends the loop instead.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt takes the options it knows (-style fusion, -reverse...) out of argv
    // and shortens the count it was given; only what is left is ours.
    const int remaining = ownApplication ? s_argc : argc;
    std::vector<CString> arguments;
    for (int i = 1; i < remaining && argv[i]; ++i) arguments.push_back(CString::FromUtf8(argv[i]));
    app->SetCommandLine(std::move(arguments));
    if (argc > 0 && argv[0]) {
        app->m_strExeName = ExecutableName(argv[0]);
    }
    // Done before InitInstance, so that a message box shown from there already has its caption.
    if (app->m_strAppName.IsEmpty()) app->m_strAppName.LoadString(AFX_IDS_APP_TITLE);
    app->m_pszAppName = app->m_strAppName;

    // The standard dialogs speak the program's language.
    QTranslator translator;
    const bool translated = translator.load(QStringLiteral("qtbase_ja"),
                                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                            QCoreApplication::installTranslator(&translator);

    BOOL started = FALSE;
    // When InitInstance does not return normally, started keeps FALSE and the program ends as
    // after a refusal.
    tracel::fw::detail::CallGuarded([&] { started = app->InitInstance(); });
    int code = 0;
    if (!started) {
        // InitInstance may fail after it made the window. ExitInstance still runs to close
        // documents, but its result is dropped and the exit code is 1.
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        app->ExitInstance();
        code = 1;
    } else {
        tracel::fw::detail::CallGuarded([&] { code = app->Run(); });
    }
    if (translated) QCoreApplication::removeTranslator(&translator);
    return code;
}
