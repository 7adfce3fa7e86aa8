// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing filters and the drawing sequence on a 24-megapixel photo.
//
//   bench_filters [--threads=N] [--scaling] [benchmark flags]
//
// --threads=N (or TRACEL_THREADS=N) limits TBB to N threads for the filter and
// sequence figures; run under `taskset -c 0,1 ... --threads=2` for the 2-core
// table. --scaling adds the sequence at 1, 2 and all of the cores the process
// may use. After the timings a table gives each figure against its yardstick:
// every filter against one plain memcpy of its raster (limit 3), the whole
// sequence, decode excluded, against the TurboJPEG decode of the same picture
// as a quality-90 JPEG into B, G, R (limit 0.5).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <tbb/global_control.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "tracel/drawing_sequence.h"
#include "tracel/filters.h"
#include "tracel/pixel_buffer.h"

namespace {

using tracel::bench::kPhotoHeight;
using tracel::bench::kPhotoWidth;
using Bytes = std::vector<std::uint8_t>;
using BitmapObject = std::unique_ptr<Gdiplus::Bitmap>;

// Times the filters, the two drawing sequences, a memcpy and a JPEG decode, then turns the times
// into a table of ratios. main registers closures that carry their own thread count, ThePictures
// supplies shared inputs built before any timing, and TableReporter collects milliseconds by
// benchmark name while the runs print as usual. Those names join the two halves: the string used
// at registration must be the key the table looks up. Imaging is started before the first call to
// ThePictures, because that call already creates bitmaps and runs filters.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_filters: %s\n", what);
    std::exit(2);
}

// Counts the CPUs in the affinity mask, so taskset lowers the result, unlike a count of the
// installed cores. If the mask cannot be read the answer is 1.
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// The pictures every benchmark starts from, made once.
struct Pictures {
    // sobel and laplacian hold the photo's edges and are the blend's two inputs; drawing is their
    // blend.
    BitmapObject photo, sobel, laplacian, drawing;
    // Whole rasters including any row padding, ready to be put back into a bitmap of the same size
    // and format.
    Bytes photoBytes, drawingBytes;
    Bytes jpeg;
};

// The lambda runs at the first call only. The pictures are then kept until the process ends, so no
// bitmap is destroyed among the static objects at exit. Benchmarks share them and must leave them
// unchanged.
Pictures& ThePictures() {
    static Pictures* p = [] {
        auto* pictures = new Pictures;
        pictures->photo = tracel::bench::MakeBenchPhoto();
        pictures->photoBytes = tracel::bench::RasterBytes(*pictures->photo);
        pictures->sobel.reset(
            new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
        // The edge filters work in place, so each gets its own copy and the photo stays intact.
        tracel::bench::SetRasterBytes(*pictures->sobel, pictures->photoBytes);
        pictures->laplacian.reset(
            new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
        tracel::bench::SetRasterBytes(*pictures->laplacian, pictures->photoBytes);
        // Both edge pictures must be finished before the blend below reads them.
        if (!tracel::ApplySobelEdges(*pictures->sobel) ||
            !tracel::ApplyLaplacianEdges(*pictures->laplacian))
            Die("edge filters failed");
        pictures->drawing.reset(
            new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
        if (!tracel::BlendGeometricMean(*pictures->drawing, *pictures->sobel, *pictures->laplacian))
            Die("blend failed");
        pictures->drawingBytes = tracel::bench::RasterBytes(*pictures->drawing);

        // The photo as a baseline quality-90 4:2:0 JPEG, rows tightly packed.
        Bytes packed(std::size_t(kPhotoWidth) * 3 * kPhotoHeight);
        // Dividing the byte count by the rows gives the stride with its padding. For example, 5
        // pixels take 15 bytes; with a stride of 16, row 2 is read from offset 32 and written to
        // offset 30.
        const std::size_t stride = pictures->photoBytes.size() / kPhotoHeight;
        for (std::uint32_t y = 0; y < kPhotoHeight; ++y)
            std::memcpy(packed.data() + std::size_t(y) * kPhotoWidth * 3,
                        pictures->photoBytes.data() + y * stride, std::size_t(kPhotoWidth) * 3);
        tjhandle tj = tjInitCompress();
        // A null buffer makes TurboJPEG allocate the output itself, which is why it is copied into
        // jpeg and then released with tjFree.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, packed.data(), int(kPhotoWidth), 0, int(kPhotoHeight), TJPF_BGR, &out,
                        &size, TJSAMP_420, 90, 0) != 0)
            Die("tjCompress2 failed");
        pictures->jpeg.assign(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        return pictures;
    }();
    return *p;
}

// Restores a picture's bytes outside the timing.
void Refill(benchmark::State& state, Gdiplus::Bitmap& bitmap, const Bytes& bytes) {
    state.PauseTiming();
    tracel::bench::SetRasterBytes(bitmap, bytes);
    state.ResumeTiming();
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& from = ThePictures().photoBytes;
    // Filling the target touches its pages now, so the first timed copy does not pay for page
    // faults.
    Bytes to(from.size(), 1);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Makes the compiler treat the copied bytes as read; otherwise it could drop the memcpy.
        benchmark::ClobberMemory();
    }
}

void BM_JpegDecode(benchmark::State& state) {
    const Bytes& jpeg = ThePictures().jpeg;
    // Filled for the same reason as the memcpy target. The decoder handle is also made once, so
    // the loop times decoding alone.
    Bytes out(std::size_t(kPhotoWidth) * 3 * kPhotoHeight, 1);
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), int(kPhotoWidth), 0,
                          int(kPhotoHeight), TJPF_BGR, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::ClobberMemory();
    }
    tjDestroy(tj);
}

// One in-place filter on a fresh copy of its input each time.
void InPlace(benchmark::State& state, std::size_t threads, bool onDrawing,
             const std::function<bool(Gdiplus::Bitmap&)>& filter) {
    // The cap holds while this object lives, so it ends with the benchmark and the next one can
    // set another count.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Pictures& p = ThePictures();
    // Filters registered with true start from the blended edges, the others from the photo.
    const Bytes& input = onDrawing ? p.drawingBytes : p.photoBytes;
    BitmapObject image(
        new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
    for (auto _ : state) {
        Refill(state, *image, input);
        if (!filter(*image)) state.SkipWithError("filter failed");
    }
}

// Writes the blend into one target again and again. Nothing needs restoring between iterations, so
// the loop has no pause.
void BM_Blend(benchmark::State& state, std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Pictures& p = ThePictures();
    BitmapObject target(
        new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
    for (auto _ : state)
        if (!tracel::BlendGeometricMean(*target, *p.sobel, *p.laplacian))
            state.SkipWithError("blend failed");
}

// Runs all drawing steps in place in the given mode. The photo is put back before each run, or the
// second would draw a drawing.
void BM_Sequence(benchmark::State& state, std::size_t threads, tracel::RenderMode mode) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Pictures& p = ThePictures();
    BitmapObject image(
        new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
    for (auto _ : state) {
        Refill(state, *image, p.photoBytes);
        if (tracel::ApplyDrawingSteps(*image, mode) != Gdiplus::Ok)
            state.SkipWithError("sequence failed");
    }
}

// Keeps every run's time per iteration, in milliseconds, by name; with
// --benchmark_repetitions the median of the repetitions, since the machine's
// other load makes single runs noisy.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    // Keyed by the name given at registration, without the suffixes the library prints for minimum
    // time or real time.
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A failed run leaves no entry, and the table then omits its row.
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Repetitions overwrite one another until the median arrives and takes their place.
            // Runs of 10, 11 and 14 ms leave 14 at first, then the median 11. The set keeps a
            // later single run from replacing a median.
            if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
                ms[name] = Milliseconds(run);
            } else if (median) {
                ms[name] = Milliseconds(run);
                medians_.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    static double Milliseconds(const Run& run) {
        // The adjusted time is in the run's own unit; dividing by units per second gives seconds.
        // 12500 microseconds / 1e6 * 1e3 gives 12.5 ms.
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    }
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t threads = 0;
    bool scaling = false;
    // Read before the arguments, so --threads overrides it. Text that is not a number gives 0,
    // which counts as unset further down.
    if (const char* env = std::getenv("TRACEL_THREADS")) threads = std::strtoul(env, nullptr, 10);
    std::vector<char*> rest;
    // Starts at 0 because the benchmark library expects the program name first in the list it is
    // given.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0) {
            threads = std::strtoul(arg.c_str() + 10, nullptr, 10);
        } else if (arg == "--scaling") {
            scaling = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    const int cores = UsableCores();
    if (threads == 0) threads = std::size_t(cores);
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    tracel::bench::StartImaging();
    // Picture after picture, as in tracel-cli's batch: each drawing reuses
    // the pixel blocks of the one before.
    const tracel::imaging::PixelBufferReuse reuse;
    // Built here so that the first benchmark does not include the cost.
    ThePictures();
    const std::string t = "/threads:" + std::to_string(threads);
    auto reg = [](const std::string& name, auto fn) {
        // Real time is needed because the work is spread over TBB's threads, and the main thread's
        // CPU time would miss their share.
        return benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    };
    reg("memcpy", BM_Memcpy);
    reg("jpeg_decode", BM_JpegDecode);
    using Fn = std::function<bool(Gdiplus::Bitmap&)>;
    // The flag beside each filter says whether it runs on the drawing (true) or on the photo
    // (false).
    const std::pair<const char*, std::pair<bool, Fn>> inPlace[] = {
        {"ConvertToGray", {false, [](auto& b) { return tracel::ConvertToGray(b); }}},
        {"ApplySobelEdges", {false, [](auto& b) { return tracel::ApplySobelEdges(b); }}},
        {"ApplyLaplacianEdges", {false, [](auto& b) { return tracel::ApplyLaplacianEdges(b); }}},
        {"ClipHighlights",
         {true, [](auto& b) { return tracel::ClipHighlights(b, tracel::kMonochromeClipLevel); }}},
        {"QuantizeByHistogram", {true, [](auto& b) { return tracel::QuantizeByHistogram(b); }}},
        {"BinarizeOtsu", {true, [](auto& b) { return tracel::BinarizeOtsu(b); }}},
    };
    std::vector<std::string> filterNames;
    for (const auto& [name, what] : inPlace) {
        // Copied out of the pair so the closure below can hold them by value; it runs long after
        // this loop has ended.
        const bool onDrawing = what.first;
        const Fn filter = what.second;
        reg(name + t, [=](benchmark::State& s) { InPlace(s, threads, onDrawing, filter); });
        filterNames.push_back(name);
        // Puts the blend straight after the edge filters whose results it combines, in the runs
        // and in the table alike.
        if (std::string(name) == "ApplyLaplacianEdges") {
            reg("BlendGeometricMean" + t, [=](benchmark::State& s) { BM_Blend(s, threads); });
            filterNames.push_back("BlendGeometricMean");
        }
    }
    std::vector<std::size_t> sequenceThreads{threads};
    // Replaces the list, so --threads then governs only the filters: with --threads=4 on 8 cores
    // they use 4 threads, and the sequences 1, 2 and 8.
    if (scaling) sequenceThreads = {1, 2, std::size_t(cores)};
    for (std::size_t n : sequenceThreads) {
        const std::string tn = "/threads:" + std::to_string(n);
        reg("sequence_gray" + tn,
            [=](benchmark::State& s) { BM_Sequence(s, n, tracel::RenderMode::Grayscale); });
        reg("sequence_mono" + tn,
            [=](benchmark::State& s) { BM_Sequence(s, n, tracel::RenderMode::Monochrome); });
    }

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A name that was filtered out or failed reads as 0 here, and row skips figures whose
    // yardstick is 0.
    const double copy = reporter.ms["memcpy"], decode = reporter.ms["jpeg_decode"];
    std::printf(
        "\n24-megapixel picture (%ux%u, %.1f MB raster), cores usable: %d, TBB threads: %zu\n",
        kPhotoWidth, kPhotoHeight, double(ThePictures().photoBytes.size()) / 1e6, cores, threads);
    std::printf("%-34s %10s  %-12s %7s %6s %s\n", "figure", "ms", "yardstick", "ratio", "limit",
                "");
    std::printf("%-34s %10.2f\n", "memcpy of the raster (1 thread)", copy);
    std::printf("%-34s %10.2f\n", "TurboJPEG q90 decode to BGR", decode);
    // Prints one figure with its ratio and verdict: 30 ms against a 12 ms memcpy is 2.500, within
    // 3, so "ok". A limit of 0 leaves the verdict blank.
    auto row = [&](const std::string& figure, const std::string& key, const char* yardName,
                   double yard, double limit) {
        if (!reporter.ms.count(key) || yard <= 0) return;
        const double ratio = reporter.ms[key] / yard;
        std::printf("%-34s %10.2f  %-12s %7.3f %6.2f %s\n", figure.c_str(), reporter.ms[key],
                    yardName, ratio, limit,
                    limit <= 0       ? ""
                    : ratio <= limit ? "ok"
                                     : "OVER");
    };
    for (const std::string& name : filterNames) row(name + t, name + t, "memcpy", copy, 3.0);
    for (std::size_t n : sequenceThreads) {
        const std::string tn = "/threads:" + std::to_string(n);
        // The limit applies on 2 cores; other core counts show the scaling.
        const double limit = n == 2 ? 0.5 : 0;
        row("sequence_gray" + tn, "sequence_gray" + tn, "decode", decode, limit);
        row("sequence_mono" + tn, "sequence_mono" + tn, "decode", decode, limit);
    }
    // Divides the one-thread time by each other time: 200 ms against 80 ms prints 2.50x.
    if (scaling && reporter.ms.count("sequence_gray/threads:1")) {
        for (std::size_t n : sequenceThreads) {
            const std::string tn = "/threads:" + std::to_string(n);
            std::printf("%-34s %10.2fx\n", ("speed-up gray" + tn).c_str(),
                        reporter.ms["sequence_gray/threads:1"] / reporter.ms["sequence_gray" + tn]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
