// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel_app.h"

#include "about_dlg.h"
#include "main_frame.h"
#include "tracel_doc.h"
#include "tracel_view.h"

// Starts the program's window and answers the application-wide commands. InitInstance ties
// document, frame and view together in one template, lets the command line create them, then shows
// the frame. FALSE from it means that the start failed.
BEGIN_MESSAGE_MAP(CTracelApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &CTracelApp::OnAppAbout)
ON_COMMAND(ID_FILE_NEW, &CWinApp::OnFileNew)
ON_COMMAND(ID_FILE_OPEN, &CWinApp::OnFileOpen)
END_MESSAGE_MAP()

BOOL CTracelApp::InitInstance() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    LoadStdProfileSettings(0);

    auto* docTemplate =
        new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CTracelDoc), RUNTIME_CLASS(CMainFrame),
                               RUNTIME_CLASS(CTracelView));
    if (!docTemplate) return FALSE;
    // Must come before ProcessShellCommand, which needs a registered template to open a document.
    AddDocTemplate(docTemplate);

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    if (!ProcessShellCommand(cmdInfo)) return FALSE;

    // The frame exists only after the shell command has run, so showing it comes last.
    m_pMainWnd->ShowWindow(SW_SHOW);
    ::UpdateWindow(m_pMainWnd->m_hWnd);
    ::DragAcceptFiles(m_pMainWnd->m_hWnd, TRUE);
    return TRUE;
}

void CTracelApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    aboutDlg.DoModal();
}
