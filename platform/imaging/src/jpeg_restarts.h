// SPDX-License-Identifier: GPL-3.0-or-later
// A sequential JPEG cut at its restart markers into pieces that decode on
// their own. Each piece is a file of its own: the original headers with the
// frame's height cut to the piece's rows, then the piece's restart intervals
// with their markers numbered from RST0. A piece starts at an iMCU row that
// begins a restart interval and decodes one iMCU row more above and below
// the rows it gives, so that the upsampling at its edges sees the rows a
// decode of the whole file sees; the rows beyond its own are thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tracel::imaging {

// Where a single-scan sequential file keeps its restart intervals.
struct RestartLayout {
    std::uint32_t width = 0, height = 0;
    int components = 0;
    std::size_t heightAt = 0;     // the frame's 16-bit height
    std::size_t scanBegin = 0;    // the first byte of entropy-coded data
    std::size_t scanEnd = 0;      // the first byte of the marker that ends it
    std::uint32_t rowHeight = 0;  // pixel rows in an iMCU row
    std::uint32_t rows = 0;       // iMCU rows
    std::uint32_t mcusPerRow = 0;
    std::uint32_t interval = 0;  // MCUs per restart interval
    // Restart marker k (k = 0, 1, ...; named RST(k % 8)) from its first
    // byte (fill bytes included) to the byte after it.
    struct Marker {
        std::size_t at, next;
    };
    std::vector<Marker> markers;

    std::size_t Intervals() const { return markers.size() + 1; }
    // Interval k's entropy-coded bytes, from `begin` to before `end`.
    std::size_t IntervalBegin(std::size_t k) const {
        return k == 0 ? scanBegin : markers[k - 1].next;
    }
    std::size_t IntervalEnd(std::size_t k) const {
        return k + 1 == Intervals() ? scanEnd : markers[k].at;
    }
    // Whether iMCU row `row` starts a restart interval.
    bool StartsInterval(std::uint32_t row) const {
        return std::uint64_t(row) * mcusPerRow % interval == 0;
    }
};

// The layout of a file whose one scan is sequential, Huffman-coded, 8-bit,
// holds every component (gray ones with 1 x 1 sampling) and has restart
// intervals: every restart marker present, numbered in order, and ended by
// another marker. False for any other file, which is then decoded whole.
bool FindRestartLayout(std::span<const std::uint8_t> file, RestartLayout& layout);

// A piece decodes iMCU rows [decodeBegin, decodeEnd) and gives the pixel
// rows of iMCU rows [giveBegin, giveEnd).
struct JpegPiece {
    std::uint32_t decodeBegin = 0, decodeEnd = 0;
    std::uint32_t giveBegin = 0, giveEnd = 0;
    bool last = false;
};

// At most `count` pieces giving at least `minRows` iMCU rows each (the last
// may give fewer), cut where intervals start; one piece when none fits.
std::vector<JpegPiece> PlanPieces(const RestartLayout& layout, unsigned count,
                                  std::uint32_t minRows);

// A piece's file, in parts read in place from the file where they can be:
// the headers with the piece's height, its intervals with markers RST0,
// RST1, ..., then EOI, or for the last piece the file from the end of the
// scan on, so that it is read as a decode of the whole file reads it.
class PieceBytes {
  public:
    PieceBytes() = default;
    PieceBytes(std::span<const std::uint8_t> file, const RestartLayout& layout,
               const JpegPiece& piece);
    // The next part, never empty; empty once every part was given.
    std::span<const std::uint8_t> Next();
    // The piece's intervals lie in the file's bytes [dataBegin, dataEnd).
    std::size_t dataBegin() const { return dataBegin_; }
    std::size_t dataEnd() const { return dataEnd_; }

  private:
    enum class Stage { HeadersBefore, Height, HeadersAfter, Interval, Marker, Ending, Over };
    std::span<const std::uint8_t> file_;
    const RestartLayout* layout_ = nullptr;
    bool last_ = false;
    Stage stage_ = Stage::Over;
    std::size_t first_ = 0, next_ = 0, end_ = 0;  // intervals [first_, end_), next_ to give
    std::size_t dataBegin_ = 0, dataEnd_ = 0;
    std::uint8_t height_[2] = {};
    std::uint8_t marker_[2] = {0xFF, 0xD0};
};

}  // namespace tracel::imaging
