// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line asked for, and its parsing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tracel/drawing_sequence.h"

namespace tracel::cli {

inline constexpr char kProgramName[] = "tracel-cli";

// Exit statuses.
inline constexpr int kExitAllDrawn = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    RenderMode mode = RenderMode::Grayscale;
    std::optional<std::string> output;  // -o; "-" is standard output
    std::optional<std::string> outDir;  // -d
    std::string format;                 // -f, lower case; empty: from the output's extension
    unsigned jobs = 1;
    bool quiet = false;
    bool force = false;
    bool flatten = false;  // transparency over white and palettes expanded, then drawn
    std::uint64_t maxPixels = 0;
    std::vector<std::string> inputs;  // as given; "-" is standard input
};

// Fills `options`, or returns the exit status when the run ends here
// (0 after --help or --version, kExitUsage after a parse error, with the
// message already printed).
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options,
                                    std::ostream& out, std::ostream& err);

}  // namespace tracel::cli
