// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the arguments the framework hands the application after Qt took its
// own options out of the command line: argv_probe [ARGS...]
#include <tracel/framework.h>

#include <cstdio>

namespace {

class ProbeApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        std::string line = "arguments:";
        for (const CString& argument : GetCommandLineArguments()) line += " " + argument.ToUtf8();
        std::printf("%s\n", line.c_str());
        return FALSE;  // no window: the run ends here
    }
};

ProbeApp theProbe;

}  // namespace

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv) == 1 ? 0 : 2;
}
