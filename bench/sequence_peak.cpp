// SPDX-License-Identifier: GPL-3.0-or-later
// Peak resident memory of the drawing sequence on the 24-megapixel picture,
// in a process of its own: sequence_peak [gray|mono]. Prints the peak against
// the picture's 24-bit raster (limit 5).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_photo.h"
#include "tracel/drawing_sequence.h"
#include "tracel/imaging_testing.h"

int main(int argc, char** argv) {
    const bool gray = !(argc > 1 && std::strcmp(argv[1], "mono") == 0);
    tracel::bench::StartImaging();
    auto photo = tracel::bench::MakeBenchPhoto();
    TracelTrimPixelPool();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const Gdiplus::Status status = tracel::ApplyDrawingSteps(
        *photo, gray ? tracel::RenderMode::Grayscale : tracel::RenderMode::Monochrome);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double raster = double((std::size_t(tracel::bench::kPhotoWidth) * 3 + 3) / 4 * 4) *
                          tracel::bench::kPhotoHeight;
    const double peak = double(after.ru_maxrss) * 1024.0;
    std::printf(
        "sequence %s: status %d, peak resident %.1f MB (before the sequence %.1f MB), "
        "raster %.1f MB, peak/raster %.2f (limit 5)\n",
        gray ? "gray" : "mono", int(status), peak / 1e6, double(before.ru_maxrss) * 1024.0 / 1e6,
        raster / 1e6, peak / raster);
    return status == Gdiplus::Ok && peak <= 5 * raster ? 0 : 1;
}
