// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 24-megapixel JPEG, against the drawing code alone:
// open-to-shown (the dialog's answer to the end of the first paint) and a
// mode switch, each over decode + ApplyDrawingSteps of the same file in the
// same run, and a repaint of a 1920 x 1080 view scrolled over the drawing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "tracel/drawing_sequence.h"
#include "tracel/utf16.h"
#include "window_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using tracel::bench::WindowSession;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Decode + ApplyDrawingSteps without a window: the yardstick.
void DecodeAndDraw(const std::u16string& path) {
    Gdiplus::Bitmap image(path.c_str());
    if (image.GetLastStatus() != Gdiplus::Ok ||
        tracel::ApplyDrawingSteps(image, tracel::RenderMode::Grayscale) != Gdiplus::Ok)
        std::abort();
    benchmark::DoNotOptimize(image.GetNativeImage());
}

// The window, made on first use and ended by main before the QApplication:
// its widgets cannot outlive the application (as a function's static, it was
// ended at exit, after it, and crashed in ~QWidget).
std::unique_ptr<WindowSession>& SessionSlot() {
    static std::unique_ptr<WindowSession> session;
    return session;
}

WindowSession& Session() {
    std::unique_ptr<WindowSession>& session = SessionSlot();
    if (!session) session = std::make_unique<WindowSession>();
    return *session;
}

void BM_DecodeAndDrawWithoutWindow(benchmark::State& state) {
    const std::u16string path = tracel::Utf8ToUtf16(tracel::bench::BenchJpegPath());
    WindowSession& window = Session();  // the imaging library runs with the view
    (void)window;
    for (auto _ : state) DecodeAndDraw(path);
}

// Runs `step` in the window and then decode + ApplyDrawingSteps alone, in
// turns, so both see the same machine; the counters are their mean times and
// the ratio of their sums, window over the code alone.
template <class Step>
void AlternateWithDrawing(benchmark::State& state, const char* name, Step step) {
    const std::u16string path = tracel::Utf8ToUtf16(tracel::bench::BenchJpegPath());
    double windowSeconds = 0, aloneSeconds = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        step();
        windowSeconds += Seconds(t);
        t = Clock::now();
        DecodeAndDraw(path);
        aloneSeconds += Seconds(t);
    }
    state.counters[name] = 1e3 * windowSeconds / double(state.iterations());
    state.counters["alone_ms"] = 1e3 * aloneSeconds / double(state.iterations());
    state.counters["window/alone"] = windowSeconds / aloneSeconds;
}

void BM_OpenToShownOverDrawing(benchmark::State& state) {
    WindowSession& window = Session();
    AlternateWithDrawing(state, "open_ms",
                         [&] { window.OpenAndShow(tracel::bench::BenchJpegPath()); });
}

void BM_ModeSwitchOverDrawing(benchmark::State& state) {
    WindowSession& window = Session();
    window.OpenAndShow(tracel::bench::BenchJpegPath());
    AlternateWithDrawing(state, "switch_ms", [&] { window.CommandAndShow(ID_VIEW_GRAYSCALE); });
}

void BM_RepaintScrolled1920x1080(benchmark::State& state) {
    WindowSession& window = Session();
    window.OpenAndShow(tracel::bench::BenchJpegPath());
    window.ResizeClient(1920, 1080);
    window.View()->ScrollToPosition(CPoint(2000, 1500));
    window.Repaint();
    const QSize client = window.Viewport()->size();
    for (auto _ : state) window.Repaint();
    state.counters["client_w"] = client.width();
    state.counters["client_h"] = client.height();
}

BENCHMARK(BM_DecodeAndDrawWithoutWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_OpenToShownOverDrawing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_ModeSwitchOverDrawing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_RepaintScrolled1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tracel::bench::BenchJpegPath();  // before the window exists, in a child process
    benchmark::RunSpecifiedBenchmarks();
    SessionSlot().reset();
    benchmark::Shutdown();
    return 0;
}
