// SPDX-License-Identifier: GPL-3.0-or-later
// tracel.draw from Python against the drawing sequence it wraps, on the same
// decoded 24-megapixel detailed photo, in both modes:
//
//   bench_python_draw [--rounds=N] [benchmark flags]
//
// The sequence runs on the decoded picture in place (each run on a fresh
// copy, restored outside the timing); tracel.draw runs from an embedded
// interpreter on the RGB array tracel.read gives for the same file, so its
// figure holds the copy into our raster, the drawing and the copy out into a
// new array. The two alternate, N rounds of each (default 7); the table at
// the end gives their medians and the ratio, against the limit of 1.1. Before
// timing, the two drawings are compared byte for byte.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "bench_support.h"
#include "tracel/drawing_sequence.h"
#include "tracel/raster_access.h"
#include "tracel/utf16.h"

namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using tracel::RenderMode;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr double kLimit = 1.1;
const fs::path kData = TRACEL_BENCH_DATA;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_python_draw: %s\n", what.c_str());
    std::exit(2);
}

// The photo as a quality-90 JPEG, made once by make_photo and kept.
fs::path Photo() {
    const fs::path photo = kData / "photo-6000x4000.jpg";
    if (fs::exists(photo)) return photo;
    fs::create_directories(kData);
    const fs::path part = photo.string() + ".part";
    if (!tracel::bench::RunQuietly(
             {TRACEL_MAKE_PHOTO, std::to_string(kWidth), std::to_string(kHeight), part.string()})
             .ok)
        Die("make_photo failed");
    fs::rename(part, photo);
    return photo;
}

struct Inputs {
    std::vector<std::uint8_t> decoded;  // the decoded raster's bytes, rows `stride` apart
    py::object draw;                    // tracel.draw
    py::object array;                   // tracel.read of the same file
};

const char* ModeName(RenderMode mode) {
    return mode == RenderMode::Grayscale ? "gray" : "mono";
}

void BM_Sequence(benchmark::State& state, const Inputs* in, RenderMode mode) {
    Gdiplus::Bitmap image(INT(kWidth), INT(kHeight), Gdiplus::PixelFormat24bppRGB);
    for (auto _ : state) {
        state.PauseTiming();
        tracel::bench::SetRasterBytes(image, in->decoded);
        state.ResumeTiming();
        if (tracel::ApplyDrawingSteps(image, mode) != Gdiplus::Ok) {
            state.SkipWithError("the sequence failed");
            break;
        }
    }
}

void BM_ModuleDraw(benchmark::State& state, const Inputs* in, RenderMode mode) {
    const py::str modeName(ModeName(mode));
    for (auto _ : state) {
        py::object drawing = in->draw(in->array, modeName);
        benchmark::DoNotOptimize(drawing.ptr());
    }
}

// The module's drawing must be the sequence's, or the figures compare
// different work.
void CheckSameDrawing(const Inputs& in, RenderMode mode) {
    Gdiplus::Bitmap image(INT(kWidth), INT(kHeight), Gdiplus::PixelFormat24bppRGB);
    tracel::bench::SetRasterBytes(image, in.decoded);
    if (tracel::ApplyDrawingSteps(image, mode) != Gdiplus::Ok) Die("the sequence failed");
    const std::vector<std::uint8_t> expected = tracel::bench::RasterBytes(image);
    const std::size_t stride = expected.size() / kHeight;
    const auto drawing = in.draw(in.array, ModeName(mode)).cast<py::array_t<std::uint8_t>>();
    if (drawing.ndim() != 2 || drawing.shape(0) != kHeight || drawing.shape(1) != kWidth)
        Die("tracel.draw gave an array of the wrong shape");
    const auto view = drawing.unchecked<2>();
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            if (view(y, x) != expected[y * stride + 3 * std::size_t(x)])
                Die(std::string("tracel.draw differs from the sequence in mode ") + ModeName(mode) +
                    " at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = tracel::bench::TakeRounds(argc, argv, 7);
    benchmark::Initialize(&argc, argv);
    tracel::bench::StartImaging();
    const fs::path photo = Photo();

    py::scoped_interpreter interpreter;
    Inputs in;
    {
        Gdiplus::Bitmap decoded(tracel::Utf8ToUtf16(photo.string()).c_str());
        if (decoded.GetLastStatus() != Gdiplus::Ok || !tracel::Is24bppRGB(decoded) ||
            decoded.GetWidth() != kWidth || decoded.GetHeight() != kHeight)
            Die("cannot decode " + photo.string());
        in.decoded = tracel::bench::RasterBytes(decoded);
    }
    try {
        py::module_::import("sys").attr("path").attr("insert")(0, TRACEL_PYTHON_DIR);
        const py::module_ tracel = py::module_::import("tracel");
        in.draw = tracel.attr("draw");
        in.array = tracel.attr("read")(photo.string());
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome})
            CheckSameDrawing(in, mode);
    } catch (const py::error_already_set& e) {
        Die(e.what());
    }

    const RenderMode modes[] = {RenderMode::Grayscale, RenderMode::Monochrome};
    for (const RenderMode mode : modes)
        for (int r = 0; r < rounds; ++r) {
            const std::string suffix = std::string("/") + ModeName(mode);
            benchmark::RegisterBenchmark(("sequence" + suffix).c_str(), BM_Sequence, &in, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
            benchmark::RegisterBenchmark(("tracel.draw" + suffix).c_str(), BM_ModuleDraw, &in, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
    tracel::bench::RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    in = Inputs{};

    std::printf("\n%ux%u detailed photo, %d cores usable, %d alternating rounds\n", kWidth, kHeight,
                tracel::bench::CoresAvailable(), rounds);
    std::printf("%-6s %14s %16s %8s %8s\n", "mode", "sequence ms", "tracel.draw ms", "ratio",
                "limit");
    bool met = true;
    for (const RenderMode mode : modes) {
        const std::string name = ModeName(mode);
        const auto sequence = reporter.seconds.find("sequence/" + name);
        const auto draw = reporter.seconds.find("tracel.draw/" + name);
        if (sequence == reporter.seconds.end() || draw == reporter.seconds.end()) continue;
        const double s = 1e3 * tracel::bench::Median(sequence->second);
        const double d = 1e3 * tracel::bench::Median(draw->second);
        met = met && d / s <= kLimit;
        std::printf("%-6s %14.1f %16.1f %8.2f %8.1f%s\n", name.c_str(), s, d, d / s, kLimit,
                    d / s <= kLimit ? "" : "  over");
    }
    std::printf("tracel.draw within %.1fx of the sequence: %s\n", kLimit, met ? "met" : "NOT met");
    return 0;
}
