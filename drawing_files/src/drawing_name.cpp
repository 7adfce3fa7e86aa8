// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_name.h"

#include "tracel/utf16.h"

namespace tracel {

std::string PathBytes(std::u16string_view text) {
    std::string bytes;
    // Text made from path bytes by Utf8ToUtf16 always converts back.
    (void)Utf16ToUtf8(text, bytes);
    return bytes;
}

PathParts SplitPath(std::u16string_view path) {
    PathParts parts;
    const auto slash = path.rfind(u'/');
    const std::size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    parts.directory = path.substr(0, nameStart);
    const std::u16string_view name = path.substr(nameStart);
    const auto dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        parts.baseName = name;
    } else {
        parts.baseName = name.substr(0, dot);
        parts.extension = name.substr(dot);
    }
    return parts;
}

PathParts SplitPathInBuffers(std::u16string_view path) {
    PathParts parts = SplitPath(path);
    const auto fits = [](const std::u16string& part) { return part.size() < kPathPartBuffer; };
    if (!fits(parts.directory) || !fits(parts.baseName) || !fits(parts.extension)) return {};
    return parts;
}

std::u16string DrawingBaseNameInBuffer(std::u16string_view sourcePath) {
    std::u16string name = kDrawingPrefix + SplitPathInBuffers(sourcePath).baseName;
    if (name.size() >= kPathPartBuffer) {
        std::size_t keep = kPathPartBuffer - 1;
        // A high surrogate left without its partner would be no character at all.
        if (name[keep - 1] >= 0xD800 && name[keep - 1] < 0xDC00) --keep;
        name.resize(keep);
    }
    return name;
}

std::u16string DrawingBaseName(std::u16string_view sourcePath) {
    return kDrawingPrefix + SplitPath(sourcePath).baseName;
}

std::u16string DefaultDrawingName(std::u16string_view sourcePath) {
    PathParts parts = SplitPath(sourcePath);
    return kDrawingPrefix + parts.baseName + parts.extension;
}

}  // namespace tracel
