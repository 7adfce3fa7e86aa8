// SPDX-License-Identifier: GPL-3.0-or-later
// How tracel-cli scales with -j: a hundred distinct 2-megapixel photos,
// made once from the bundled sample, drawn by the built program with
// -j 1, -j 2 and -j (every core this process may run on), and by as many
// single-file processes, each pinned to its own core.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_photo.h"
#include "tracel/drawing_sequence.h"
#include "tracel/raster_access.h"
#include "window_photos.h"

// Times threads drawing in memory, tracel-cli with several job counts, and pinned single-file
// processes, then compares them. main prepares the photos and the mosaic, registers the benchmarks
// with pointers to them, and runs them through ScalingReporter, which keeps each real time by name
// and count. The summary divides these times, so it needs the entries for one job and for every
// core; main returns 1 when one is missing.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Gdiplus;

constexpr int kPhotos = 100;
constexpr UINT kWidth = 1632;  // 1632 x 1224 = 2.0 megapixels, 4:3
constexpr UINT kHeight = 1224;

const fs::path kData = TRACEL_BENCH_DATA;

// Counts the cores in the process's affinity mask, not those of the machine: limited to cores 0-3
// of 16, it gives 4. If the mask cannot be read it gives 1, so the result is never below 1.
int CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// Runs tracel-cli to its end and gives its exit status, or -1 when it could not be started or was
// ended by a signal.
int RunCli(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = TRACEL_CLI;
    argv.push_back(program.data());
    // posix_spawn wants writable character pointers, so the arguments are copied. `copies` must
    // not change size once its pointers are in argv.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// One iteration is one process drawing all the photos with -j N. The arguments and the output
// folder are made before the timed loop, and the folder is shared by all iterations of that job
// count.
void BM_CliJobs(benchmark::State& state, const std::vector<std::string>* photos) {
    const std::string jobs = std::to_string(state.range(0));
    const fs::path out = kData / ("out-j" + jobs);
    fs::create_directories(out);
    std::vector<std::string> args{"-q", "--force", "-j", jobs, "-d", out.string()};
    args.insert(args.end(), photos->begin(), photos->end());
    for (auto _ : state) {
        if (RunCli(args) != 0) {
            state.SkipWithError("tracel-cli failed");
            break;
        }
    }
    // The rate is the value times the iterations over the elapsed time: 100 photos per iteration
    // at 5 s each read as 20 photos/s.
    state.counters["photos/s"] =
        benchmark::Counter(double(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
    // 100 photos of 1632 x 1224 are 199.8 megapixels per iteration. Starting with a double keeps
    // the whole product in floating point.
    state.counters["MP/s"] = benchmark::Counter(double(kPhotos) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The way round the batch: every photo drawn by a process of its own, one
// process per core at a time, each pinned to its core. The batch should never
// be the slower way to draw many files.
void BM_PinnedProcesses(benchmark::State& state, const std::vector<std::string>* photos) {
    // The full mask is kept for two uses: the list of cores to pin to, and giving this thread its
    // cores back after each spawn.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        state.SkipWithError("cannot read the cores this process may use");
        return;
    }
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(std::size_t(c), &allowed)) cores.push_back(c);
    const fs::path out = kData / "out-pinned";
    fs::create_directories(out);
    std::string program = TRACEL_CLI;
    std::vector<std::vector<std::string>> args;
    for (std::size_t i = 0; i < photos->size(); ++i)
        args.push_back({program, "-q", "--force", "-o",
                        (out / ("sketch_" + std::to_string(i) + ".png")).string(), (*photos)[i]});
    // These pointers lead into the strings of `args`, which must stay unchanged until the last
    // process is spawned. Each list ends with the null that posix_spawn needs.
    std::vector<std::vector<char*>> argvs;
    for (std::vector<std::string>& a : args) {
        std::vector<char*> argv;
        for (std::string& word : a) argv.push_back(word.data());
        argv.push_back(nullptr);
        argvs.push_back(std::move(argv));
    }
    for (auto _ : state) {
        std::map<pid_t, int> running;  // child -> its core
        std::vector<int> idle = cores;
        bool failed = false;
        std::size_t next = 0;
        // Fills the idle cores first and waits only when none is idle or no photo is left. With 4
        // cores and 100 photos that is four spawns, then a wait and a spawn in turn 96 times, then
        // four last waits.
        while (!failed && (next < argvs.size() || !running.empty())) {
            if (next < argvs.size() && !idle.empty()) {
                const int core = idle.back();
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(std::size_t(core), &one);
                // A spawned child takes the spawning thread's cores: pinned from its
                // first instruction, and no copy of this large process is made.
                pid_t child = -1;
                // Nothing is spawned when the pinning fails. The thread's own mask is restored
                // right after in either case, so the parent does not stay on the child's core.
                if (sched_setaffinity(0, sizeof one, &one) != 0 ||
                    posix_spawn(&child, argvs[next][0], nullptr, nullptr, argvs[next].data(),
                                environ) != 0)
                    child = -1;
                (void)sched_setaffinity(0, sizeof allowed, &allowed);
                if (child < 0) {
                    failed = true;
                    break;
                }
                idle.pop_back();
                running[child] = core;
                ++next;
                continue;
            }
            int status = 0;
            // Waits for whichever child ends first, so its core takes the next photo without
            // waiting for the others. The core is looked up by process id, which relies on this
            // process having no other children.
            const pid_t done = waitpid(-1, &status, 0);
            if (done < 0) break;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
            idle.push_back(running[done]);
            running.erase(done);
        }
        // After a failure some children may still be running. They are waited for here, so that
        // none stays a zombie or takes time from a later benchmark.
        for (const auto& child : running) waitpid(child.first, nullptr, 0);
        if (failed) {
            state.SkipWithError("a tracel-cli process failed");
            break;
        }
    }
    state.counters["photos/s"] =
        benchmark::Counter(double(photos->size()), benchmark::Counter::kIsIterationInvariantRate);
}

// What the cores themselves give: N threads, each drawing its own small
// picture (it stays in the core's own cache) over and over, with no files and
// no shared memory traffic. The speed-up of N threads over one is the most any
// -j N can reach on this machine.
constexpr UINT kSmallWidth = 320;
// At 3 bytes per pixel, 320 x 240 comes to 230,400 bytes of pixels per picture.
constexpr UINT kSmallHeight = 240;
constexpr int kDrawsPerThread = 400;

void BM_DrawInCache(benchmark::State& state, const std::vector<std::uint8_t>* mosaic) {
    const int threads = int(state.range(0));
    // The mosaic is one block of equal rows, so its size over its height gives the bytes per row.
    const std::size_t mosaicStride = mosaic->size() / tracel::bench::kPhotoHeight;
    std::vector<std::unique_ptr<Gdiplus::Bitmap>> pictures;
    for (int t = 0; t < threads; ++t) {
        auto picture = std::make_unique<Gdiplus::Bitmap>(INT(kSmallWidth), INT(kSmallHeight),
                                                         PixelFormat24bppRGB);
        tracel::WholeImageLock24 lock(*picture, kSmallWidth, kSmallHeight);
        if (!lock.ok()) {
            state.SkipWithError("cannot make the small pictures");
            return;
        }
        // Each picture starts 97 rows below the one before, so the threads draw different content:
        // picture 2 takes rows 194 to 433. Rows are placed by the lock's stride, which may be
        // wider than the pixels.
        for (UINT y = 0; y < kSmallHeight; ++y)
            std::copy_n(&(*mosaic)[(y + UINT(t) * 97) * mosaicStride], std::size_t(kSmallWidth) * 3,
                        lock.scan0() + std::ptrdiff_t(y) * lock.stride());
        // Moves only the pointer; the bitmap stays where it is while `lock`, which lives to the
        // end of this turn, still refers to it.
        pictures.push_back(std::move(picture));
    }
    // Atomic because several threads may set it at once. It is read only after they are all
    // joined.
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // The drawing is made in place and the picture is not reset, so each draw after
                // the first works on the result of the last.
                for (int i = 0; i < kDrawsPerThread; ++i)
                    if (tracel::ApplyDrawingSteps(*pictures[std::size_t(t)],
                                                  tracel::RenderMode::Grayscale) != Ok)
                        failed = true;
            });
        for (std::thread& w : workers) w.join();
    }
    if (failed) state.SkipWithError("drawing failed");
    // Each thread adds 400 draws of 76,800 pixels, or 30.72 megapixels, per iteration.
    state.counters["MP/s"] =
        benchmark::Counter(double(threads) * kDrawsPerThread * kSmallWidth * kSmallHeight / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

// The console table, and the real time of each run for the summary.
class ScalingReporter : public benchmark::ConsoleReporter {
  public:
    // Prints the table as usual, then keeps the runs that succeeded and are no aggregates such as
    // a mean. The count is read from the argument text, "4" giving 4; a repeated run replaces the
    // earlier time. A failed benchmark leaves no entry, which main checks for.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                seconds_[run.run_name.function_name][std::atoi(run.run_name.args.c_str())] =
                    run.GetAdjustedRealTime();
    }
    // Real time by benchmark name, then by its thread or job count.
    const std::map<std::string, std::map<int, double>>& seconds() const { return seconds_; }

  private:
    std::map<std::string, std::map<int, double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The imaging library must be running before the first bitmap is made.
    tracel::bench::StartImaging();
    const std::vector<std::string> photos =
        tracel::bench::WindowPhotos(kData / "photos", kPhotos, kWidth, kHeight);
    if (photos.empty()) {
        std::fprintf(stderr, "bench_cli: cannot make the photos in %s\n", kData.c_str());
        return 1;
    }
    const int cores = CoresAvailable();
    // Sorted because std::unique drops only neighbouring duplicates: 1 core gives {1, 1, 2} and
    // then {1, 2}, 8 cores give {1, 2, 8}.
    std::vector<int> jobCounts{1, 2, cores};
    std::sort(jobCounts.begin(), jobCounts.end());
    jobCounts.erase(std::unique(jobCounts.begin(), jobCounts.end()), jobCounts.end());
    // Sets the iterations of all three benchmarks, 3 when unset. Text that is no number reads as 0
    // and is raised to 1.
    const char* iterations = std::getenv("TRACEL_BENCH_ITERATIONS");
    // The benchmarks get the address of this copy, so it must live until they have run; the bitmap
    // itself is freed when the lambda returns.
    const std::vector<std::uint8_t> mosaic = [] {
        const std::unique_ptr<Gdiplus::Bitmap> photo = tracel::bench::MakeBenchPhoto();
        return tracel::bench::RasterBytes(*photo);
    }();
    for (int threads : jobCounts)
        benchmark::RegisterBenchmark("draw_in_cache_threads", BM_DrawInCache, &mosaic)
            ->Arg(threads)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations != nullptr ? std::max(1, std::atoi(iterations)) : 3);
    for (int jobs : jobCounts)
        benchmark::RegisterBenchmark("tracel_cli_jobs", BM_CliJobs, &photos)
            ->Arg(jobs)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations != nullptr ? std::max(1, std::atoi(iterations)) : 3);

    // Registered for the full core count only. BM_PinnedProcesses reads the cores itself and
    // ignores the argument, which serves as the key for the summary's lookup.
    benchmark::RegisterBenchmark("pinned_processes", BM_PinnedProcesses, &photos)
        ->Arg(cores)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations != nullptr ? std::max(1, std::atoi(iterations)) : 3);

    ScalingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& seconds = reporter.seconds();
    const auto cli = seconds.find("tracel_cli_jobs");
    const auto draw = seconds.find("draw_in_cache_threads");
    // A benchmark that failed or was filtered out on the command line has no entry, and at() below
    // would throw without these checks.
    if (cli == seconds.end() || draw == seconds.end()) return 1;
    if (cli->second.count(1) == 0 || cli->second.count(cores) == 0) return 1;
    if (draw->second.count(1) == 0 || draw->second.count(cores) == 0) return 1;
    const auto pinned = seconds.find("pinned_processes");
    if (pinned == seconds.end() || pinned->second.count(cores) == 0) return 1;
    // With 8 cores, 40 s at -j 1 against 5 s at -j 8 gives 8.0.
    const double speedUp = cli->second.at(1) / cli->second.at(cores);
    // Above 1 when the batch is the faster way: 6 s pinned against 5 s gives 1.2.
    const double overPinned = pinned->second.at(cores) / cli->second.at(cores);
    // Each thread draws the same amount, so N threads taking as long as one is N times as fast.
    const double ceiling = cores * draw->second.at(1) / draw->second.at(cores);
    // Four fifths of a perfect speed-up: 6.4 times for 8 cores.
    const double target = 0.8 * cores;
    std::printf(
        "\n%d photos of %ux%u, %d cores available: -j %d is %.2f times as fast as -j 1 "
        "(%.2f per core; target %.1f times: %s)\n"
        "the same cores drawing in their own caches: %d threads give %.2f times one thread; "
        "-j %d reaches %.0f%% of that\n"
        "-j %d draws %.2f times as many photos per second as %d single-file processes pinned "
        "one per core (target at least 1: %s)\n",
        kPhotos, kWidth, kHeight, cores, cores, speedUp, speedUp / cores, target,
        speedUp >= target ? "met" : "NOT met", cores, ceiling, cores, 100.0 * speedUp / ceiling,
        cores, overPinned, cores, overPinned >= 1.0 ? "met" : "NOT met");
    // A missed target is only printed; the exit status stays 0.
    return 0;
}
