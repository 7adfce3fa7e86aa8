// SPDX-License-Identifier: GPL-3.0-or-later
// A drawing surface's graphics object, released with the wrapper on every
// way out of the scope that holds it, exceptions included.
#pragma once

#include "tracel/image_objects.h"

namespace Gdiplus {

class Graphics : public GdiplusBase {
  public:
    // The status of the creation is the first last status.
    explicit Graphics(HDC hdc);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // Draws the whole picture into the rectangle; a failure is kept here.
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    Status GetLastStatus() const { return lastResult; }

  private:
    Status SetStatus(Status status) {
        if (status != Ok) lastResult = status;
        return status;
    }
    GpGraphics* nativeGraphics = nullptr;
    Status lastResult = Ok;
};

}  // namespace Gdiplus
