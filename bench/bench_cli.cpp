// How tracel-cli scales with -j: a hundred distinct 2-megapixel photos,
// made once from the bundled sample, drawn by the built program with
// -j 1, -j 2 and -j (every core this process may run on).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tracel/encoder_lookup.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/utf16.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Gdiplus;

constexpr int kPhotos = 100;
constexpr UINT kWidth = 1632;  // 1632 x 1224 = 2.0 megapixels, 4:3
constexpr UINT kHeight = 1224;

const fs::path kData = TRACEL_BENCH_DATA;

int CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

struct Raster {
    UINT width = 0, height = 0;
    std::vector<std::uint8_t> bgr;  // tightly packed rows
    const std::uint8_t* At(UINT x, UINT y) const { return &bgr[(std::size_t(y) * width + x) * 3]; }
};

bool ReadSample(Raster& sample) {
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromFile(tracel::Utf8ToUtf16(TRACEL_SAMPLE_PHOTO).c_str(), &bitmap) != Ok)
        return false;
    GdipGetImageWidth(bitmap, &sample.width);
    GdipGetImageHeight(bitmap, &sample.height);
    const Rect whole{0, 0, INT(sample.width), INT(sample.height)};
    BitmapData data{};
    bool ok =
        GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead, PixelFormat24bppRGB, &data) == Ok;
    if (ok) {
        sample.bgr.resize(std::size_t(sample.width) * sample.height * 3);
        for (UINT y = 0; y < sample.height; ++y)
            std::copy_n(
                static_cast<const std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride,
                std::size_t(sample.width) * 3, &sample.bgr[std::size_t(y) * sample.width * 3]);
        GdipBitmapUnlockBits(bitmap, &data);
    }
    GdipDisposeImage(bitmap);
    return ok;
}

// Photo i: its own crop of a mirrored mosaic of the sample, mirrored its own way.
bool WritePhoto(const Raster& sample, int i, const CLSID& jpeg, const fs::path& to) {
    GpBitmap* bitmap = nullptr;
    if (TracelCreateBitmap(INT(kWidth), INT(kHeight), PixelFormat24bppRGB, &bitmap) != Ok)
        return false;
    const Rect whole{0, 0, INT(kWidth), INT(kHeight)};
    BitmapData data{};
    bool ok =
        GdipBitmapLockBits(bitmap, &whole, ImageLockModeWrite, PixelFormat24bppRGB, &data) == Ok;
    if (ok) {
        const UINT offsetX = UINT(i * 37) % sample.width;
        const UINT offsetY = UINT(i * 53) % sample.height;
        const bool flipX = i % 2 == 1, flipY = i / 2 % 2 == 1;
        for (UINT y = 0; y < kHeight; ++y) {
            auto* row = static_cast<std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride;
            for (UINT x = 0; x < kWidth; ++x) {
                const UINT mx = (flipX ? kWidth - 1 - x : x) + offsetX;
                const UINT my = (flipY ? kHeight - 1 - y : y) + offsetY;
                // Odd tiles are mirrored so the mosaic has no seams.
                const UINT tx = mx / sample.width % 2 ? sample.width - 1 - mx % sample.width
                                                      : mx % sample.width;
                const UINT ty = my / sample.height % 2 ? sample.height - 1 - my % sample.height
                                                       : my % sample.height;
                std::copy_n(sample.At(tx, ty), 3, row + std::size_t(x) * 3);
            }
        }
        ok = GdipBitmapUnlockBits(bitmap, &data) == Ok;
    }
    ok = ok && GdipSaveImageToFile(bitmap, tracel::Utf8ToUtf16(to.string()).c_str(), &jpeg,
                                   nullptr) == Ok;
    GdipDisposeImage(bitmap);
    return ok;
}

// The photos, made on the first run and kept in the build folder.
std::vector<std::string> Photos() {
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
        paths.push_back((kData / "photos" / name).string());
    }
    const fs::path stamp = kData / "photos" / "complete";
    if (fs::exists(stamp)) return paths;

    ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    Raster sample;
    CLSID jpeg{};
    bool ok = GdiplusStartup(&token, &input, nullptr) == Ok && ReadSample(sample) &&
              tracel::FindEncoderByMimeType(u"image/jpeg", &jpeg) >= 0;
    fs::create_directories(kData / "photos");
    for (int i = 0; ok && i < kPhotos; ++i) ok = WritePhoto(sample, i, jpeg, paths[std::size_t(i)]);
    GdiplusShutdown(token);
    if (!ok) return {};
    std::ofstream(stamp) << kPhotos << " photos of " << kWidth << "x" << kHeight << "\n";
    return paths;
}

int RunCli(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = TRACEL_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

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
    state.counters["photos/s"] =
        benchmark::Counter(double(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] = benchmark::Counter(double(kPhotos) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The console table, and the real time of each -j for the summary.
class ScalingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                seconds_[std::atoi(run.run_name.args.c_str())] = run.GetAdjustedRealTime();
    }
    const std::map<int, double>& seconds() const { return seconds_; }

  private:
    std::map<int, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<std::string> photos = Photos();
    if (photos.empty()) {
        std::fprintf(stderr, "bench_cli: cannot make the photos in %s\n", kData.c_str());
        return 1;
    }
    const int cores = CoresAvailable();
    std::vector<int> jobCounts{1, 2, cores};
    std::sort(jobCounts.begin(), jobCounts.end());
    jobCounts.erase(std::unique(jobCounts.begin(), jobCounts.end()), jobCounts.end());
    const char* iterations = std::getenv("TRACEL_BENCH_ITERATIONS");
    for (int jobs : jobCounts)
        benchmark::RegisterBenchmark("tracel_cli_jobs", BM_CliJobs, &photos)
            ->Arg(jobs)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations != nullptr ? std::max(1, std::atoi(iterations)) : 3);

    ScalingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& seconds = reporter.seconds();
    if (seconds.count(1) == 0 || seconds.count(cores) == 0) return 1;
    const double speedUp = seconds.at(1) / seconds.at(cores);
    const double target = 0.8 * cores;
    std::printf(
        "\n%d photos of %ux%u, %d cores available: -j %d is %.2f times as fast as -j 1 "
        "(%.2f per core; target %.1f times: %s)\n",
        kPhotos, kWidth, kHeight, cores, cores, speedUp, speedUp / cores, target,
        speedUp >= target ? "met" : "NOT met");
    return 0;
}
