// SPDX-License-Identifier: GPL-3.0-or-later
// Letter case as file names and format names ignore it: A to Z only, so a
// byte of UTF-8 or a UTF-16 unit outside ASCII is never changed.
#pragma once

#include <string>
#include <string_view>

namespace tracel {

template <class Char>
std::basic_string<Char> AsciiLower(std::basic_string_view<Char> text) {
    std::basic_string<Char> lower(text);
    for (Char& c : lower)
        if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    return lower;
}
inline std::string AsciiLower(std::string_view text) {
    return AsciiLower<char>(text);
}
inline std::u16string AsciiLower(std::u16string_view text) {
    return AsciiLower<char16_t>(text);
}

}  // namespace tracel
