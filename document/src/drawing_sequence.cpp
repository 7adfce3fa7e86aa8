#include "tracel/drawing_sequence.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "blend_rows.h"
#include "edge_rows.h"
#include "finish_tables.h"
#include "gray_rule.h"
#include "row_kernels.h"
#include "tracel/raster_access.h"

// The drawing is the literal chain of steps (two working copies, Sobel on the
// first and Laplacian on the second, each from a private copy of its own, the
// blend into the image, then the finish of the mode), computed in two passes
// that give the same bytes:
//  - Every copy the chain makes is a copy of the decoded picture, taken before
//    anything writes the image, so both edge pictures are functions of the
//    decoded picture's 3x3 neighbourhoods. One pass computes, per pixel, the
//    Sobel gray and the Laplacian gray from the decoded picture and writes
//    their blend, counting channel 0 of what it writes. Gray pictures hold one
//    value in all three bytes, so the grays, the blend and the count run on
//    rows of one byte per pixel, spread into the image's three bytes at last.
//  - The blend is gray, and each finishing step maps channel 0 through a table
//    fixed by the histogram of its input (quantize), by a constant (clip) or
//    by both (Otsu after clipping, whose histogram is the blend's pushed
//    through the clip table). Composed, they are one table applied in a second
//    pass, every byte of a pixel receiving its channel 0's image.
// The pass overwrites the picture it reads, so a band keeps the decoded rows
// it still needs: its previous row in a two-row ring, and, saved before the
// bands start, the decoded rows on either side of its boundaries.

namespace tracel {
namespace {

using Gdiplus::Bitmap;
using Gdiplus::Status;

// Bands of at least this many rows, so that saving boundary rows stays cheap.
constexpr UINT kMinBandRows = 8;
// Bands per core of the arena: enough to even out cores that are busy elsewhere.
constexpr UINT kBandsPerCore = 4;
constexpr std::size_t kAlign = 64;

constexpr std::size_t Aligned(std::size_t bytes) {
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

// How the raster is cut into bands and where each band's rows live in the
// one scratch block: per band a ring of two decoded rows, the Sobel and the
// Laplacian row, the edge kernels' 16-bit scratch, and the packed rows of the
// two grays and of their blend; then for each boundary
// between bands the decoded row above it and the one below it.
struct Plan {
    UINT width = 0;
    UINT height = 0;
    std::size_t rowBytes = 0;
    UINT bandRows = 0;
    UINT bands = 0;
    bool vector = false;
    std::size_t rowSpan = 0;
    std::size_t edgeSpan = 0;
    std::size_t packedSpan = 0;

    Plan(UINT w, UINT h) : width(w), height(h), rowBytes(std::size_t(w) * 3) {
        const auto cores = UINT(std::max(1, tbb::this_task_arena::max_concurrency()));
        const UINT wanted = std::max<UINT>(1, cores * kBandsPerCore);
        bandRows = std::max(kMinBandRows, (h + wanted - 1) / wanted);
        bands = (h + bandRows - 1) / bandRows;
        vector = filters::UseAvx2();
        rowSpan = Aligned(rowBytes);
        packedSpan = Aligned(w);
        edgeSpan = vector ? Aligned(filters::EdgeScratchSize(w) * sizeof(std::int16_t)) : 0;
    }
    std::size_t BandBytes() const { return 4 * rowSpan + edgeSpan + 3 * packedSpan; }
    std::size_t TotalBytes() const {
        return std::size_t(bands) * BandBytes() + 2 * std::size_t(bands - 1) * rowSpan;
    }
    // The decoded row above boundary j (the last of band j), and below it.
    std::size_t AboveBoundary(UINT j) const {
        return std::size_t(bands) * BandBytes() + 2 * std::size_t(j) * rowSpan;
    }
    std::size_t BelowBoundary(UINT j) const { return AboveBoundary(j) + rowSpan; }
};

// The failure an imaging call left in the image, as the sequence's result.
Status Failure(Bitmap& image) {
    const Status status = image.GetLastStatus();
    return status != Gdiplus::Ok ? status : Gdiplus::GenericError;
}

// One band of the first pass: rows [y0, y1) of band k become the blend of
// their two edge grays, counted into the band's channel-0 counter.
void DrawBand(const Plan& plan, std::uint8_t* scratch, std::uint8_t* scan0, std::ptrdiff_t stride,
              UINT k, filters::Channel0Counter& counter) {
    const UINT y0 = k * plan.bandRows;
    const UINT y1 = std::min(plan.height, y0 + plan.bandRows);
    std::uint8_t* const area = scratch + std::size_t(k) * plan.BandBytes();
    std::uint8_t* const ring[2] = {area, area + plan.rowSpan};
    std::uint8_t* const sobel = area + 2 * plan.rowSpan;
    std::uint8_t* const laplacian = area + 3 * plan.rowSpan;
    // int16 storage reached as bytes and back: the block is only ever int16s
    auto* const edgeScratch =
        plan.vector ? reinterpret_cast<std::int16_t*>(area + 4 * plan.rowSpan) : nullptr;
    std::uint8_t* const sobelGray = area + 4 * plan.rowSpan + plan.edgeSpan;
    std::uint8_t* const laplacianGray = sobelGray + plan.packedSpan;
    std::uint8_t* const blend = laplacianGray + plan.packedSpan;
    const auto grayRow = plan.vector ? filters::GrayRowPackedAvx2 : filters::GrayRowPackedPortable;
    const auto spreadRow = plan.vector ? filters::SpreadRowAvx2 : filters::SpreadRowPortable;
    const filters::EdgeRow sobelRow =
        plan.vector ? filters::SobelRowAvx2 : filters::SobelRowPortable;
    const filters::EdgeRow laplacianRow =
        plan.vector ? filters::LaplacianRowAvx2 : filters::LaplacianRowPortable;
    const std::uint8_t* above = k > 0 ? scratch + plan.AboveBoundary(k - 1) : nullptr;
    const std::uint8_t* const lastBelow =
        k + 1 < plan.bands ? scratch + plan.BelowBoundary(k) : nullptr;
    const auto step = static_cast<std::size_t>(stride);
    for (UINT y = y0; y < y1; ++y) {
        std::uint8_t* const row = scan0 + std::size_t(y) * step;
        std::uint8_t* const decoded = ring[(y - y0) & 1];
        std::memcpy(decoded, row, plan.rowBytes);  // the next row's row above
        // Outside the picture a row is replaced by the row itself.
        if (y == 0) above = decoded;
        const std::uint8_t* const below = y + 1 == plan.height ? decoded
                                          : y + 1 == y1        ? lastBelow
                                                               : row + step;
        sobelRow(above, decoded, below, sobel, plan.width, edgeScratch);
        grayRow(sobel, sobelGray, plan.width);
        laplacianRow(above, decoded, below, laplacian, plan.width, edgeScratch);
        grayRow(laplacian, laplacianGray, plan.width);
        filters::BlendRow(sobelGray, laplacianGray, blend, plan.width);
        counter.CountPackedRow(blend, plan.width);
        // All three bytes, though the second pass reads only channel 0 and
        // rewrites every byte of every pixel from it: three shuffled stores
        // per 16 pixels cost less than a byte-0-only scatter.
        spreadRow(blend, row, plan.width);
        above = decoded;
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
    // the decoded picture as it was.
    const Plan plan(width, height);
    const std::size_t scratchBytes = plan.TotalBytes();
    const std::unique_ptr<std::int16_t[]> block(new (std::nothrow)
                                                    std::int16_t[(scratchBytes + 1) / 2]);
    if (!block) {
        image.RecordStatus(Gdiplus::OutOfMemory);
        return Gdiplus::OutOfMemory;
    }
    auto* const scratch = reinterpret_cast<std::uint8_t*>(block.get());
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return Failure(image);
    std::uint8_t* const scan0 = lock.scan0();
    const std::ptrdiff_t stride = lock.stride();

    // The decoded rows on both sides of each boundary, before any band writes.
    for (UINT j = 0; j + 1 < plan.bands; ++j) {
        const std::size_t first = std::size_t(j + 1) * plan.bandRows;  // first row of band j + 1
        const std::uint8_t* const below = scan0 + first * static_cast<std::size_t>(stride);
        std::memcpy(scratch + plan.AboveBoundary(j), below - stride, plan.rowBytes);
        std::memcpy(scratch + plan.BelowBoundary(j), below, plan.rowBytes);
    }

    filters::Histogram blended{};
    std::mutex merge;
    imaging::ForRowBands(plan.bands, std::size_t(plan.bandRows) * plan.rowBytes,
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
    // becomes table[channel 0], whatever the first pass left in bytes 1 and 2.
    filters::MapChannel0(scan0, stride, width, height, table);
    if (!lock.Unlock()) return Failure(image);
    return Gdiplus::Ok;
}

Status ApplyDrawingSteps(Bitmap& image, int grayscaleFlag) {
    return ApplyDrawingSteps(image, RenderModeFromFlag(grayscaleFlag));
}

}  // namespace tracel
