// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing an encoder for a file name: the extension becomes a MIME type,
// and the first installed encoder of exactly that MIME type is taken. The
// window's save command and tracel-cli both go through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tracel/ascii_lower.h"
#include "tracel/gdiplus_flat.h"

namespace tracel {

// Position of the first encoder in the library's list whose MIME type equals
// `mimeType` exactly (letter case significant), or -1. The class id is
// written only when one is found.
int FindEncoderByMimeType(const WCHAR* mimeType, Gdiplus::CLSID* clsid);

// The format an encoder writes as the library names it ("JPEG"), or "".
std::u16string EncoderFormatName(const Gdiplus::CLSID& clsid);

// "image/" + the extension without its leading dot; ".jpg" in any letter
// case counts as ".jpeg". Every other extension keeps its case, so ".PNG"
// gives "image/PNG", and an empty extension gives "image/".
std::u16string MimeTypeForExtension(std::u16string_view extension);

// The encoder of exactly that MIME type, when one is installed.
std::optional<Gdiplus::CLSID> EncoderForMime(const std::u16string& mimeType);

// The MIME type a file name's extension gives (the window's save, tracel-cli,
// the page): MimeTypeForExtension's rule, letter case ignored, and .tif taken
// as TIFF.
std::u16string FileNameMime(const std::u16string& extension);

// The encoder for a file name's extension (path bytes), by FileNameMime.
std::optional<Gdiplus::CLSID> EncoderForFileName(const std::string& pathBytes);

// The MIME type of a format name (bmp, jpeg, gif, tiff, png, webp).
std::u16string FormatMime(const std::string& format);

// The encoder for a format name (bmp, jpeg, gif, tiff, png, webp).
std::optional<Gdiplus::CLSID> EncoderForFormat(const std::string& format);

// The default output name of an input: "sketch_" + base name + extension,
// beside the input or in `outDir`. With `format` set, an extension that
// names another format is replaced by the format's; without, an extension
// no encoder takes becomes ".png".
std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir,
                              const std::string& format);

}  // namespace tracel
