// SPDX-License-Identifier: GPL-3.0-or-later
// Draws and writes the planned jobs, several at once.
#pragma once

#include <vector>

#include "cli_options.h"
#include "console.h"
#include "output_plan.h"

namespace tracel::cli {

// What became of one job.
enum class Outcome {
    Drawn,
    WrittenAsDecoded,
    Failed,
    ShortOfMemory,  // not reported yet: to be drawn again with fewer jobs at once
};

// Decodes, draws and writes one job, reporting on the console.
// `pixels` receives the picture's size when it decoded.
Outcome RunJob(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels);

// Runs every job on at most `threads` threads; the exit status of the run.
// With `flatten`, pictures with transparency or a palette are drawn too.
int RunBatch(const std::vector<Job>& jobs, RenderMode mode, bool flatten, unsigned threads,
             Console& console);

}  // namespace tracel::cli
