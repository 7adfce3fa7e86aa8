// SPDX-License-Identifier: GPL-3.0-or-later
// Peak resident memory of the window while it takes in and holds the drawing
// of the 24-megapixel JPEG, in a process of its own. Prints the peak, and the
// growth over the started window, against the picture's 24-bit raster
// (limit 2.5 for the growth).
#include <sys/resource.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "bench_photo.h"
#include "window_session.h"

namespace {

double PeakBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string jpeg = tracel::bench::BenchJpegPath();
    const double raster = double((std::size_t(tracel::bench::kPhotoWidth) * 3 + 3) / 4 * 4) *
                          tracel::bench::kPhotoHeight;
    double growth = 0;
    {
        tracel::bench::WindowSession window;
        window.Repaint();
        const double started = PeakBytes();
        window.OpenAndShow(jpeg);
        window.CommandAndShow(ID_VIEW_GRAYSCALE);  // a mode switch decodes again
        const double peak = PeakBytes();
        growth = peak - started;
        std::printf(
            "window holding the 24 MP drawing: peak resident %.1f MB (started window %.1f MB), "
            "raster %.1f MB, growth/raster %.2f (limit 2.5), peak/raster %.2f\n",
            peak / 1e6, started / 1e6, raster / 1e6, growth / raster, peak / raster);
    }
    return growth <= 2.5 * raster ? 0 : 1;
}
