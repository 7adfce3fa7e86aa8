// SPDX-License-Identifier: GPL-3.0-or-later
// The seven drawing filters, one call per step of the drawing.
//
// Which code runs where: the window and tracel-cli draw through
// ApplyDrawingSteps (tracel/drawing_sequence.h), which computes the whole
// chain of these steps in two passes from the row kernels and finishing
// tables they share (filters/src), and never calls the functions below. These
// are the steps one at a time, for the tests and benchmarks: both paths are
// held to the same bytes as the literal reference chain in the tests, so a
// change to a shared kernel shows in both, and a change to one of these walks
// (edge_pass.h, MapChannel0OfPicture in row_kernels.h) shows in no drawing.
//
// Each filter works in place on the bitmaps it is given, reaches pixels only
// through the whole-image 24-bit lock and records failed imaging calls in the
// bitmap they were made on. Each returns false when an imaging call failed (a
// format gate that stops a filter is no failure); a lock or copy that failed
// is never used, so no pixel is touched through it.
#pragma once

#include "tracel/image_objects.h"

namespace tracel {

// BT.601 luma cut to a byte, into all three channels. 24-bit pictures only.
bool ConvertToGray(Gdiplus::Bitmap& image);

// Inverted Sobel gradient, then gray. 24-bit pictures only.
bool ApplySobelEdges(Gdiplus::Bitmap& image);

// Inverted 8-neighbour Laplacian, then gray. 24-bit pictures only.
bool ApplyLaplacianEdges(Gdiplus::Bitmap& image);

// Integer square root of the product of the two sources, channel by channel,
// into the target. Runs when any of the three is 24-bit.
bool BlendGeometricMean(Gdiplus::Bitmap& target, Gdiplus::Bitmap& first, Gdiplus::Bitmap& second);

// Channel 0 at or above the threshold becomes 255; the result goes into all
// three channels. No format gate: callers pass 24-bit pictures.
bool ClipHighlights(Gdiplus::Bitmap& image, int threshold);

// Paints channel 0 in bands of about a 47th of the pixels each, every band
// in its first value. No format gate.
bool QuantizeByHistogram(Gdiplus::Bitmap& image);

// Black and white at the Otsu threshold of channel 0. No format gate.
bool BinarizeOtsu(Gdiplus::Bitmap& image);

}  // namespace tracel
