// SPDX-License-Identifier: GPL-3.0-or-later
// libtiff, opened on the first TIFF read or write (tiff_library.cpp).
#pragma once

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

// Loads libtiff if it is not yet loaded: Ok; TiffNotInstalled when the library
// or one of its functions is missing (so remembered); OutOfMemory when there
// was no memory to load it (tried again at the next call). The TIFF codec
// asks first, to tell why a TIFF cannot be read or written.
Gdiplus::Status TiffLibrary();

}  // namespace tracel::imaging
