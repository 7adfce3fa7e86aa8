// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_sequence.h"

#include <tbb/task_arena.h>

#include <algorithm>

#include "row_kernels.h"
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

// Bands per core of the arena: enough to even out cores that are busy elsewhere.
constexpr UINT kBandsPerCore = 4;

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
    const auto cores = UINT(std::max(1, tbb::this_task_arena::max_concurrency()));
    const UINT wanted = std::max<UINT>(1, cores * kBandsPerCore);
    const UINT bandRows = (height + wanted - 1) / wanted;
    const UINT bands = (height + bandRows - 1) / bandRows;
    DrawingPass pass(width, height, bands);
    if (!pass.Allocate()) {
        image.RecordStatus(Gdiplus::OutOfMemory);
        return Gdiplus::OutOfMemory;
    }
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return Failure(image);
    std::uint8_t* const scan0 = lock.scan0();
    const std::ptrdiff_t stride = lock.stride();

    const SourceRows rows{scan0, static_cast<std::size_t>(stride), height};
    imaging::ForRowBands(bands, std::size_t(bandRows) * std::size_t(width) * 3,
                         [&](std::uint32_t k0, std::uint32_t k1) {
                             for (UINT k = k0; k < k1; ++k)
                                 pass.DrawRows(k * bandRows, std::min(height, (k + 1) * bandRows),
                                               k, rows);
                         });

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
