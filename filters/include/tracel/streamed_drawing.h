// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing of a picture that never exists whole: the decoder writes its
// rows into a ring, each band of rows is drawn into the plane on the arena's
// other threads as soon as the row below it is written, and once the last
// row is counted the mode's finish is fixed as one table. Only the plane (one
// byte per pixel) and the ring are held: the gray drawing is saved from the
// plane read through the table.
//
// A decoder that cuts its file into pieces (runs of rows decoded at once,
// each on a thread of its own) hands each piece's rows to a small ring of the
// piece's own, and the piece draws them where it goes. A row next to another
// piece's (a seam: the kernels read one row above and below) is drawn once
// both pieces have given the two rows of theirs on either side of the cut,
// kept apart for it. The drawing and its count are those of rows in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tracel/drawing_bands.h"
#include "tracel/drawing_pass.h"
#include "tracel/row_stream.h"

namespace tracel {

class StreamedDrawing final : public imaging::RowStream {
  public:
    // Bands of about bandBytes of rows (DrawingBands; 0: the least, 16 rows).
    explicit StreamedDrawing(RenderMode mode, std::size_t bandBytes = DrawingBands::kBandBytes);
    // Waits for the bands still being drawn.
    ~StreamedDrawing() override;
    StreamedDrawing(const StreamedDrawing&) = delete;
    StreamedDrawing& operator=(const StreamedDrawing&) = delete;

    // A picture that EXIF says to turn is refused (Turned()): it is drawn
    // upright, from the whole picture.
    Gdiplus::Status Start(std::uint32_t width, std::uint32_t height,
                          int orientation) noexcept override;
    std::uint8_t* Row(std::uint32_t y) noexcept override;
    void Done(std::uint32_t rows) noexcept override;
    Gdiplus::Status Failure() const noexcept override { return failure_; }

    bool TakesPieces() const noexcept override { return true; }
    Gdiplus::Status StartPieces(std::span<const std::uint32_t> firstRows) noexcept override;
    std::uint8_t* PieceRow(unsigned piece, std::uint32_t y) noexcept override;
    void PieceDone(unsigned piece, std::uint32_t rows) noexcept override;
    void EndPieces(bool sound) noexcept override;

    // Once the decode gave Ok: the last bands drawn and the finish fixed.
    Gdiplus::Status Finish() noexcept;
    // The finished drawing, after Finish gave Ok: the plane through the
    // finish table, with the plane's counts.
    imaging::GrayPicture Gray() const;

    bool Turned() const { return turned_; }
    // The failure was the drawing's own (memory for the plane or the ring),
    // not the file's.
    bool DrawingFailed() const { return drawingFailed_; }

  private:
    struct Piece;

    void WaitFor(std::uint32_t band) noexcept;
    Gdiplus::Status Fail(Gdiplus::Status status) noexcept;
    std::uint8_t* SeamRow(std::uint32_t cut, std::uint32_t y) const;
    // One side of cut `cut` has put its rows in; the second draws the seam.
    void SeamHalfIn(std::uint32_t cut, std::uint8_t* scratch) noexcept;
    void ForgetPieces() noexcept;

    RenderMode mode_;
    std::size_t bandBytes_;
    DrawingBands bands_;
    std::unique_ptr<DrawingPass> pass_;
    std::size_t rowSpan_ = 0;
    std::uint32_t ringRows_ = 0;
    imaging::PixelBuffer ring_;  // band k's rows in place k % bands_.ring
    SourceRows source_;
    std::unique_ptr<BandHandout> handout_;  // band k in group k % bands_.ring
    std::uint8_t table_[256] = {};
    std::uint32_t claimed_ = 0;  // bands whose ring rows may be written
    std::uint32_t spawned_ = 0;  // bands handed to be drawn
    Gdiplus::Status failure_ = Gdiplus::GenericError;
    bool turned_ = false;
    bool drawingFailed_ = false;

    // Pieces: piece k gives rows [firsts_[k], firsts_[k + 1]); cut k (k >= 1)
    // is where piece k starts.
    std::vector<std::uint32_t> firsts_;
    std::unique_ptr<Piece[]> pieces_;
    imaging::PixelBuffer seamRows_;  // cut k's rows k - 2 .. k + 1, at (k - 1) * 4 + y % 4
    std::unique_ptr<std::atomic<unsigned>[]> seamHalves_;  // sides whose rows are in, per cut
    bool piecesDrawn_ = false;
};

}  // namespace tracel
