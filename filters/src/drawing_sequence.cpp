// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_sequence.h"

#include "row_kernels.h"
#include "tracel/drawing_bands.h"
#include "tracel/drawing_pass.h"
#include "tracel/raster_access.h"

// The drawing is the literal chain of steps (two working copies, Sobel on the
// first and Laplacian on the second, each from a private copy of its own, the
// blend into the image, then the finish of the mode), computed in two passes
// that give the same bytes:
//  - Every copy the chain makes is a copy of the decoded picture, taken before
//    anything writes the image, so both edge pictures are functions of the
//    decoded picture's 3x3 neighbourhoods. The first pass reads the decoded
//    picture and computes, per pixel, the Sobel gray, the Laplacian gray and
//    their blend, into a plane of one byte per pixel, counting the blend's
//    values. Gray pictures hold one value in all three bytes, so the grays,
//    the blend and the count need only one byte per pixel.
//  - The blend is gray, and each finishing step maps channel 0 through a table
//    fixed by the histogram of its input (quantize), by a constant (clip) or
//    by both (Otsu after clipping, whose histogram is the blend's pushed
//    through the clip table). Composed, they are one table, which the second
//    pass applies to the plane, writing every byte of every pixel.
// The first pass writes nothing of the image, so its bands read their
// neighbours' rows as decoded, and the image is read once and written once.

namespace tracel {
namespace {

using Gdiplus::Bitmap;
using Gdiplus::Status;

// The failure an imaging call left in the image, as the sequence's result.
Status Failure(Bitmap& image) {
    const Status status = image.GetLastStatus();
    return status != Gdiplus::Ok ? status : Gdiplus::GenericError;
}

}  // namespace

Status ApplyDrawingSteps(Bitmap& image, RenderMode mode) {
    const Gdiplus::PixelFormat format = image.GetPixelFormat();
    if (format == Gdiplus::PixelFormatUndefined) return Failure(image);  // no picture to ask
    // Every step gates on 24-bit RGB, and the copies share the image's format.
    if (format != Gdiplus::PixelFormat24bppRGB) return Gdiplus::Ok;
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    if (width == 0 || height == 0) return Failure(image);  // a 24-bit picture has pixels

    // Everything is had before the first byte is written: a failure leaves
    // the decoded picture as it was. Inside a PixelBufferReuse (a batch) the
    // block is one a drawing before gave up: first touches of fresh memory
    // cost a page fault per 4 KiB.
    const DrawingBands bands = DrawingBands::For(width, height);
    DrawingPass pass(width, height, bands.slots);
    SourceRows rows;
    BandHandout handout(1, bands.slots, [&](std::uint32_t band, std::uint32_t slot) {
        pass.DrawRows(bands.First(band), bands.End(band), slot, rows);
    });
    if (!pass.Allocate() || !handout.ok()) {
        image.RecordStatus(Gdiplus::OutOfMemory);
        return Gdiplus::OutOfMemory;
    }
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return Failure(image);
    std::uint8_t* const scan0 = lock.scan0();
    const std::ptrdiff_t stride = lock.stride();

    rows = SourceRows{scan0, static_cast<std::size_t>(stride), height};
    for (std::uint32_t k = 0; k < bands.count; ++k) handout.Run(k);
    handout.WaitForAll();
    if (handout.Failed()) return Gdiplus::GenericError;

    std::uint8_t table[256];
    pass.FinishTable(mode, table);
    // Both modes end here for every 24-bit picture: each byte of each pixel
    // becomes the table's entry for its blend.
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT y) {
        filters::MapValuesRow(pass.PlaneRow(y), table, scan0 + offset, width);
    });
    if (!lock.Unlock()) return Failure(image);
    return Gdiplus::Ok;
}

Status ApplyDrawingSteps(Bitmap& image, int grayscaleFlag) {
    return ApplyDrawingSteps(image, RenderModeFromFlag(grayscaleFlag));
}

}  // namespace tracel
