// SPDX-License-Identifier: GPL-3.0-or-later
// The program: its one application object and the framework's main.
#include <tracel/framework.h>
#include <tracel/staged_file.h>

#include "program_options.h"
#include "tracel_app.h"

CTracelApp theApp;

int main(int argc, char** argv) {
    // Answered without a display, and without starting Qt.
    if (const std::optional<int> code = tracel::app::AnswerInfoOption(argc, argv, stdout))
        return *code;
    // Before Qt starts a thread: a save cut short by a signal leaves nothing beside its target.
    tracel::RemoveStagedFilesOnSignals();
    return AfxWinMain(argc, argv);
}
