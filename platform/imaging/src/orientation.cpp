// SPDX-License-Identifier: GPL-3.0-or-later
// EXIF orientation: reading the tag, and turning a picture upright.
#include <cstring>

#include "codecs.h"
#include "tracel/parallel_rows.h"

namespace tracel::imaging {

// Reads the orientation tag from a TIFF-structured block that begins at its byte-order mark, and
// redraws a picture to match such a value. The reader walks the first directory and answers 1,
// meaning upright, for anything malformed or absent. ApplyOrientation leaves the picture alone for
// 1 or a value out of range, so the reader's result can be passed straight to it.
int ExifOrientation(Bytes t) {
    if (t.size() < 8) return 1;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    // Neither reader checks bounds; each use relies on a size check made before it.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(t[at]) | std::uint32_t(t[at + 1]) << 8
                      : std::uint32_t(t[at]) << 8 | std::uint32_t(t[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    // Held in 64 bits so that an offset near 0xFFFFFFFF cannot wrap in the check below.
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > t.size()) return 1;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 3 starts at 8
        // + 2 + 36 = 46.
        const std::uint64_t at = ifd + 2 + std::uint64_t(i) * 12;
        if (at + 12 > t.size()) return 1;
        const auto e = static_cast<std::size_t>(at);
        if (u16(e) != 0x0112) continue;
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;  // must be one SHORT
        // A SHORT fills the first two bytes of the 4-byte value field in either byte order; u32
        // would read a big-endian 6 as 0x00060000.
        const std::uint32_t value = u16(e + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// On failure the caller's image is left as it was, since it is replaced only after the copy is
// complete.
Status ApplyOrientation(std::unique_ptr<GpImage>& image, int orientation) {
    if (orientation < 2 || orientation > 8) return Gdiplus::Ok;
    const GpImage& src = *image;
    const bool swaps = orientation >= 5;
    const std::uint32_t W = src.width, H = src.height;
    std::unique_ptr<GpImage> out;
    if (Status s = NewImage(swaps ? H : W, swaps ? W : H, src.format, Fill::PaddingOnly, out);
        s != Gdiplus::Ok)
        return s;
    // Indexed pixels are copied as indices, so they need the same palette.
    out->palette = src.palette;
    const std::size_t bpp = Gdiplus::BitsPerPixel(src.format) / 8;
    GpImage* dst = out.get();
    // Each band writes only its own destination rows and only reads the source, so bands do not
    // depend on each other.
    ForRowBands(dst->height, std::size_t(dst->stride), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = dst->Row(y);
            for (std::uint32_t x = 0; x < dst->width; ++x) {
                std::uint32_t sx = 0, sy = 0;
                switch (orientation) {
                    case 2:
                        sx = W - 1 - x;
                        sy = y;
                        break;
                    case 3:
                        sx = W - 1 - x;
                        sy = H - 1 - y;
                        break;
                    case 4:
                        sx = x;
                        sy = H - 1 - y;
                        break;
                    case 5:
                        sx = y;
                        sy = x;
                        break;
                    // A clockwise quarter turn: with W = 4 and H = 3, destination (0, 0) takes
                    // source (0, 2), the bottom left.
                    case 6:
                        sx = y;
                        sy = H - 1 - x;
                        break;
                    case 7:
                        sx = W - 1 - y;
                        sy = H - 1 - x;
                        break;
                    default:
                        sx = W - 1 - y;
                        sy = x;
                        break;  // 8
                }
                std::memcpy(row + x * bpp, src.Row(sy) + std::size_t(sx) * bpp, bpp);
            }
        }
    });
    // This frees the picture src refers to, so it must follow the last read.
    image = std::move(out);
    return Gdiplus::Ok;
}

}  // namespace tracel::imaging
