// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_name.h"

#include "tracel/utf16.h"

namespace tracel {

// Cuts a UTF-16 path into directory, base name and extension, and builds a drawing's name by
// putting kDrawingPrefix before the base name. SplitPath does the cutting for all the naming
// functions. The plain names call it directly, while the proposal goes through the variant that
// gives up on parts too long for kPathPartBuffer and then shortens the name to kMaxNameBytes of
// UTF-8. No state is kept between calls.
std::string PathBytes(std::u16string_view text) {
    std::string bytes;
    // Text made from path bytes by Utf8ToUtf16 always converts back.
    (void)Utf16ToUtf8(text, bytes);
    return bytes;
}

PathParts SplitPath(std::u16string_view path) {
    PathParts parts;
    const auto slash = path.rfind(u'/');
    // The slash stays with the directory, so the three parts joined give the path back:
    // "a/b.tar.gz" becomes "a/", "b.tar" and ".gz".
    const std::size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    parts.directory = path.substr(0, nameStart);
    const std::u16string_view name = path.substr(nameStart);
    const auto dot = name.rfind(u'.');
    // The dot is sought in the name alone, so one in a folder starts no extension.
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
    // One part too long empties all three, and a proposal is then the bare prefix.
    if (!fits(parts.directory) || !fits(parts.baseName) || !fits(parts.extension)) return {};
    return parts;
}

namespace {

// The UTF-16 units and UTF-8 bytes of the character that starts at `i`.
struct CharacterSize {
    std::size_t units;
    std::size_t bytes;
};
CharacterSize CharacterAt(std::u16string_view text, std::size_t i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
        return {2, 4};
    if (u >= 0xDC80 && u <= 0xDCFF) return {1, 1};    // an escaped raw byte
    return {1, u < 0x80 ? 1u : u < 0x800 ? 2u : 3u};  // a lone surrogate is shown as U+FFFD
}

std::size_t Utf8Size(std::u16string_view text) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CharacterSize c = CharacterAt(text, i);
        bytes += c.bytes;
        i += c.units;
    }
    return bytes;
}

}  // namespace

DrawingProposal ProposeDrawingName(std::u16string_view sourcePath) {
    const PathParts parts = SplitPathInBuffers(sourcePath);
    const std::u16string_view prefix = kDrawingPrefix;
    DrawingProposal proposal{std::u16string(prefix), parts.extension};
    // An extension that does not fit beside the prefix is dropped whole, which also keeps the
    // subtraction below from wrapping.
    if (prefix.size() + Utf8Size(proposal.extension) > kMaxNameBytes) proposal.extension.clear();
    std::size_t room = kMaxNameBytes - prefix.size() - Utf8Size(proposal.extension);
    std::size_t kept = 0;
    while (kept < parts.baseName.size()) {
        const CharacterSize c = CharacterAt(parts.baseName, kept);
        // Stops at a whole character, so a surrogate pair is never split: with 3 bytes left, a
        // 4-byte pair ends the name.
        if (c.bytes > room) break;
        room -= c.bytes;
        kept += c.units;
    }
    proposal.baseName += parts.baseName.substr(0, kept);
    return proposal;
}

std::u16string DrawingBaseName(std::u16string_view sourcePath) {
    return kDrawingPrefix + SplitPath(sourcePath).baseName;
}

std::u16string DefaultDrawingName(std::u16string_view sourcePath) {
    PathParts parts = SplitPath(sourcePath);
    return kDrawingPrefix + parts.baseName + parts.extension;
}

}  // namespace tracel
