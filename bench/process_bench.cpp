// SPDX-License-Identifier: GPL-3.0-or-later
// Whole processes on detailed photos of 1.5 to 192 megapixels (quality-90
// JPEGs made once by make_photo, kept in the build folder): tracel-cli drawing in
// each mode against the floor, a process that only decodes (libjpeg-turbo's
// djpeg streaming its PPM rows to /dev/null), and beside it djpeg writing a
// BMP (which holds the whole picture first), run in turn so that a drifting
// machine slows all four alike.
//
//   bench_process [--table=FILE] [--restarts] [benchmark flags]
//
// --restarts draws the same photos with a restart marker every row of blocks
// (jpegtran -restart 1, without loss): tracel-cli then decodes and draws
// them in pieces on every core.
//
// Run with taskset -c 0,1 for the 2-core figures. Each run's wall time and
// peak memory come from the kernel's accounting of the finished child
// (wait4); a peak below this program's own (a few MiB) shows as its own.
// The ratios are medians of the run-by-run ratios to the streaming decode.
// --table writes one line per size (megapixels, then the median seconds of
// the decode, the gray and the black-and-white drawing, and the BMP decode)
// for scripts/speed-chart.
// TRACEL_BENCH_RUNS sets the runs per size (default 5, 3 from 96 MP up).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using tracel::bench::CoresAvailable;
using tracel::bench::Median;
using tracel::bench::ProcessRun;
using tracel::bench::RunQuietly;

const fs::path kData = TRACEL_BENCH_DATA;
constexpr double kMegapixels[] = {1.5, 6, 24, 96, 192};

struct Size {
    double megapixels;
    std::uint32_t width, height;
    fs::path photo;
};

// 3:2 photos of about that many pixels.
Size SizeOf(double megapixels, bool restarts = false) {
    const auto width = static_cast<std::uint32_t>(std::lround(std::sqrt(megapixels * 1.5e6)));
    const auto height = static_cast<std::uint32_t>(std::lround(width / 1.5));
    char name[64];
    std::snprintf(name, sizeof name, "photo-%ux%u%s.jpg", width, height,
                  restarts ? "-restarts" : "");
    return {megapixels, width, height, kData / name};
}

// By make_photo, in a process of its own: this one stays small, and a
// child's peak memory is never below its parent's at the spawn. The photo
// with restart markers is the plain one through jpegtran.
bool MakePhoto(const Size& size, bool restarts) {
    if (fs::exists(size.photo)) return true;
    const fs::path part = size.photo.string() + ".part";
    bool ok = false;
    if (restarts) {
        const Size plain = SizeOf(size.megapixels);
        ok =
            MakePhoto(plain, false) && RunQuietly({"jpegtran", "-restart", "1", "-copy", "all",
                                                   "-outfile", part.string(), plain.photo.string()})
                                           .ok;
    } else {
        ok = RunQuietly({TRACEL_MAKE_PHOTO, std::to_string(size.width), std::to_string(size.height),
                         part.string()})
                 .ok;
    }
    if (ok) fs::rename(part, size.photo);
    return ok;
}

// The three commands of one size, by their place in the table.
enum Command { kDecode, kGray, kMono, kDecodeBmp, kCommands };
constexpr const char* kCommandNames[kCommands] = {"decode", "gray", "mono", "bmp"};

struct Figures {
    double megapixels = 0;
    double seconds[kCommands] = {}, peakMiB[kCommands] = {}, toDecode[kCommands] = {};
};

std::vector<Figures>& Table() {
    static std::vector<Figures> table;
    return table;
}

void BM_Process(benchmark::State& state, Size size) {
    const fs::path out = kData / ("out-" + size.photo.stem().string() + ".png");
    const std::vector<std::string> commands[kCommands] = {
        {"djpeg", "-outfile", "/dev/null", size.photo.string()},
        {TRACEL_CLI, "-q", "--force", "-m", "gray", "-o", out.string(), size.photo.string()},
        {TRACEL_CLI, "-q", "--force", "-m", "mono", "-o", out.string(), size.photo.string()},
        {"djpeg", "-bmp", "-outfile", "/dev/null", size.photo.string()}};
    std::vector<double> seconds[kCommands], peaks[kCommands], ratios[kCommands];
    // One warm-up of each: the photo into the page cache, the programs' pages loaded.
    for (const auto& command : commands) RunQuietly(command);
    for (auto _ : state) {
        double total = 0, decode = 0;
        for (int c = 0; c < kCommands; ++c) {
            const ProcessRun o = RunQuietly(commands[c]);
            if (!o.ok) {
                state.SkipWithError((std::string(kCommandNames[c]) + " failed").c_str());
                return;
            }
            seconds[c].push_back(o.seconds);
            peaks[c].push_back(o.peakMiB);
            if (c == kDecode) decode = o.seconds;
            ratios[c].push_back(o.seconds / decode);
            total += o.seconds;
        }
        state.SetIterationTime(total);
    }
    fs::remove(out);
    Figures f;
    f.megapixels = size.megapixels;
    for (int c = 0; c < kCommands; ++c) {
        f.seconds[c] = Median(seconds[c]);
        f.peakMiB[c] = Median(peaks[c]);
        state.counters[std::string(kCommandNames[c]) + "_s"] = f.seconds[c];
        state.counters[std::string(kCommandNames[c]) + "_MiB"] = f.peakMiB[c];
        f.toDecode[c] = Median(ratios[c]);
        if (c != kDecode) state.counters[std::string(kCommandNames[c]) + "/decode"] = f.toDecode[c];
    }
    Table().push_back(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tablePath;
    bool restarts = false;
    for (int i = 1; i < argc;) {
        if (std::strncmp(argv[i], "--table=", 8) == 0) {
            tablePath = argv[i] + 8;
        } else if (std::strcmp(argv[i], "--restarts") == 0) {
            restarts = true;
        } else {
            ++i;
            continue;
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (RunQuietly({"djpeg", "-version"}).seconds == 0) {
        std::fprintf(stderr, "bench_process: djpeg not found (Debian: libjpeg-turbo-progs)\n");
        return 1;
    }
    if (restarts && RunQuietly({"jpegtran", "-version"}).seconds == 0) {
        std::fprintf(stderr, "bench_process: jpegtran not found (Debian: libjpeg-turbo-progs)\n");
        return 1;
    }
    fs::create_directories(kData);
    const char* runs = std::getenv("TRACEL_BENCH_RUNS");
    for (double mp : kMegapixels) {
        const Size size = SizeOf(mp, restarts);
        if (!MakePhoto(size, restarts)) {
            std::fprintf(stderr, "bench_process: cannot make %s\n", size.photo.c_str());
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, restarts ? "process/%gMP/restarts" : "process/%gMP", mp);
        benchmark::RegisterBenchmark(name, BM_Process, size)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(runs != nullptr ? std::max(1, std::atoi(runs))
                         : mp >= 96      ? 3
                                         : 5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int cores = CoresAvailable();
    std::printf(
        "\n%d cores; medians of seconds per photo, of the run-by-run ratios to the decode "
        "and of peak MiB:\n",
        cores);
    std::printf("%8s %10s %10s %10s %8s %8s %9s %8s %9s %9s %9s\n", "MP", "decode s", "gray s",
                "mono s", "gray/dec", "mono/dec", "bmp dec s", "bmp/dec", "dec MiB", "gray MiB",
                "mono MiB");
    FILE* table = tablePath.empty() ? nullptr : std::fopen(tablePath.c_str(), "w");
    if (table != nullptr)
        std::fprintf(table, "# cores %d\n# MP decode gray mono decode-bmp\n", cores);
    for (const Figures& f : Table()) {
        std::printf("%8g %10.3f %10.3f %10.3f %8.2f %8.2f %9.3f %8.2f %9.0f %9.0f %9.0f\n",
                    f.megapixels, f.seconds[kDecode], f.seconds[kGray], f.seconds[kMono],
                    f.toDecode[kGray], f.toDecode[kMono], f.seconds[kDecodeBmp],
                    f.toDecode[kDecodeBmp], f.peakMiB[kDecode], f.peakMiB[kGray], f.peakMiB[kMono]);
        if (table != nullptr)
            std::fprintf(table, "%g %.4f %.4f %.4f %.4f\n", f.megapixels, f.seconds[kDecode],
                         f.seconds[kGray], f.seconds[kMono], f.seconds[kDecodeBmp]);
    }
    if (table != nullptr && std::fclose(table) != 0) return 1;
    return 0;
}
