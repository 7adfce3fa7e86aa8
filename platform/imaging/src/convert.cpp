// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert.h"

#include <cstring>
#include <unordered_map>

namespace tracel::imaging {
namespace {

using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

// Converts one row of pixels at a time between 24-bit, 32-bit and 8-bit indexed layouts, holding
// no state from one call to the next. ConvertRow picks a loop by target format, then by source;
// palette lookups go through PaletteEntry and searches for an index through NearestIndex, whose
// cache lasts for one row. RowToPremultipliedBgra runs ConvertRow to 32-bit first, then scales the
// colours inside dst.
std::uint8_t NearestIndex(ARGB colour, std::span<const ARGB> palette,
                          std::unordered_map<ARGB, std::uint8_t>& cache) {
    if (auto it = cache.find(colour); it != cache.end()) return it->second;
    std::uint8_t best = 0;
    // Negative means no entry has been compared yet, so the first one is taken; an empty palette
    // leaves index 0.
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        long d = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const long a = long((colour >> shift) & 0xFF);
            const long b = long((palette[i] >> shift) & 0xFF);
            // Squared differences over all four bytes, so alpha weighs as much as a colour
            // channel.
            d += (a - b) * (a - b);
        }
        // Strictly less, so among equally near entries the lowest index wins.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<std::uint8_t>(i);
            if (d == 0) break;
        }
    }
    cache.emplace(colour, best);
    return best;
}

ARGB PaletteEntry(std::span<const ARGB> palette, std::uint8_t index) {
    // An index past the palette's end gives opaque black instead of reading beyond it.
    return index < palette.size() ? palette[index] : 0xFF000000u;
}

}  // namespace

void ConvertRow(const std::uint8_t* src, Gdiplus::PixelFormat from, std::uint8_t* dst,
                Gdiplus::PixelFormat to, std::uint32_t count, std::span<const ARGB> palette) {
    if (from == to) {
        // Indexed rows keep their indices here and the palette is not consulted.
        std::memcpy(dst, src, std::size_t(count) * (Gdiplus::BitsPerPixel(from) / 8));
        return;
    }
    if (to == PixelFormat24bppRGB) {
        if (from == PixelFormat32bppARGB) {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Alpha is dropped without blending, so a transparent pixel shows its stored
                // colour.
                dst[3 * i] = src[4 * i];
                dst[3 * i + 1] = src[4 * i + 1];
                dst[3 * i + 2] = src[4 * i + 2];
            }
        } else {  // indexed
            for (std::uint32_t i = 0; i < count; ++i) {
                const ARGB c = PaletteEntry(palette, src[i]);
                dst[3 * i] = static_cast<std::uint8_t>(c);
                dst[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
                dst[3 * i + 2] = static_cast<std::uint8_t>(c >> 16);
            }
        }
        return;
    }
    if (to == PixelFormat32bppARGB) {
        if (from == PixelFormat24bppRGB) {
            for (std::uint32_t i = 0; i < count; ++i) {
                dst[4 * i] = src[3 * i];
                dst[4 * i + 1] = src[3 * i + 1];
                dst[4 * i + 2] = src[3 * i + 2];
                dst[4 * i + 3] = 0xFF;
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                const ARGB c = PaletteEntry(palette, src[i]);
                std::memcpy(dst + 4 * i, &c, 4);  // little-endian ARGB is B, G, R, A
            }
        }
        return;
    }
    // Indexed target: the nearest palette colour, remembered per colour.
    std::unordered_map<ARGB, std::uint8_t> cache;
    // An indexed source has already returned through the equal-format copy, so only 3 or 4 bytes a
    // pixel remain.
    const std::uint32_t step = from == PixelFormat24bppRGB ? 3 : 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = src + std::size_t(i) * step;
        const ARGB alpha = step == 4 ? ARGB(p[3]) << 24 : 0xFF000000u;
        const ARGB c = alpha | ARGB(p[2]) << 16 | ARGB(p[1]) << 8 | ARGB(p[0]);
        dst[i] = NearestIndex(c, palette, cache);
    }
}

void RowToPremultipliedBgra(const std::uint8_t* src, Gdiplus::PixelFormat from, std::uint8_t* dst,
                            std::uint32_t count, std::span<const ARGB> palette) {
    ConvertRow(src, from, dst, PixelFormat32bppARGB, count, palette);
    // ConvertRow gave these pixels alpha 255, which scaling would leave unchanged.
    if (from == PixelFormat24bppRGB) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* p = dst + 4 * std::size_t(i);
        const unsigned a = p[3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 201 at alpha 128 is 25728, plus 127 is 25855, giving 101
        // where plain division gives 100.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
}

}  // namespace tracel::imaging
