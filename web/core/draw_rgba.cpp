// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw_rgba.h"

#include <cstddef>

#include "tracel/row_source_drawing.h"

namespace {

// The picture's rows as the decoders hand them to the drawing: B, G, R.
class RgbaRows final : public tracel::RowSource {
  public:
    RgbaRows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t stride)
        : rgba_(rgba), width_(width), stride_(stride) {}
    void ReadRow(std::uint32_t y, std::uint8_t* bgr) const noexcept override {
        const std::uint8_t* const row = rgba_ + std::size_t(y) * stride_;
        for (std::uint32_t x = 0; x < width_; ++x) {
            bgr[3 * x] = row[4 * x + 2];
            bgr[3 * x + 1] = row[4 * x + 1];
            bgr[3 * x + 2] = row[4 * x];
        }
    }

  private:
    const std::uint8_t* rgba_;
    std::uint32_t width_, stride_;
};

}  // namespace

extern "C" int DrawRgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, int mode, std::uint8_t* out) {
    if (rgba == nullptr || out == nullptr || width == 0 || height == 0 ||
        stride < std::uint64_t(width) * 4)
        return kDrawRgbaInvalid;
    // The gray drawing lands in the first width x height bytes of out once
    // every row is read, and spreads to R, G, B, A from the last pixel back,
    // so that no pixel is overwritten before it is spread.
    const RgbaRows rows(rgba, width, stride);
    const Gdiplus::Status status =
        tracel::DrawRowSource(width, height, tracel::RenderModeFromFlag(mode), rows, out);
    if (status == Gdiplus::OutOfMemory) return kDrawRgbaOutOfMemory;
    if (status != Gdiplus::Ok) return kDrawRgbaInvalid;
    for (std::size_t i = std::size_t(width) * height; i-- > 0;) {
        const std::uint8_t v = out[i];
        out[4 * i] = v;
        out[4 * i + 1] = v;
        out[4 * i + 2] = v;
        out[4 * i + 3] = 255;
    }
    return kDrawRgbaOk;
}
