#include "tracel/drawing_sequence.h"

#include <memory>

#include "tracel/filters.h"
#include "tracel/raster_access.h"

namespace tracel {
namespace {

using Gdiplus::Bitmap;
using Gdiplus::Status;

// A working copy of the whole image in its own pixel format, format and size
// read afresh; null when it cannot be made (the failure is in the image).
std::unique_ptr<Bitmap> WorkingCopy(Bitmap& image) {
    const Gdiplus::PixelFormat format = image.GetPixelFormat();
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    return std::unique_ptr<Bitmap>(
        CloneArea(image, 0, 0, static_cast<INT>(width), static_cast<INT>(height), format));
}

// The failure a step left in a bitmap, carried over into the image. Only a
// clone whose wrapper memory could not be had leaves no status of its own.
Status Failure(Bitmap& image, const Bitmap& where) {
    Status status = where.GetLastStatus();
    if (status == Gdiplus::Ok) status = Gdiplus::OutOfMemory;
    image.RecordStatus(status);
    return status;
}

}  // namespace

Status ApplyDrawingSteps(Bitmap& image, RenderMode mode) {
    {
        const std::unique_ptr<Bitmap> sobel = WorkingCopy(image);
        if (!sobel) return Failure(image, image);
        if (!ApplySobelEdges(*sobel)) return Failure(image, *sobel);
        const std::unique_ptr<Bitmap> laplacian = WorkingCopy(image);
        if (!laplacian) return Failure(image, image);
        if (!ApplyLaplacianEdges(*laplacian)) return Failure(image, *laplacian);
        if (!BlendGeometricMean(image, *sobel, *laplacian)) {
            // The target is asked first; a source's failure may be the one.
            if (sobel->GetLastStatus() != Gdiplus::Ok) return Failure(image, *sobel);
            if (laplacian->GetLastStatus() != Gdiplus::Ok) return Failure(image, *laplacian);
            return Failure(image, image);
        }
    }  // the working copies are released here, before the finish

    // Each finishing step runs only on a 24-bit picture, the format read again before each.
    if (mode == RenderMode::Grayscale) {
        if (Is24bppRGB(image) && !QuantizeByHistogram(image)) return Failure(image, image);
        if (Is24bppRGB(image) && !ClipHighlights(image, 200)) return Failure(image, image);
    } else {
        if (Is24bppRGB(image) && !ClipHighlights(image, 180)) return Failure(image, image);
        if (Is24bppRGB(image) && !BinarizeOtsu(image)) return Failure(image, image);
    }
    return Gdiplus::Ok;
}

Status ApplyDrawingSteps(Bitmap& image, int grayscaleFlag) {
    return ApplyDrawingSteps(image, RenderModeFromFlag(grayscaleFlag));
}

}  // namespace tracel
