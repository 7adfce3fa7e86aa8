// SPDX-License-Identifier: GPL-3.0-or-later
// Packed rows of 3-byte pixels between R, G, B order (NumPy arrays, most
// files) and our rasters' B, G, R.
#pragma once

#include <cstdint>

namespace tracel::imaging {

// `width` pixels of 3 bytes with their first and last bytes swapped: R, G, B
// to B, G, R and back. `to` may be `from`; nothing past the row is touched.
void SwapRedAndBlueOfRow(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width);

}  // namespace tracel::imaging
