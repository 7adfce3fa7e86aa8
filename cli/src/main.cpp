// tracel-cli: draws photographs from the command line, many at once.
#include <unistd.h>

#include <iostream>

#include "batch.h"
#include "cli_options.h"
#include "console.h"
#include "output_plan.h"
#include "tracel/gdiplus_flat.h"

namespace {

// The imaging library for the life of main.
class ImagingSession {
  public:
    ImagingSession() {
        const Gdiplus::GdiplusStartupInput input;
        started_ = GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~ImagingSession() {
        if (started_) GdiplusShutdown(token_);
    }
    ImagingSession(const ImagingSession&) = delete;
    ImagingSession& operator=(const ImagingSession&) = delete;
    bool started() const { return started_; }

  private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tracel::cli;
    Options options;
    if (auto exitStatus = ParseCommandLine(argc, argv, options, std::cout, std::cerr))
        return *exitStatus;

    Console console(STDERR_FILENO, options.quiet, ::isatty(STDERR_FILENO) == 1);
    ImagingSession imaging;
    if (!imaging.started()) {
        console.General("the imaging library did not start");
        return kExitSomeFailed;
    }
    TracelSetMaxDecodePixels(options.maxPixels);

    const Plan plan = PlanJobs(options, ::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1);
    if (plan.usageError) {
        console.General(*plan.usageError);
        return kExitUsage;
    }
    return RunBatch(plan.jobs, options.mode, options.jobs, console);
}
