// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's test application as a program of its own, for looking at it
// on a real display: `tracel_framework_demo [--open-menu] [file]`.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstring>
#include <vector>

#include "test_app.h"

namespace {
fwtest::CTestApp theApp;
}

int main(int argc, char** argv) {
    bool openMenu = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open-menu") == 0) {
            openMenu = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    QApplication application(count, args.data());
    if (openMenu) {
        // Drops the File menu down once the window is up, as a click would.
        QTimer::singleShot(800, [] {
            CWnd* main = AfxGetMainWnd();
            auto* window = main ? qobject_cast<QMainWindow*>(main->GetSafeWidget()) : nullptr;
            if (!window) return;
            QMenuBar* bar = window->menuBar();
            if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().front());
            if (QAction* exit = static_cast<CFrameWnd*>(main)->FindMenuItem(ID_APP_EXIT)) {
                if (auto* menu = qobject_cast<QMenu*>(exit->parent())) menu->setActiveAction(exit);
            }
        });
    }
    return AfxWinMain(count, args.data());
}
