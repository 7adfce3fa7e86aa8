// SPDX-License-Identifier: GPL-3.0-or-later
#include "finish_tables.h"
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {

void filters::ClipTable(int threshold, std::uint8_t* table) {
    for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v >= threshold ? 255 : v);
}

// Channel 0 at or above the threshold becomes 255, below it stays; the value
// goes into all three channels. No format gate: the lock gives 24-bit rows.
bool ClipHighlights(Gdiplus::Bitmap& image, int threshold) {
    return filters::MapChannel0OfPicture(
        image, [&](const WholeImageLock24&, UINT, UINT, std::uint8_t* table) {
            filters::ClipTable(threshold, table);
        });
}

}  // namespace tracel
