// SPDX-License-Identifier: GPL-3.0-or-later
// What saving a drawing as lossless WebP costs at its peak, in a process of
// its own: the drawing of a detailed photo of N megapixels (4:3, default 67)
// saved from its one-byte plane, as tracel-cli saves an upright JPEG's
// drawing, and from the 24-bit picture, as every other drawing is saved.
// Prints the growth of the peak resident size over what was held before, in
// MB and in bytes a pixel:
//   webp_peak [MEGAPIXELS]
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "tracel/drawing_sequence.h"
#include "tracel/encoder_lookup.h"
#include "tracel/imaging_testing.h"
#include "tracel/row_stream.h"

namespace {

std::uint64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field) + 1, nullptr, 10) * 1024;
    return 0;
}

// The peak's growth while `save` runs, from a peak reset to the resident size.
template <class Save>
double PeakGrowth(Save&& save, Gdiplus::Status& status) {
    TracelTrimPixelPool();
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = StatusBytes("VmRSS:");
    status = save();
    const std::uint64_t peak = StatusBytes("VmHWM:");
    return peak > before ? double(peak - before) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double megapixels = argc > 1 ? std::atof(argv[1]) : 67.0;
    const auto width = std::uint32_t(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3)));
    const auto height = std::uint32_t(std::lround(megapixels * 1e6 / width));
    tracel::bench::StartImaging();
    std::unique_ptr<Gdiplus::Bitmap> drawing = tracel::bench::BitmapFromBgr(
        tracel::bench::MakeDetailedPhoto(width, height), width, height);
    if (tracel::ApplyDrawingSteps(*drawing, tracel::RenderMode::Grayscale) != Gdiplus::Ok) {
        std::fprintf(stderr, "webp_peak: the drawing failed\n");
        return 2;
    }
    const std::vector<std::uint8_t> raster = tracel::bench::RasterBytes(*drawing);
    const std::size_t stride = raster.size() / height;
    std::vector<std::uint8_t> plane(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            plane[std::size_t(y) * width + x] = raster[y * stride + 3 * std::size_t(x)];
    const tracel::imaging::GrayPicture gray{plane.data(), width, width, height, nullptr};
    const Gdiplus::CLSID webp = *tracel::EncoderForFormat("webp");
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const double pixels = double(width) * height;

    Gdiplus::Status fromPlane = Gdiplus::GenericError, fromPicture = Gdiplus::GenericError;
    const double planePeak =
        PeakGrowth([&] { return tracel::imaging::SaveGrayToFd(gray, out, webp); }, fromPlane);
    const double picturePeak = PeakGrowth(
        [&] { return TracelSaveImageToFd(drawing->GetNativeImage(), out, &webp, nullptr); },
        fromPicture);
    std::printf("lossless WebP of a %ux%u drawing (%.1f MP):\n", width, height, pixels / 1e6);
    std::printf("  from the plane:          status %d, peak +%.0f MB, %.1f bytes a pixel\n",
                int(fromPlane), planePeak / 1e6, planePeak / pixels);
    std::printf("  from the 24-bit picture: status %d, peak +%.0f MB, %.1f bytes a pixel\n",
                int(fromPicture), picturePeak / 1e6, picturePeak / pixels);
    return fromPlane == Gdiplus::Ok && fromPicture == Gdiplus::Ok ? 0 : 1;
}
