// SPDX-License-Identifier: GPL-3.0-or-later
// Row conversions between the stored pixel formats.
#pragma once

#include <cstdint>
#include <span>

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

// Converts `count` pixels of `from` at src into `to` at dst. The palette
// serves indexed pixels on either side; indexed targets take the nearest
// palette entry.
void ConvertRow(const std::uint8_t* src, Gdiplus::PixelFormat from, std::uint8_t* dst,
                Gdiplus::PixelFormat to, std::uint32_t count, std::span<const ARGB> palette);

// Premultiplied B, G, R, A for display.
void RowToPremultipliedBgra(const std::uint8_t* src, Gdiplus::PixelFormat from, std::uint8_t* dst,
                            std::uint32_t count, std::span<const ARGB> palette);

}  // namespace tracel::imaging
