// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing core's entry for the page: the drawing of RGBA rows handed in
// a strip at a time, as the window draws the same picture decoded to 24-bit
// RGB, handed back as RGBA a part at a time. Only the drawing's plane (a
// byte a pixel) and a small ring of rows are held, never the picture nor the
// drawing in RGBA.
#pragma once

#include <cstdint>

extern "C" {

// Results of the calls below.
enum DrawRgbaResult { kDrawRgbaOk = 0, kDrawRgbaInvalid = 1, kDrawRgbaOutOfMemory = 2 };

// Starts the drawing of a width x height picture (a drawing started before
// is ended first). mode is the window's grayscale flag: 1 draws in grays,
// any other value in black and white.
int DrawRgbaBegin(std::uint32_t width, std::uint32_t height, int mode);
// The byte orders of the rows handed in: R, G, B, A or B, G, R, A (a
// browser's own order, which it copies out fastest).
enum DrawRgbaOrder { kDrawRgbaOrderRgba = 0, kDrawRgbaOrderBgra = 1 };
// The picture's next `rows` rows, top to bottom, `stride` bytes apart at
// rgba, four bytes a pixel in `order` (alpha is not read). Invalid past the
// picture's last row.
int DrawRgbaRows(const std::uint8_t* rgba, std::uint32_t rows, std::uint32_t stride, int order);
// Once every row is in: the drawing's finish.
int DrawRgbaFinish();
// Writes columns [left, left + columns) of the finished drawing's rows
// [top, top + rows) into out, rows of columns * 4 bytes: gray in R, G and
// B, alpha 255. The drawing is kept until it is ended: any part of it may be
// taken again (the page's view).
int DrawRgbaTake(std::uint32_t left, std::uint32_t top, std::uint32_t columns, std::uint32_t rows,
                 std::uint8_t* out);
// Ends the drawing: its memory is the allocator's again.
void DrawRgbaEnd();
}
