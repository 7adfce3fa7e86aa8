// SPDX-License-Identifier: GPL-3.0-or-later
#include "about_dlg.h"

// Builds the about box from its dialog template, adding no handlers.
BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
