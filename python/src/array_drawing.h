// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing of an array, with no raster of the whole picture.
#pragma once

#include <cstdint>

#include "array_conversion.h"
#include "tracel/drawing_sequence.h"

namespace tracel::python {

// Draws the array into `out` ((H, W), C-contiguous): each band of rows is
// converted into a ring of its slot, as B, G, R with the rows above and below
// it, and drawn from there; once every band is counted, the plane is written
// out through the finish's table. Bands are handed out to the slots as they
// free up, so a core busy elsewhere holds none back. Runs without the GIL.
Gdiplus::Status DrawArray(const ArrayPixels& pixels, RenderMode mode, std::uint8_t* out);

}  // namespace tracel::python
