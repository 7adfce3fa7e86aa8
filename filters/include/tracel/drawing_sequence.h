// SPDX-License-Identifier: GPL-3.0-or-later
// The one drawing sequence shared by the window and the command line: from a
// decoded picture to the finished drawing, in place. This is the code the
// program runs; the seven filters of tracel/filters.h are the same steps one
// call at a time, which only the tests and benchmarks run. Callers decode,
// call this, then show or save the image.
#pragma once

#include "tracel/image_objects.h"

namespace tracel {

enum class RenderMode { Grayscale, Monochrome };

// The frame's grayscale flag: 1 selects the grayscale finish, every other
// value the black-and-white one.
inline RenderMode RenderModeFromFlag(int grayscaleFlag) {
    return grayscaleFlag == 1 ? RenderMode::Grayscale : RenderMode::Monochrome;
}

// Where each finish clips the highlights to white: channel 0 at or above the
// level becomes 255.
inline constexpr int kGrayscaleClipLevel = 200;
inline constexpr int kMonochromeClipLevel = 180;

// The drawing of the picture: its Sobel and Laplacian edge pictures (each
// inverted, then gray), their geometric mean, then the finish of the mode:
// grayscale quantizes by histogram and clips at 200; black and white clips at
// 180 and binarizes by Otsu. The bytes are those of running these filters on
// two working copies of the picture, in two passes over the raster and with
// no copy of it. A picture that is not 24-bit RGB comes out as decoded (that
// is no failure: check the format to tell).
//
// Returns Ok, or the status of the imaging call or scratch allocation that
// failed, which is also recorded in the image. A failed query, lock or
// allocation leaves the picture as it was decoded, so a failed drawing is
// never passed off as a finished one. Nothing throws.
Gdiplus::Status ApplyDrawingSteps(Gdiplus::Bitmap& image, RenderMode mode);
Gdiplus::Status ApplyDrawingSteps(Gdiplus::Bitmap& image, int grayscaleFlag);

}  // namespace tracel
