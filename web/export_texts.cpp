// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the window's texts as the page reads them (texts.json): the menu
// bar, the accelerators, the string table, the about box and the window's
// own messages, all from the tables the window itself is built from.
#include <tracel/resource.h>
#include <tracel/resource_tables.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "window_texts.h"

namespace {

using tracel::res::MenuItem;

// A JSON string of UTF-16 text, as UTF-8.
std::string Quoted(std::u16string_view text) {
    // Text is gathered by code point, and each one is either escaped or written as one to four
    // UTF-8 bytes. An empty text gives just the two quotes.
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A character above U+FFFF takes two UTF-16 units, so the second is consumed here by the
        // extra ++i. D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bounds test
        // keeps text[++i] inside the view.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        // JSON would end the string at a bare quote and read a bare backslash as the start of an
        // escape.
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out += escape;
        } else if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: the top bits go in the lead byte, the low six in the next.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out + "\"";
}

// Writes one menu level as a JSON array and calls itself for each popup, so the nesting of the
// output follows that of the menu. An empty level gives [].
std::string Items(std::span<const MenuItem> items) {
    std::string out = "[";
    for (const MenuItem& item : items) {
        // Anything longer than the opening bracket means an item came before.
        if (out.size() > 1) out += ",";
        out += "{\"text\":" + Quoted(item.text) + ",\"id\":" + std::to_string(item.id) +
               ",\"separator\":" + (item.flags & tracel::res::kMenuSeparator ? "true" : "false") +
               ",\"checked\":" + (item.flags & tracel::res::kMenuChecked ? "true" : "false") +
               ",\"grayed\":" + (item.flags & tracel::res::kMenuGrayed ? "true" : "false");
        // Only popups get an "items" key; its absence marks a plain command or separator.
        if (item.flags & tracel::res::kMenuPopup) out += ",\"items\":" + Items(item.children);
        out += "}";
    }
    return out + "]";
}

}  // namespace

// The whole document is built in one string and written at the end. Each section's first literal
// also closes the section before it, so sections can't be moved or dropped without mending the
// brackets.
int main() {
    namespace res = tracel::res;
    namespace text = tracel::app::text;
    std::string out = "{\"ids\":{";
    const std::pair<const char*, UINT> ids[] = {
        {"open", ID_FILE_OPEN},
        {"save", ID_FILE_SAVE},
        {"exit", ID_APP_EXIT},
        {"about", ID_APP_ABOUT},
        {"grayscale", ID_VIEW_GRAYSCALE},
        {"monochrome", ID_VIEW_MONOCHROME},
        {"statusBar", ID_VIEW_STATUS_BAR},
        {"idle", AFX_IDS_IDLEMESSAGE},
        {"mainFrame", IDR_MAINFRAME},
    };
    // The leading std::string makes the + signs join text; two plain character pointers can't be
    // added.
    for (std::size_t i = 0; i < std::size(ids); ++i)
        out +=
            std::string(i ? "," : "") + "\"" + ids[i].first + "\":" + std::to_string(ids[i].second);
    out += "},\"menu\":" + Items(res::FindMenu(IDR_MAINFRAME)->items);

    out += ",\"accelerators\":[";
    // One flag serves all the lists below, so it must be set again before each.
    bool first = true;
    for (const res::Accelerator& a : res::FindAccelerators(IDR_MAINFRAME)->entries) {
        out += std::string(first ? "" : ",") + "{\"key\":" + std::to_string(a.key) +
               ",\"ctrl\":" + (a.flags & res::kAccelControl ? "true" : "false") +
               ",\"shift\":" + (a.flags & res::kAccelShift ? "true" : "false") +
               ",\"alt\":" + (a.flags & res::kAccelAlt ? "true" : "false") +
               ",\"command\":" + std::to_string(a.command) + "}";
        first = false;
    }

    out += "],\"strings\":{";
    first = true;
    for (const res::StringEntry& s : res::StringTable()) {
        // JSON object keys must be strings, hence the quotes around the number.
        out += std::string(first ? "" : ",") + "\"" + std::to_string(s.id) + "\":" + Quoted(s.text);
        first = false;
    }

    const res::DialogTemplate& about = *res::FindDialog(IDD_ABOUTBOX);
    out += "},\"about\":{\"caption\":" + Quoted(about.caption) +
           ",\"width\":" + std::to_string(about.cx) + ",\"height\":" + std::to_string(about.cy) +
           ",\"controls\":[";
    first = true;
    for (const res::DialogControl& c : about.controls) {
        const bool button = c.controlClass == res::ControlClass::button;
        // The static control's type is a value within the masked bits, not a flag of its own, so
        // it is compared whole. Buttons are ruled out first because the same bits mean something
        // else in their style.
        const bool icon = !button && (c.style & res::kSsTypeMask) == res::kSsIcon;
        out += std::string(first ? "" : ",") + "{\"kind\":\"" +
               (button ? "button"
                : icon ? "icon"
                       : "text") +
               "\",\"text\":" + Quoted(c.text) + ",\"x\":" + std::to_string(c.x) +
               ",\"y\":" + std::to_string(c.y) + ",\"width\":" + std::to_string(c.cx) +
               ",\"height\":" + std::to_string(c.cy) + "}";
        first = false;
    }

    out += "]},\"window\":{\"untitled\":" + Quoted(tracel::fw::text::kUntitled) +
           ",\"openFilter\":" + Quoted(text::kOpenFilter) +
           ",\"saveFilter\":" + Quoted(text::kSaveFilter) +
           ",\"errorCaption\":" + Quoted(text::kErrorCaption) +
           ",\"saveFailed\":" + Quoted(text::kSaveFailed) +
           ",\"openFailed\":" + Quoted(text::kOpenFailed) +
           ",\"drawFailed\":" + Quoted(text::kDrawFailed) +
           ",\"unexpected\":" + Quoted(text::kUnexpectedReason) + ",\"reasons\":{";
    first = true;
    // Keyed by the status's number, so renumbering the enum changes the output.
    for (const text::StatusReasonText& r : text::kStatusReasons) {
        out += std::string(first ? "" : ",") + "\"" + std::to_string(int(r.status)) +
               "\":" + Quoted(r.text);
        first = false;
    }
    // Closes the reasons, the window and the whole document.
    out += "}}}\n";
    std::fputs(out.c_str(), stdout);
    // Output is buffered, so a write error may show only at the flush; ferror also catches one
    // from fputs. Either makes the exit code 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
