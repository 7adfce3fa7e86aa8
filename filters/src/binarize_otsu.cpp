// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>

#include "finish_tables.h"
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {

// Otsu's threshold of a channel-0 histogram, by the literal steps: the first k
// of largest between-class criterion. A picture of one single value has no
// threshold; the midpoint 127 stands in, so that such a picture turns white
// when its value is light (128 and above) and black otherwise. The working
// arrays live on the stack, so the search cannot fail.
int filters::OtsuThreshold(const Histogram& counts, double pixels) {
    constexpr int kNoThreshold = 127;
    std::array<double, 256> p{}, omega{}, mu{};
    for (std::size_t k = 0; k < 256; ++k) p[k] = static_cast<double>(counts[k]) / pixels;
    omega[0] = p[0];
    mu[0] = 0.0;
    for (std::size_t k = 1; k < 256; ++k) {
        omega[k] = omega[k - 1] + p[k];
        mu[k] = mu[k - 1] + static_cast<double>(k) * p[k];
    }
    const double muT = mu[255];
    double best = 0.0;
    int threshold = kNoThreshold;
    for (std::size_t k = 0; k < 256; ++k) {
        const double d = omega[k] * muT - mu[k];
        const double s = (d * d) / ((1.0 - omega[k]) * omega[k]);
        if (s > best) {  // 0/0 (an empty class) never compares greater
            best = s;
            threshold = static_cast<int>(k);
        }
    }
    return threshold;
}

// Channel 0 above the Otsu threshold becomes white, the rest black, in all
// three channels. No format gate: the lock gives 24-bit rows.
bool BinarizeOtsu(Gdiplus::Bitmap& image) {
    return filters::MapChannel0OfPicture(
        image, [](const WholeImageLock24& lock, UINT width, UINT height, std::uint8_t* table) {
            const filters::Histogram histogram =
                filters::Channel0Histogram(lock.scan0(), lock.stride(), width, height);
            // The pixel count in 64 bits: the same double as a 32-bit product wherever that fits.
            const auto pixels = static_cast<double>(std::uint64_t(width) * height);
            const int threshold = filters::OtsuThreshold(histogram, pixels);
            for (int v = 0; v < 256; ++v)
                table[v] = static_cast<std::uint8_t>(v > threshold ? 255 : 0);
        });
}

}  // namespace tracel
