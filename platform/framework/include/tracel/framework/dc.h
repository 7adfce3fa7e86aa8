// SPDX-License-Identifier: GPL-3.0-or-later
// A device context over the pixels of a paint in progress.
#pragma once

#include <tracel/framework/types.h>

class QImage;

// A device context: drawing goes into the pixels of the paint in progress, in
// device pixels, shifted by the viewport origin. GetSafeHdc() is the imaging
// library's surface over the same pixels, clipped to the exposed part.
class CDC {
  public:
    // `target` holds the device pixels of `deviceRect` (its top-left pixel is
    // the device point deviceRect.left, deviceRect.top).
    CDC(QImage* target, const CRect& deviceRect);
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc();
    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    CPoint SetViewportOrg(int x, int y);

    HDC m_hDC;

  private:
    static void Blit(void* context, std::int32_t deviceX, std::int32_t deviceY, std::int32_t width,
                     std::int32_t height, const std::uint8_t* bgra, std::int32_t stride);
    QImage* m_pImage;
    CRect m_deviceRect;
    CPoint m_viewportOrg;
    TracelSurface m_surface;
};
