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
#include <memory>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "tracel/encoder_lookup.h"
#include "tracel/raster_access.h"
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

// Photo i: its own window of the tiled 24-megapixel bench photo, mirrored its own way.
bool WritePhoto(const std::vector<std::uint8_t>& mosaic, std::size_t mosaicStride, int i,
                const CLSID& jpeg, const fs::path& to) {
    Gdiplus::Bitmap photo(INT(kWidth), INT(kHeight), PixelFormat24bppRGB);
    if (photo.GetLastStatus() != Ok) return false;
    {
        tracel::WholeImageLock24 lock(photo, kWidth, kHeight);
        if (!lock.ok()) return false;
        const UINT offsetX = UINT(i * 37) % (tracel::bench::kPhotoWidth - kWidth);
        const UINT offsetY = UINT(i * 53) % (tracel::bench::kPhotoHeight - kHeight);
        const bool flipX = i % 2 == 1, flipY = i / 2 % 2 == 1;
        for (UINT y = 0; y < kHeight; ++y) {
            std::uint8_t* row = lock.scan0() + std::ptrdiff_t(y) * lock.stride();
            const UINT my = (flipY ? kHeight - 1 - y : y) + offsetY;
            for (UINT x = 0; x < kWidth; ++x) {
                const UINT mx = (flipX ? kWidth - 1 - x : x) + offsetX;
                std::copy_n(&mosaic[my * mosaicStride + std::size_t(mx) * 3], 3,
                            row + std::size_t(x) * 3);
            }
        }
    }
    return photo.GetLastStatus() == Ok &&
           GdipSaveImageToFile(photo.GetNativeImage(), tracel::Utf8ToUtf16(to.string()).c_str(),
                               &jpeg, nullptr) == Ok;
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

    const std::unique_ptr<Gdiplus::Bitmap> mosaic = tracel::bench::MakeBenchPhoto();
    const std::vector<std::uint8_t> bytes = tracel::bench::RasterBytes(*mosaic);
    const std::size_t stride = bytes.size() / tracel::bench::kPhotoHeight;
    CLSID jpeg{};
    bool ok = tracel::FindEncoderByMimeType(u"image/jpeg", &jpeg) >= 0;
    fs::create_directories(kData / "photos");
    for (int i = 0; ok && i < kPhotos; ++i)
        ok = WritePhoto(bytes, stride, i, jpeg, paths[std::size_t(i)]);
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
    tracel::bench::StartImaging();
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
