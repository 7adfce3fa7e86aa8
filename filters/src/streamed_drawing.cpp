// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/streamed_drawing.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <new>

namespace tracel {

StreamedDrawing::~StreamedDrawing() {
    WaitForAll();
}

Gdiplus::Status StreamedDrawing::Start(std::uint32_t width, std::uint32_t height,
                                       int orientation) noexcept {
    if (orientation != 1) {
        turned_ = true;
        return Fail(Gdiplus::GenericError);
    }
    if (width == 0 || height == 0) return Fail(Gdiplus::DamagedImage);
    height_ = height;
    const std::size_t rowBytes = std::size_t(width) * 3;
    bandRows_ = std::max<std::uint32_t>(
        kMinBandRows, std::uint32_t(std::min<std::size_t>(bandBytes_ / rowBytes + 1, height)));
    bands_ = std::uint32_t((std::uint64_t(height) + bandRows_ - 1) / bandRows_);
    // At least four bands, so that the bands a claim waits for were handed
    // out before it; two per thread up to eight: a band is drawn in about a
    // quarter of the time it takes to decode, so more would only hold memory.
    // Never more than the picture: a small one is held whole, as decoded.
    const auto cores = std::uint32_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    ringBands_ = std::min(std::clamp<std::uint32_t>(2 * cores + 2, 4, 8), bands_);
    const std::size_t rowSpan = CacheLineAligned(rowBytes);
    try {
        pass_.reset(new (std::nothrow) DrawingPass(width, height, ringBands_));
        groups_.reset(new (std::nothrow) tbb::task_group[ringBands_]);
    } catch (...) {
    }
    // A ring that never wraps is just the picture's rows.
    const std::uint32_t ringRows = ringBands_ < bands_ ? bandRows_ * ringBands_ : height;
    if (pass_ && groups_ && pass_->Allocate())
        ring_ = imaging::PixelBuffer::Allocate(rowSpan * ringRows);
    if (!ring_) {
        drawingFailed_ = true;
        return Fail(Gdiplus::OutOfMemory);
    }
    source_ = SourceRows{ring_.data(), rowSpan, ringRows};
    return Gdiplus::Ok;
}

Gdiplus::Status StreamedDrawing::Fail(Gdiplus::Status status) noexcept {
    failure_ = status;
    return status;
}

std::uint8_t* StreamedDrawing::Row(std::uint32_t y) noexcept {
    if (!ring_ || y >= height_) {
        Fail(Gdiplus::GenericError);
        return nullptr;
    }
    const std::uint32_t band = y / bandRows_;
    for (; claimed_ <= band; ++claimed_) {
        if (claimed_ < ringBands_) continue;
        // The slot held band claimed_ - ringBands_, whose rows the bands on
        // either side read too; the one before was waited for at the last claim.
        const std::uint32_t first = claimed_ - ringBands_;
        const std::uint32_t last = std::min(first + 1, bands_ - 1);
        if (last >= spawned_) {
            // Not handed out yet, so never drawn: the rows asked for run too far ahead.
            Fail(Gdiplus::GenericError);
            return nullptr;
        }
        for (std::uint32_t k = first; k <= last; ++k) WaitFor(k);
    }
    return const_cast<std::uint8_t*>(source_.Row(y));
}

void StreamedDrawing::Done(std::uint32_t rows) noexcept {
    // A band is drawn once the row below it is written (the last band once it is).
    while (spawned_ < bands_ &&
           rows >= std::min<std::uint64_t>(height_, std::uint64_t(spawned_ + 1) * bandRows_ + 1))
        Spawn(spawned_++);
}

void StreamedDrawing::Spawn(std::uint32_t band) noexcept {
    const std::uint32_t y0 = band * bandRows_;
    const std::uint32_t y1 = std::min(height_, y0 + bandRows_);
    auto draw = [this, band, y0, y1] { pass_->DrawRows(y0, y1, band, source_); };
    try {
        groups_[band % ringBands_].run(draw);
    } catch (...) {
        draw();  // no room to hand it out: drawn here
    }
}

void StreamedDrawing::WaitFor(std::uint32_t band) noexcept {
    try {
        groups_[band % ringBands_].wait();
    } catch (...) {
        // Drawing a band throws nothing; a wait that did leaves it undrawn.
        failure_ = Gdiplus::GenericError;
        drawingFailed_ = true;
    }
}

void StreamedDrawing::WaitForAll() noexcept {
    if (!groups_) return;
    for (std::uint32_t k = 0; k < ringBands_; ++k) WaitFor(k);
}

Gdiplus::Status StreamedDrawing::Finish() noexcept {
    if (!ring_ || spawned_ != bands_) return Fail(Gdiplus::GenericError);
    WaitForAll();
    if (drawingFailed_) return failure_;
    pass_->FinishTable(mode_, table_);
    ring_.reset();
    return Gdiplus::Ok;
}

imaging::GrayPicture StreamedDrawing::Gray() const {
    return imaging::GrayPicture{pass_->PlaneRow(0), pass_->planeStride(), pass_->width(),
                                pass_->height(), table_};
}

}  // namespace tracel
