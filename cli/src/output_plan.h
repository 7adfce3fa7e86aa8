// SPDX-License-Identifier: GPL-3.0-or-later
// Where each drawing goes and in which format, decided for the whole batch
// before anything is drawn, so that no output can overwrite an input or
// another output of the same run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "tracel/encoder_lookup.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/staged_file.h"

namespace tracel::cli {

struct Job {
    std::string input;    // path bytes as given; "-" is standard input
    std::string display;  // the input's name in messages
    bool fromStdin = false;
    bool toStdout = false;
    std::string output;  // path bytes, when not standard output
    Gdiplus::CLSID encoder{};
    bool replace = false;  // --force: an existing output (never an input) is replaced
    // With --force, the file found at the output when planning: the only one replaced.
    std::optional<tracel::ReplacedFile> replacing;
    // The folder (-d) to make, when missing, as the output is put in place.
    std::optional<std::string> makeFolder;
    std::uint64_t inputBytes = 0;  // the input file's size, to start big pictures first
    // Non-empty: the job fails with this reason without being drawn.
    std::string refusal;
};

struct Plan {
    std::vector<Job> jobs;
    // Set for a usage error: the run stops with kExitUsage after printing it.
    std::optional<std::string> usageError;
    // Set when the run cannot start (a folder that cannot be made): kExitSomeFailed.
    std::optional<std::string> runError;
};

// What the standard streams are when the program starts.
struct StandardStreams {
    bool inClosed = false;  // closed at start (now on /dev/null)
    bool outClosed = false;
    bool inIsTerminal = false;
    bool outIsTerminal = false;
};

// Decides outputs and formats for every input and checks the batch: outputs
// that are inputs, outputs that exist (unless `force`), two inputs with the
// same output. Pictures are neither read from nor written to a terminal, nor
// to a stream that was closed.
Plan PlanJobs(const Options& options, const StandardStreams& streams);

}  // namespace tracel::cli
