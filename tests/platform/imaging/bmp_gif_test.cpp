// SPDX-License-Identifier: GPL-3.0-or-later
// BMP and GIF: the decode policy, the files that must fail cleanly, and the
// encoders' round trips. BMP inputs are assembled here byte by byte by a
// writer of the test's own; GIF inputs come from giflib's writer.
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using tracel::test::BitmapPtr;
using tracel::test::DecodeMemory;
using tracel::test::Fixture;
using tracel::test::ImagingTest;
using tracel::test::Picture;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the BMP and GIF decoders and encoders against expectations computed by simple, literal
// code. For BMP a case fills a BmpFile and the expected Picture from the same random values, and
// Build() turns the former into bytes. For GIF a GifSpec is written by giflib or by the LZW
// encoder here, while ExpectedGif works out the picture from the same recipe. Stored fixtures
// cover damaged files, and the last part sends pictures through an encoder and back. Random data
// has fixed seeds, so each run sees the same input.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    // The low half goes first, so 0x12345678 is stored as 78 56 34 12.
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// --- a BMP writer of the test's own --------------------------------------------

struct BmpFile {
    // Chooses the layout: 12 is the core header with 16-bit sizes, 40 the plain info header, and
    // larger values hold the masks inside the header.
    std::uint32_t headerSize = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: top-down
    std::uint32_t bpp = 24;
    // The cases use 0 for plain rows, 1 for RLE8, 2 for RLE4, 3 for bit fields and 6 for bit
    // fields with alpha.
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks;  // R, G, B[, A]
    bool masksAfterHeader = false;     // with a 40-byte header
    std::vector<ARGB> palette;         // written as B, G, R, 0 (or B, G, R for a core header)
    // Written as it stands and not derived from the palette, so a file can claim another number of
    // entries than it holds. 0 stands for the full 2^bpp.
    std::uint32_t colorsUsed = 0;
    Bytes data;  // the pixel data, exactly as stored

    // Builds header and palette first, since the offset of the pixel data depends on their sizes.
    // Nothing is checked for consistency, which lets a case describe an odd file on purpose.
    Bytes Build() const {
        Bytes info;
        Put32(info, headerSize);
        if (headerSize == 12) {
            // The core header keeps the low 16 bits, so a negative, top-down height has no place
            // here.
            Put16(info, static_cast<std::uint32_t>(width));
            Put16(info, static_cast<std::uint32_t>(height));
            Put16(info, 1);
            Put16(info, bpp);
        } else {
            Put32(info, static_cast<std::uint32_t>(width));
            Put32(info, static_cast<std::uint32_t>(height));
            Put16(info, 1);
            Put16(info, bpp);
            Put32(info, compression);
            Put32(info, static_cast<std::uint32_t>(data.size()));
            Put32(info, 2835);
            Put32(info, 2835);
            Put32(info, colorsUsed);
            Put32(info, 0);
            // Stops at the end of the header: size 52 has room for three masks (bytes 40 to 51),
            // size 56 and above for four. Masks that the case doesn't give are written as 0.
            if (headerSize > 40)
                for (std::size_t i = 0; i < 4 && info.size() < headerSize; ++i)
                    Put32(info, i < masks.size() ? masks[i] : 0);
            // Fills the rest of a 108- or 124-byte header with zeros; a 40-byte header already has
            // its size.
            info.resize(headerSize, 0);
            // These masks lie outside the header size but are part of info, so the pixel offset
            // below counts them.
            if (masksAfterHeader)
                for (std::uint32_t m : masks) Put32(info, m);
        }
        Bytes pal;
        for (ARGB c : palette) {
            pal.push_back(static_cast<std::uint8_t>(c));
            pal.push_back(static_cast<std::uint8_t>(c >> 8));
            pal.push_back(static_cast<std::uint8_t>(c >> 16));
            // Palette entries take four bytes after an info header and three after a core header.
            // The alpha of the ARGB value is not stored.
            if (headerSize != 12) pal.push_back(0);
        }
        // 14 is the size of the file header. A 24-bit file with a 40-byte header and no palette
        // has its pixels at 14 + 40 = 54.
        const std::uint32_t offBits = static_cast<std::uint32_t>(14 + info.size() + pal.size());
        Bytes file{'B', 'M'};
        Put32(file, offBits + static_cast<std::uint32_t>(data.size()));
        Put32(file, 0);
        Put32(file, offBits);
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), pal.begin(), pal.end());
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
};

// Packs rows of `bits`-bit values (most significant first) into 4-byte aligned
// stored rows, bottom-up unless topDown.
Bytes PackRows(const std::vector<std::vector<std::uint32_t>>& rows, std::uint32_t bits,
               bool topDown) {
    Bytes out;
    const std::size_t h = rows.size();
    for (std::size_t i = 0; i < h; ++i) {
        // With three rows stored bottom-up, the first stored row is rows[2] and the last rows[0].
        const auto& row = rows[topDown ? i : h - 1 - i];
        Bytes packed;
        std::uint64_t acc = 0;
        std::uint32_t have = 0;
        for (std::uint32_t v : row) {
            // Whole-byte values go out low byte first, so the 16-bit value 0x7C00 becomes 00 7C.
            if (bits >= 8) {
                for (std::uint32_t b = 0; b < bits; b += 8)
                    packed.push_back(static_cast<std::uint8_t>(v >> b));
                continue;
            }
            // Smaller values fill a byte from the top: the 4-bit values 3 and 12 give 0x3C. The
            // widths used, 1 and 4, divide 8, so the count meets 8 exactly.
            acc = acc << bits | v;
            have += bits;
            if (have == 8) {
                packed.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                have = 0;
            }
        }
        // Moves a started byte's bits to its top end. For 13 one-bit pixels five bits remain and
        // are shifted left by 3; the two bytes are then padded to four.
        if (have != 0) packed.push_back(static_cast<std::uint8_t>(acc << (8 - have)));
        while (packed.size() % 4 != 0) packed.push_back(0);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// The slow, literal reading of a bit field: its value scaled to 0..255, rounded.
std::uint8_t Field(std::uint32_t pixel, std::uint32_t mask) {
    // A missing mask means the value 0. The early return also keeps the search for the lowest set
    // bit below from running without an end.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // The largest value the field can hold, provided that the mask's bits are adjacent. For mask
    // 0x7C00 the shift is 10 and the maximum 31, so a stored 16 becomes 16 * 255 / 31 = 131.6,
    // rounded to 132.
    const double max = double(mask >> shift);
    const double v = double((pixel & mask) >> shift);
    return static_cast<std::uint8_t>(std::floor(v * 255.0 / max + 0.5));
}

std::vector<ARGB> RandomPalette(std::size_t n, std::mt19937& rng) {
    std::vector<ARGB> p(n);
    // Every entry is opaque, because the BMP writer drops alpha and the decoder is expected to
    // report 0xFF.
    for (ARGB& c : p) c = 0xFF000000u | (rng() & 0xFFFFFFu);
    return p;
}

// A named test input. The work sits in a function, so that file and expectation are made together
// from the same random numbers when the test runs.
struct BmpCase {
    std::string name;
    std::function<void(BmpFile&, Picture&)> make;  // fills the file and the expected picture
};

// Lets GoogleTest print the case by its name instead of dumping the object's bytes.
void PrintTo(const BmpCase& c, std::ostream* os) {
    *os << c.name;
}

// An indexed case: random indices below `used`, the palette of `used` entries.
BmpCase IndexedCase(std::string name, std::uint32_t header, std::uint32_t bpp,
                    std::uint32_t colorsUsed, std::int32_t w, std::int32_t h) {
    // Captures by value, since the function runs long after these arguments are gone.
    return {name, [=](BmpFile& f, Picture& want) {
                std::mt19937 rng(bpp * 31 + header);
                const bool topDown = h < 0;
                const std::uint32_t H = static_cast<std::uint32_t>(topDown ? -h : h);
                // A count of 0 means the full table, so 4 bits give 16 entries.
                const std::uint32_t used = colorsUsed == 0 ? 1u << bpp : colorsUsed;
                f.headerSize = header;
                f.width = w;
                f.height = h;
                f.bpp = bpp;
                f.colorsUsed = colorsUsed;
                f.palette = RandomPalette(used, rng);
                // Whatever the depth in the file, 1, 4 or 8 bits, the decoder is expected to
                // deliver one byte per index.
                want = tracel::test::MakePicture(static_cast<std::uint32_t>(w), H,
                                                 PixelFormat8bppIndexed);
                want.palette = f.palette;
                std::vector<std::vector<std::uint32_t>> rows(H);
                for (std::uint32_t y = 0; y < H; ++y)
                    for (std::uint32_t x = 0; x < std::uint32_t(w); ++x) {
                        // Staying below the palette's size matters: an index past it makes the
                        // decoder refuse the file, as the palette-index-out-of-range fixture
                        // shows.
                        const std::uint32_t v = static_cast<std::uint32_t>(rng()) % used;
                        rows[y].push_back(v);
                        *want.At(x, y) = static_cast<std::uint8_t>(v);
                    }
                f.data = PackRows(rows, bpp, topDown);
            }};
}

// A direct-colour case: random stored pixels, expected values through Field().
BmpCase DirectCase(std::string name, std::uint32_t header, std::uint32_t bpp,
                   std::uint32_t compression, std::vector<std::uint32_t> masks,
                   bool masksAfterHeader, std::int32_t w, std::int32_t h, PixelFormat expected) {
    return {
        name, [=](BmpFile& f, Picture& want) {
            // The seed depends on depth, header and compression, which gives the same pixels in
            // each run.
            std::mt19937 rng(bpp * 7 + header + compression);
            const bool topDown = h < 0;
            const std::uint32_t H = static_cast<std::uint32_t>(topDown ? -h : h);
            f.headerSize = header;
            f.width = w;
            f.height = h;
            f.bpp = bpp;
            f.compression = compression;
            f.masks = masks;
            f.masksAfterHeader = masksAfterHeader;
            // BI_RGB ignores the masks in the header; its own layouts apply.
            std::vector<std::uint32_t> m = masks;
            if (compression == 0)
                m = bpp == 16 ? std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F, 0}
                              : std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF, 0};
            // Adds a zero alpha mask where the case has three or none, so that m[3] can be read
            // and Field() gives 0 for it.
            m.resize(4, 0);
            want = tracel::test::MakePicture(static_cast<std::uint32_t>(w), H, expected);
            std::vector<std::vector<std::uint32_t>> rows(H);
            for (std::uint32_t y = 0; y < H; ++y)
                for (std::uint32_t x = 0; x < std::uint32_t(w); ++x) {
                    const auto r = static_cast<std::uint32_t>(rng());
                    // Cuts the random number to the stored width. Otherwise the expected value
                    // could depend on bits that PackRows doesn't write.
                    const std::uint32_t v = bpp == 16 ? r & 0xFFFF : bpp == 24 ? r & 0xFFFFFF : r;
                    rows[y].push_back(v);
                    std::uint8_t* p = want.At(x, y);
                    // Pictures keep their bytes as B, G, R, while the masks are listed R, G, B;
                    // hence the reversed indexes.
                    p[0] = Field(v, m[2]);
                    p[1] = Field(v, m[1]);
                    p[2] = Field(v, m[0]);
                    // A 24-bit expectation has no fourth byte to write, even where the file stores
                    // 32 bits per pixel.
                    if (expected == PixelFormat32bppARGB) p[3] = Field(v, m[3]);
                }
            f.data = PackRows(rows, bpp, topDown);
        }};
}

// RLE cases with runs, literal runs of odd length, a delta, early end of line
// and end of bitmap; pixels the stream skips are index 0.
BmpCase RleCase(std::string name, bool four) {
    return {name, [=](BmpFile& f, Picture& want) {
                // The odd width makes the RLE4 rows end in the middle of a byte. The positive
                // height means bottom-up storage.
                const std::uint32_t W = 7, H = 5;
                f.width = W;
                f.height = H;
                f.bpp = four ? 4 : 8;
                f.compression = four ? 2 : 1;
                std::mt19937 rng(four ? 4 : 8);
                // Forty entries for RLE8, so 39, the highest index used below, is the last valid
                // one.
                f.palette = RandomPalette(four ? 16 : 40, rng);
                f.colorsUsed = static_cast<std::uint32_t>(f.palette.size());
                // The expected picture starts out with index 0 in all pixels; the lines below set
                // just those that the stream writes.
                want = tracel::test::MakePicture(W, H, PixelFormat8bppIndexed);
                want.palette = f.palette;
                // Stored row s is picture row H - 1 - s.
                auto set = [&](std::uint32_t x, std::uint32_t s, std::uint8_t v) {
                    *want.At(x, H - 1 - s) = v;
                };
                Bytes& d = f.data;
                if (four) {
                    // Row 0: run of 5 alternating 3/12, literal 1,2,15 (3 nibbles, padded), end of
                    // line.
                    d = {5, 0x3C, 0, 3, 0x12, 0xF0, 0, 0};
                    // Run and literal give eight pixels for a row of seven. The literal's last
                    // nibble, 15, falls into column 7, which is row padding, and is missing here.
                    const std::uint8_t row0[] = {3, 12, 3, 12, 3, 1, 2};
                    for (std::uint32_t x = 0; x < 7; ++x) set(x, 0, row0[x]);
                    // Row 1: delta (2, 1) to row 2 col 2, run of 4 of 9, end of line.
                    d.insert(d.end(), {0, 2, 2, 1, 4, 0x99, 0, 0});
                    // The end of row 0 leaves the position at column 0 of row 1; the delta moves
                    // it to column 2 of row 2. Row 1 and the columns around the run keep index 0.
                    for (std::uint32_t x = 2; x < 6; ++x) set(x, 2, 9);
                    // Row 3: literal of 7 nibbles (4 bytes, even), then end of bitmap.
                    d.insert(d.end(), {0, 7, 0x45, 0x67, 0x89, 0xA0, 0, 1});
                    // Seven nibbles take three and a half bytes. The low half of 0xA0 fills the
                    // fourth, and since four is even no padding byte follows.
                    const std::uint8_t row3[] = {4, 5, 6, 7, 8, 9, 10};
                    for (std::uint32_t x = 0; x < 7; ++x) set(x, 3, row3[x]);
                } else {
                    // Row 0: run of 3 of 17, literal of 3 (odd, padded), run of 1 of 39, end of
                    // line.
                    d = {3, 17, 0, 3, 5, 6, 7, 0, 1, 39, 0, 0};
                    // 3 + 3 + 1 pixels fill the row exactly. The literal's three bytes are
                    // followed by a zero, because literal data is padded to an even length.
                    const std::uint8_t row0[] = {17, 17, 17, 5, 6, 7, 39};
                    for (std::uint32_t x = 0; x < 7; ++x) set(x, 0, row0[x]);
                    // Row 1: 2 pixels, delta (3, 2) to row 3 col 5, 2 pixels, end of line.
                    d.insert(d.end(), {2, 30, 0, 2, 3, 2, 2, 31, 0, 0});
                    set(0, 1, 30);
                    set(1, 1, 30);
                    set(5, 3, 31);
                    set(6, 3, 31);
                    // Row 4: literal of 4, end of bitmap.
                    d.insert(d.end(), {0, 4, 1, 2, 3, 4, 0, 1});
                    // Columns 4 to 6 get no data before the end of the bitmap and stay 0. In row 1
                    // the two pixels end at column 2, so the delta (3, 2) leads to column 5 of row
                    // 3.
                    for (std::uint32_t x = 0; x < 4; ++x)
                        set(x, 4, static_cast<std::uint8_t>(x + 1));
                }
            }};
}

// Some writers encode the padded row: runs over the padding are accepted and
// the padding pixels dropped (7 pixels wide: padded to 8 for RLE8, 8 for RLE4).
BmpCase RlePaddedRowCase(bool four) {
    return {four ? "info40_rle4_run_covers_row_padding" : "info40_rle8_run_covers_row_padding",
            [=](BmpFile& f, Picture& want) {
                f.width = 7;
                f.height = 2;
                f.bpp = four ? 4 : 8;
                f.compression = four ? 2 : 1;
                // Three entries make 2 the highest index, and the value 0 in the padding is valid
                // as well.
                f.palette = {0xFF000000u, 0xFF112233u, 0xFF445566u};
                f.colorsUsed = 3;
                want = tracel::test::MakePicture(7, 2, PixelFormat8bppIndexed);
                want.palette = f.palette;
                // Bottom row: one run of 8; top row: a literal of 8. Index 0 in the padding.
                if (four) {
                    // The run 0x12 repeats 1, 2 for eight pixels. The literal spells 2, 1, 2, 1,
                    // 2, 1, 2, 0, and its closing 0 is the dropped padding pixel.
                    f.data = {8, 0x12, 0, 0, 0, 8, 0x21, 0x21, 0x21, 0x20, 0, 1};
                } else {
                    // The bottom row is a run of eight 2s. The top row is 1, 2, 1, 2, 1, 2, 1 and
                    // a 0 that falls into the padding.
                    f.data = {8, 2, 0, 0, 0, 8, 1, 2, 1, 2, 1, 2, 1, 0, 0, 1};
                }
                // Picture row 1 is the bottom row, which is stored first. The loop ends at 7, so
                // the eighth pixel of each stored row is not expected anywhere.
                for (std::uint32_t x = 0; x < 7; ++x) {
                    *want.At(x, 1) = four ? static_cast<std::uint8_t>(x % 2 == 0 ? 1 : 2) : 2;
                    *want.At(x, 0) =
                        static_cast<std::uint8_t>(x % 2 == 0 ? (four ? 2 : 1) : (four ? 1 : 2));
                }
            }};
}

// A core-header (OS/2) 24-bit file.
BmpCase CoreRgbCase() {
    return {"core12_24bit", [](BmpFile& f, Picture& want) {
                auto direct = DirectCase("", 40, 24, 0, {}, false, 5, 3, PixelFormat24bppRGB);
                direct.make(f, want);
                // The stored rows look the same under both headers, so the case is made with a
                // 40-byte header and just the header is exchanged afterwards.
                f.headerSize = 12;
            }};
}

// A palette cut short by the pixel data: the entries that are there serve.
BmpCase ShortPaletteCase() {
    return {"info40_8bit_palette_cut_by_data", [](BmpFile& f, Picture& want) {
                // Makes the file and the expectation with six entries first. Because all indexes
                // are below 6, the short palette covers every pixel.
                IndexedCase("", 40, 8, 6, 6, 3).make(f, want);
                f.colorsUsed = 0;  // claims 256 entries; the data starts after 6
            }};
}

const std::uint32_t kRGB565[] = {0xF800, 0x07E0, 0x001F};

// Used twice: for the exact comparison of pixels and for the test that cuts each file at every
// length. Several widths are chosen so that rows need padding, such as 33 one-bit pixels: 5 bytes,
// stored as 8.
std::vector<BmpCase> BmpCases() {
    return {
        IndexedCase("core12_1bit", 12, 1, 0, 13, 4),
        IndexedCase("core12_4bit", 12, 4, 0, 5, 3),
        IndexedCase("core12_8bit", 12, 8, 0, 3, 2),
        CoreRgbCase(),
        IndexedCase("info40_1bit_bottom_up", 40, 1, 0, 33, 5),
        IndexedCase("info40_1bit_top_down", 40, 1, 0, 9, -3),
        IndexedCase("info40_4bit_clrused_5", 40, 4, 5, 7, 4),
        IndexedCase("info40_4bit_top_down", 40, 4, 0, 3, -2),
        IndexedCase("info40_8bit_256_colours", 40, 8, 0, 17, 9),
        IndexedCase("info40_8bit_clrused_3_top_down", 40, 8, 3, 5, -5),
        IndexedCase("v5_8bit", 124, 8, 20, 6, 3),
        ShortPaletteCase(),
        RleCase("info40_rle8_runs_literals_delta", false),
        RleCase("info40_rle4_runs_literals_delta", true),
        RlePaddedRowCase(false),
        RlePaddedRowCase(true),
        DirectCase("info40_16bit_555", 40, 16, 0, {}, false, 5, 3, PixelFormat24bppRGB),
        DirectCase("info40_16bit_555_top_down", 40, 16, 0, {}, false, 3, -4, PixelFormat24bppRGB),
        DirectCase("info40_16bit_565_bitfields", 40, 16, 3, {kRGB565[0], kRGB565[1], kRGB565[2]},
                   true, 7, 3, PixelFormat24bppRGB),
        DirectCase("v3_16bit_4444_alpha", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, false, 3, 3,
                   PixelFormat32bppARGB),
        DirectCase("v2_16bit_565", 52, 16, 3, {kRGB565[0], kRGB565[1], kRGB565[2]}, false, 4, 2,
                   PixelFormat24bppRGB),
        DirectCase("info40_24bit_bottom_up", 40, 24, 0, {}, false, 5, 4, PixelFormat24bppRGB),
        DirectCase("info40_24bit_top_down", 40, 24, 0, {}, false, 6, -3, PixelFormat24bppRGB),
        DirectCase("info40_32bit_rgb_4th_byte_not_alpha", 40, 32, 0, {}, false, 5, 3,
                   PixelFormat24bppRGB),
        DirectCase("info40_32bit_bitfields_no_alpha", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF}, true, 4,
                   3, PixelFormat24bppRGB),
        DirectCase("info40_32bit_alphabitfields", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                   true, 3, 2, PixelFormat32bppARGB),
        DirectCase("v2_32bit_10_10_10", 52, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, false, 4,
                   3, PixelFormat24bppRGB),
        DirectCase("v3_32bit_alpha_mask", 56, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 3,
                   3, PixelFormat32bppARGB),
        DirectCase("v4_32bit_alpha_mask", 108, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false,
                   5, 2, PixelFormat32bppARGB),
        DirectCase("v4_32bit_bgra_order_masks", 108, 32, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF},
                   false, 3, 2, PixelFormat32bppARGB),
        DirectCase("v5_32bit_alpha_mask_top_down", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                   false, 4, -3, PixelFormat32bppARGB),
        DirectCase("v5_32bit_rgb_ignores_alpha_mask", 124, 32, 0,
                   {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 4, 2, PixelFormat24bppRGB),
        DirectCase("v5_24bit", 124, 24, 0, {}, false, 3, 3, PixelFormat24bppRGB),
    };
}

class BmpDecodePolicy : public ImagingTest, public ::testing::WithParamInterface<BmpCase> {};

// Compares format and size first, since the pixel loop relies on both pictures having the same
// layout.
TEST_P(BmpDecodePolicy, FormatAndEveryPixel) {
    BmpFile file;
    Picture want;
    GetParam().make(file, want);
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(file.Build(), bitmap), Ok);
    const Picture got = tracel::test::ReadPicture(bitmap.get());
    ASSERT_EQ(got.format, want.format);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (std::uint32_t y = 0; y < want.height; ++y) {
        for (std::uint32_t x = 0; x < want.width; ++x) {
            // Compares whole pixels and stops at the first difference, so a broken decoder yields
            // one message instead of one per pixel.
            ASSERT_EQ(0, std::memcmp(got.At(x, y), want.At(x, y), want.BytesPerPixel()))
                << "pixel " << x << "," << y;
        }
    }
    // Direct-colour pictures carry no palette that would have to agree.
    if (want.format == PixelFormat8bppIndexed) {
        EXPECT_EQ(got.palette, want.palette);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpDecodePolicy, ::testing::ValuesIn(BmpCases()),
                         [](const auto& p) { return p.param.name; });

// --- files that must fail cleanly ---------------------------------------------------

struct MustFail {
    const char* file;
    Status status;
};

class MustFailCleanly : public ImagingTest, public ::testing::WithParamInterface<MustFail> {};

// Decodes each fixture from a path and from memory; both ways must give the same status and leave
// the holder empty.
TEST_P(MustFailCleanly, StatusAndNoBitmap) {
    const auto path = Fixture(GetParam().file);
    // Without this check a fixture that is not there would show up as a confusing wrong status.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    BitmapPtr fromFile;
    EXPECT_EQ(tracel::test::DecodeFile(path, fromFile), GetParam().status);
    EXPECT_EQ(fromFile.get(), nullptr);
    BitmapPtr fromMemory;
    EXPECT_EQ(DecodeMemory(tracel::test::ReadFileBytes(path), fromMemory), GetParam().status);
    EXPECT_EQ(fromMemory.get(), nullptr);
}

// The status is part of the expectation: contradictory or missing data gives DamagedImage, sizes
// beyond the limit give ImageTooLarge. A new fixture needs a line here to be run.
const MustFail kMustFail[] = {
    {"bmp/signature-only.bmp", DamagedImage},
    {"bmp/truncated-header.bmp", DamagedImage},
    {"bmp/truncated-pixel-data.bmp", DamagedImage},
    {"bmp/header-size-41.bmp", DamagedImage},
    {"bmp/offbits-outside-file.bmp", DamagedImage},
    {"bmp/offbits-inside-header.bmp", DamagedImage},
    {"bmp/image-size-past-end.bmp", DamagedImage},
    {"bmp/bomb-30000x30000.bmp", ImageTooLarge},
    {"bmp/rows-not-in-file-10000x10000.bmp", DamagedImage},
    {"bmp/zero-width.bmp", DamagedImage},
    {"bmp/zero-height.bmp", DamagedImage},
    {"bmp/negative-width.bmp", DamagedImage},
    {"bmp/int-min-height.bmp", ImageTooLarge},
    {"bmp/clrused-absurd.bmp", DamagedImage},
    {"bmp/clrused-above-bit-depth.bmp", DamagedImage},
    {"bmp/no-palette.bmp", DamagedImage},
    {"bmp/palette-index-out-of-range.bmp", DamagedImage},
    {"bmp/bpp-7.bmp", DamagedImage},
    {"bmp/rle8-with-24-bit.bmp", DamagedImage},
    {"bmp/bitfields-overlapping-masks.bmp", DamagedImage},
    {"bmp/bitfields-gapped-mask.bmp", DamagedImage},
    {"bmp/bitfields-mask-wider-than-pixel.bmp", DamagedImage},
    {"bmp/bitfields-masks-missing.bmp", DamagedImage},
    {"bmp/rle8-run-past-row.bmp", DamagedImage},
    {"bmp/rle8-literal-past-row.bmp", DamagedImage},
    {"bmp/rle8-rows-past-bitmap.bmp", DamagedImage},
    {"bmp/rle8-delta-outside.bmp", DamagedImage},
    {"bmp/rle8-truncated.bmp", DamagedImage},
    {"bmp/rle8-literal-past-data.bmp", DamagedImage},
    {"bmp/rle8-index-out-of-range.bmp", DamagedImage},
    {"bmp/rle4-run-past-row.bmp", DamagedImage},
    {"bmp/rle4-index-out-of-range.bmp", DamagedImage},
    {"bmp/rle-top-down.bmp", DamagedImage},
    {"gif/signature-only.gif", DamagedImage},
    {"gif/truncated-in-screen-descriptor.gif", DamagedImage},
    {"gif/truncated-in-image-data.gif", DamagedImage},
    {"gif/frame-data-short.gif", DamagedImage},
    {"gif/no-image.gif", DamagedImage},
    {"gif/no-colour-map.gif", DamagedImage},
    {"gif/index-out-of-range.gif", DamagedImage},
    {"gif/zero-size-screen.gif", DamagedImage},
    {"gif/zero-size-frame.gif", DamagedImage},
    {"gif/bomb-screen-65535x65535.gif", ImageTooLarge},
    {"gif/bomb-frame-65535x65535.gif", ImageTooLarge},
};

INSTANTIATE_TEST_SUITE_P(BmpGif, MustFailCleanly, ::testing::ValuesIn(kMustFail),
                         [](const auto& p) {
                             std::string name = p.param.file;
                             // Test names may hold letters, digits and underscores, so
                             // "bmp/bpp-7.bmp" becomes "bmp_bpp_7_bmp". Two files must not end up
                             // with the same name.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Size bombs are refused from the header: no pixel storage is even asked for.
TEST_F(ImagingTest, BmpAndGifBombsAllocateNothing) {
    for (const char* name : {"bmp/bomb-30000x30000.bmp", "bmp/rows-not-in-file-10000x10000.bmp",
                             "bmp/int-min-height.bmp", "gif/bomb-screen-65535x65535.gif",
                             "gif/bomb-frame-65535x65535.gif"}) {
        SCOPED_TRACE(name);
        // Arms a failure for the next pixel allocation, so that a decoder which allocates before
        // it checks the size would return OutOfMemory.
        TracelInjectFault(TracelFault::PixelAllocation);
        BitmapPtr bitmap;
        EXPECT_NE(DecodeMemory(tracel::test::ReadFileBytes(Fixture(name)), bitmap), OutOfMemory);
        // The armed fault is still waiting: the decoder never allocated.
        BitmapPtr probe;
        // Uses up the fault. If this small bitmap could be made, the decoder must have consumed
        // the fault earlier.
        EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, probe.out()), OutOfMemory);
        // Leaves no armed fault for the next file, whatever happened in this round.
        TracelClearFaults();
    }
}

// Under a lowered limit, a BMP just over it is refused and one at it decodes.
TEST_F(ImagingTest, BmpPixelLimitIsTheSetting) {
    // The limit outlives the test, so the old value is put back at the end. The checks in between
    // are EXPECTs, which don't return early and skip that step.
    const std::uint64_t saved = TracelGetMaxDecodePixels();
    TracelSetMaxDecodePixels(100);
    BmpFile f;
    Picture want;
    // 10 x 10 is exactly 100 pixels and allowed; 101 x 1 below is one pixel more and refused.
    DirectCase("", 40, 24, 0, {}, false, 10, 10, PixelFormat24bppRGB).make(f, want);
    BitmapPtr ok;
    EXPECT_EQ(DecodeMemory(f.Build(), ok), Ok);
    DirectCase("", 40, 24, 0, {}, false, 101, 1, PixelFormat24bppRGB).make(f, want);
    BitmapPtr tooLarge;
    EXPECT_EQ(DecodeMemory(f.Build(), tooLarge), ImageTooLarge);
    EXPECT_EQ(tooLarge.get(), nullptr);
    TracelSetMaxDecodePixels(saved);
}

// Every cut of a valid file fails cleanly or decodes; none crashes or leaks.
TEST_F(ImagingTest, EveryPrefixOfBmpAndGifFilesFailsCleanly) {
    std::vector<Bytes> files;
    for (const BmpCase& c : BmpCases()) {
        BmpFile f;
        Picture want;
        c.make(f, want);
        files.push_back(f.Build());
    }
    for (const char* name : {"static.gif", "interlaced.gif", "transparent.gif", "animated.gif",
                             "min-code-size-11.gif"})
        files.push_back(tracel::test::ReadFileBytes(std::filesystem::path(TRACEL_FIXTURES_DIR) /
                                                    ".." / ".." / "fuzz" / "corpus" / "gif" /
                                                    name));
    for (const Bytes& file : files) {
        ASSERT_GT(file.size(), 14u);
        // Starts at one byte and ends one short of the whole file, so each input is really cut.
        for (std::size_t n = 1; n < file.size(); ++n) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            BitmapPtr bitmap;
            const Status s = DecodeMemory(cut, bitmap);
            // Status and bitmap must agree both ways: a picture with Ok, none with an error.
            EXPECT_EQ(s == Ok, bitmap.get() != nullptr);
            // Shorter than the signature, the bytes are no known format at all.
            if (s != Ok) {
                EXPECT_TRUE(s == DamagedImage || s == ImageTooLarge ||
                            (n < 6 && s == UnknownImageFormat))
                    << s;
            }
        }
    }
}

// Uncompressed rows must all be there: every cut inside the pixel data fails.
TEST_F(ImagingTest, BmpCutInPixelDataIsDamaged) {
    BmpFile f;
    Picture want;
    DirectCase("", 40, 24, 0, {}, false, 8, 8, PixelFormat24bppRGB).make(f, want);
    const Bytes file = f.Build();
    // 54 bytes of headers, seven full rows of 24 bytes and the 24 bytes of the last row's pixels
    // make 246. Eight 24-bit pixels need no padding, so this is also the file's full size.
    const std::size_t lastRowPixels = 54 + 7 * 24 + 8 * 3;  // the last row's padding may be missing
    for (std::size_t n = 54; n < lastRowPixels; ++n) {
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeMemory(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)),
                               bitmap),
                  DamagedImage)
            << n;
    }
}

// --- GIF decode policy ----------------------------------------------------------------

struct GifFrame {
    // The frame's place on the logical screen. It may reach beyond the screen, in which case
    // ExpectedGif clips it.
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::vector<ARGB> localMap;  // empty: the global map serves
    // -1 means no transparent index, and WriteGif then writes no graphics control block.
    int transparent = -1;
    // Kept in display order for interlaced frames as well; WriteGif does the reordering.
    std::vector<std::uint8_t> pixels;  // width * height, top to bottom
};

// A GIF described independently of its encoding, from which both the file and the expected picture
// are made. An empty global map means that the file has none.
struct GifSpec {
    int width = 0, height = 0;
    int background = 0;
    std::vector<ARGB> globalMap;
    std::vector<GifFrame> frames;
};

ColorMapObject* MakeMap(const std::vector<ARGB>& colours) {
    // giflib takes map sizes that are powers of two, so five colours get a map of eight whose last
    // three entries are black. The caller owns the result and must free it.
    int size = 2;
    while (size < int(colours.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < size; ++i) {
        const ARGB c = std::size_t(i) < colours.size() ? colours[std::size_t(i)] : 0;
        map->Colors[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                          static_cast<GifByteType>(c)};
    }
    return map;
}

int AppendBytes(GifFileType* gif, const GifByteType* data, int n) {
    // giflib's output callback. UserData is the vector that was given to EGifOpen, and returning n
    // reports all bytes as written.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Writes the GIF with giflib; interlaced frames get their rows in pass order.
Bytes WriteGif(const GifSpec& recipe) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
    // Asks for the 89a version, the one that has graphics control extensions.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = recipe.globalMap.empty() ? nullptr : MakeMap(recipe.globalMap);
    EXPECT_EQ(EGifPutScreenDesc(gif, recipe.width, recipe.height, 8, recipe.background, global),
              GIF_OK);
    for (const GifFrame& fr : recipe.frames) {
        // The control block applies to the image that follows it, so it has to be written before
        // the image descriptor.
        if (fr.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = fr.transparent;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        }
        ColorMapObject* local = fr.localMap.empty() ? nullptr : MakeMap(fr.localMap);
        if (local == nullptr && gif->Image.ColorMap != nullptr) {
            // giflib drops the previous frame's map copy here without freeing it.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EXPECT_EQ(EGifPutImageDesc(gif, fr.left, fr.top, fr.width, fr.height, fr.interlace, local),
                  GIF_OK);
        // giflib works with its own copy of the map, so this one can go as soon as the descriptor
        // is written.
        if (local) GifFreeMapObject(local);
        std::vector<int> order;
        if (fr.interlace) {
            // The four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2,
            // every 2nd from 1. For 19 rows that gives 0, 8, 16, then 4, 12, then 2, 6, 10, 14,
            // 18, then the nine odd rows.
            for (int start : {0, 4, 2, 1})
                for (int y = start; y < fr.height; y += (start == 0 || start == 4) ? 8
                                                        : start == 2               ? 4
                                                                                   : 2)
                    order.push_back(y);
        } else {
            for (int y = 0; y < fr.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            // A copy of the row, because EGifPutLine takes a pointer to data it may change and the
            // recipe is const.
            std::vector<GifPixelType> line(fr.pixels.begin() + y * fr.width,
                                           fr.pixels.begin() + (y + 1) * fr.width);
            EXPECT_EQ(EGifPutLine(gif, line.data(), fr.width), GIF_OK);
        }
    }
    // Closing writes the end of the file, so the vector is complete only after this call.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return out;
}

std::vector<std::uint8_t> RandomIndices(std::size_t n, unsigned below, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    // The bound itself is excluded and must not be 0. With 256 the whole range of a byte is used.
    for (auto& i : v) i = static_cast<std::uint8_t>(rng() % below);
    return v;
}

struct GifCase {
    std::string name;
    GifSpec recipe;
};
void PrintTo(const GifCase& c, std::ostream* os) {
    *os << c.name;
}

// The picture the first frame should give, by the rule written out literally.
Picture ExpectedGif(const GifSpec& recipe) {
    // Later frames play no part, since the decoder shows the first one alone.
    const GifFrame& fr = recipe.frames.front();
    const std::vector<ARGB>& map = fr.localMap.empty() ? recipe.globalMap : fr.localMap;
    // The expected palette has the size of the stored map, which MakeMap and GifAround round up to
    // a power of two.
    std::size_t size = 2;
    while (size < map.size()) size *= 2;
    Picture p = tracel::test::MakePicture(std::uint32_t(recipe.width), std::uint32_t(recipe.height),
                                          PixelFormat8bppIndexed);
    // The entries added by rounding are opaque black, matching the zeros that were written for
    // them.
    p.palette.assign(size, 0xFF000000u);
    for (std::size_t i = 0; i < map.size(); ++i) p.palette[i] = 0xFF000000u | map[i];
    const bool transparent = fr.transparent >= 0 && std::size_t(fr.transparent) < size;
    // Clears the alpha and keeps the colour, so the comparison also covers the RGB part of the
    // transparent entry.
    if (transparent) p.palette[std::size_t(fr.transparent)] &= 0x00FFFFFFu;
    // Decides what shows where the frame doesn't reach: the transparent index if there is one,
    // else the background index if the map has it, else 0. Background 200 with a map of four
    // entries therefore gives 0.
    const int fill = transparent                             ? fr.transparent
                     : std::size_t(recipe.background) < size ? recipe.background
                                                             : 0;
    std::fill(p.pixels.begin(), p.pixels.end(), static_cast<std::uint8_t>(fill));
    // Pixels outside the screen are dropped. A 5 x 5 frame at (4, 3) on a 6 x 6 screen leaves two
    // columns and three rows.
    for (int y = 0; y < fr.height; ++y)
        for (int x = 0; x < fr.width; ++x)
            if (fr.left + x < recipe.width && fr.top + y < recipe.height)
                *p.At(std::uint32_t(fr.left + x), std::uint32_t(fr.top + y)) =
                    fr.pixels[std::size_t(y * fr.width + x)];
    return p;
}

std::vector<ARGB> Colours(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<ARGB> c(n);
    // The alpha stays 0 here; code that needs opaque colours adds 0xFF000000 itself.
    for (auto& v : c) v = rng() & 0xFFFFFFu;
    return c;
}

std::vector<GifCase> GifCases() {
    std::vector<GifCase> cases;
    {
        GifCase c{"global_map_full_frame", {}};
        c.recipe = {9, 7, 0, Colours(16, 1), {}};
        // The values are left, top, width, height, interlace, local map, transparent index and
        // pixels. The number of indexes has to be width * height, here 9 * 7 = 63.
        c.recipe.frames.push_back({0, 0, 9, 7, false, {}, -1, RandomIndices(63, 16, 2)});
        cases.push_back(c);
    }
    {
        GifCase c{"local_map_overrides_global", {}};
        c.recipe = {6, 5, 0, Colours(4, 3), {}};
        // The indexes run up to 31 while the global map has four entries, so a decoder that picked
        // the wrong map would not pass.
        c.recipe.frames.push_back(
            {0, 0, 6, 5, false, Colours(32, 4), -1, RandomIndices(30, 32, 5)});
        cases.push_back(c);
    }
    {
        GifCase c{"local_map_only", {}};
        c.recipe = {4, 4, 0, {}, {}};
        c.recipe.frames.push_back({0, 0, 4, 4, false, Colours(8, 6), -1, RandomIndices(16, 8, 7)});
        cases.push_back(c);
    }
    {
        GifCase c{"transparent_index", {}};
        c.recipe = {5, 5, 1, Colours(8, 8), {}};
        c.recipe.frames.push_back({0, 0, 5, 5, false, {}, 3, RandomIndices(25, 8, 9)});
        cases.push_back(c);
    }
    {
        GifCase c{"interlaced_19_rows", {}};
        // 19 is no multiple of 8, so the interlace passes end at different distances from the last
        // row.
        c.recipe = {5, 19, 0, Colours(64, 10), {}};
        c.recipe.frames.push_back({0, 0, 5, 19, true, {}, -1, RandomIndices(95, 64, 11)});
        cases.push_back(c);
    }
    {
        GifCase c{"small_frame_on_background_index", {}};
        c.recipe = {10, 8, 5, Colours(8, 12), {}};
        c.recipe.frames.push_back({3, 2, 4, 3, false, {}, -1, RandomIndices(12, 8, 13)});
        cases.push_back(c);
    }
    {
        GifCase c{"small_frame_transparent_around", {}};
        // Background 5 and transparent index 6 differ, which shows that the transparent one fills
        // the area around the frame.
        c.recipe = {10, 8, 5, Colours(8, 14), {}};
        c.recipe.frames.push_back({1, 4, 6, 2, false, {}, 6, RandomIndices(12, 8, 15)});
        cases.push_back(c);
    }
    {
        GifCase c{"frame_past_screen_is_clipped", {}};
        c.recipe = {6, 6, 0, Colours(4, 16), {}};
        c.recipe.frames.push_back({4, 3, 5, 5, false, {}, -1, RandomIndices(25, 4, 17)});
        cases.push_back(c);
    }
    {
        GifCase c{"background_index_beyond_map_is_0", {}};
        c.recipe = {6, 6, 200, Colours(4, 18), {}};
        c.recipe.frames.push_back({2, 2, 2, 2, false, {}, -1, RandomIndices(4, 4, 19)});
        cases.push_back(c);
    }
    {
        GifCase c{"animated_first_frame_only", {}};
        c.recipe = {6, 4, 0, Colours(16, 20), {}};
        c.recipe.frames.push_back({0, 0, 6, 4, false, {}, -1, RandomIndices(24, 16, 21)});
        // A smaller frame with its own map and transparent index: if it were drawn over the first,
        // pixels or palette would differ from the expectation.
        c.recipe.frames.push_back({1, 1, 3, 2, false, Colours(4, 22), 2, RandomIndices(6, 4, 23)});
        c.recipe.frames.push_back({0, 0, 6, 4, false, {}, -1, RandomIndices(24, 16, 24)});
        cases.push_back(c);
    }
    return cases;
}

class GifDecodePolicy : public ImagingTest, public ::testing::WithParamInterface<GifCase> {};

// Writes the recipe with giflib, decodes it and compares with the rule in ExpectedGif. The result
// is an indexed picture of the screen's size, not the frame's.
TEST_P(GifDecodePolicy, FirstFrameOnTheScreenAsIndexed) {
    const GifSpec& recipe = GetParam().recipe;
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(WriteGif(recipe), bitmap), Ok);
    const Picture got = tracel::test::ReadPicture(bitmap.get());
    const Picture want = ExpectedGif(recipe);
    ASSERT_EQ(got.format, PixelFormat8bppIndexed);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(got.palette, want.palette);
    for (std::uint32_t y = 0; y < want.height; ++y) {
        for (std::uint32_t x = 0; x < want.width; ++x) {
            ASSERT_EQ(*got.At(x, y), *want.At(x, y)) << "pixel " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, GifDecodePolicy, ::testing::ValuesIn(GifCases()),
                         [](const auto& p) { return p.param.name; });

// --- LZW data giflib's writer does not make -------------------------------------------

// LZW compression written out literally: a dictionary of index strings,
// codes widening when the next entry needs another bit, and at 4096 entries
// either a clear code or the full table kept to the end.
Bytes LiteralLzw(const std::vector<std::uint8_t>& indices, unsigned minCodeSize,
                 bool clearWhenFull) {
    // The two codes after the literals are reserved. For a minimum code size of 2, clear is 4, end
    // is 5 and the first free code is 6.
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    std::map<std::string, unsigned> table;  // each string of indexes as chars
    unsigned width = 0, next = 0;
    auto reset = [&] {
        table.clear();
        // A minimum code size of 11 reserves 2048 literals, but an index is one byte, so 256 of
        // them can occur.
        for (unsigned i = 0; i < std::min(clear, 256u); ++i)  // the literals an index can be
            table[std::string(1, static_cast<char>(i))] = i;
        width = minCodeSize + 1;
        next = end + 1;
    };
    std::vector<std::pair<unsigned, unsigned>> codes;  // code, width
    reset();
    // The stream opens with a clear code, which puts the decoder's table into the same first
    // state.
    codes.push_back({clear, width});
    std::string run;
    for (const std::uint8_t i : indices) {
        const std::string longer = run + static_cast<char>(i);
        // Extends the run while the dictionary knows it. Each single index is a literal, so the
        // first step always lands here and the empty start string is never looked up in the loop.
        if (table.count(longer) != 0) {
            run = longer;
            continue;
        }
        // Must be recorded before the table grows, because the code goes out at the width in force
        // now.
        codes.push_back({table.at(run), width});
        if (next < 4096) {
            table[longer] = next++;
            // The decoder adds its entry one code later than the encoder, so the width grows after
            // code 2^width has been given out. With width 3, assigning code 8 makes next 9, and
            // the following code has 4 bits. 12 bits are the limit of the format.
            if (next > (1u << width) && width < 12) ++width;
        } else if (clearWhenFull) {
            // The clear code still has the old width; reset() then returns to the short one.
            // Without clearWhenFull the 4096 entries simply stay in use.
            codes.push_back({clear, width});
            reset();
        }
        run = std::string(1, static_cast<char>(i));
    }
    // Writes the run still open at the end. This needs at least one index, since the empty string
    // is not in the table.
    codes.push_back({table.at(run), width});
    codes.push_back({end, width});
    Bytes packed;
    std::uint64_t bits = 0;
    unsigned count = 0;
    for (const auto& [code, w] : codes) {
        // GIF packs codes from the lowest bit up. With width 3 the codes 4 and 1 give 4 | 1 << 3 =
        // 12 in the first six bits.
        bits |= std::uint64_t(code) << count;
        for (count += w; count >= 8; count -= 8, bits >>= 8)
            packed.push_back(static_cast<std::uint8_t>(bits));
    }
    // The unused high bits of the last byte are zero.
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    Bytes blocks{static_cast<std::uint8_t>(minCodeSize)};
    // The data is split into blocks of at most 255 bytes, each led by its length, and a zero
    // length ends them. 600 bytes become blocks of 255, 255 and 90.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(static_cast<std::uint8_t>(n));
        blocks.insert(blocks.end(), packed.begin() + std::ptrdiff_t(at),
                      packed.begin() + std::ptrdiff_t(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

// A one-frame GIF around ready LZW data, global colour map only.
Bytes GifAround(const GifSpec& recipe, const Bytes& lzw) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    // Finds the number of bits for the map, at least one. 16 colours give 4 and 256 give 8.
    unsigned bits = 1;
    while ((1u << bits) < recipe.globalMap.size()) ++bits;
    Put16(b, std::uint32_t(recipe.width));
    Put16(b, std::uint32_t(recipe.height));
    // 0x80 announces a global colour map and the low bits hold its size as bits - 1, so 256
    // colours give 0x87. Background index and aspect ratio are 0.
    b.insert(b.end(), {static_cast<std::uint8_t>(0x80 | (bits - 1)), 0, 0});
    for (std::size_t i = 0; i < (std::size_t(1) << bits); ++i) {
        const ARGB c = i < recipe.globalMap.size() ? recipe.globalMap[i] : 0;
        b.insert(b.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c)});
    }
    const GifFrame& fr = recipe.frames.front();
    b.push_back(',');
    for (const int v : {fr.left, fr.top, fr.width, fr.height}) Put16(b, std::uint32_t(v));
    // A zero flag byte means no local map and no interlacing. A recipe used here must therefore
    // have neither, nor a transparent index, or ExpectedGif would describe another picture.
    b.push_back(0);
    b.insert(b.end(), lzw.begin(), lzw.end());
    b.push_back(';');
    return b;
}

void ExpectDecodesAsRecipe(const Bytes& file, const GifSpec& recipe) {
    BitmapPtr bitmap;
    // This ASSERT ends just the helper and not the calling test. It keeps the code below from
    // reading a bitmap that doesn't exist.
    ASSERT_EQ(DecodeMemory(file, bitmap), Ok);
    const Picture got = tracel::test::ReadPicture(bitmap.get());
    const Picture want = ExpectedGif(recipe);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_TRUE(got == want) << "the indexes differ";
}

// Every minimum code size up to 11, tables that fill and are cleared or kept:
// random indexes (short strings, the table fills) and long runs (codes used
// as soon as they are made).
class GifLzw : public ImagingTest,
               public ::testing::WithParamInterface<std::tuple<unsigned, bool, bool>> {};

TEST_P(GifLzw, DecodesWhatALiteralEncoderWrote) {
    const auto [minCodeSize, clearWhenFull, runs] = GetParam();
    // Pixels are bytes, so code sizes above 8 still use 256 colours and leave the other literals
    // unused.
    const unsigned colours = minCodeSize >= 8 ? 256 : 1u << minCodeSize;
    const int w = 203, h = 150;
    GifSpec recipe{w, h, 0, Colours(colours, minCodeSize), {}};
    std::vector<std::uint8_t> pixels = RandomIndices(std::size_t(w) * h, colours, minCodeSize);
    // Replaces the random indexes by blocks 37 pixels wide that shift every third row: at x = 40,
    // y = 7 the index is 1 + 2 = 3, modulo the number of colours.
    if (runs)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[std::size_t(y * w + x)] =
                    static_cast<std::uint8_t>(unsigned(x / 37 + y / 3) % colours);
    recipe.frames.push_back({0, 0, w, h, false, {}, -1, pixels});
    ExpectDecodesAsRecipe(GifAround(recipe, LiteralLzw(pixels, minCodeSize, clearWhenFull)),
                          recipe);
}

INSTANTIATE_TEST_SUITE_P(CodeSizes, GifLzw,
                         ::testing::Combine(::testing::Values(2u, 3u, 4u, 7u, 8u, 9u, 11u),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& p) {
                             // Builds names such as min2_clear_when_full_runs, which differ for
                             // each of the 28 combinations.
                             return "min" + std::to_string(std::get<0>(p.param)) +
                                    (std::get<1>(p.param) ? "_clear_when_full" : "_table_kept") +
                                    (std::get<2>(p.param) ? "_runs" : "_random");
                         });

// Made by the fixture script's own compressor: giflib refuses code size 11.
TEST_F(ImagingTest, GifWithMinimumCodeSize11Decodes) {
    GifSpec recipe{100, 100, 0, {}, {}};
    // Palette and pixels must repeat the formulas that the stored fixture was made with; a change
    // here alone makes the test fail. The & 255 wraps the values, so i = 7 gives red 280 & 255 =
    // 24.
    for (unsigned i = 0; i < 16; ++i)
        recipe.globalMap.push_back(ARGB((i * 40) & 255) << 16 | ARGB((255 - i * 40) & 255) << 8 |
                                   ARGB((i * 20) & 255));
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            pixels.push_back(static_cast<std::uint8_t>((x * x * y + 5 * y + x) % 16));
    recipe.frames.push_back({0, 0, 100, 100, false, {}, -1, pixels});
    ExpectDecodesAsRecipe(tracel::test::ReadFileBytes(Fixture("gif/lzw-min-code-size-11.gif")),
                          recipe);
}

// Pixel storage refused while decoding: a status and no picture.
TEST_F(ImagingTest, BmpAndGifDecodeUnderAllocationFailureLeaveNoPicture) {
    BmpFile f;
    Picture want;
    DirectCase("", 40, 24, 0, {}, false, 4, 4, PixelFormat24bppRGB).make(f, want);
    GifSpec gif{4, 4, 0, Colours(4, 1), {}};
    gif.frames.push_back({0, 0, 4, 4, false, {}, -1, RandomIndices(16, 4, 2)});
    for (const Bytes& file : {f.Build(), WriteGif(gif)}) {
        // Armed anew for each file, because the first decode uses the fault up.
        TracelInjectFault(TracelFault::PixelAllocation);
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeMemory(file, bitmap), OutOfMemory);
        EXPECT_EQ(bitmap.get(), nullptr);
        TracelClearFaults();
        BitmapPtr fine;
        // The same bytes decode once the fault is gone, so the failure came from the allocation
        // and not from the file.
        EXPECT_EQ(DecodeMemory(file, fine), Ok);
    }
}

// --- encoders ----------------------------------------------------------------------------

Bytes Encode(const Picture& picture, const std::u16string& mime) {
    // Saves to a real file and reads it back. The name has no extension, so the encoder is chosen
    // by its class id alone.
    BitmapPtr bitmap(tracel::test::MakeBitmap(picture));
    tracel::test::TempDir dir;
    const auto path = dir / "out";
    const CLSID clsid = tracel::test::EncoderFor(mime);
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), tracel::test::U16(path).c_str(), &clsid, nullptr),
              Ok);
    return tracel::test::ReadFileBytes(path);
}

Picture RoundTrip(const Picture& picture, const std::u16string& mime, Bytes* file = nullptr) {
    const Bytes bytes = Encode(picture, mime);
    // Hands out the encoded bytes for tests that also look at the file itself.
    if (file) *file = bytes;
    BitmapPtr back;
    EXPECT_EQ(DecodeMemory(bytes, back), Ok);
    return tracel::test::ReadPicture(back.get());
}

// Colour of each pixel, as ARGB, through the palette for indexed pictures.
std::vector<ARGB> Colours(const Picture& p) {
    std::vector<ARGB> out;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // Turns each format into comparable ARGB values: 24-bit pixels count as opaque, and an
            // index beyond the palette counts as opaque black.
            const std::uint8_t* s = p.At(x, y);
            if (p.format == PixelFormat8bppIndexed)
                out.push_back(s[0] < p.palette.size() ? p.palette[s[0]] : 0xFF000000u);
            else if (p.format == PixelFormat24bppRGB)
                out.push_back(0xFF000000u | ARGB(s[2]) << 16 | ARGB(s[1]) << 8 | s[0]);
            else
                out.push_back(ARGB(s[3]) << 24 | ARGB(s[2]) << 16 | ARGB(s[1]) << 8 | s[0]);
        }
    return out;
}

TEST_F(ImagingTest, BmpRoundTripsEveryStoredFormatExactly) {
    // The widths give different row padding. At 24 bits, width 1 needs one extra byte, 2 needs
    // two, 3 needs three and 8 needs none.
    for (std::uint32_t w : {1u, 2u, 3u, 5u, 8u, 31u}) {
        SCOPED_TRACE(w);
        const Picture rgb = tracel::test::RandomPicture(w, 7, PixelFormat24bppRGB, w);
        EXPECT_EQ(RoundTrip(rgb, u"image/bmp"), rgb);

        const Picture argb = tracel::test::RandomPicture(w, 4, PixelFormat32bppARGB, w + 100);
        EXPECT_EQ(RoundTrip(argb, u"image/bmp"), argb);

        Picture indexed = tracel::test::RandomPicture(w, 5, PixelFormat8bppIndexed, w + 200);
        std::mt19937 rng(w);
        // The palette is made opaque because an entry with alpha would turn the file into a 32-bit
        // one and the formats would no longer match.
        for (ARGB& c : indexed.palette) c = 0xFF000000u | (rng() & 0xFFFFFFu);
        EXPECT_EQ(RoundTrip(indexed, u"image/bmp"), indexed);
    }
}

TEST_F(ImagingTest, BmpEncoderHeaders) {
    Bytes file;
    RoundTrip(tracel::test::RandomPicture(3, 2, PixelFormat24bppRGB, 1), u"image/bmp", &file);
    ASSERT_GE(file.size(), 54u);
    // Reads a little-endian number. It refers to the variable and not to its contents, so it works
    // for the second file below too.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 |
               std::uint32_t(file[at + 2]) << 16 | std::uint32_t(file[at + 3]) << 24;
    };
    EXPECT_EQ(u32(14), 40u);                           // BITMAPINFOHEADER
    EXPECT_EQ(static_cast<std::int32_t>(u32(22)), 2);  // bottom-up
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(u32(2), file.size());
    // Three pixels take 9 bytes, padded to 12; two such rows after 54 bytes of headers give 78.
    EXPECT_EQ(file.size(), 54u + 2 * 12);  // rows padded to 12 bytes

    RoundTrip(tracel::test::RandomPicture(3, 2, PixelFormat32bppARGB, 1), u"image/bmp", &file);
    EXPECT_EQ(u32(14), 124u);  // V5
    EXPECT_EQ(file[28], 32);
    EXPECT_EQ(u32(30), 3u);                // BI_BITFIELDS
    // The alpha mask follows the 40 basic bytes and three colour masks of 4 bytes each, hence 52
    // bytes into the header.
    EXPECT_EQ(u32(14 + 52), 0xFF000000u);  // alpha mask
}

// A BMP palette has no alpha: an indexed picture with transparency is stored
// as 32-bit so that it keeps every pixel's colour and alpha.
TEST_F(ImagingTest, BmpIndexedWithAlphaPaletteKeepsColours) {
    Picture indexed = tracel::test::RandomPicture(6, 3, PixelFormat8bppIndexed, 5);
    // Changes the entries that the first two pixels use, so that transparent colours are certain
    // to occur in the picture.
    indexed.palette[indexed.pixels[0]] = 0x00123456u;
    indexed.palette[indexed.pixels[1]] = 0x80ABCDEFu;
    const Picture back = RoundTrip(indexed, u"image/bmp");
    EXPECT_EQ(back.format, PixelFormat32bppARGB);
    EXPECT_EQ(Colours(back), Colours(indexed));
}

// Indexes beyond a short palette show black; the file says so too.
TEST_F(ImagingTest, BmpIndexedShortPaletteKeepsColours) {
    Picture indexed = tracel::test::RandomPicture(4, 4, PixelFormat8bppIndexed, 6);
    // Two entries for indexes that may be larger. Colours() reads such indexes as black, and the
    // picture that comes back must show the same.
    indexed.palette = {0xFF102030u, 0xFF405060u};
    const Picture back = RoundTrip(indexed, u"image/bmp");
    EXPECT_EQ(back.format, PixelFormat8bppIndexed);
    EXPECT_EQ(Colours(back), Colours(indexed));
}

TEST_F(ImagingTest, GifIndexedRoundTripKeepsIndicesAndPalette) {
    for (std::size_t colours : {1u, 2u, 5u, 16u, 200u, 256u}) {
        SCOPED_TRACE(colours);
        Picture indexed = tracel::test::MakePicture(11, 6, PixelFormat8bppIndexed);
        indexed.palette = Colours(colours, std::uint32_t(colours));
        for (ARGB& c : indexed.palette) c |= 0xFF000000u;
        indexed.pixels = RandomIndices(indexed.pixels.size(), unsigned(colours), 3);
        const Picture back = RoundTrip(indexed, u"image/gif");
        ASSERT_EQ(back.format, PixelFormat8bppIndexed);
        EXPECT_EQ(back.pixels, indexed.pixels);
        // The palette may have grown by padding, so the original entries are compared as its first
        // part.
        ASSERT_GE(back.palette.size(), colours);
        EXPECT_TRUE(
            std::equal(indexed.palette.begin(), indexed.palette.end(), back.palette.begin()));
        // Padded to a power of two.
        EXPECT_EQ(back.palette.size() & (back.palette.size() - 1), 0u);
    }
}

TEST_F(ImagingTest, GifIndexedTransparentEntryRoundTrips) {
    Picture indexed = tracel::test::MakePicture(5, 5, PixelFormat8bppIndexed);
    // The transparent entry is 0 throughout, so comparing full ARGB values also demands that no
    // colour appears under its alpha.
    indexed.palette = {0xFFFF0000u, 0x00000000u, 0xFF00FF00u, 0xFF0000FFu};
    indexed.pixels = RandomIndices(25, 4, 4);
    const Picture back = RoundTrip(indexed, u"image/gif");
    EXPECT_EQ(Colours(back), Colours(indexed));
}

// Up to 256 colours: every pixel keeps its colour exactly.
TEST_F(ImagingTest, GifExactPaletteForFewColours) {
    for (std::size_t colours : {1u, 2u, 17u, 256u}) {
        SCOPED_TRACE(colours);
        const std::vector<ARGB> pool = Colours(colours, 40);
        std::mt19937 rng(41);
        Picture rgb = tracel::test::MakePicture(37, 23, PixelFormat24bppRGB);
        for (std::size_t i = 0; i < std::size_t(37 * 23); ++i) {
            // The first pixels take each colour once and the rest are random. 37 * 23 = 851 pixels
            // are enough for all 256.
            const ARGB c = pool[i < colours ? i : rng() % colours];  // every colour used
            // Copies the low three bytes of the ARGB value, which on a little-endian machine are
            // B, G, R as the picture stores them.
            std::memcpy(&rgb.pixels[3 * i], &c, 3);
        }
        const Picture back = RoundTrip(rgb, u"image/gif");
        EXPECT_EQ(back.format, PixelFormat8bppIndexed);
        EXPECT_EQ(tracel::test::AsBgr(back), rgb);
    }
}

// 32-bit: alpha 0 becomes the one transparent entry; other alphas are stored opaque.
TEST_F(ImagingTest, GifExactPaletteWithTransparency) {
    const std::vector<ARGB> pool = Colours(100, 50);
    std::mt19937 rng(51);
    Picture argb = tracel::test::MakePicture(20, 20, PixelFormat32bppARGB);
    for (std::size_t i = 0; i < 400; ++i) {
        // About a third of the pixels get alpha 0; the others get 255 or 77 with equal chance.
        ARGB c = pool[rng() % pool.size()] | ARGB(rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : 77) << 24;
        // Gives hidden pixels many different colours. They must all share the one transparent
        // entry, or the 100 visible colours would no longer fit an exact palette.
        if (c >> 24 == 0) c = rng() & 0x00FFFFFFu;  // any colour under alpha 0
        std::memcpy(&argb.pixels[4 * i], &c, 4);
    }
    const Picture back = RoundTrip(argb, u"image/gif");
    ASSERT_EQ(back.format, PixelFormat8bppIndexed);
    const std::vector<ARGB> got = Colours(back), want = Colours(argb);
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The colour beneath a transparent pixel is not kept, so just its alpha is compared. A
        // visible pixel keeps its RGB, and alpha 77 comes back as 255.
        if (want[i] >> 24 == 0) {
            EXPECT_EQ(got[i] >> 24, 0u) << i;
        } else {
            EXPECT_EQ(got[i], want[i] | 0xFF000000u) << i;
        }
    }
}

// Peak signal-to-noise ratio over all bytes. Both pictures need the same size and format, as they
// are compared byte by byte. A mean squared error of 65.025 gives 30 dB, and equal pictures return
// 99 to avoid dividing by 0.
double Psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::size_t DistinctColours(const Picture& p) {
    std::set<ARGB> seen;
    // Compares ARGB values, so equal colours with different alpha count separately, and palette
    // entries that no pixel uses don't count.
    for (ARGB c : Colours(p)) seen.insert(c);
    return seen.size();
}

// Many colours: a real quantizer, so a smooth picture stays close (PSNR >= 30 dB).
TEST_F(ImagingTest, GifQuantizesSmoothGradientWell) {
    Picture rgb = tracel::test::MakePicture(256, 192, PixelFormat24bppRGB);
    for (std::uint32_t y = 0; y < rgb.height; ++y)
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            std::uint8_t* p = rgb.At(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            // Spreads 192 rows over nearly the whole range: the last row, 191, gives 254.
            p[1] = static_cast<std::uint8_t>(y * 4 / 3);
            p[2] = static_cast<std::uint8_t>((x + y) / 2);
        }
    // Makes sure that the picture can't be stored with an exact palette, so the quantizer is
    // really used.
    ASSERT_GT(DistinctColours(rgb), 256u);
    const Picture back = RoundTrip(rgb, u"image/gif");
    ASSERT_EQ(back.format, PixelFormat8bppIndexed);
    const double psnr = Psnr(tracel::test::AsBgr(back), rgb);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
    EXPECT_GT(DistinctColours(back), 128u);  // not a handful of fixed colours
}

TEST_F(ImagingTest, GifQuantizesPhotoWell) {
    const auto photo =
        std::filesystem::path(TRACEL_FIXTURES_DIR) / ".." / ".." / "samples" / "chelsea.png";
    BitmapPtr source;
    ASSERT_EQ(tracel::test::DecodeFile(photo, source), Ok);
    // Asks for 24-bit pixels whatever the file holds, because Psnr needs the same layout on both
    // sides.
    const Picture rgb = tracel::test::ReadPicture(source.get(), PixelFormat24bppRGB);
    ASSERT_GT(DistinctColours(rgb), 256u);
    const Picture back = RoundTrip(rgb, u"image/gif");
    const double psnr = Psnr(tracel::test::AsBgr(back), rgb);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
}

// Many colours with transparent parts: those stay transparent, the rest stays close.
TEST_F(ImagingTest, GifQuantizesWithTransparency) {
    Picture argb = tracel::test::MakePicture(128, 96, PixelFormat32bppARGB);
    for (std::uint32_t y = 0; y < argb.height; ++y)
        for (std::uint32_t x = 0; x < argb.width; ++x) {
            std::uint8_t* p = argb.At(x, y);
            p[0] = static_cast<std::uint8_t>(2 * x);
            p[1] = static_cast<std::uint8_t>(2 * y);
            p[2] = static_cast<std::uint8_t>(x + y);
            // The left 16 columns are transparent and the other 112 opaque.
            p[3] = x < 16 ? 0 : 255;
        }
    const Picture back = RoundTrip(argb, u"image/gif");
    const std::vector<ARGB> got = Colours(back);
    // Two pictures of the opaque part alone, the original and the result, so the transparent
    // columns don't affect the ratio.
    Picture opaque = tracel::test::MakePicture(112, 96, PixelFormat24bppRGB), mapped = opaque;
    for (std::uint32_t y = 0; y < argb.height; ++y)
        for (std::uint32_t x = 0; x < argb.width; ++x) {
            const ARGB c = got[y * argb.width + x];
            if (x < 16) {
                EXPECT_EQ(c >> 24, 0u);
                continue;
            }
            EXPECT_EQ(c >> 24, 255u);
            // Shifts by the 16 transparent columns; the alpha byte is left out of both copies.
            std::memcpy(opaque.At(x - 16, y), argb.At(x, y), 3);
            std::memcpy(mapped.At(x - 16, y), &c, 3);
        }
    const double psnr = Psnr(mapped, opaque);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 30.0);
}

TEST_F(ImagingTest, GifRefusesPicturesBeyondItsSizeField) {
    BitmapPtr wide;
    // GIF stores its width in 16 bits, up to 65535, so this is the smallest width that doesn't
    // fit.
    ASSERT_EQ(TracelCreateBitmap(65536, 1, PixelFormat8bppIndexed, wide.out()), Ok);
    tracel::test::TempDir dir;
    const CLSID gif = tracel::test::EncoderFor(u"image/gif");
    EXPECT_EQ(
        GdipSaveImageToFile(wide.get(), tracel::test::U16(dir / "wide.gif").c_str(), &gif, nullptr),
        UnsupportedFormat);
    // A refused save must not leave an empty or started file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "wide.gif"));
}

}  // namespace
