// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/encoder_lookup.h"

#include <algorithm>
#include <cstdlib>

#include "tracel/drawing_name.h"
#include "tracel/utf16.h"

namespace tracel {

using namespace Gdiplus;

namespace {

// Position of the first encoder in the library's list that `matches`, or -1.
template <typename Matches>
int FindEncoder(Matches matches) {
    UINT count = 0;
    UINT size = 0;
    (void)GdipGetImageEncodersSize(&count, &size);
    // Both counters start at 0, so a size call that fails without touching them ends here too.
    if (size == 0) return -1;
    // ImageCodecInfo holds pointers, so the buffer must be suitably aligned: malloc is.
    auto* encoders = static_cast<ImageCodecInfo*>(std::malloc(size));
    if (encoders == nullptr) return -1;
    if (GdipGetImageEncoders(count, size, encoders) != Ok) {
        std::free(encoders);
        return -1;
    }
    // The list may claim more entries than the buffer holds; never read past it.
    const UINT usable = std::min<UINT>(count, size / UINT(sizeof(ImageCodecInfo)));
    int found = -1;
    // The loop ends at the first match, so a matcher is not called again once it has returned true
    // and can copy out that one entry's data.
    for (UINT i = 0; i < usable && found < 0; ++i)
        if (matches(encoders[i])) found = static_cast<int>(i);
    std::free(encoders);
    return found;
}

std::u16string_view View(const WCHAR* text) {
    return text != nullptr ? std::u16string_view(text, Utf16Length(text)) : std::u16string_view();
}

}  // namespace

// Returns the encoder's index or -1. The class id is written only on a match, and clsid may be
// null when the index is enough. The comparison is exact, so case matters.
int FindEncoderByMimeType(const WCHAR* mimeType, CLSID* clsid) {
    if (mimeType == nullptr) return -1;
    const std::u16string_view wanted = View(mimeType);
    return FindEncoder([&](const ImageCodecInfo& info) {
        if (info.MimeType == nullptr || View(info.MimeType) != wanted) return false;
        if (clsid != nullptr) *clsid = info.Clsid;
        return true;
    });
}

std::u16string EncoderFormatName(const CLSID& clsid) {
    std::u16string name;
    FindEncoder([&](const ImageCodecInfo& info) {
        if (info.Clsid != clsid) return false;
        // This copies the text into a string of its own, because FindEncoder frees the list before
        // it returns.
        name = View(info.FormatDescription);
        return true;
    });
    return name;
}

std::u16string MimeTypeForExtension(std::u16string_view extension) {
    const std::u16string lower = AsciiLower(extension);
    std::u16string mime = u"image/";
    // Only the test uses the lowered text; other extensions keep their case, so ".PNG" gives
    // "image/PNG" unless the caller lowers it first, as FileNameMime does.
    if (lower == u".jpg") {
        mime += u"jpeg";
    } else if (!extension.empty()) {
        mime += extension.substr(1);
    }
    return mime;
}

std::optional<CLSID> EncoderForMime(const std::u16string& mimeType) {
    CLSID clsid{};
    if (FindEncoderByMimeType(mimeType.c_str(), &clsid) < 0) return std::nullopt;
    return clsid;
}

std::u16string FileNameMime(const std::u16string& extension) {
    const std::u16string lower = AsciiLower(extension);
    // File names may use the short form: ".TIF" is lowered, becomes ".tiff" and ends as
    // "image/tiff".
    return MimeTypeForExtension(lower == u".tif" ? u".tiff" : lower);
}

std::optional<CLSID> EncoderForFileName(const std::string& pathBytes) {
    const PathParts parts = SplitPath(Utf8ToUtf16(pathBytes));
    if (parts.extension.empty()) return std::nullopt;
    return EncoderForMime(FileNameMime(parts.extension));
}

std::u16string FormatMime(const std::string& format) {
    // The dot is added because MimeTypeForExtension strips the first unit; "jpg" and "jpeg" both
    // end as "image/jpeg".
    return MimeTypeForExtension(u"." + Utf8ToUtf16(format));
}

std::optional<CLSID> EncoderForFormat(const std::string& format) {
    if (format.empty()) return std::nullopt;
    return EncoderForMime(FormatMime(format));
}

std::string DefaultOutputPath(const std::string& input, const std::optional<std::string>& outDir,
                              const std::string& format) {
    const std::u16string source = Utf8ToUtf16(input);
    const PathParts parts = SplitPath(source);
    std::u16string extension = parts.extension;
    const std::u16string mime = FileNameMime(extension);
    if (!format.empty()) {
        // Comparing MIME types instead of spellings keeps the source's own extension where it
        // already fits: with format "jpeg", "x.JPG" stays ".JPG" while "x.png" gets ".jpg".
        if (mime != FormatMime(format))
            extension = format == "jpeg" ? u".jpg" : u"." + Utf8ToUtf16(format);
    } else if (extension.empty() || !EncoderForMime(mime)) {
        extension = u".png";
    }
    std::u16string path;
    if (outDir) {
        path = Utf8ToUtf16(*outDir);
        // An empty folder gets no slash, since that would move the drawing from a relative path to
        // the root.
        if (!path.empty() && path.back() != u'/') path += u'/';
    } else {
        path = parts.directory;
    }
    path += DrawingBaseName(source) + extension;
    return PathBytes(path);
}

}  // namespace tracel
