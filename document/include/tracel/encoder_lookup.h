// Choosing an encoder for a file name: the extension becomes a MIME type,
// and the first installed encoder of exactly that MIME type is taken. The
// window's save command and tracel-cli both go through these.
#pragma once

#include <string>
#include <string_view>

#include "tracel/gdiplus_flat.h"

namespace tracel {

// Position of the first encoder in the library's list whose MIME type equals
// `mimeType` exactly (letter case significant), or -1. The class id is
// written only when one is found.
int FindEncoderByMimeType(const WCHAR* mimeType, Gdiplus::CLSID* clsid);

// "image/" + the extension without its leading dot; ".jpg" in any letter
// case counts as ".jpeg". Every other extension keeps its case, so ".PNG"
// gives "image/PNG", and an empty extension gives "image/".
std::u16string MimeTypeForExtension(std::u16string_view extension);

}  // namespace tracel
