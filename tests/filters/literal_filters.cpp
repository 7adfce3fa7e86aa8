// SPDX-License-Identifier: GPL-3.0-or-later
#include "literal_filters.h"

#include <cstdlib>

namespace tracel::literal {
namespace {

// Range checks come before the cast, because converting a double that does not fit the byte type
// is undefined. In range the fraction is dropped, so 254.9 becomes 254.
std::uint8_t ToByte(double v) {
    if (v > 255.0) return 255;
    if (v < 0.0) return 0;
    return static_cast<std::uint8_t>(v);  // toward zero
}

// The neighbour's coordinate on one axis: outside the picture, the centre's own.
std::uint32_t Neighbour(std::uint32_t c, int d, std::uint32_t size) {
    // Signed arithmetic lets c = 0 with d = -1 give -1, which the next test rejects, instead of
    // wrapping to a huge coordinate.
    const long n = long(c) + d;
    return n >= 0 && n <= long(size) - 1 ? std::uint32_t(n) : c;
}

// Each set of weights sums to zero, so a flat area gives gx = gy = 0 and comes out white.
const int kSobelX[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
const int kSobelY[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
const int kLaplacian[3][3] = {{1, 1, 1}, {1, -8, 1}, {1, 1, 1}};

}  // namespace

std::uint8_t Gray(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The terms are added in this fixed order because double rounding depends on it, and
    // truncation can turn a last-bit difference into a whole gray level.
    double y = 0.299 * r;
    y = y + 0.587 * g;
    y = y + 0.114 * b;
    return ToByte(y);
}

void ConvertToGray(Raster& image) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.At(x, y);
            // Computed before the write, since the three bytes overwritten next are its inputs.
            const std::uint8_t v = Gray(p[2], p[1], p[0]);
            p[0] = p[1] = p[2] = v;
        }
}

void ApplySobelEdges(Raster& image) {
    // Neighbours are read from this copy; reading them from the image would mix in pixels already
    // replaced.
    const Raster copy = image;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int gx = 0, gy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const std::uint8_t v = copy.At(Neighbour(x, dx, image.width),
                                                       Neighbour(y, dy, image.height))[c];
                        gx += kSobelX[dy + 1][dx + 1] * v;
                        gy += kSobelY[dy + 1][dx + 1] * v;
                    }
                // With gx = 100 and gy = -51 this is 255 - 75.5 = 179.5, stored as 179. Sums above
                // 510 clamp to 0.
                image.At(x, y)[c] = ToByte(255 - (std::abs(gx) + std::abs(gy)) * 0.5);
            }
    ConvertToGray(image);
}

void ApplyLaplacianEdges(Raster& image) {
    const Raster copy = image;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int s = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        s +=
                            kLaplacian[dy + 1][dx + 1] * copy.At(Neighbour(x, dx, image.width),
                                                                 Neighbour(y, dy, image.height))[c];
                // A centre of 100 among eight neighbours of 110 gives s = 80 and a result of 175.
                // A centre brighter than its surroundings makes s negative, and the result clamps
                // to 255.
                image.At(x, y)[c] = ToByte(255.0 - s);
            }
    ConvertToGray(image);
}

void BlendGeometricMean(Raster& target, const Raster& first, const Raster& second) {
    for (std::uint32_t y = 0; y < target.height; ++y)
        for (std::uint32_t x = 0; x < target.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int product = first.At(x, y)[c] * second.At(x, y)[c];
                // Finds the largest integer whose square does not exceed the product: 200 x 100 =
                // 20000 gives 141, as 142 squared is 20164.
                int root = 0;
                while ((root + 1) * (root + 1) <= product) ++root;
                target.At(x, y)[c] = static_cast<std::uint8_t>(root);
            }
}

void ClipHighlights(Raster& image, int threshold) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.At(x, y);
            const std::uint8_t v = p[0] >= threshold ? 255 : p[0];
            p[0] = p[1] = p[2] = v;
        }
}

void QuantizeByHistogram(Raster& image) {
    std::int32_t histogram[256] = {};
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) ++histogram[image.At(x, y)[0]];
    std::uint32_t band = (image.width * image.height) / 47;
    // A zero band would keep the inner loop from running, so m would not advance and the outer
    // loop would not end.
    if (band == 0) band = 1;  // our rule for pictures of fewer than 47 pixels
    int m = 0;
    while (m < 256) {
        std::int64_t running = 0;
        int i = m;
        // Levels m to i - 1 are gathered until they hold at least `band` pixels; the last group
        // may hold fewer.
        while (i < 256 && running < band) {
            running += histogram[i];
            ++i;
        }
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                std::uint8_t* p = image.At(x, y);
                // The value written, m, lies below every later group, so no pixel is moved twice
                // and the counts from i upward stay valid.
                if (m <= p[0] && p[0] < i) p[0] = p[1] = p[2] = static_cast<std::uint8_t>(m);
            }
        m = i;
    }
}

int OtsuThreshold(const Raster& image) {
    double h[256] = {};
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) h[image.At(x, y)[0]] += 1.0;
    const double n = static_cast<std::int32_t>(image.width * image.height);
    for (double& v : h) v = v / n;
    double omega[256], mu[256];
    omega[0] = h[0];
    mu[0] = 0;
    for (int k = 1; k < 256; ++k) {
        omega[k] = omega[k - 1] + h[k];
        mu[k] = mu[k - 1] + k * h[k];
    }
    const double muT = mu[255];
    double best = 0;
    int t = -1;
    for (int k = 0; k < 256; ++k) {
        double numerator = omega[k] * muT - mu[k];
        numerator = numerator * numerator;
        const double denominator = (1 - omega[k]) * omega[k];
        // When omega[k] is 0, this is 0 / 0. The NaN fails the comparison below, so that k is
        // passed over.
        const double s = numerator / denominator;
        // The strict comparison keeps the lowest k among equals: half the pixels at 10 and half at
        // 20 score 25 for k = 10 to 19, and 10 is returned.
        if (s > best) {
            best = s;
            t = k;
        }
    }
    return t;
}

void BinarizeOtsu(Raster& image) {
    int t = OtsuThreshold(image);
    if (t < 0) t = 127;  // our rule for a picture of one value
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.At(x, y);
            p[0] = p[1] = p[2] = p[0] > t ? 255 : 0;
        }
}

void DrawingSequence(Raster& image, bool grayscale) {
    // Both edge filters start from the untouched input, not from each other's output.
    Raster sobel = image;
    ApplySobelEdges(sobel);
    Raster laplacian = image;
    ApplyLaplacianEdges(laplacian);
    BlendGeometricMean(image, sobel, laplacian);
    if (grayscale) {
        // Quantizing first means the groups are formed from the blend's own histogram, before
        // highlights pile up at 255.
        QuantizeByHistogram(image);
        ClipHighlights(image, 200);
    } else {
        // Clipping first changes the histogram from which the threshold is then chosen.
        ClipHighlights(image, 180);
        BinarizeOtsu(image);
    }
}

}  // namespace tracel::literal
