// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures that need not exist whole: a JPEG decoded into rows handed out as
// they come, and a gray picture of one byte per pixel saved as the 24-bit
// picture it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

// Receives a picture's 24-bit rows (B, G, R), top to bottom, as the decoder
// writes them. Nothing here may throw.
class RowStream {
  public:
    virtual ~RowStream() = default;
    // Before any row: the picture's size and its EXIF orientation (1..8, 1 =
    // upright, not applied). Any status but Ok ends the decode with it.
    virtual Gdiplus::Status Start(std::uint32_t width, std::uint32_t height,
                                  int orientation) noexcept = 0;
    // Where row y is to be written, 3 x width bytes. Rows are asked for in
    // order, a few ahead of those done, and one may be asked for again until
    // it is done. nullptr ends the decode with Failure().
    virtual std::uint8_t* Row(std::uint32_t y) noexcept = 0;
    // Rows [0, rows) are written and stay as they are.
    virtual void Done(std::uint32_t rows) noexcept = 0;
    virtual Gdiplus::Status Failure() const noexcept = 0;

    // Whether the rows may come in pieces at once: runs of rows, each asked
    // for and written in order (as by Row) on a thread of its own, all before
    // Done. Only a decoder that can cut its file does so.
    virtual bool TakesPieces() const noexcept { return false; }
    // After Start, before any piece: the first row of each piece (the first
    // 0, rising); a piece runs to the next one's first row. Any status but Ok
    // and the rows come in order instead.
    virtual Gdiplus::Status StartPieces(std::span<const std::uint32_t> firstRows) noexcept {
        (void)firstRows;
        return Gdiplus::Ok;
    }
    // Where row y of piece `piece` is to be written. nullptr fails the piece.
    virtual std::uint8_t* PieceRow(unsigned piece, std::uint32_t y) noexcept {
        (void)piece;
        return Row(y);
    }
    // The piece's rows from its first to `rows` are written.
    virtual void PieceDone(unsigned piece, std::uint32_t rows) noexcept {
        (void)piece;
        (void)rows;
    }
    // Every piece has ended. Sound: each gave all its rows, and Done of the
    // picture's height follows. Otherwise the rows come again, in order from
    // the first, as they would have without pieces.
    virtual void EndPieces(bool sound) noexcept { (void)sound; }
    // The decoder reads bytes [begin, end) of the file it was handed no more.
    virtual void LetGoOf(std::size_t begin, std::size_t end) noexcept {
        (void)begin;
        (void)end;
    }
};

// Decodes a JPEG file into the stream: Ok once every row is done and the
// file's end was read sound. A file that is no JPEG is left unread, with
// `isJpeg` false. Rows done before a failure are not the picture.
Gdiplus::Status StreamJpegFromFd(int fd, RowStream& stream, bool& isJpeg);
Gdiplus::Status StreamJpegFromMemory(const void* data, std::size_t size, RowStream& stream,
                                     bool& isJpeg);

// A picture arriving through a pipe (a descriptor read once, forward), as
// its bytes come: JPEG and PNG are decoded while they arrive, any other
// format is read whole first, up to 2 GiB (InputTooLarge past that). An
// upright JPEG goes row by row into `upright` when there is one (`streamed`
// set, nothing in `bitmap`); every other picture comes back whole in
// `*bitmap`, turned upright.
Gdiplus::Status StreamPictureFromPipe(int fd, RowStream* upright, bool& streamed,
                                      Gdiplus::GpBitmap** bitmap);

// A gray picture of one byte per pixel, rows `stride` bytes apart: a pixel's
// gray is table[its byte] (its byte itself without a table).
struct GrayPicture {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* table = nullptr;  // 256 entries
    // How many pixels hold each byte (256 entries), when whoever made the
    // plane counted them: an encoder then sees which bytes occur without a
    // pass over the plane. Must be the plane's own count.
    const std::uint32_t* counts = nullptr;
    const std::uint8_t* Row(std::uint32_t y) const { return data + std::size_t(y) * stride; }
    // Row y's grays: the row itself without a table, else `scratch` filled.
    const std::uint8_t* GrayRow(std::uint32_t y, std::uint8_t* scratch) const {
        const std::uint8_t* row = Row(y);
        if (table == nullptr) return row;
        for (std::uint32_t x = 0; x < width; ++x) scratch[x] = table[row[x]];
        return scratch;
    }
};

// Encodes to an open descriptor the bytes the encoder writes for the 24-bit
// picture whose every pixel has B = G = R = the gray's byte.
Gdiplus::Status SaveGrayToFd(const GrayPicture& gray, int fd, const Gdiplus::CLSID& encoder);

}  // namespace tracel::imaging
