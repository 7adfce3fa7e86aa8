// SPDX-License-Identifier: GPL-3.0-or-later
#include "array_conversion.h"

#include "arguments.h"
#include "tracel/flatten.h"
#include "tracel/rgb_rows.h"

namespace tracel::python {

// Reorders array rows into the rasters' channel order by walking byte steps, so that one loop
// serves packed, sliced and reversed arrays. ArrayPixels sets those steps up once, and its ReadRow
// passes them to RowToBgr. Gray needs no loop of its own: a channel step of 0 reads the same byte
// three times.
void RowToBgr(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
              std::size_t channels, std::uint8_t* to, UINT width) {
    if (channels == 3 && pixelStep == 3 && channelStep == 1)
        return imaging::SwapRedAndBlueOfRow(from, to, width);
    for (UINT x = 0; x < width; ++x, from += pixelStep, to += 3) {
        const std::uint8_t r = from[0], g = from[channelStep], b = from[2 * channelStep];
        if (channels == 4) {
            const std::uint8_t a = from[3 * channelStep];
            to[0] = OverWhite(b, a);
            to[1] = OverWhite(g, a);
            to[2] = OverWhite(r, a);
        } else {
            to[0] = b, to[1] = g, to[2] = r;
        }
    }
}

void RowToBgra(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
               std::uint8_t* to, UINT width) {
    for (UINT x = 0; x < width; ++x, from += pixelStep, to += 4) {
        // Saved before to[0] is written, so a packed row can be converted in place.
        const std::uint8_t first = from[0];
        to[0] = from[2 * channelStep], to[1] = from[channelStep], to[2] = first;
        to[3] = from[3 * channelStep];
    }
}

// Keeps a bare pointer into the array, which must outlive this object. `bgr` is for three
// channels: with four, the negative step would look for alpha before the pixel.
ArrayPixels::ArrayPixels(const pybind11::array& array, bool bgr)
    : base(static_cast<const std::uint8_t*>(array.data())),
      rowStep(array.strides(0)),
      pixelStep(array.strides(1)),
      // Gray is read as RGB whose three channels are one byte.
      channelStep(Channels(array) == 1 ? 0 : array.strides(2)),
      channels(Channels(array) == 1 ? 3 : Channels(array)),
      width(UINT(array.shape(1))),
      height(UINT(array.shape(0))) {
    // B, G, R pixels are R, G, B ones read from the last channel back.
    if (bgr) base += 2 * channelStep, channelStep = -channelStep;
}

}  // namespace tracel::python
