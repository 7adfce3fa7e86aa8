// SPDX-License-Identifier: GPL-3.0-or-later
// The name a drawing is proposed under: "sketch_" + the source's base name,
// keeping the source's extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tracel {

// A path cut at its last '/' and at the last dot of its last element. The
// directory keeps its trailing slash and the extension its leading dot; a
// last element without a dot has an empty extension. Nothing is dropped:
// directory + baseName + extension is the path again.
struct PathParts {
    std::u16string directory;
    std::u16string baseName;
    std::u16string extension;
};
PathParts SplitPath(std::u16string_view path);

// Path bytes back from text that Utf8ToUtf16 made of them.
std::string PathBytes(std::u16string_view text);

// The size of each fixed buffer a path part is copied into, in UTF-16 units
// with the terminator: directory, base name and extension (a drive, which
// Linux paths never have, would get 3).
inline constexpr std::size_t kPathPartBuffer = 256;

// SplitPath as the save command's buffers hold it: when one part does not
// fit its buffer, every part comes out empty.
PathParts SplitPathInBuffers(std::u16string_view path);

inline constexpr char16_t kDrawingPrefix[] = u"sketch_";

// "sketch_" + base name, without folder or extension: /photos/cat.png gives
// sketch_cat, an empty path just "sketch_".
std::u16string DrawingBaseName(std::u16string_view sourcePath);
// DrawingBaseName + the source's extension: /photos/cat.png gives sketch_cat.png.
std::u16string DefaultDrawingName(std::u16string_view sourcePath);

// The save dialog's proposal: "sketch_" + the base name of SplitPathInBuffers,
// kept within one path-part buffer. A base name too long for it is cut (never
// inside a surrogate pair), so the proposal still starts with its beginning.
std::u16string DrawingBaseNameInBuffer(std::u16string_view sourcePath);

}  // namespace tracel
