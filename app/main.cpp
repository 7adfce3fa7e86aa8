// The program: its one application object and the framework's main.
#include <tracel/framework.h>

#include "tracel_app.h"

CTracelApp theApp;

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
