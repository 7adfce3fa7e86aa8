// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's own pieces that need no child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "console.h"
#include "imaging_support.h"
#include "output_plan.h"
#include "thread_budget.h"
#include "tracel/work_offers.h"

namespace tracel::test {
namespace {

using cli::FormatProgress;

TEST(Progress, LineShowsFilesSpeedAndTimeLeft) {
    // A negative time means that it is not known yet and shows as dashes.
    EXPECT_EQ(FormatProgress(0, 100, 0.0, -1, 10),
              "[..........] 0/100 files  0.0 MP/s  --:-- left");
    // Cells are filled by rounding down: 37 of 100 in 10 cells is 3.7, so 3. The 65.4 seconds
    // become 1:05.
    EXPECT_EQ(FormatProgress(37, 100, 12.34, 65.4, 10),
              "[###.......] 37/100 files  12.3 MP/s  1:05 left");
    EXPECT_EQ(FormatProgress(100, 100, 80, 0, 10),
              "[##########] 100/100 files  80.0 MP/s  0:00 left");
    // 7325 seconds are 2 hours, 2 minutes and 5 seconds; the hours appear once they are needed.
    EXPECT_EQ(FormatProgress(1, 3, 1, 7325, 6), "[##....] 1/3 files  1.0 MP/s  2:02:05 left");
    // No files at all counts as finished: a full bar, without a division by zero.
    EXPECT_EQ(FormatProgress(0, 0, 0, 0, 4), "[####] 0/0 files  0.0 MP/s  0:00 left");
}

// Narrower terminals get a narrower bar, then fewer figures; nothing reaches
// the last column, where the line would wrap and leave a line per update.
TEST(Progress, LineFitsTheTerminal) {
    const struct {
        std::size_t columns;
        std::string line;
    } cases[] = {
        {0, "[######..................] 25/100 files  12.3 MP/s  1:05 left"},
        {200, "[######..................] 25/100 files  12.3 MP/s  1:05 left"},
        {62, "[######..................] 25/100 files  12.3 MP/s  1:05 left"},
        {61, "[#####..................] 25/100 files  12.3 MP/s  1:05 left"},
        {44, "[#.....] 25/100 files  12.3 MP/s  1:05 left"},
        {43, "[#....] 25/100 files  12.3 MP/s  1:05 left"},
        {42, "25/100 files  12.3 MP/s  1:05 left"},
        {35, "25/100 files  12.3 MP/s  1:05 left"},
        {34, "25/100 files  1:05 left"},
        {24, "25/100 files  1:05 left"},
        {23, "25/100 files"},
        {13, "25/100 files"},
        {8, "25/100 "},
        {1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::FitProgress(25, 100, 12.34, 65.4, c.columns), c.line) << c.columns;
        if (c.columns > 0) {
            EXPECT_LT(c.line.size(), c.columns);
        }
    }
}

// The console reads the terminal's width at each redraw, so the bar follows
// a window that is resized (SIGWINCH) while the run goes on.
TEST(Progress, BarFollowsTheTerminalsWidth) {
    int master = -1;
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    cli::Console console(terminal, false, true);
    auto shown = [&] {  // the last line the bar drew
        std::string text(4096, '\0');
        const ssize_t n = ::read(master, text.data(), text.size());
        text.resize(n > 0 ? std::size_t(n) : 0);
        const std::size_t at = text.rfind("\x1b[K");
        return at == std::string::npos ? text : text.substr(at + 3);
    };
    console.StartProgress(2);
    EXPECT_EQ(shown(), cli::FormatProgress(0, 2, 0.0, -1, 24)) << "the full bar";
    size.ws_col = 30;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    console.FileDone(0);
    console.FileDone(0);  // the last file is always drawn
    const std::string narrow = shown();
    EXPECT_LT(narrow.size(), 30u) << narrow;
    EXPECT_EQ(narrow.rfind("2/2 files", 0), 0u) << narrow;
    console.EndProgress();
    ::close(terminal);
    ::close(master);
}

// Threads in the process, as the system counts them.
std::size_t ThreadsNow() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The threads a parallel loop over `pieces` runs on, 2 ms a piece; `offer`
// announces it to the threads that sleep outside the arena.
std::set<std::thread::id> LoopThreads(int pieces, bool offer, std::size_t* mostThreads = nullptr) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const imaging::OfferedWork offered(offer ? imaging::HelpersFor(unsigned(pieces)) : 0);
    tbb::parallel_for(0, pieces, [&](int) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            if (mostThreads) *mostThreads = std::max(*mostThreads, ThreadsNow());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    return threads;
}

// The batch's threads are all started before the work and share one arena:
// a run whose work is done helps with another's row bands, and TBB starts no
// thread of its own (one it failed to start would end the process).
TEST(DrawingThreads, ShareOneArenaAndNoOtherThreadStarts) {
    cli::DrawingThreads crew(4);
    ASSERT_EQ(crew.count(), 4u);
    const std::size_t started = ThreadsNow();
    std::atomic<unsigned> runs{0};
    std::set<std::thread::id> bandThreads;
    std::size_t most = 0;
    crew.Run([&] {
        if (runs.fetch_add(1) != 0) return;
        bandThreads = LoopThreads(64, true, &most);
    });
    EXPECT_EQ(runs.load(), 4u);
    EXPECT_GT(bandThreads.size(), 1u);
    EXPECT_LE(bandThreads.size(), 4u);
    EXPECT_EQ(most, started);
}

// A thread whose own work has ended sleeps outside the arena and comes in
// only for work on offer, and goes again once it has ended: waiting in the
// arena, it would spin between tasks (15 such threads took 1.7 times the
// processor time of TBB's own workers for one photo).
TEST(DrawingThreads, ThreadsWithNothingToDoComeInOnlyForWorkOnOffer) {
    cli::DrawingThreads crew(4);
    ASSERT_EQ(crew.count(), 4u);
    std::atomic<unsigned> runs{0}, ended{0};
    std::set<std::thread::id> before, offered, after;
    crew.Run([&] {
        if (runs.fetch_add(1) != 0) {
            ended.fetch_add(1);
            return;
        }
        while (ended.load() < 3) std::this_thread::yield();
        before = LoopThreads(32, false);
        offered = LoopThreads(64, true);
        after = LoopThreads(32, false);
    });
    EXPECT_EQ(before.size(), 1u) << "nothing was offered: no other thread takes part";
    EXPECT_GT(offered.size(), 1u);
    EXPECT_EQ(after.size(), 1u) << "the helpers went back once the offer ended";
}

// Whichever thread a run throws on, the caller gets it; it stops no other run.
TEST(DrawingThreads, AnExceptionOfTheWorkComesBackOnceAllHaveEnded) {
    cli::DrawingThreads crew(3);
    std::atomic<unsigned> ended{0};
    EXPECT_THROW(crew.Run([&] {
        ended.fetch_add(1);
        throw std::runtime_error("no room");
    }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), crew.count()) << "every run ran to its end";
}

class RunJobTest : public ImagingTest {};

// A step of the drawing that fails must fail the file: a partial drawing is
// not written in its place.
TEST_F(RunJobTest, AFailedDrawingStepFailsTheFileAndWritesNothing) {
    struct Case {
        TracelFault fault;
        int skip;
    };
    // The drawing's imaging calls after the decode: its one lock and unlock
    // (it makes no copy of the picture).
    const std::vector<Case> cases = {{TracelFault::Lock, 0}, {TracelFault::Unlock, 0}};
    TempDir dir;
    const std::filesystem::path input = dir / "cat.png";
    std::filesystem::copy_file(std::filesystem::path(TRACEL_SAMPLES_DIR) / "chelsea.png", input);
    for (const Case& c : cases) {
        // Puts both fields into one number, so a failure names its row.
        SCOPED_TRACE(static_cast<int>(c.fault) * 100 + c.skip);
        cli::Job job;
        job.input = input.string();
        job.display = "cat.png";
        job.output = (dir / "sketch_cat.png").string();
        job.encoder = EncoderFor(u"image/png");
        const std::filesystem::path log = dir / "log";
        // The console writes to a file, which lets the test read the message back. O_TRUNC removes
        // what the case before it wrote.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cli::Console console(fd, false, false);
        std::uint64_t pixels = 0;
        // The fault is set after the encoder lookup and cleared right after the job, so it hits
        // just the calls inside RunJob and does not leak into the next case.
        TracelInjectFault(c.fault, c.skip);
        const cli::Outcome outcome = cli::RunJob(job, RenderMode::Grayscale, console, pixels);
        TracelClearFaults();
        ::close(fd);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(log);
        const std::string message(bytes.begin(), bytes.end());
        EXPECT_EQ(outcome, cli::Outcome::Failed) << message;
        // rfind with position 0 tests whether the text starts this way, without searching the
        // rest.
        EXPECT_EQ(message.rfind("tracel-cli: cat.png: drawing failed: ", 0), 0u) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_FALSE(std::filesystem::exists(job.output));
    }
    // Without a fault the same job draws.
    const std::filesystem::path log = dir / "log";
    // The control run: with the same input, output and encoder succeeding, the failures above can
    // be put down to the fault and not to a badly filled job.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cli::Console console(fd, false, false);
    cli::Job job;
    job.input = input.string();
    job.display = "cat.png";
    job.output = (dir / "sketch_cat.png").string();
    job.encoder = EncoderFor(u"image/png");
    std::uint64_t pixels = 0;
    EXPECT_EQ(cli::RunJob(job, RenderMode::Grayscale, console, pixels), cli::Outcome::Drawn);
    ::close(fd);
    // RunJob reports the picture's pixels through its last argument: 451 times 300 is 135300.
    EXPECT_EQ(pixels, 451u * 300u);
    EXPECT_TRUE(std::filesystem::exists(job.output));
}

}  // namespace
}  // namespace tracel::test
