// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw_rgba.h"

#include <cstddef>
#include <cstring>

#include "tracel/row_source_drawing.h"
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// The picture's rows as the decoders hand them to the drawing: B, G, R.
class RgbaRows final : public tracel::RowSource {
  public:
    RgbaRows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t stride)
        : rgba_(rgba), width_(width), stride_(stride) {}
    void ReadRow(std::uint32_t y, std::uint8_t* bgr) const noexcept override {
        const std::uint8_t* const row = rgba_ + std::size_t(y) * stride_;
        std::uint32_t x = 0;
#if defined(__wasm_simd128__)
        // Sixteen pixels at a time: each 16 bytes out picked from two of the
        // four registers by byte swizzles (cheaper in the engines than
        // shuffles of two registers).
        constexpr char z = -1;  // an index that yields 0
        const v128_t m00 = wasm_i8x16_make(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, z, z, z, z);
        const v128_t m01 = wasm_i8x16_make(z, z, z, z, z, z, z, z, z, z, z, z, 2, 1, 0, 6);
        const v128_t m11 = wasm_i8x16_make(5, 4, 10, 9, 8, 14, 13, 12, z, z, z, z, z, z, z, z);
        const v128_t m12 = wasm_i8x16_make(z, z, z, z, z, z, z, z, 2, 1, 0, 6, 5, 4, 10, 9);
        const v128_t m22 = wasm_i8x16_make(8, 14, 13, 12, z, z, z, z, z, z, z, z, z, z, z, z);
        const v128_t m23 = wasm_i8x16_make(z, z, z, z, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12);
        for (; x + 16 <= width_; x += 16) {
            const std::uint8_t* const p = row + 4 * x;
            std::uint8_t* const q = bgr + 3 * x;
            const v128_t v0 = wasm_v128_load(p), v1 = wasm_v128_load(p + 16);
            const v128_t v2 = wasm_v128_load(p + 32), v3 = wasm_v128_load(p + 48);
            wasm_v128_store(q,
                            wasm_v128_or(wasm_i8x16_swizzle(v0, m00), wasm_i8x16_swizzle(v1, m01)));
            wasm_v128_store(q + 16,
                            wasm_v128_or(wasm_i8x16_swizzle(v1, m11), wasm_i8x16_swizzle(v2, m12)));
            wasm_v128_store(q + 32,
                            wasm_v128_or(wasm_i8x16_swizzle(v2, m22), wasm_i8x16_swizzle(v3, m23)));
        }
#endif
        for (; x < width_; ++x) {
            bgr[3 * x] = row[4 * x + 2];
            bgr[3 * x + 1] = row[4 * x + 1];
            bgr[3 * x + 2] = row[4 * x];
        }
    }

  private:
    const std::uint8_t* rgba_;
    std::uint32_t width_, stride_;
};

// The drawing's rows as RGBA: gray in R, G and B, alpha 255, rows width * 4
// bytes apart. The table's 256 pixels are made per row: 256 against the row's width.
class RgbaDrawing final : public tracel::DrawnRows {
  public:
    RgbaDrawing(std::uint8_t* out, std::uint32_t width) : out_(out), width_(width) {}
    void TakeRow(std::uint32_t y, const std::uint8_t* blend,
                 const std::uint8_t* table) const noexcept override {
        std::uint8_t pixels[256][4];
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t t = table[v];
            pixels[v][0] = t;
            pixels[v][1] = t;
            pixels[v][2] = t;
            pixels[v][3] = 255;
        }
        std::uint8_t* const row = out_ + std::size_t(y) * width_ * 4;
        for (std::uint32_t x = 0; x < width_; ++x) std::memcpy(row + 4 * x, pixels[blend[x]], 4);
    }

  private:
    std::uint8_t* out_;
    std::uint32_t width_;
};

}  // namespace

extern "C" int DrawRgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, int mode, std::uint8_t* out) {
    if (rgba == nullptr || out == nullptr || width == 0 || height == 0 ||
        stride < std::uint64_t(width) * 4)
        return kDrawRgbaInvalid;
    // The drawing is handed out only once every row is read, so out may be rgba.
    const Gdiplus::Status status =
        tracel::DrawRowSource(width, height, tracel::RenderModeFromFlag(mode),
                              RgbaRows(rgba, width, stride), RgbaDrawing(out, width));
    if (status == Gdiplus::OutOfMemory) return kDrawRgbaOutOfMemory;
    if (status != Gdiplus::Ok) return kDrawRgbaInvalid;
    return kDrawRgbaOk;
}
