// SPDX-License-Identifier: GPL-3.0-or-later
// The program: its one application object and the framework's main.
#include <tracel/framework.h>
#include <tracel/staged_file.h>

#include "tracel_app.h"

CTracelApp theApp;

int main(int argc, char** argv) {
    // Before Qt starts a thread: a save cut short by a signal leaves nothing beside its target.
    tracel::RemoveStagedFilesOnSignals();
    return AfxWinMain(argc, argv);
}
