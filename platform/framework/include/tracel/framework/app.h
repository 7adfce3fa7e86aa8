// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, its start-up services and the program's main.
#pragma once

#include <tracel/framework/doc.h>

#include <memory>
#include <vector>

class CCommandLineInfo : public CObject {
  public:
    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1
    };
    CCommandLineInfo() = default;
    // One argument: a switch without its "-" or "--" (bFlag TRUE), or a file name.
    virtual void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
    // Switches nobody knows, kept for the program to look at.
    std::vector<CString> m_unknownSwitches;
};

class CWinApp : public CCmdTarget {
  public:
    DECLARE_DYNAMIC(CWinApp)
    DECLARE_MESSAGE_MAP()
  public:
    // With no name the application takes string AFX_IDS_APP_TITLE.
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    void AddDocTemplate(CDocTemplate* pTemplate);
    // Reads the profile; `nMaxMRU` is the length of the recent-file list.
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);
    virtual CDocument* OpenDocumentFile(LPCTSTR lpszFileName);
    virtual void AddToRecentFileList(LPCTSTR lpszPathName);
    BOOL SaveAllModified();
    void CloseAllDocuments(BOOL bEndSession);

    // The profile: an INI file in the user's configuration folder.
    CString GetProfileFilePath() const;
    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int nDefault);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR lpszDefault = nullptr);
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR lpszValue);

    void DoWaitCursor(int nCode);
    // The program's arguments after its name, as given to AfxWinMain.
    void SetCommandLine(std::vector<CString> arguments) { m_arguments = std::move(arguments); }
    const std::vector<CString>& GetCommandLineArguments() const { return m_arguments; }

    // Framework handlers.
    void OnFileNew();
    void OnFileOpen();
    void OnAppExit();

    // Called when the main window goes away: ends the message loop.
    void OnMainWindowDestroyed(CWnd* pWnd);

    CWnd* m_pMainWnd = nullptr;
    CString m_strAppName;
    LPCTSTR m_pszAppName = nullptr;  // m_strAppName's text
    CString m_strExeName;
    CString m_strProfileName;  // the INI file's path once the profile was loaded
    UINT m_nMaxMRU = 0;
    std::vector<CString> m_recentFiles;
    int m_nNumPreviewPages = 0;
    int m_nCmdShow = SW_SHOW;

  private:
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    std::vector<CString> m_arguments;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// A message box with the application's title as caption.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK);

// The program's main: creates the Qt application (unless one exists), loads
// Qt's Japanese translations, runs the application object's InitInstance and
// message loop and cleans up. Returns the exit code; 1 when start-up failed.
int AfxWinMain(int argc, char** argv);
