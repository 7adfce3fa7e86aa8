#include "tracel/drawing_sequence.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <mutex>

#include "blend_rows.h"
#include "edge_rows.h"
#include "finish_tables.h"
#include "gray_rule.h"
#include "row_kernels.h"
#include "tracel/pixel_buffer.h"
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
constexpr std::size_t kAlign = 64;

constexpr std::size_t Aligned(std::size_t bytes) {
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

// How the raster is cut into bands and where things live in the one scratch
// block: first the blend plane (one byte per pixel, rows `planeStride`
// apart), then per band the Sobel and the Laplacian row, the edge kernels'
// 16-bit scratch, and the packed rows of the two grays.
struct Plan {
    UINT width = 0;
    UINT height = 0;
    UINT bandRows = 0;
    UINT bands = 0;
    bool vector = false;
    std::size_t rowSpan = 0;
    std::size_t edgeSpan = 0;
    std::size_t planeStride = 0;

    Plan(UINT w, UINT h) : width(w), height(h) {
        const auto cores = UINT(std::max(1, tbb::this_task_arena::max_concurrency()));
        const UINT wanted = std::max<UINT>(1, cores * kBandsPerCore);
        bandRows = (h + wanted - 1) / wanted;
        bands = (h + bandRows - 1) / bandRows;
        vector = filters::UseAvx2();
        rowSpan = Aligned(std::size_t(w) * 3);
        planeStride = Aligned(w);
        edgeSpan = vector ? Aligned(filters::EdgeScratchSize(w) * sizeof(std::int16_t)) : 0;
    }
    std::size_t PlaneBytes() const { return planeStride * height; }
    std::size_t BandBytes() const { return 2 * rowSpan + edgeSpan + 2 * planeStride; }
    std::size_t TotalBytes() const { return PlaneBytes() + std::size_t(bands) * BandBytes(); }
    std::size_t BandStart(UINT k) const { return PlaneBytes() + std::size_t(k) * BandBytes(); }
};

// The failure an imaging call left in the image, as the sequence's result.
Status Failure(Bitmap& image) {
    const Status status = image.GetLastStatus();
    return status != Gdiplus::Ok ? status : Gdiplus::GenericError;
}

// One band of the first pass: the blend of rows [y0, y1) of band k into the
// plane, counted into the band's counter.
void DrawBand(const Plan& plan, std::uint8_t* scratch, const std::uint8_t* scan0,
              std::ptrdiff_t stride, UINT k, filters::Channel0Counter& counter) {
    const UINT y0 = k * plan.bandRows;
    const UINT y1 = std::min(plan.height, y0 + plan.bandRows);
    std::uint8_t* const area = scratch + plan.BandStart(k);
    std::uint8_t* const sobel = area;
    std::uint8_t* const laplacian = area + plan.rowSpan;
    // int16 storage reached as bytes and back: the block is only ever int16s
    auto* const edgeScratch =
        plan.vector ? reinterpret_cast<std::int16_t*>(area + 2 * plan.rowSpan) : nullptr;
    std::uint8_t* const sobelGray = area + 2 * plan.rowSpan + plan.edgeSpan;
    std::uint8_t* const laplacianGray = sobelGray + plan.planeStride;
    const auto grayRow = plan.vector ? filters::GrayRowPackedAvx2 : filters::GrayRowPackedPortable;
    const filters::EdgeRow sobelRow =
        plan.vector ? filters::SobelRowAvx2 : filters::SobelRowPortable;
    const filters::EdgeRow laplacianRow =
        plan.vector ? filters::LaplacianRowAvx2 : filters::LaplacianRowPortable;
    const auto step = static_cast<std::size_t>(stride);
    for (UINT y = y0; y < y1; ++y) {
        const std::uint8_t* const row = scan0 + std::size_t(y) * step;
        // Outside the picture a row is replaced by the row itself.
        const std::uint8_t* const above = y == 0 ? row : row - step;
        const std::uint8_t* const below = y + 1 == plan.height ? row : row + step;
        std::uint8_t* const blend = scratch + std::size_t(y) * plan.planeStride;
        sobelRow(above, row, below, sobel, plan.width, edgeScratch);
        grayRow(sobel, sobelGray, plan.width);
        laplacianRow(above, row, below, laplacian, plan.width, edgeScratch);
        grayRow(laplacian, laplacianGray, plan.width);
        filters::BlendRow(sobelGray, laplacianGray, blend, plan.width);
        counter.CountPackedRow(blend, plan.width);
    }
}

// The finish of the mode as one table over the blend's channel 0.
void FinishTable(RenderMode mode, const filters::Histogram& blended, std::uint64_t pixels,
                 std::uint8_t* table) {
    if (mode == RenderMode::Grayscale) {
        std::uint8_t bands[256], clip[256];
        filters::BandStartTable(blended, pixels, bands);
        filters::ClipTable(200, clip);
        for (int v = 0; v < 256; ++v) table[v] = clip[bands[v]];
        return;
    }
    std::uint8_t clip[256];
    filters::ClipTable(180, clip);
    filters::Histogram clipped{};
    for (int v = 0; v < 256; ++v) clipped[clip[v]] += blended[std::size_t(v)];
    const int threshold = filters::OtsuThreshold(clipped, static_cast<double>(pixels));
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(clip[v] > threshold ? 255 : 0);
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
    // the decoded picture as it was. The block is recycled from one drawing
    // to the next, as pictures are: first touches of fresh memory cost a
    // page fault per 4 KiB.
    const Plan plan(width, height);
    imaging::PixelBuffer block = imaging::PixelBuffer::Allocate(plan.TotalBytes());
    if (!block) {
        image.RecordStatus(Gdiplus::OutOfMemory);
        return Gdiplus::OutOfMemory;
    }
    std::uint8_t* const scratch = block.data();
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return Failure(image);
    std::uint8_t* const scan0 = lock.scan0();
    const std::ptrdiff_t stride = lock.stride();

    filters::Histogram blended{};
    std::mutex merge;
    imaging::ForRowBands(plan.bands, std::size_t(plan.bandRows) * std::size_t(width) * 3,
                         [&](std::uint32_t k0, std::uint32_t k1) {
                             filters::Channel0Counter counter;
                             for (UINT k = k0; k < k1; ++k)
                                 DrawBand(plan, scratch, scan0, stride, k, counter);
                             std::lock_guard guard(merge);
                             counter.AddTo(blended);
                         });

    std::uint8_t table[256];
    FinishTable(mode, blended, std::uint64_t(width) * height, table);
    // Both modes end here for every 24-bit picture: each byte of each pixel
    // becomes the table's entry for its blend.
    const auto mapRow = plan.vector ? filters::MapValuesRowAvx2 : filters::MapValuesRowPortable;
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT y) {
        mapRow(scratch + std::size_t(y) * plan.planeStride, table, scan0 + offset, width);
    });
    if (!lock.Unlock()) return Failure(image);
    return Gdiplus::Ok;
}

Status ApplyDrawingSteps(Bitmap& image, int grayscaleFlag) {
    return ApplyDrawingSteps(image, RenderModeFromFlag(grayscaleFlag));
}

}  // namespace tracel
