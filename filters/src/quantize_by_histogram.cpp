// SPDX-License-Identifier: GPL-3.0-or-later
#include "finish_tables.h"
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {

namespace filters {

// Each band's walk paints only its own values, and a painted pixel lies in
// a finished band, so one lookup per pixel gives what a walk per band gives.
void BandStartTable(const Histogram& histogram, std::uint64_t pixels, std::uint8_t* table) {
    const std::uint64_t bandSize = pixels / 47 == 0 ? 1 : pixels / 47;
    for (unsigned m = 0; m < 256;) {
        std::uint64_t running = 0;
        unsigned i = m;
        while (i < 256 && running < bandSize) running += histogram[i++];
        for (unsigned v = m; v < i; ++v) table[v] = static_cast<std::uint8_t>(m);
        m = i;
    }
}

}  // namespace filters

// Cuts channel 0 into consecutive bands [m, i), each holding at least the
// band size of pixels (the last perhaps fewer), and paints every pixel of a
// band gray in m. The band size is a 47th of the pixels, but at least 1: a
// picture of fewer than 47 pixels would otherwise get bands that never grow,
// so there every band ends at the next value present in it.
bool QuantizeByHistogram(Gdiplus::Bitmap& image) {
    return filters::MapChannel0OfPicture(
        image, [](const WholeImageLock24& lock, UINT width, UINT height, std::uint8_t* bandStart) {
            const filters::Histogram histogram =
                filters::Channel0Histogram(lock.scan0(), lock.stride(), width, height);
            // The pixel count in 64 bits: no 32-bit wrap on huge pictures.
            filters::BandStartTable(histogram, std::uint64_t(width) * height, bandStart);
        });
}

}  // namespace tracel
