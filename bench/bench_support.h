// SPDX-License-Identifier: GPL-3.0-or-later
// What the whole-process benchmarks share: the cores this process may run
// on, medians, and child processes run with their output thrown away.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tracel::bench {

// The cores this process may run on (its affinity mask), at least 1.
int CoresAvailable();

// The median of the values; 0 for none.
double Median(std::vector<double> values);

struct ProcessRun {
    double seconds = 0;  // wall time from the spawn to the exit; 0 when it did not start
    double peakMiB = 0;  // the child's peak resident memory
    bool ok = false;     // started and exited with status 0
};

// Runs args[0] (looked up on PATH when it has no slash) with the given
// variables added to this process's environment, its output thrown away.
ProcessRun RunQuietly(const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnvironment = {});

// Takes --rounds=N out of the arguments: how many times the benchmarks that
// alternate are registered, `fallback` when it is not given.
int TakeRounds(int& argc, char** argv, int fallback);

// The console table, and every run's real seconds per iteration by
// benchmark name, for the medians of alternating rounds.
class RoundsReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::vector<double>> seconds;
    void ReportRuns(const std::vector<Run>& runs) override;
};

}  // namespace tracel::bench
