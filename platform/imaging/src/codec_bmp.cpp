// SPDX-License-Identifier: GPL-3.0-or-later
// BMP, our own code. Every length and offset in the file is checked against
// the bytes we hold before it is used.
//
// Decoding: palette files (1, 4, 8 bits, RLE4, RLE8) become 8-bit indexed
// pictures (1- and 4-bit expanded to one index a byte); 16, 24 and 32-bit
// files become 24-bit, unless their bit fields carry an alpha mask, which
// makes them 32-bit ARGB. The 4th byte of a 32-bit BI_RGB pixel is not alpha.
// Pixels that an RLE stream skips (delta, early end of line or of bitmap)
// keep index 0. A palette index beyond the file's palette, an RLE run past
// its (padded) row or the bitmap, and any read past the data are DamagedImage.
//
// Encoding: 24-bit as a bottom-up BITMAPINFOHEADER file; 32-bit ARGB with a
// V5 header and an alpha mask; 8-bit indexed with its palette, or, when the
// palette has any entry that is not opaque, as 32-bit ARGB (a BMP palette
// has no alpha, and dropping it would change the picture).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs.h"
#include "tracel/parallel_rows.h"

namespace tracel::imaging {
namespace {

using Gdiplus::DamagedImage;
using Gdiplus::Ok;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kV5Header = 124;

std::uint32_t U16(Bytes f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8;
}
std::uint32_t U32(Bytes f, std::size_t at) {
    return U16(f, at) | U16(f, at + 2) << 16;
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // largest field value; 0 for an absent channel

    bool Set(std::uint32_t m) {
        mask = m;
        if (m == 0) return true;
        shift = std::countr_zero(m);
        max = m >> shift;
        return (max & (max + 1)) == 0;  // the bits must be contiguous
    }
    std::uint8_t Get(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Header {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows stored top row first
    std::uint32_t bpp = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t imageSize = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
    bool hasMasks = false;
    std::size_t paletteAt = 0;
    std::uint32_t paletteEntrySize = 4;
};

Status ReadHeader(Bytes f, Header& h) {
    if (f.size() < kFileHeader + 4) return DamagedImage;
    h.headerSize = U32(f, kFileHeader);
    const std::uint32_t hs = h.headerSize;
    if (hs != kCoreHeader && hs != kInfoHeader && hs != 52 && hs != 56 && hs != 108 &&
        hs != kV5Header)
        return DamagedImage;
    if (f.size() < kFileHeader + hs) return DamagedImage;
    const std::size_t at = kFileHeader;
    if (hs == kCoreHeader) {
        h.width = U16(f, at + 4);
        h.height = U16(f, at + 6);
        h.bpp = U16(f, at + 10);
        h.paletteEntrySize = 3;
        h.paletteAt = kFileHeader + hs;
        return Ok;
    }
    h.width = static_cast<std::int32_t>(U32(f, at + 4));
    h.height = static_cast<std::int32_t>(U32(f, at + 8));
    h.bpp = U16(f, at + 14);
    h.compression = U32(f, at + 16);
    h.imageSize = U32(f, at + 20);
    h.colorsUsed = U32(f, at + 32);
    std::size_t afterHeader = kFileHeader + hs;
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        h.hasMasks = true;
        const std::uint32_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
        if (hs == kInfoHeader) {
            // The masks follow a plain info header.
            if (f.size() < afterHeader + 4 * count) return DamagedImage;
            for (std::uint32_t i = 0; i < count; ++i) h.masks[i] = U32(f, afterHeader + 4 * i);
            afterHeader += 4 * count;
        } else {
            for (std::uint32_t i = 0; i < 3; ++i) h.masks[i] = U32(f, at + 40 + 4 * i);
            if (hs >= 56) h.masks[3] = U32(f, at + 52);
        }
    }
    h.paletteAt = afterHeader;
    return Ok;
}

// Where the pixel data lies: [begin, end) inside the file.
struct DataSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Target {
    std::unique_ptr<GpImage> image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    // Picture row of the y-th stored row.
    std::uint32_t RowOf(std::uint32_t stored) const {
        return topDown ? stored : height - 1 - stored;
    }
};

Status ReadPalette(Bytes f, const Header& h, std::size_t dataBegin, std::vector<ARGB>& palette) {
    const std::uint32_t full = 1u << h.bpp;
    std::uint32_t count = h.colorsUsed == 0 ? full : h.colorsUsed;
    if (count > full) return DamagedImage;
    // A palette cut short by the pixel data keeps the entries that are there.
    const std::size_t room = (dataBegin - h.paletteAt) / h.paletteEntrySize;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, room));
    if (count == 0) return DamagedImage;
    palette.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t p = h.paletteAt + std::size_t(i) * h.paletteEntrySize;
        palette[i] = 0xFF000000u | ARGB(f[p + 2]) << 16 | ARGB(f[p + 1]) << 8 | ARGB(f[p]);
    }
    return Ok;
}

// Uncompressed palette rows: bpp 1, 4 or 8, one index per output byte.
Status DecodeIndexedRows(Bytes f, const Header& h, const DataSpan& data, std::size_t rowBytes,
                         Target& t) {
    const std::uint32_t bpp = h.bpp;
    const std::size_t paletteSize = t.image->palette.size();
    std::atomic<bool> bad{false};
    GpImage* image = t.image.get();
    ForRowBands(t.height, rowBytes, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1 && !bad.load(std::memory_order_relaxed); ++y) {
            const std::uint8_t* src = f.data() + data.begin + std::size_t(y) * rowBytes;
            std::uint8_t* dst = image->Row(t.RowOf(y));
            unsigned highest = 0;
            if (bpp == 8) {
                std::memcpy(dst, src, t.width);
                for (std::uint32_t x = 0; x < t.width; ++x)
                    highest = std::max<unsigned>(highest, dst[x]);
            } else {
                const unsigned perByte = 8 / bpp;
                const unsigned mask = (1u << bpp) - 1;
                for (std::uint32_t x = 0; x < t.width; ++x) {
                    const unsigned shift = 8 - bpp * (x % perByte + 1);
                    const unsigned index = (unsigned(src[x / perByte]) >> shift) & mask;
                    dst[x] = static_cast<std::uint8_t>(index);
                    highest = std::max(highest, index);
                }
            }
            if (highest >= paletteSize) bad.store(true);
        }
    });
    return bad ? DamagedImage : Ok;
}

// 16 and 32-bit rows through bit fields, and the plain 24 and 32-bit layouts.
void DecodeDirectRows(Bytes f, const Header& h, const DataSpan& data, std::size_t rowBytes,
                      const Channel (&ch)[4], Target& t) {
    GpImage* image = t.image.get();
    const bool argb = image->format == PixelFormat32bppARGB;
    const std::uint32_t bpp = h.bpp;
    const bool plain32 = bpp == 32 && ch[0].mask == 0x00FF0000u && ch[1].mask == 0x0000FF00u &&
                         ch[2].mask == 0x000000FFu && (!argb || ch[3].mask == 0xFF000000u);
    ForRowBands(t.height, rowBytes, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = f.data() + data.begin + std::size_t(y) * rowBytes;
            std::uint8_t* dst = image->Row(t.RowOf(y));
            const std::uint32_t w = t.width;
            if (bpp == 24) {
                std::memcpy(dst, src, std::size_t(w) * 3);
            } else if (plain32 && argb) {
                std::memcpy(dst, src, std::size_t(w) * 4);
            } else if (plain32) {  // the fast 32-bit path: drop the 4th byte
                for (std::uint32_t x = 0; x < w; ++x) {
                    dst[3 * x] = src[4 * x];
                    dst[3 * x + 1] = src[4 * x + 1];
                    dst[3 * x + 2] = src[4 * x + 2];
                }
            } else {
                const std::size_t out = argb ? 4 : 3;
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint32_t pixel =
                        bpp == 16 ? U16(f, data.begin + std::size_t(y) * rowBytes + 2 * x)
                                  : U32(f, data.begin + std::size_t(y) * rowBytes + 4 * x);
                    std::uint8_t* d = dst + out * x;
                    d[0] = ch[2].Get(pixel);
                    d[1] = ch[1].Get(pixel);
                    d[2] = ch[0].Get(pixel);
                    if (argb) d[3] = ch[3].Get(pixel);
                }
            }
        }
    });
}

// RLE8 and RLE4, always bottom-up. Skipped pixels keep index 0. Runs may
// cover the row's padding (some writers encode the padded row), which is
// dropped; a run beyond the padded row is damage.
Status DecodeRle(Bytes f, const DataSpan& data, bool four, Target& t) {
    GpImage* image = t.image.get();
    const std::size_t paletteSize = image->palette.size();
    const std::uint32_t bpp = four ? 4 : 8;
    const auto paddedW =
        static_cast<std::uint32_t>((std::uint64_t(t.width) * bpp + 31) / 32 * 32 / bpp);
    std::size_t p = data.begin;
    const std::size_t end = data.end;
    std::uint32_t x = 0, y = 0;  // y counts stored rows, bottom first
    auto put = [&](unsigned index) {
        if (x < t.width) {
            if (index >= paletteSize) return false;
            image->Row(t.RowOf(y))[x] = static_cast<std::uint8_t>(index);
        }
        ++x;
        return true;
    };
    for (;;) {
        if (end - p < 2) return y >= t.height ? Ok : DamagedImage;  // cut before end of bitmap
        const unsigned count = f[p], value = f[p + 1];
        p += 2;
        if (count > 0) {
            if (y >= t.height || count > paddedW - x) return DamagedImage;
            for (unsigned i = 0; i < count; ++i) {
                const unsigned index = four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
                if (!put(index)) return DamagedImage;
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                if (y >= t.height) return DamagedImage;
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                return Ok;
            case 2: {  // delta
                if (end - p < 2 || y >= t.height) return DamagedImage;
                const unsigned dx = f[p], dy = f[p + 1];
                p += 2;
                if (dx > paddedW - x || dy > t.height - y) return DamagedImage;
                x += dx;
                y += dy;
                break;
            }
            default: {  // a literal run of `value` pixels, padded to 16 bits
                const std::size_t bytes = four ? (value + 1) / 2 : value;
                const std::size_t padded = bytes + (bytes & 1);
                if (y >= t.height || value > paddedW - x || end - p < padded) return DamagedImage;
                for (unsigned i = 0; i < value; ++i) {
                    const unsigned index =
                        four ? (i % 2 == 0 ? f[p + i / 2] >> 4 : f[p + i / 2] & 0x0F) : f[p + i];
                    if (!put(index)) return DamagedImage;
                }
                p += padded;
                break;
            }
        }
    }
}

}  // namespace

Status DecodeBmp(Bytes f, Decoded& out) {
    out.image.reset();
    if (f.size() < kFileHeader || f[0] != 'B' || f[1] != 'M') return DamagedImage;
    Header h;
    if (Status s = ReadHeader(f, h); s != Ok) return s;
    const std::size_t offBits = U32(f, 10);
    if (offBits < h.paletteAt || offBits >= f.size()) return DamagedImage;
    if (h.width <= 0 || h.height == 0) return DamagedImage;
    const bool topDown = h.height < 0;
    const std::uint64_t height = topDown ? std::uint64_t(-h.height) : std::uint64_t(h.height);
    const std::uint64_t width = std::uint64_t(h.width);

    // Which layouts we read, and the picture each one becomes.
    const std::uint32_t bpp = h.bpp, c = h.compression;
    const bool rle = c == kBiRle8 || c == kBiRle4;
    bool valid = false;
    if (c == kBiRgb)
        valid = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    if (c == kBiRle8) valid = bpp == 8;
    if (c == kBiRle4) valid = bpp == 4;
    if (c == kBiBitfields || c == kBiAlphaBitfields) valid = bpp == 16 || bpp == 32;
    if (!valid || (rle && topDown)) return DamagedImage;

    Channel ch[4];
    if (bpp == 16 && c == kBiRgb) {
        ch[0].Set(0x7C00);
        ch[1].Set(0x03E0);
        ch[2].Set(0x001F);
    } else if (bpp == 32 && c == kBiRgb) {
        ch[0].Set(0x00FF0000);
        ch[1].Set(0x0000FF00);
        ch[2].Set(0x000000FF);
    } else if (h.hasMasks) {
        const std::uint64_t limit = bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        std::uint32_t seen = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t m = h.masks[i];
            if (m > limit || (m & seen) != 0 || !ch[i].Set(m)) return DamagedImage;
            seen |= m;
        }
        if ((h.masks[0] | h.masks[1] | h.masks[2]) == 0) return DamagedImage;
    }
    const PixelFormat format = bpp <= 8          ? PixelFormat8bppIndexed
                               : ch[3].mask != 0 ? PixelFormat32bppARGB
                                                 : PixelFormat24bppRGB;

    if (Status s = CheckPictureSize(width, height); s != Ok) return s;

    DataSpan data{offBits, f.size()};
    if (h.imageSize != 0 && (rle || h.headerSize != kCoreHeader)) {
        if (h.imageSize > f.size() - offBits) return DamagedImage;
        if (rle) data.end = offBits + h.imageSize;
    }
    // Uncompressed rows must all be in the file (the last row's padding may be missing).
    const std::uint64_t rowBytes = (width * bpp + 31) / 32 * 4;
    if (!rle) {
        const std::uint64_t needed = rowBytes * (height - 1) + (width * bpp + 7) / 8;
        if (needed > data.end - data.begin) return DamagedImage;
    }

    // An RLE run sets at most 255 pixels in 2 bytes; what the stream skips
    // (deltas, early ends of line or bitmap) is filled from nothing.
    if (rle)
        if (Status s = CheckDataFillsPicture(std::uint64_t(width) * std::uint64_t(height),
                                             std::uint64_t(data.end - data.begin) * 255 / 2);
            s != Ok)
            return s;

    std::vector<ARGB> palette;
    if (bpp <= 8) {
        if (Status s = ReadPalette(f, h, offBits, palette); s != Ok) return s;
    }

    Target t;
    t.width = static_cast<std::uint32_t>(width);
    t.height = static_cast<std::uint32_t>(height);
    t.topDown = topDown;
    if (Status s =
            NewImage(t.width, t.height, format, rle ? Fill::Zero : Fill::PaddingOnly, t.image);
        s != Ok)
        return s;
    if (bpp <= 8) t.image->palette = std::move(palette);

    Status s = Ok;
    if (rle) {
        s = DecodeRle(f, data, c == kBiRle4, t);
    } else if (bpp <= 8) {
        s = DecodeIndexedRows(f, h, data, static_cast<std::size_t>(rowBytes), t);
    } else {
        DecodeDirectRows(f, h, data, static_cast<std::size_t>(rowBytes), ch, t);
    }
    if (s != Ok) return s;
    out.image = std::move(t.image);
    out.orientation = 1;
    return Ok;
}

namespace {

void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

}  // namespace

Status EncodeBmp(const GpImage& image, ByteSink& sink) {
    const std::uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || h > 0x7FFFFFFFu || w > 0x7FFFFFFFu) return Gdiplus::InvalidParameter;
    bool indexed = image.format == PixelFormat8bppIndexed;
    if (!indexed && image.format != PixelFormat24bppRGB && image.format != PixelFormat32bppARGB)
        return Gdiplus::UnsupportedFormat;

    // Indexes beyond the palette show black; the file gets a palette that covers them.
    std::vector<ARGB> palette;
    if (indexed) {
        palette = image.palette;
        unsigned highest = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = image.Row(y);
            for (std::uint32_t x = 0; x < w; ++x) highest = std::max<unsigned>(highest, row[x]);
        }
        if (palette.size() < highest + 1) palette.resize(highest + 1, 0xFF000000u);
        if (std::any_of(palette.begin(), palette.end(), [](ARGB e) { return e >> 24 != 0xFF; }))
            indexed = false;  // stored as 32-bit ARGB so that no alpha is lost
    }
    const bool argb = !indexed && (image.format == PixelFormat32bppARGB ||
                                   image.format == PixelFormat8bppIndexed);
    const std::uint32_t bpp = indexed ? 8 : argb ? 32 : 24;
    const std::uint32_t headerSize = argb ? kV5Header : kInfoHeader;
    const std::uint64_t fileRow = (std::uint64_t(w) * bpp + 31) / 32 * 4;
    const std::uint64_t paletteBytes = indexed ? 4 * std::uint64_t(palette.size()) : 0;
    const std::uint64_t offBits = kFileHeader + headerSize + paletteBytes;
    const std::uint64_t imageBytes = fileRow * h;
    if (offBits + imageBytes > 0xFFFFFFFFu) return Gdiplus::UnsupportedFormat;

    std::vector<std::uint8_t> head;
    head.reserve(static_cast<std::size_t>(offBits));
    head.push_back('B');
    head.push_back('M');
    Put32(head, static_cast<std::uint32_t>(offBits + imageBytes));
    Put32(head, 0);
    Put32(head, static_cast<std::uint32_t>(offBits));
    Put32(head, headerSize);
    Put32(head, w);
    Put32(head, h);  // positive: bottom-up
    Put16(head, 1);
    Put16(head, bpp);
    Put32(head, argb ? kBiBitfields : kBiRgb);
    Put32(head, static_cast<std::uint32_t>(imageBytes));
    Put32(head, 2835);  // 72 dpi
    Put32(head, 2835);
    Put32(head, indexed ? static_cast<std::uint32_t>(palette.size()) : 0);
    Put32(head, 0);
    if (argb) {
        Put32(head, 0x00FF0000u);
        Put32(head, 0x0000FF00u);
        Put32(head, 0x000000FFu);
        Put32(head, 0xFF000000u);
        Put32(head, 0x73524742u);               // 'sRGB'
        head.resize(head.size() + 36 + 12, 0);  // endpoints and gamma, unused for sRGB
        Put32(head, 4);                         // LCS_GM_IMAGES
        Put32(head, 0);
        Put32(head, 0);
        Put32(head, 0);
    }
    if (indexed)
        for (ARGB e : palette) Put32(head, e & 0x00FFFFFFu);
    if (!sink.Write(head.data(), head.size())) return Gdiplus::WriteFailed;

    std::vector<std::uint8_t> row(static_cast<std::size_t>(fileRow), 0);
    const std::size_t pixelBytes = std::size_t(w) * (bpp / 8);
    for (std::uint32_t y = h; y-- > 0;) {
        const std::uint8_t* src = image.Row(y);
        if (argb && image.format == PixelFormat8bppIndexed) {
            for (std::uint32_t x = 0; x < w; ++x)
                std::memcpy(&row[4 * std::size_t(x)], &palette[src[x]], 4);
        } else {
            std::memcpy(row.data(), src, pixelBytes);
        }
        if (!sink.Write(row.data(), row.size())) return Gdiplus::WriteFailed;
    }
    return Ok;
}

}  // namespace tracel::imaging
