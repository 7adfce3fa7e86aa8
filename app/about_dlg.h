// SPDX-License-Identifier: GPL-3.0-or-later
// The about box, built from dialog template 100; its OK button ends it.
#pragma once

#include <tracel/framework.h>

class CAboutDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
  public:
    CAboutDlg();
};
