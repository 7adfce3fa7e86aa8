// SPDX-License-Identifier: GPL-3.0-or-later
#include "heif_decoders.h"

#include <cstring>

namespace tracel::imaging {

// Fills a libheif image from decoded output: one function adds a plane and copies its samples, the
// other attaches the stream's colour description. Both reach libheif through the caller's table of
// calls. On failure neither releases the image; that stays with the caller, as in ToHeifImage.
heif_error AddCopiedPlane(const HeifImageCalls& calls, heif_image* image, heif_channel channel,
                          int w, int h, int bits, const std::uint8_t* source,
                          std::ptrdiff_t sourceStride) {
    if (source == nullptr || w <= 0 || h <= 0)
        return {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, "no plane"};
    const heif_error e = calls.addPlane(image, channel, w, h, bits);
    if (e.code != heif_error_Ok) return e;
    int stride = 0;
    std::uint8_t* plane = calls.getPlane(image, channel, &stride);
    if (plane == nullptr) return kHeifOutOfMemory;
    // Samples deeper than 8 bits take two bytes: w = 100 at 10 bits gives 100 * 2 = 200.
    const std::size_t rowBytes = std::size_t(w) * std::size_t((bits + 7) / 8);
    // Row by row, since the two strides may differ from each other and from rowBytes.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + std::size_t(y) * std::size_t(stride), source + y * sourceStride,
                    rowBytes);
    return kHeifOk;
}

heif_error SetStreamColour(const HeifImageCalls& calls, heif_image* image, std::uint16_t primaries,
                           std::uint16_t transfer, std::uint16_t matrix, bool fullRange,
                           bool strict) {
    heif_color_profile_nclx* nclx = calls.nclxAlloc();
    if (nclx == nullptr) return kHeifOutOfMemory;
    const heif_error set[3] = {calls.setPrimaries(nclx, primaries),
                               calls.setTransfer(nclx, transfer), calls.setMatrix(nclx, matrix)};
    // A refused value ends the call only when strict; otherwise the remaining description is still
    // attached.
    for (const heif_error& s : set)
        if (s.code != heif_error_Ok && strict) {
            calls.nclxFree(nclx);
            return s;
        }
    nclx->full_range_flag = std::uint8_t(fullRange);
    const heif_error e = calls.setNclx(image, nclx);
    calls.nclxFree(nclx);
    return e;
}

}  // namespace tracel::imaging
