// SPDX-License-Identifier: GPL-3.0-or-later
// Flattening: pictures with transparency or a palette become plain 24-bit
// colour, so that they are drawn like any photo.
#pragma once

#include <cstdint>
#include <memory>

#include "tracel/image_objects.h"

namespace tracel {

// A colour channel `c` of alpha `a` over white: c·a/255 + 255·(255 − a)/255,
// rounded to nearest.
inline std::uint8_t OverWhite(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((unsigned(c) * a + 255u * (255u - a) + 127u) / 255u);
}

// The picture as 24-bit colour composited over white (a palette expanded
// through it, alpha included), or null with the status in `status`.
std::unique_ptr<Gdiplus::Bitmap> FlattenOntoWhite(Gdiplus::Bitmap& picture,
                                                  Gdiplus::Status& status);

}  // namespace tracel
