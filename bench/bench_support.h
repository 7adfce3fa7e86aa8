// What the whole-process benchmarks share: the cores this process may run
// on, medians, and child processes run with their output thrown away.
#pragma once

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

}  // namespace tracel::bench
