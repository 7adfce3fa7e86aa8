// SPDX-License-Identifier: GPL-3.0-or-later
// The per-value rules of the finishing filters, shared with the fused drawing
// sequence: each finishing step maps channel 0 through a 256-entry table
// built from the picture's channel-0 histogram (or from nothing).
#pragma once

#include <cstdint>

#include "row_kernels.h"

namespace tracel::filters {

// table[v] = 255 where v is at or above the threshold, v otherwise.
void ClipTable(int threshold, std::uint8_t* table);

// table[v] = the first value of v's band: consecutive bands of channel 0
// holding at least a 47th of the pixels each (at least 1 pixel).
void BandStartTable(const Histogram& histogram, std::uint64_t pixels, std::uint8_t* table);

// Otsu's threshold of a channel-0 histogram by the literal double steps; the
// first k of largest criterion, or 127 where no k has pixels on both sides.
int OtsuThreshold(const Histogram& histogram, double pixels);

}  // namespace tracel::filters
