// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "cli_options.h"
#include "message_text.h"
#include "tracel/staged_file.h"
#include "tracel/write_all.h"

namespace tracel::cli {

namespace {

// Writes messages and a redrawable progress line to one descriptor. Messages are put together by
// Error, Warning and General and leave through Line, while StartProgress, FileDone and EndProgress
// keep the counters and the bar. BarLocked turns the counters into figures, which FitProgress lays
// out for the terminal's width with the help of FormatProgress. Counters and output share one
// mutex; the functions ending in Locked expect the caller to hold it.
constexpr char kClearLine[] = "\r\x1b[K";
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Adding 0.5 rounds to the nearest second: 59.6 gives "1:00", and 3725.4 gives 3725 seconds, shown
// as "1:02:05".
std::string Duration(double seconds) {
    // Has to precede the conversion below, which is undefined for negative, infinite and NaN
    // values.
    if (seconds < 0 || !std::isfinite(seconds)) return "--:--";
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string FormatProgress(std::size_t done, std::size_t total, double megapixelsPerSecond,
                           double secondsLeft, std::size_t barWidth) {
    // Integer division rounds down, so the bar is full only when every file is done: 3 of 8 at
    // width 24 fills 9 places and leaves 15 dots. An empty run counts as full instead of dividing
    // by zero, and the minimum keeps the subtraction below from wrapping.
    const std::size_t filled = total == 0 ? barWidth : std::min(barWidth, done * barWidth / total);
    std::string line = "[";
    line.append(filled, '#');
    line.append(barWidth - filled, '.');
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "] %zu/%zu files  %.1f MP/s  %s left", done, total,
                  megapixelsPerSecond, Duration(secondsLeft).c_str());
    return line + numbers;
}

std::string FitProgress(std::size_t done, std::size_t total, double megapixelsPerSecond,
                        double secondsLeft, std::size_t columns) {
    constexpr std::size_t kBarWidth = 24;
    constexpr std::size_t kShortestBar = 5;
    if (columns == 0)
        return FormatProgress(done, total, megapixelsPerSecond, secondsLeft, kBarWidth);
    // Text in the last column leaves the cursor there, and some terminals wrap.
    const std::size_t room = columns - 1;
    // A bar of width 0 leaves the brackets and figures, which is the space the bar cannot have. If
    // they take 34 characters, 50 columns leave room for a bar of 15, 40 columns for the shortest
    // of 5, and 39 columns for none.
    const std::size_t figures =
        FormatProgress(done, total, megapixelsPerSecond, secondsLeft, 0).size();
    if (figures + kShortestBar <= room)
        return FormatProgress(done, total, megapixelsPerSecond, secondsLeft,
                              std::min(kBarWidth, room - figures));
    char text[128];
    std::snprintf(text, sizeof text, "%zu/%zu files", done, total);
    const std::string files = text;
    std::snprintf(text, sizeof text, "  %.1f MP/s", megapixelsPerSecond);
    const std::string speed = text;
    const std::string left = "  " + Duration(secondsLeft) + " left";
    // Tried from the longest to the shortest; the speed is given up before the time left.
    for (const std::string& line : {files + speed + left, files + left, files})
        if (line.size() <= room) return line;
    return files.substr(0, room);
}

Console::Console(int fd, bool quiet, bool showProgress)
    : fd_(fd), quiet_(quiet), showProgress_(showProgress && !quiet) {}

void Console::WriteLocked(std::string_view text) {
    // A reader that went away ends the run, as SIGPIPE always did; any other
    // failure has nowhere left to be told.
    if (WriteAll(fd_, text.data(), text.size()) == EPIPE) EndOnBrokenPipe();
}

std::string Console::BarLocked() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double speed = seconds > 0 ? double(pixels_) / 1e6 / seconds : 0.0;
    // Average time per finished file times the files to go: 4 of 12 done in 10 seconds gives 2.5 *
    // 8 = 20 seconds. Before the first file there is no average, and -1 is shown as "--:--".
    const double left = done_ == 0 ? -1.0 : seconds / double(done_) * double(total_ - done_);
    struct winsize size {};
    // The call fails when the descriptor is not a terminal; 0 then selects the full-width bar.
    const std::size_t columns = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    return FitProgress(done_, total_, speed, left, columns);
}

void Console::Line(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    // The message takes over the bar's row and the bar is drawn again below it, all in one text
    // written under the lock.
    if (barShown_) line = kClearLine + line + BarLocked();
    WriteLocked(line);
}

void Console::Error(std::string_view file, std::string_view reason) {
    Line(std::string(kProgramName) + ": " + ShownName(std::string(file)) + ": " +
         std::string(reason));
}

void Console::Warning(std::string_view file, std::string_view reason) {
    if (quiet_) return;
    Line(std::string(kProgramName) + ": " + ShownName(std::string(file)) +
         ": warning: " + std::string(reason));
}

void Console::General(std::string_view text) {
    Line(std::string(kProgramName) + ": " + std::string(text));
}

void Console::StartProgress(std::size_t totalFiles) {
    std::lock_guard lock(mutex_);
    total_ = totalFiles;
    done_ = 0;
    pixels_ = 0;
    start_ = lastDrawn_ = Clock::now();
    // The counters are reset even without a bar; barShown_ then stays false, which keeps the other
    // methods from drawing.
    if (!showProgress_) return;
    barShown_ = true;
    WriteLocked(kClearLine + BarLocked());
}

void Console::FileDone(std::uint64_t pixels) {
    std::lock_guard lock(mutex_);
    ++done_;
    pixels_ += pixels;
    if (!barShown_) return;
    const auto now = Clock::now();
    // The last file is exempt from the interval, or the bar could stop short of the full count.
    if (now - lastDrawn_ < kRedrawInterval && done_ != total_) return;
    lastDrawn_ = now;
    WriteLocked(kClearLine + BarLocked());
}

void Console::EndProgress() {
    std::lock_guard lock(mutex_);
    if (!barShown_) return;
    // Cleared so that later messages are written without a bar; a second call does nothing.
    barShown_ = false;
    WriteLocked(kClearLine);
}

}  // namespace tracel::cli
