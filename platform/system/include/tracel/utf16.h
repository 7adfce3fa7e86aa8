// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-16 paths at our interfaces, byte paths on Linux. File names that are
// not valid UTF-8 survive the round trip: each stray byte travels as a lone
// surrogate U+DC80..U+DCFF and comes back as the same byte.
#pragma once

#include <string>
#include <string_view>

namespace tracel {

std::u16string Utf8ToUtf16(std::string_view bytes);
// False for a UTF-16 string with an unpaired surrogate outside the escapes.
bool Utf16ToUtf8(std::u16string_view text, std::string& bytes);
// For text to show or log rather than a path: the same bytes, except that an
// unpaired surrogate outside the escapes becomes U+FFFD instead of failing.
std::string Utf16ToUtf8Text(std::u16string_view text);
// Length of a NUL-terminated UTF-16 string.
std::size_t Utf16Length(const char16_t* text);

}  // namespace tracel
