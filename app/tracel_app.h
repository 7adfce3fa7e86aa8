// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: binds document, frame and view, runs the command
// line, shows the window and lets it take dropped files.
#pragma once

#include <tracel/framework.h>

class CTracelApp : public CWinApp {
    DECLARE_MESSAGE_MAP()
  public:
    CTracelApp() = default;
    BOOL InitInstance() override;
    void OnAppAbout();
};
