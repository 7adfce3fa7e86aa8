// SPDX-License-Identifier: GPL-3.0-or-later
// tracel-cli: draws photographs from the command line, many at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "batch.h"
#include "cli_options.h"
#include "console.h"
#include "message_text.h"
#include "output_plan.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/staged_file.h"
#include "tracel/write_all.h"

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

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Left
// closed, its number would go to the next file opened (an encoded drawing,
// say), and whatever is written to the stream would land in that file.
// Returns which were closed.
tracel::cli::StandardStreams OpenClosedStandardStreams() {
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed[fd] = true;
        // The lowest free number: this one, as the lower ones are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) ::_exit(tracel::cli::kExitSomeFailed);  // no way to say it
    }
    tracel::cli::StandardStreams streams;
    streams.inClosed = closed[0];
    streams.outClosed = closed[1];
    return streams;
}

// Puts the text --help or --version printed on standard output; a failed
// write is the run's failure, as it is for the standard tools.
int Print(const std::string& text, const tracel::cli::StandardStreams& streams) {
    using namespace tracel::cli;
    const int error =
        streams.outClosed ? EBADF : tracel::WriteAll(STDOUT_FILENO, text.data(), text.size());
    if (error == 0) return kExitAllDrawn;
    if (error == EPIPE) tracel::EndOnBrokenPipe();
    std::cerr << kProgramName << ": write error: " << tracel::ErrnoText(error) << '\n';
    return kExitSomeFailed;
}

int Run(int argc, char** argv, tracel::cli::StandardStreams streams) {
    using namespace tracel::cli;
    Options options;
    std::ostringstream printed;
    if (auto exitStatus = ParseCommandLine(argc, argv, options, printed, std::cerr))
        return *exitStatus == kExitAllDrawn ? Print(printed.str(), streams) : *exitStatus;

    Console console(STDERR_FILENO, options.quiet, ::isatty(STDERR_FILENO) == 1);
    ImagingSession imaging;
    if (!imaging.started()) {
        console.General("the imaging library did not start");
        return kExitSomeFailed;
    }
    TracelSetMaxDecodePixels(options.maxPixels);

    streams.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    streams.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    const Plan plan = PlanJobs(options, streams);
    if (plan.usageError) {
        console.General(*plan.usageError);
        return kExitUsage;
    }
    if (plan.runError) {
        console.General(*plan.runError);
        return kExitSomeFailed;
    }
    return RunBatch(plan.jobs, options.mode, options.flatten, options.jobs, console);
}

}  // namespace

int main(int argc, char** argv) {
    const tracel::cli::StandardStreams streams = OpenClosedStandardStreams();
    // A write past the file size limit (ulimit -f) fails that one file
    // instead of ending the run unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any other thread starts, so that every thread leaves the signals to it.
    tracel::RemoveStagedFilesOnSignals();
    try {
        return Run(argc, argv, streams);
    } catch (const std::bad_alloc&) {
        constexpr char kMessage[] = "tracel-cli: out of memory\n";
        (void)tracel::WriteAll(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        return tracel::cli::kExitSomeFailed;
    } catch (const std::exception& e) {
        // A system call's failure that no code path above expected: said, never an abort.
        const std::string message = std::string("tracel-cli: ") + e.what() + "\n";
        (void)tracel::WriteAll(STDERR_FILENO, message.data(), message.size());
        return tracel::cli::kExitSomeFailed;
    }
}
