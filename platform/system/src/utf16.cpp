// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/utf16.h"

#include <cstdint>

namespace tracel {
namespace {

// Converts between UTF-8 and UTF-16 so that bytes which are not valid UTF-8 survive the trip there
// and back. Decoding turns such a byte into the lone low surrogate 0xDC00 + byte, which lands in
// DC80..DCFF because bytes under 0x80 are always valid; encoding turns that range back into the
// raw byte. Both encoders share one walk and differ in what an unpaired surrogate outside that
// range does. AppendUtf8 does not check its code point, so the walk must keep surrogates from it.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes gives one unit, four bytes give two,
    // and an escaped byte gives one.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        char32_t c = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            len = 4;
        }
        // The length test comes first so that the loop below never reads past the end of a cut-off
        // sequence.
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && ((len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF ||
                      (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(static_cast<char16_t>(0xDC00 + b));
            // Step over one byte, not the whole presumed sequence, so that what follows is decoded
            // afresh: E2 82 41 gives DCE2, DC82 and then 'A'.
            i += 1;
            continue;
        }
        // U+1F600 leaves 0xF600 here: its top ten bits give D83D, its low ten DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

namespace {

// The one UTF-16 to UTF-8 walk. An unpaired surrogate that is no escape
// fails, or becomes U+FFFD when `replace` is set.
bool EncodeUtf8(std::u16string_view text, std::string& bytes, bool replace) {
    bytes.clear();
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        // Pairs are tested before escapes, since a low half may itself lie in DC80..DCFF.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(bytes, 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes.push_back(static_cast<char>(u - 0xDC00));  // an escaped raw byte
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // On failure `bytes` keeps what was converted up to this unit.
            if (!replace) return false;
            AppendUtf8(bytes, 0xFFFD);
        } else {
            AppendUtf8(bytes, u);
        }
    }
    return true;
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view text, std::string& bytes) {
    return EncodeUtf8(text, bytes, false);
}

std::string Utf16ToUtf8Text(std::u16string_view text) {
    std::string bytes;
    EncodeUtf8(text, bytes, true);
    return bytes;
}

// Counts units, not characters; a null pointer counts as empty text.
std::size_t Utf16Length(const char16_t* text) {
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

}  // namespace tracel
