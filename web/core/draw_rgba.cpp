// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw_rgba.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "tracel/parallel_rows.h"
#include "tracel/streamed_drawing.h"
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// A row of 4-byte pixels as the decoders hand rows to the drawing: B, G, R,
// picked from bytes B, G and R of each pixel (2, 1, 0 in RGBA; 0, 1, 2 in
// BGRA; the fourth is not read).
template <int B, int G, int R>
void BgrOf(const std::uint8_t* pixels, std::uint32_t width, std::uint8_t* bgr) {
    std::uint32_t x = 0;
#if defined(__wasm_simd128__)
    // Sixteen pixels at a time: each 16 bytes out picked from two of the four
    // registers by byte swizzles (cheaper in the engines than shuffles of two
    // registers).
    constexpr char z = -1;  // an index that yields 0
    const v128_t m00 = wasm_i8x16_make(B, G, R, 4 + B, 4 + G, 4 + R, 8 + B, 8 + G, 8 + R, 12 + B,
                                       12 + G, 12 + R, z, z, z, z);
    const v128_t m01 = wasm_i8x16_make(z, z, z, z, z, z, z, z, z, z, z, z, B, G, R, 4 + B);
    const v128_t m11 = wasm_i8x16_make(4 + G, 4 + R, 8 + B, 8 + G, 8 + R, 12 + B, 12 + G, 12 + R, z,
                                       z, z, z, z, z, z, z);
    const v128_t m12 =
        wasm_i8x16_make(z, z, z, z, z, z, z, z, B, G, R, 4 + B, 4 + G, 4 + R, 8 + B, 8 + G);
    const v128_t m22 =
        wasm_i8x16_make(8 + R, 12 + B, 12 + G, 12 + R, z, z, z, z, z, z, z, z, z, z, z, z);
    const v128_t m23 = wasm_i8x16_make(z, z, z, z, B, G, R, 4 + B, 4 + G, 4 + R, 8 + B, 8 + G,
                                       8 + R, 12 + B, 12 + G, 12 + R);
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* const p = pixels + 4 * x;
        std::uint8_t* const q = bgr + 3 * x;
        const v128_t v0 = wasm_v128_load(p), v1 = wasm_v128_load(p + 16);
        const v128_t v2 = wasm_v128_load(p + 32), v3 = wasm_v128_load(p + 48);
        wasm_v128_store(q, wasm_v128_or(wasm_i8x16_swizzle(v0, m00), wasm_i8x16_swizzle(v1, m01)));
        wasm_v128_store(q + 16,
                        wasm_v128_or(wasm_i8x16_swizzle(v1, m11), wasm_i8x16_swizzle(v2, m12)));
        wasm_v128_store(q + 32,
                        wasm_v128_or(wasm_i8x16_swizzle(v2, m22), wasm_i8x16_swizzle(v3, m23)));
    }
#endif
    for (; x < width; ++x) {
        bgr[3 * x] = pixels[4 * x + B];
        bgr[3 * x + 1] = pixels[4 * x + G];
        bgr[3 * x + 2] = pixels[4 * x + R];
    }
}

// The drawing under way: the stream its rows go into, and once finished the
// RGBA pixel of each of the plane's values.
struct Drawing {
    explicit Drawing(tracel::RenderMode mode) : stream(mode) {}
    tracel::StreamedDrawing stream;
    std::uint32_t width = 0, height = 0, next = 0;  // next: the first row not yet in
    bool finished = false;
    std::uint32_t pixels[256] = {};  // R, G, B, A in memory order
};

std::unique_ptr<Drawing>& Current() {
    static std::unique_ptr<Drawing> drawing;
    return drawing;
}

int ResultOf(Gdiplus::Status status) {
    if (status == Gdiplus::Ok) return kDrawRgbaOk;
    return status == Gdiplus::OutOfMemory ? kDrawRgbaOutOfMemory : kDrawRgbaInvalid;
}

}  // namespace

extern "C" int DrawRgbaBegin(std::uint32_t width, std::uint32_t height, int mode) {
    Current().reset();
    if (width == 0 || height == 0) return kDrawRgbaInvalid;
    std::unique_ptr<Drawing> drawing(new (std::nothrow) Drawing(tracel::RenderModeFromFlag(mode)));
    if (!drawing) return kDrawRgbaOutOfMemory;
    const int result = ResultOf(drawing->stream.Start(width, height, 1));
    if (result != kDrawRgbaOk) return result;
    drawing->width = width;
    drawing->height = height;
    Current() = std::move(drawing);
    return kDrawRgbaOk;
}

extern "C" int DrawRgbaRows(const std::uint8_t* rgba, std::uint32_t rows, std::uint32_t stride,
                            int order) {
    Drawing* const drawing = Current().get();
    if (drawing == nullptr || drawing->finished || rgba == nullptr ||
        rows > drawing->height - drawing->next || stride < std::uint64_t(drawing->width) * 4 ||
        (order != kDrawRgbaOrderRgba && order != kDrawRgbaOrderBgra))
        return kDrawRgbaInvalid;
    const auto bgrOf = order == kDrawRgbaOrderBgra ? BgrOf<0, 1, 2> : BgrOf<2, 1, 0>;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint32_t y = drawing->next;
        std::uint8_t* const bgr = drawing->stream.Row(y);
        if (bgr == nullptr) return ResultOf(drawing->stream.Failure());
        bgrOf(rgba + std::size_t(i) * stride, drawing->width, bgr);
        drawing->next = y + 1;
        drawing->stream.Done(y + 1);  // hands out each band once the row below it is in
    }
    return kDrawRgbaOk;
}

extern "C" int DrawRgbaFinish() {
    Drawing* const drawing = Current().get();
    if (drawing == nullptr || drawing->finished || drawing->next != drawing->height)
        return kDrawRgbaInvalid;
    const int result = ResultOf(drawing->stream.Finish());
    if (result != kDrawRgbaOk) return result;
    const std::uint8_t* const table = drawing->stream.Gray().table;
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t rgba[4] = {table[v], table[v], table[v], 255};
        std::memcpy(&drawing->pixels[v], rgba, 4);
    }
    drawing->finished = true;
    return kDrawRgbaOk;
}

extern "C" int DrawRgbaTake(std::uint32_t left, std::uint32_t top, std::uint32_t columns,
                            std::uint32_t rows, std::uint8_t* out) {
    const Drawing* const drawing = Current().get();
    if (drawing == nullptr || !drawing->finished || out == nullptr || top > drawing->height ||
        rows > drawing->height - top || left > drawing->width || columns > drawing->width - left)
        return kDrawRgbaInvalid;
    const tracel::imaging::GrayPicture plane = drawing->stream.Gray();
    tracel::imaging::ForRowBands(
        rows, std::size_t(columns) * 4, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* const values = plane.Row(top + y) + left;
                std::uint8_t* const row = out + std::size_t(y) * columns * 4;
                for (std::uint32_t x = 0; x < columns; ++x)
                    std::memcpy(row + 4 * x, &drawing->pixels[values[x]], 4);
            }
        });
    return kDrawRgbaOk;
}

extern "C" void DrawRgbaEnd() {
    Current().reset();
}
