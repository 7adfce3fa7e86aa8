// SPDX-License-Identifier: GPL-3.0-or-later
// The real program with its about box shown once the window is up, for the
// test and the screenshot under a window manager (no menu item or key shows
// the about box).
#include <tracel/framework.h>

#include <QTimer>

#include "tracel_app.h"

namespace {

class AboutBoxApp : public CTracelApp {
  public:
    BOOL InitInstance() override {
        if (!CTracelApp::InitInstance()) return FALSE;
        QTimer::singleShot(0, [this] { OnAppAbout(); });
        return TRUE;
    }
};

}  // namespace

AboutBoxApp theApp;

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
