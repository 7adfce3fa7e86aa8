// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/streamed_drawing.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tracel {

namespace {
// A piece draws its rows this many at a time (and the rest at its end); its
// ring holds them, the rows above and below, and the rows a decoder asks for
// ahead (an iMCU row, up to 16). One ring per core in flight: kept small.
constexpr std::uint32_t kPieceDrawRows = 8;
constexpr std::uint32_t kPieceRingRows = kPieceDrawRows + DrawingBands::kMinBandRows + 2;
}  // namespace

struct StreamedDrawing::Piece {
    imaging::PixelBuffer block;  // the ring's rows, then the drawing's scratch
    std::uint8_t* scratch = nullptr;
    SourceRows rows;
    std::uint32_t done = 0;   // rows before this are written
    std::uint32_t drawn = 0;  // the next row of its own to draw
};

StreamedDrawing::StreamedDrawing(RenderMode mode, std::size_t bandBytes)
    : mode_(mode), bandBytes_(bandBytes) {}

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
    ringRows_ = bands_.ring < bands_.count ? bands_.rows * bands_.ring : height;
    rowSpan_ = rowSpan;
    if (pass_ && handout_ && handout_->ok() && pass_->Allocate())
        ring_ = imaging::PixelBuffer::Allocate(rowSpan * ringRows_);
    if (!ring_) {
        drawingFailed_ = true;
        return Fail(Gdiplus::OutOfMemory);
    }
    source_ = SourceRows{ring_.data(), rowSpan, ringRows_};
    return Gdiplus::Ok;
}

// ---- pieces ----

Gdiplus::Status StreamedDrawing::StartPieces(std::span<const std::uint32_t> firstRows) noexcept {
    if (!ring_ || firstRows.size() < 2 || firstRows[0] != 0) return Gdiplus::GenericError;
    // Every piece but the last gives the two rows beside its lower cut.
    for (std::size_t k = 1; k < firstRows.size(); ++k)
        if (firstRows[k] < firstRows[k - 1] + 2) return Gdiplus::GenericError;
    if (firstRows.back() >= bands_.height) return Gdiplus::GenericError;
    const std::size_t count = firstRows.size();
    try {
        firsts_.assign(firstRows.begin(), firstRows.end());
        firsts_.push_back(bands_.height);
    } catch (...) {
        return Gdiplus::OutOfMemory;
    }
    pieces_.reset(new (std::nothrow) Piece[count]);
    seamHalves_.reset(new (std::nothrow) std::atomic<unsigned>[count]);
    seamRows_ = imaging::PixelBuffer::Allocate(4 * rowSpan_ * (count - 1));
    if (!pieces_ || !seamHalves_ || !seamRows_) {
        ForgetPieces();
        return Gdiplus::OutOfMemory;
    }
    for (std::size_t k = 0; k < count; ++k) {
        seamHalves_[k].store(0, std::memory_order_relaxed);
        pieces_[k].done = firsts_[k];
        // A piece's first row is a seam's, but for the first piece's.
        pieces_[k].drawn = firsts_[k] + (k > 0 ? 1 : 0);
    }
    // The ring of rows in order is not used: the pieces have their own.
    ring_.reset();
    return Gdiplus::Ok;
}

std::uint8_t* StreamedDrawing::SeamRow(std::uint32_t cut, std::uint32_t y) const {
    return seamRows_.data() + (std::size_t(cut - 1) * 4 + y % 4) * rowSpan_;
}

std::uint8_t* StreamedDrawing::PieceRow(unsigned piece, std::uint32_t y) noexcept {
    if (!pieces_ || piece + 1 >= firsts_.size()) return nullptr;
    Piece& p = pieces_[piece];
    const std::uint32_t first = firsts_[piece], end = firsts_[piece + 1];
    // Rows in order, and no further ahead than the ring holds past the row
    // above the next one drawn.
    const std::uint32_t kept = p.drawn > first ? p.drawn - 1 : first;
    if (y < p.done || y >= end || y - kept >= kPieceRingRows) return nullptr;
    if (!p.block) {
        const std::size_t ring = std::size_t(kPieceRingRows) * rowSpan_;
        p.block = imaging::PixelBuffer::Allocate(ring + pass_->ScratchBytes());
        if (!p.block) return nullptr;
        p.rows = SourceRows{p.block.data(), rowSpan_, kPieceRingRows};
        p.scratch = p.block.data() + ring;
    }
    return const_cast<std::uint8_t*>(p.rows.Row(y));
}

void StreamedDrawing::PieceDone(unsigned piece, std::uint32_t rows) noexcept {
    if (!pieces_ || piece + 1 >= firsts_.size()) return;
    Piece& p = pieces_[piece];
    const std::uint32_t first = firsts_[piece], end = firsts_[piece + 1];
    if (!p.block || rows <= p.done || rows > end) return;
    const bool above = piece > 0, below = end < bands_.height;
    const std::size_t rowBytes = std::size_t(pass_->width()) * 3;
    // The rows beside a cut, kept for its seam.
    for (std::uint32_t y = p.done; y < rows; ++y) {
        if (above && y < first + 2) std::memcpy(SeamRow(piece, y), p.rows.Row(y), rowBytes);
        if (below && y + 2 >= end) std::memcpy(SeamRow(piece + 1, y), p.rows.Row(y), rowBytes);
    }
    const std::uint32_t before = p.done;
    p.done = rows;
    if (above && before < first + 2 && rows >= std::min(first + 2, end))
        SeamHalfIn(piece, p.scratch);
    // Its own rows, each once the row below it is in (the picture's last at once).
    const std::uint32_t ownEnd = below ? end - 1 : end;
    const std::uint32_t ready = std::min(ownEnd, rows == bands_.height ? rows : rows - 1);
    if (ready > p.drawn && (ready - p.drawn >= kPieceDrawRows || ready == ownEnd)) {
        pass_->DrawRowsWith(p.scratch, p.drawn, ready, p.rows);
        p.drawn = ready;
    }
    if (rows < end) return;
    if (below) SeamHalfIn(piece + 1, p.scratch);
    p.block.reset();
}

void StreamedDrawing::SeamHalfIn(std::uint32_t cut, std::uint8_t* scratch) noexcept {
    // The second side sees the first side's rows.
    if (seamHalves_[cut].fetch_add(1, std::memory_order_acq_rel) != 1) return;
    const std::uint32_t c = firsts_[cut];
    const SourceRows rows{seamRows_.data() + std::size_t(cut - 1) * 4 * rowSpan_, rowSpan_, 4};
    pass_->DrawRowsWith(scratch, c - 1, c + 1, rows);
}

void StreamedDrawing::ForgetPieces() noexcept {
    pieces_.reset();
    seamHalves_.reset();
    seamRows_.reset();
    firsts_.clear();
}

void StreamedDrawing::EndPieces(bool sound) noexcept {
    if (!pieces_) return;
    bool whole = sound;
    for (std::size_t k = 0; k + 1 < firsts_.size(); ++k)
        whole = whole && pieces_[k].done == firsts_[k + 1];
    ForgetPieces();
    if (whole) {
        piecesDrawn_ = true;
        return;
    }
    // The rows come again in order: drawn and counted from the first.
    pass_->ForgetCounts();
    ring_ = imaging::PixelBuffer::Allocate(rowSpan_ * ringRows_);
    source_ = SourceRows{ring_.data(), rowSpan_, ringRows_};
    if (!ring_) {
        drawingFailed_ = true;
        Fail(Gdiplus::OutOfMemory);
    }
}

Gdiplus::Status StreamedDrawing::Fail(Gdiplus::Status status) noexcept {
    failure_ = status;
    return status;
}

std::uint8_t* StreamedDrawing::Row(std::uint32_t y) noexcept {
    if (!ring_ && drawingFailed_) return nullptr;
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
    if (!piecesDrawn_ && (!ring_ || spawned_ != bands_.count)) return Fail(Gdiplus::GenericError);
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
