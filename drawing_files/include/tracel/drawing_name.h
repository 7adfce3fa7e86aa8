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

// The longest file name Linux file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The save dialog's proposal: "sketch_" + the base name of SplitPathInBuffers
// and the source's extension, together at most kMaxNameBytes in UTF-8 (a byte
// that is not UTF-8, carried as an escape, counts as the one byte it is). A
// base name too long is cut at a character boundary, so the proposal keeps
// "sketch_", the start of the name and the extension; an extension that
// leaves no room even for "sketch_" is dropped.
struct DrawingProposal {
    std::u16string baseName;   // "sketch_" + the kept start of the base name
    std::u16string extension;  // with its dot, or empty
};
DrawingProposal ProposeDrawingName(std::u16string_view sourcePath);

}  // namespace tracel
