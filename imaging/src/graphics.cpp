// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/graphics.h"

namespace Gdiplus {

// Wraps a native graphics handle made from a device context, keeps the outcome of its creation in
// lastResult and passes every draw result through SetStatus.
Graphics::Graphics(HDC hdc) {
    lastResult = GdipCreateFromHDC(hdc, &nativeGraphics);
}

Graphics::~Graphics() {
    if (nativeGraphics != nullptr) GdipDeleteGraphics(nativeGraphics);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    // Must come before the native call, whose arguments dereference image.
    if (image == nullptr) return SetStatus(InvalidParameter);
    return SetStatus(
        GdipDrawImageRectI(nativeGraphics, image->GetNativeImage(), x, y, width, height));
}

}  // namespace Gdiplus
