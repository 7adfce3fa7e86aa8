// The one drawing sequence shared by the window and the command line: from a
// decoded picture to the finished drawing, in place. No other copy of these
// steps exists; callers decode, call this, then show or save the image.
#pragma once

#include "tracel/image_objects.h"

namespace tracel {

enum class RenderMode { Grayscale, Monochrome };

// The frame's grayscale flag: 1 selects the grayscale finish, every other
// value the black-and-white one.
inline RenderMode RenderModeFromFlag(int grayscaleFlag) {
    return grayscaleFlag == 1 ? RenderMode::Grayscale : RenderMode::Monochrome;
}

// Two working copies of the image in its own pixel format, Sobel on the
// first, Laplacian on the second, their geometric mean into the image, then
// the finish of the mode: grayscale quantizes by histogram and clips at 200;
// black and white clips at 180 and binarizes by Otsu. Each finishing step
// runs only while the image is 24-bit RGB, so a picture of any other format
// comes out as decoded (that is no failure: check the format to tell).
//
// Returns Ok, or the status of the first imaging call that failed, which is
// also recorded in the image. The steps stop there: a working copy that could
// not be made or an edge picture left half done is never blended, so a
// failed drawing is never passed off as a finished one. Nothing throws.
Gdiplus::Status ApplyDrawingSteps(Gdiplus::Bitmap& image, RenderMode mode);
Gdiplus::Status ApplyDrawingSteps(Gdiplus::Bitmap& image, int grayscaleFlag);

}  // namespace tracel
