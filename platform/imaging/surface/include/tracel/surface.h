// SPDX-License-Identifier: GPL-3.0-or-later
// What the imaging library and a window system share: the basic integer
// types of both interfaces and the drawing surface a window hands the
// library to paint on. Nothing else of either is seen by the other.
#pragma once

#include <cstdint>

using WCHAR = char16_t;  // paths and MIME types are UTF-16 at both interfaces
using ULONG_PTR = std::uintptr_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;

// A drawing surface handed to the library by a window system. The library
// fills the part of the target rectangle that lies inside the clip with
// 32-bit pixels (byte order B, G, R, A; alpha premultiplied, 255 for opaque
// pictures) and hands each converted band to blit. It never knows what the
// surface is.
struct TracelSurface {
    // Where logical (0, 0) lands on the device, for scrolled views.
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    // The exposed part of the device, in device pixels.
    std::int32_t clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
    void* context = nullptr;
    void (*blit)(void* context, std::int32_t deviceX, std::int32_t deviceY, std::int32_t width,
                 std::int32_t height, const std::uint8_t* bgra, std::int32_t stride) = nullptr;
};
using HDC = TracelSurface*;
