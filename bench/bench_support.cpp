// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Runs and measures child processes and gathers the timings of alternating rounds. RunQuietly
// builds the child's environment from environ, spawns it and waits for it, so one call gives one
// complete measurement. TakeRounds removes its flag from argv and so belongs before a parser that
// would reject it. RoundsReporter collects seconds by benchmark name, ready for Median.
extern char** environ;

namespace tracel::bench {

int CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // An even count averages the middle two: 1, 2, 4, 10 gives 3.
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

ProcessRun RunQuietly(const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnvironment) {
    // The spawn call wants writable char pointers, so they point into these copies, which must not
    // change before it.
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> added = extraEnvironment;
    std::vector<char*> envp;
    for (std::string& e : added) envp.push_back(e.data());
    // A variable given here replaces the one of the same name.
    auto replaced = [&](const char* entry) {
        // n includes the '=', so a given PATH=x does not replace PATHS=y.
        const char* eq = std::strchr(entry, '=');
        const std::size_t n = eq == nullptr ? std::strlen(entry) : std::size_t(eq - entry) + 1;
        return std::any_of(added.begin(), added.end(),
                           [&](const std::string& a) { return a.compare(0, n, entry, n) == 0; });
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e)) envp.push_back(*e);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone. Linux gives ru_maxrss in KiB, so 204800 becomes
    // 200 MiB.
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

int TakeRounds(int& argc, char** argv, int fallback) {
    int rounds = fallback, kept = 0;
    for (int i = 0; i < argc; ++i) {
        // kept never passes i, so the arguments can be compacted in place. The last --rounds wins,
        // and 0 or text that is no number becomes 1.
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}

void RoundsReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs)
        if (!run.error_occurred && run.run_type == Run::RT_Iteration)
            seconds[run.run_name.function_name].push_back(
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
    ConsoleReporter::ReportRuns(runs);
}

}  // namespace tracel::bench
