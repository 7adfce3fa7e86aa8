// SPDX-License-Identifier: GPL-3.0-or-later
// Messages and the progress bar, both on standard error. Lines from
// parallel jobs never interleave, and a message never lands inside the bar.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tracel::cli {

// One progress line: files done of total, a bar, megapixels per second and
// the estimated time left (negative: not known yet).
std::string FormatProgress(std::size_t done, std::size_t total, double megapixelsPerSecond,
                           double secondsLeft, std::size_t barWidth = 24);

// The progress line for a terminal `columns` wide (0: not known), kept short
// of the last column so that it never wraps: a narrower bar, then no bar
// and fewer figures.
std::string FitProgress(std::size_t done, std::size_t total, double megapixelsPerSecond,
                        double secondsLeft, std::size_t columns);

class Console {
  public:
    // `fd` is where everything goes; the bar shows only when `showProgress`.
    Console(int fd, bool quiet, bool showProgress);

    // "tracel-cli: FILE: reason"
    void Error(std::string_view file, std::string_view reason);
    // "tracel-cli: FILE: warning: reason"; quiet drops it.
    void Warning(std::string_view file, std::string_view reason);
    // A message about the whole run: "tracel-cli: text".
    void General(std::string_view text);

    // The bar is fitted to the terminal's width as it is at each redraw, so
    // it follows a resized window.
    void StartProgress(std::size_t totalFiles);
    // A file is finished (drawn or not); `pixels` counts toward the speed.
    void FileDone(std::uint64_t pixels);
    // Removes the bar so the shell prompt comes back on a clean line.
    void EndProgress();

  private:
    using Clock = std::chrono::steady_clock;
    void WriteLocked(std::string_view text);
    std::string BarLocked() const;
    void Line(std::string line);

    int fd_;
    bool quiet_;
    bool showProgress_;
    std::mutex mutex_;
    bool barShown_ = false;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
    std::uint64_t pixels_ = 0;
    Clock::time_point start_{};
    Clock::time_point lastDrawn_{};
};

}  // namespace tracel::cli
