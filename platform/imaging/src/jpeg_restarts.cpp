// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg_restarts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tracel::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Restart markers run from 0xD0 to 0xD7 and then start over, so the low three bits hold the
// marker's index modulo 8.
constexpr std::uint8_t kRst0 = 0xD0;

// Big-endian, as JPEG stores its lengths and sizes: 01 2C gives 300. The caller must have checked
// that two bytes can be read.
unsigned Be16(const std::uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// A frame other than sequential Huffman: progressive, lossless, arithmetic
// (0xC4, 0xC8 and 0xCC are Huffman tables, reserved and arithmetic tables).
bool OtherFrame(std::uint8_t code) {
    // Baseline 0xC0 and extended 0xC1 lie below the range and get their own case in ReadHeaders.
    // The three codes exempted here are stepped over there by their length.
    return code >= 0xC2 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The markers before the scan, as libjpeg reads them; false for anything it
// would warn about or that is not a single sequential scan of every component.
bool ReadHeaders(Bytes f, RestartLayout& layout) {
    const std::size_t n = f.size();
    if (n < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
    bool sawFrame = false;
    unsigned hMax = 0, vMax = 0, h0 = 0, v0 = 0;
    std::size_t i = 2;
    for (;;) {
        // Each round must start exactly on a marker, so stray bytes between two segments make the
        // file unsuitable instead of being searched through.
        if (i >= n || f[i] != 0xFF) return false;
        while (i < n && f[i] == 0xFF) ++i;  // fill bytes
        if (i >= n) return false;
        const std::uint8_t code = f[i++];
        if (code == 0x01 || (code >= kRst0 && code <= kRst0 + 7)) continue;  // no length
        if (code == 0x00 || code == 0xD8 || code == 0xD9) return false;
        if (i + 2 > n) return false;
        const std::size_t length = Be16(f.data() + i);
        // The length counts its own two bytes, so less than 2 is invalid. Past this check, the
        // segLength bytes at `seg` all lie within the file.
        if (length < 2 || i + length > n) return false;
        const std::uint8_t* seg = f.data() + i + 2;
        const std::size_t segLength = length - 2;
        if (OtherFrame(code)) return false;
        switch (code) {
            case 0xC0:    // baseline
            case 0xC1: {  // extended sequential, Huffman
                if (sawFrame || segLength < 6 || seg[0] != 8) return false;
                // `i` is at the length field: two bytes of length and one of precision come before
                // the height. PieceBytes later puts a piece's own height in place of the two bytes
                // found here.
                layout.heightAt = i + 3;
                layout.height = Be16(seg + 1);
                layout.width = Be16(seg + 3);
                layout.components = seg[5];
                // Six fixed bytes plus three per component: a three-component frame has segLength
                // 15. The exact match also keeps the sampling reads below inside the segment.
                if (layout.components < 1 || layout.components > 4 ||
                    segLength != 6 + 3 * std::size_t(layout.components))
                    return false;
                for (int c = 0; c < layout.components; ++c) {
                    // The high four bits are the horizontal factor and the low four the vertical
                    // one: 0x22 means 2 and 2.
                    const unsigned h = seg[7 + 3 * c] >> 4, v = seg[7 + 3 * c] & 15;
                    if (h < 1 || h > 4 || v < 1 || v > 4) return false;
                    hMax = std::max(hMax, h);
                    vMax = std::max(vMax, v);
                    if (c == 0) {
                        h0 = h;
                        v0 = v;
                    }
                }
                sawFrame = true;
                break;
            }
            case 0xDD:  // restart interval
                if (segLength != 2) return false;
                layout.interval = Be16(seg);
                break;
            case 0xDA: {  // start of scan
                // The scan has to name as many components as the frame, which rules out files that
                // spread them over several scans. With three components segLength is 10.
                if (!sawFrame || segLength < 1 || seg[0] != layout.components ||
                    segLength != 4 + 2 * std::size_t(seg[0]))
                    return false;
                layout.scanBegin = i + length;
                if (layout.width == 0 || layout.height == 0 || layout.interval == 0) return false;
                if (layout.components == 1) {
                    // One component: an MCU is one block, an iMCU row a row of them.
                    if (h0 != 1 || v0 != 1) return false;
                    hMax = vMax = 1;
                }
                layout.rowHeight = 8 * vMax;
                // Both divisions round up, so a partly filled edge still counts. With factors of
                // 2, 1920 x 1080 gives 120 MCUs a row and 68 rows of 16 lines, the last one partly
                // outside the picture.
                layout.rows = (layout.height + layout.rowHeight - 1) / layout.rowHeight;
                layout.mcusPerRow = (layout.width + 8 * hMax - 1) / (8 * hMax);
                return true;
            }
            default:
                break;
        }
        i += length;
    }
}

// Every restart marker of the scan, in order, up to the marker that ends it.
bool ReadScan(Bytes f, RestartLayout& layout) {
    const std::uint64_t mcus = std::uint64_t(layout.mcusPerRow) * layout.rows;
    // No marker follows the last interval, hence the final minus one: 8160 MCUs at 120 per
    // interval make 68 intervals and 67 markers. ReadHeaders refuses a zero size or interval, so
    // neither the division nor the subtraction can go wrong.
    const std::uint64_t expected = (mcus + layout.interval - 1) / layout.interval - 1;
    // Each marker takes two bytes of the file.
    if (expected > f.size() / 2) return false;
    layout.markers.clear();
    try {
        layout.markers.reserve(static_cast<std::size_t>(expected));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::uint8_t* const base = f.data();
    const std::size_t n = f.size();
    std::size_t p = layout.scanBegin;
    while (p < n) {
        const void* ff = std::memchr(base + p, 0xFF, n - p);
        if (ff == nullptr) return false;
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(ff) - base);
        std::size_t code = at + 1;
        while (code < n && base[code] == 0xFF) ++code;
        if (code >= n) return false;
        const std::uint8_t c = base[code];
        p = code + 1;
        if (c == 0x00) continue;  // a stuffed 0xFF data byte
        // The first marker that is no restart ends the scan, and the layout is accepted only if
        // exactly the expected number came before it.
        if (c < kRst0 || c > kRst0 + 7) {
            layout.scanEnd = at;
            return layout.markers.size() == expected;
        }
        // The numbers must follow the cycle without a gap: the ninth marker, with eight already
        // stored, has to be 0xD0 again. One marker too many is refused too.
        if (layout.markers.size() == expected || c != kRst0 + (layout.markers.size() & 7))
            return false;
        // Stores where the marker starts, with any fill bytes before its code, and the first byte
        // after it.
        layout.markers.push_back({at, p});
    }
    return false;
}

}  // namespace

// The layout is reset first so that nothing from an earlier file remains. ReadScan depends on the
// sizes, interval and scan start that ReadHeaders fills in; after a false result the layout may be
// half filled.
bool FindRestartLayout(Bytes file, RestartLayout& layout) {
    layout = RestartLayout{};
    return ReadHeaders(file, layout) && ReadScan(file, layout);
}

// The rows given by the pieces follow one another without gap or overlap from 0 to the last row.
// There may be fewer pieces than `count`, but there is at least one, even for a count of 0.
std::vector<JpegPiece> PlanPieces(const RestartLayout& layout, unsigned count,
                                  std::uint32_t minRows) {
    const std::uint32_t rows = layout.rows;
    minRows = std::max<std::uint32_t>(minRows, 1);
    // A cut at row s: the piece before gives rows up to s + 1, the next starts
    // decoding at s (an interval's start) and gives rows from s + 1.
    std::vector<std::uint32_t> cuts;
    std::uint32_t given = 0;  // where the piece being planned gives from
    for (unsigned k = 1; k < count; ++k) {
        // Rows s where the piece before gives minRows and so do the rest.
        const std::uint32_t lo = std::max<std::uint32_t>(given + minRows, 2) - 1;
        // Stops when the rest is too short for two pieces of minRows. Past this line hi is at
        // least lo, and the subtraction below cannot wrap.
        if (std::uint64_t(lo) + 1 + minRows > rows) break;
        const std::uint32_t hi = rows - 1 - minRows;
        const auto target = static_cast<std::uint32_t>(std::uint64_t(k) * rows / count);
        // With 68 rows, 4 pieces and minRows 8, the first round has lo 7, hi 59 and target 17, so
        // want is 16: a cut there makes the first piece give rows 0 to 16 and the next start
        // giving at 17.
        const std::uint32_t want = std::clamp(target, lo + 1, hi + 1) - 1;
        // The row nearest the target that starts an interval.
        std::uint32_t s = 0;
        // Looks outwards one row at a time, the lower row winning a tie, until both sides have
        // left lo to hi. Row 0 can stand for "not found" because lo is at least 1.
        for (std::uint32_t d = 0; s == 0 && (want >= lo + d || want + d <= hi); ++d) {
            if (want >= lo + d && layout.StartsInterval(want - d))
                s = want - d;
            else if (want + d <= hi && layout.StartsInterval(want + d))
                s = want + d;
        }
        if (s == 0) break;
        cuts.push_back(s);
        given = s + 1;
    }
    std::vector<JpegPiece> pieces;
    pieces.reserve(cuts.size() + 1);
    std::uint32_t decodeBegin = 0, giveBegin = 0;
    for (const std::uint32_t s : cuts) {
        // Neighbouring pieces overlap in what they decode: for a cut at 16, this one decodes rows
        // 0 to 17 and gives 0 to 16, while the next decodes from 16 and gives from 17.
        pieces.push_back({decodeBegin, std::min(rows, s + 2), giveBegin, s + 1, false});
        decodeBegin = s;
        giveBegin = s + 1;
    }
    pieces.push_back({decodeBegin, rows, giveBegin, rows, true});
    return pieces;
}

// Keeps a pointer to the layout and a view of the file, so both must outlive this object.
PieceBytes::PieceBytes(Bytes file, const RestartLayout& layout, const JpegPiece& piece)
    : file_(file), layout_(&layout), last_(piece.last), stage_(Stage::HeadersBefore) {
    const std::uint64_t mcusPerRow = layout.mcusPerRow;
    first_ = next_ = static_cast<std::size_t>(piece.decodeBegin * mcusPerRow / layout.interval);
    // One past the interval that holds the last MCU needed. With 120 MCUs a row, an interval of
    // 360 and decodeEnd 17, it is 2039 / 360 + 1 = 6; interval 5 is taken whole although it runs
    // on past that row.
    end_ = piece.last
               ? layout.Intervals()
               : static_cast<std::size_t>((piece.decodeEnd * mcusPerRow - 1) / layout.interval + 1);
    dataBegin_ = layout.IntervalBegin(first_);
    dataEnd_ = layout.IntervalEnd(end_ - 1);
    // The last row may be cut short by the picture's real height: rows 50 to 68 of 16 lines in a
    // picture 1080 high give 1080 - 800 = 280.
    const auto height = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(layout.height, std::uint64_t(piece.decodeEnd) * layout.rowHeight) -
        piece.decodeBegin * layout.rowHeight);
    height_[0] = static_cast<std::uint8_t>(height >> 8);
    height_[1] = static_cast<std::uint8_t>(height);
}

// Hands out a complete JPEG for the piece as consecutive spans, and an empty span once it is over.
// Some point into this object, and a later call overwrites the marker bytes, so use each span
// before asking for the next.
Bytes PieceBytes::Next() {
    static constexpr std::uint8_t kEoi[2] = {0xFF, 0xD9};
    const RestartLayout& layout = *layout_;
    for (;;) {
        Bytes part;
        switch (stage_) {
            case Stage::HeadersBefore:
                part = file_.first(layout.heightAt);
                stage_ = Stage::Height;
                break;
            case Stage::Height:
                part = height_;
                stage_ = Stage::HeadersAfter;
                break;
            case Stage::HeadersAfter:
                // Resumes after the two original height bytes, already replaced by the previous
                // part, and runs to the end of the scan header.
                part = file_.subspan(layout.heightAt + 2, layout.scanBegin - layout.heightAt - 2);
                stage_ = Stage::Interval;
                break;
            case Stage::Interval: {
                const std::size_t b = layout.IntervalBegin(next_), e = layout.IntervalEnd(next_);
                part = file_.subspan(b, e - b);
                ++next_;
                stage_ = next_ < end_ ? Stage::Marker : Stage::Ending;
                break;
            }
            case Stage::Marker:
                // Numbering starts again at 0xD0 in each piece, as a decoder expects from a new
                // scan: in a piece starting at interval 5, the marker before interval 6 was 0xD5
                // in the file and becomes 0xD0.
                marker_[1] = static_cast<std::uint8_t>(kRst0 + ((next_ - first_ - 1) & 7));
                part = marker_;
                stage_ = Stage::Interval;
                break;
            case Stage::Ending:
                // The last piece ends with the file's own bytes from the marker that closed the
                // scan; the others stop in mid-scan and need an end-of-image marker supplied.
                part = last_ ? file_.subspan(layout.scanEnd) : Bytes(kEoi, 2);
                stage_ = Stage::Over;
                break;
            case Stage::Over:
                return {};
        }
        // An empty part, such as an interval without bytes, is passed over, because the caller
        // would take an empty span for the end.
        if (!part.empty()) return part;
    }
}

}  // namespace tracel::imaging
