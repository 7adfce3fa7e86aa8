// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/streamed_drawing.h"

#include <algorithm>
#include <new>

namespace tracel {

StreamedDrawing::~StreamedDrawing() {
    if (handout_) handout_->WaitForAll();
}

Gdiplus::Status StreamedDrawing::Start(std::uint32_t width, std::uint32_t height,
                                       int orientation) noexcept {
    if (orientation != 1) {
        turned_ = true;
        return Fail(Gdiplus::GenericError);
    }
    if (width == 0 || height == 0) return Fail(Gdiplus::DamagedImage);
    bands_ = DrawingBands::For(width, height, bandBytes_);
    const std::size_t rowSpan = CacheLineAligned(std::size_t(width) * 3);
    try {
        pass_.reset(new (std::nothrow) DrawingPass(width, height, bands_.slots));
        handout_.reset(new (std::nothrow) BandHandout(
            bands_.ring, bands_.slots, [this](std::uint32_t band, std::uint32_t slot) {
                pass_->DrawRows(bands_.First(band), bands_.End(band), slot, source_);
            }));
    } catch (...) {
    }
    // A ring that never wraps is just the picture's rows.
    const std::uint32_t ringRows = bands_.ring < bands_.count ? bands_.rows * bands_.ring : height;
    if (pass_ && handout_ && handout_->ok() && pass_->Allocate())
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
    if (!ring_ || y >= bands_.height) {
        Fail(Gdiplus::GenericError);
        return nullptr;
    }
    const std::uint32_t band = y / bands_.rows;
    for (; claimed_ <= band; ++claimed_) {
        if (claimed_ < bands_.ring) continue;
        // The place held band claimed_ - ring, whose rows the bands on either
        // side read too; the one before was waited for at the last claim.
        const std::uint32_t first = claimed_ - bands_.ring;
        const std::uint32_t last = std::min(first + 1, bands_.count - 1);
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
    if (!ring_) return;
    // A band is drawn once the row below it is written (the last band once it is).
    while (spawned_ < bands_.count &&
           rows >= std::min<std::uint64_t>(bands_.height, std::uint64_t(bands_.End(spawned_)) + 1))
        handout_->Run(spawned_++);
}

void StreamedDrawing::WaitFor(std::uint32_t band) noexcept {
    handout_->WaitFor(band);
    if (handout_->Failed()) {
        failure_ = Gdiplus::GenericError;
        drawingFailed_ = true;
    }
}

Gdiplus::Status StreamedDrawing::Finish() noexcept {
    if (!ring_ || spawned_ != bands_.count) return Fail(Gdiplus::GenericError);
    handout_->WaitForAll();
    if (handout_->Failed()) {
        drawingFailed_ = true;
        return Fail(Gdiplus::GenericError);
    }
    if (drawingFailed_) return failure_;
    pass_->FinishTable(mode_, table_);
    ring_.reset();
    return Gdiplus::Ok;
}

imaging::GrayPicture StreamedDrawing::Gray() const {
    imaging::GrayPicture gray{pass_->PlaneRow(0), pass_->planeStride(), pass_->width(),
                              pass_->height(), table_};
    gray.counts = pass_->PlaneCounts().data();
    return gray;
}

}  // namespace tracel
