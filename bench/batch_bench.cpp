// SPDX-License-Identifier: GPL-3.0-or-later
// The Dask batch runner (python3 -m tracel.batch) against tracel-cli -j on
// the same three hundred distinct 2-megapixel JPEGs:
//
//   bench_batch [--rounds=N] [benchmark flags]
//
// Each run is a whole process drawing the folder into a fresh output folder
// with every core this process may use: tracel-cli with -j <cores>, the
// runner with its local cluster as it starts one by default, start-up and
// shutdown included. The two alternate, N rounds of each (default 3), and
// the table at the end gives their medians and the runner's time as a
// multiple of tracel-cli's, against the bounds of 1.5 with start-up and 1.1
// without it (the same pair on a folder of one photo shows what starting
// costs each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "bench_support.h"
#include "window_photos.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 300;
constexpr std::uint32_t kWidth = 1632;  // 1632 x 1224 = 2.0 megapixels, 4:3
constexpr std::uint32_t kHeight = 1224;
constexpr double kBound = 1.5;         // runner / tracel-cli, start-up included
constexpr double kBoundRunning = 1.1;  // and less the one-photo run
const fs::path kData = TRACEL_BENCH_DATA;

struct Folder {
    fs::path path;
    std::vector<std::string> photos;
};

enum class Program { Cli, Runner };

// One run into a fresh output folder, made and removed outside the timing.
void BM_Batch(benchmark::State& state, const Folder* folder, Program program) {
    const std::string jobs = std::to_string(tracel::bench::CoresAvailable());
    static int runs = 0;
    for (auto _ : state) {
        const fs::path out = kData / ("out-" + std::to_string(++runs));
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args;
        std::vector<std::string> environment;
        if (program == Program::Cli) {
            args = {TRACEL_CLI, "-q", "-j", jobs, "-d", out.string()};
            args.insert(args.end(), folder->photos.begin(), folder->photos.end());
        } else {
            args = {TRACEL_PYTHON, "-m", "tracel.batch", folder->path.string(), out.string()};
            environment = {std::string("PYTHONPATH=") + TRACEL_PYTHON_DIR};
        }
        const tracel::bench::ProcessRun run = tracel::bench::RunQuietly(args, environment);
        std::size_t drawn = 0;
        // The drawings only: the runner also keeps its settings in the folder.
        for (const auto& entry : fs::directory_iterator(out))
            drawn +=
                entry.is_regular_file() && entry.path().filename().string().starts_with("sketch_");
        fs::remove_all(out);
        if (!run.ok || drawn != folder->photos.size()) {
            state.SkipWithError("the run failed or left a drawing out");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["pictures/s"] = benchmark::Counter(
        double(folder->photos.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = tracel::bench::TakeRounds(argc, argv, 3);
    benchmark::Initialize(&argc, argv);
    tracel::bench::StartImaging();

    Folder all{kData / "photos", {}};
    all.photos = tracel::bench::WindowPhotos(all.path, kPhotos, kWidth, kHeight);
    Folder one{kData / "one-photo", {}};
    one.photos = tracel::bench::WindowPhotos(one.path, 1, kWidth, kHeight);
    if (all.photos.empty() || one.photos.empty()) {
        std::fprintf(stderr, "bench_batch: cannot make the photos in %s\n", kData.c_str());
        return 1;
    }

    struct Pair {
        const char* name;
        const Folder* folder;
    };
    const Pair pairs[] = {{"one photo", &one}, {"300 photos", &all}};
    for (const Pair& pair : pairs)
        for (int r = 0; r < rounds; ++r)
            for (const Program program : {Program::Cli, Program::Runner})
                benchmark::RegisterBenchmark(
                    (std::string(program == Program::Cli ? "tracel-cli -j/" : "tracel.batch/") +
                     pair.name)
                        .c_str(),
                    BM_Batch, pair.folder, program)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
    tracel::bench::RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%d photos of %ux%u, %d cores usable, %d alternating rounds (medians)\n", kPhotos,
                kWidth, kHeight, tracel::bench::CoresAvailable(), rounds);
    std::printf("%-11s %14s %14s %16s\n", "folder", "tracel-cli s", "tracel.batch s",
                "batch/cli time");
    bool met = false;
    double medians[2][2] = {};  // [one photo, 300 photos][tracel-cli, tracel.batch]
    for (std::size_t p = 0; p < 2; ++p) {
        const auto cli = reporter.seconds.find(std::string("tracel-cli -j/") + pairs[p].name);
        const auto runner = reporter.seconds.find(std::string("tracel.batch/") + pairs[p].name);
        if (cli == reporter.seconds.end() || runner == reporter.seconds.end()) continue;
        medians[p][0] = tracel::bench::Median(cli->second);
        medians[p][1] = tracel::bench::Median(runner->second);
        std::printf("%-11s %14.2f %14.2f %16.2f\n", pairs[p].name, medians[p][0], medians[p][1],
                    medians[p][1] / medians[p][0]);
    }
    bool metRunning = false;
    if (medians[1][0] > 0 && medians[1][1] > 0) {
        met = medians[1][1] / medians[1][0] <= kBound;
        std::printf("300 photos: tracel-cli %.0f pictures/s, tracel.batch %.0f pictures/s\n",
                    kPhotos / medians[1][0], kPhotos / medians[1][1]);
        // The one-photo run is mostly starting and stopping; what is left is the drawing.
        const double cli = medians[1][0] - medians[0][0], runner = medians[1][1] - medians[0][1];
        if (cli > 0 && runner > 0) {
            metRunning = runner / cli <= kBoundRunning;
            std::printf(
                "less the one-photo run (start-up and shutdown, %.2f s and %.2f s): %.0f and %.0f "
                "pictures/s, tracel.batch %.2fx tracel-cli's time\n",
                medians[0][0], medians[0][1], (kPhotos - 1) / cli, (kPhotos - 1) / runner,
                runner / cli);
        }
    }
    std::printf(
        "tracel.batch within %.1fx tracel-cli's time: %s; less start-up, within %.1fx: %s\n",
        kBound, met ? "met" : "NOT met", kBoundRunning, metRunning ? "met" : "NOT met");
    return 0;
}
