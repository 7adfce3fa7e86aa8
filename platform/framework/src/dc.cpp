// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/dc.h>

#include <QImage>
#include <algorithm>
#include <cstring>

// Draws into a QImage that covers just m_deviceRect, the exposed part of the window in device
// pixels. FillSolidRect writes to the image directly, while the holder of the HDC draws through
// the surface record, whose blit callback comes back to Blit with this object as context. Both
// subtract the rectangle's corner and clip to the image, but only FillSolidRect adds the viewport
// origin, as Blit gets device coordinates. The handle points into this object and must not outlive
// it.
CDC::CDC(QImage* target, const CRect& deviceRect)
    : m_hDC(&m_surface), m_pImage(target), m_deviceRect(deviceRect) {
    m_surface.context = this;
    m_surface.blit = &CDC::Blit;
    m_surface.clipX = deviceRect.left;
    m_surface.clipY = deviceRect.top;
    m_surface.clipWidth = deviceRect.Width();
    m_surface.clipHeight = deviceRect.Height();
}

HDC CDC::GetSafeHdc() {
    m_surface.originX = m_viewportOrg.x;
    m_surface.originY = m_viewportOrg.y;
    return &m_surface;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    CPoint old = m_viewportOrg;
    m_viewportOrg = CPoint(x, y);
    m_surface.originX = x;
    m_surface.originY = y;
    return old;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
    if (!rect || !m_pImage) return;
    // Logical to image coordinates, clipped to the exposed pixels.
    const long long x0 = std::max<long long>(
        0, static_cast<long long>(rect->left) + m_viewportOrg.x - m_deviceRect.left);
    const long long y0 = std::max<long long>(
        0, static_cast<long long>(rect->top) + m_viewportOrg.y - m_deviceRect.top);
    // With left 10, right 30, an origin of 5 and a device rectangle that starts at 12, the span is
    // 3 to 23; an image 20 pixels wide cuts it to 3 to 20. The wide type keeps sums near the
    // coordinate limits from overflowing.
    const long long x1 =
        std::min<long long>(m_pImage->width(), static_cast<long long>(rect->right) +
                                                   m_viewportOrg.x - m_deviceRect.left);
    const long long y1 =
        std::min<long long>(m_pImage->height(), static_cast<long long>(rect->bottom) +
                                                    m_viewportOrg.y - m_deviceRect.top);
    // Empty, inverted and fully hidden rectangles end here.
    if (x0 >= x1 || y0 >= y1) return;
    // A COLORREF has red in its low byte, the pixel has blue there: 0x00030201 becomes 0xFF010203,
    // fully opaque. The image must have 32 bits per pixel.
    const std::uint32_t pixel = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
                                (static_cast<std::uint32_t>(GetGValue(color)) << 8) |
                                GetBValue(color);
    for (long long y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(m_pImage->scanLine(static_cast<int>(y)));
        std::fill(row + x0, row + x1, pixel);
    }
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    CRect r(x, y, x + cx, y + cy);
    FillSolidRect(&r, color);
}

void CDC::Blit(void* context, std::int32_t deviceX, std::int32_t deviceY, std::int32_t width,
               std::int32_t height, const std::uint8_t* bgra, std::int32_t stride) {
    auto* dc = static_cast<CDC*>(context);
    if (!dc || !dc->m_pImage || !bgra || width <= 0 || height <= 0) return;
    QImage& img = *dc->m_pImage;
    const long long ix = static_cast<long long>(deviceX) - dc->m_deviceRect.left;
    const long long iy = static_cast<long long>(deviceY) - dc->m_deviceRect.top;
    const long long x0 = std::max<long long>(0, ix);
    const long long y0 = std::max<long long>(0, iy);
    const long long x1 = std::min<long long>(img.width(), ix + width);
    const long long y1 = std::min<long long>(img.height(), iy + height);
    for (long long y = y0; y < y1; ++y) {
        // Skips the rows and pixels cut off at the top and left: with ix = -4 the first 4 pixels,
        // 16 bytes, of each row are passed over.
        const std::uint8_t* src = bgra + (y - iy) * stride + (x0 - ix) * 4;
        auto* dst = img.scanLine(static_cast<int>(y)) + x0 * 4;
        for (long long x = x0; x < x1; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            if (a == 255) {
                std::memcpy(dst, src, 4);
            } else {
                // Premultiplied source over the background, as a picture is drawn.
                for (int k = 0; k < 4; ++k) {
                    // Adding 127 rounds the division to the nearest value: source 100 with alpha
                    // 128 over 200 gives 100 + (200 * 127 + 127) / 255 = 200. The sum stays within
                    // 255 as long as no source channel exceeds its alpha, and an opaque background
                    // stays opaque.
                    dst[k] = static_cast<std::uint8_t>(src[k] + (dst[k] * (255 - a) + 127) / 255);
                }
            }
        }
    }
}
