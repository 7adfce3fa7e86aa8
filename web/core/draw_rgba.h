// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing core's entry for the page: the drawing of RGBA rows, as the
// window draws the same picture decoded to 24-bit RGB.
#pragma once

#include <cstdint>

extern "C" {

// Results of DrawRgba.
enum DrawRgbaResult { kDrawRgbaOk = 0, kDrawRgbaInvalid = 1, kDrawRgbaOutOfMemory = 2 };

// Draws the width x height picture whose rows start `stride` bytes apart at
// rgba (R, G, B, A; alpha is not read) into out, rows of width * 4 bytes,
// gray in R, G and B and alpha 255; out may be rgba itself. mode is the
// window's grayscale flag: 1 draws in grays, any other value in black and
// white. Nothing of out is written unless the result is kDrawRgbaOk.
int DrawRgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
             std::uint32_t stride, int mode, std::uint8_t* out);
}
