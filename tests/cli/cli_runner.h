// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built tracel-cli as a child process with chosen standard streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipe_feed.h"

namespace tracel::test {

struct CliResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::vector<std::uint8_t> out;
    std::string err;
    long peakMemoryKb = 0;  // the most resident memory the program had
    std::string OutText() const { return {out.begin(), out.end()}; }
};

struct CliStreams {
    std::filesystem::path cwd;                // where the program runs
    std::optional<std::filesystem::path> in;  // standard input from this file, else /dev/null
    // Standard input from a pipe a thread of the test writes these into, in
    // pieces of `inPiece` bytes, each once the one before was read (0: as
    // fast as the pipe takes them).
    std::optional<std::vector<PipeFeed::Part>> inPipe = std::nullopt;
    std::size_t inPiece = 0;
    std::optional<std::filesystem::path> appendOut;  // standard output appended to this file
    // A standard stream on a pseudo-terminal, as in a user's shell. On the
    // input terminal only Ctrl-D is typed.
    bool inOnTerminal = false;
    bool outOnTerminal = false;
    bool errOnTerminal = false;
    // The terminals' width in columns (unset: 0, a size not known).
    std::optional<unsigned short> terminalColumns = std::nullopt;
    // Standard streams the program starts with closed, as `2>&-` does.
    bool closeIn = false;
    bool closeOut = false;
    bool closeErr = false;
    // An address space limit in bytes, as `ulimit -v` sets.
    std::optional<std::uint64_t> addressSpace = std::nullopt;
    // A file size limit in bytes, as `ulimit -f` sets.
    std::optional<std::uint64_t> fileSize = std::nullopt;
    // At most this many open descriptors, as `ulimit -n` sets.
    std::optional<std::uint64_t> openFiles = std::nullopt;
    // At most this many processes and threads for the user, as `ulimit -u`
    // sets, run as `user` (root is exempt from the limit).
    std::optional<std::uint64_t> processes = std::nullopt;
    std::optional<unsigned> user = std::nullopt;
    // NAME=VALUE settings added to the program's environment.
    std::vector<std::string> environment = {};
    // A copy of tracel-cli to run instead of the build tree's.
    std::optional<std::filesystem::path> program = std::nullopt;
};

CliResult RunCli(const std::vector<std::string>& args, const CliStreams& streams);

}  // namespace tracel::test
