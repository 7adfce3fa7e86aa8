// SPDX-License-Identifier: GPL-3.0-or-later
// The program's resources as C++ tables: menu, accelerators, string table and
// dialog templates. The framework builds its widgets from these.
#pragma once

#include <tracel/resource.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tracel::res {

// Menu item flags.
inline constexpr UINT kMenuPopup = 0x0010;
inline constexpr UINT kMenuSeparator = 0x0800;
inline constexpr UINT kMenuChecked = 0x0008;
inline constexpr UINT kMenuGrayed = 0x0001;

struct MenuItem {
    std::u16string_view text;  // "\t" separates the label from the key text
    UINT id;                   // 0 for pop-ups and separators
    UINT flags;
    std::span<const MenuItem> children;  // pop-ups only
};

struct Menu {
    UINT id;
    std::span<const MenuItem> items;
};

// Accelerator flags (virtual-key entries).
inline constexpr std::uint8_t kAccelVirtKey = 0x01;
inline constexpr std::uint8_t kAccelNoInvert = 0x02;
inline constexpr std::uint8_t kAccelShift = 0x04;
inline constexpr std::uint8_t kAccelControl = 0x08;
inline constexpr std::uint8_t kAccelAlt = 0x10;

// Virtual-key codes of accelerators; letters and digits are their ASCII.
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkInsert = 0x2D;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVk0 = '0';
inline constexpr std::uint16_t kVk9 = '9';
inline constexpr std::uint16_t kVkA = 'A';
inline constexpr std::uint16_t kVkZ = 'Z';
inline constexpr std::uint16_t kVkF1 = 0x70;
inline constexpr std::uint16_t kVkF6 = 0x75;
inline constexpr std::uint16_t kVkF12 = 0x7B;

struct Accelerator {
    std::uint8_t flags;
    std::uint16_t key;  // virtual-key code; letters are their upper-case ASCII
    UINT command;
};

struct AcceleratorTable {
    UINT id;
    std::span<const Accelerator> entries;
};

struct StringEntry {
    UINT id;
    std::u16string_view text;
};

// Predefined control classes of a dialog template.
enum class ControlClass : std::uint16_t { button = 0x0080, staticText = 0x0082 };

// Window and control styles the templates use.
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsGroup = 0x00020000;
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
inline constexpr std::uint32_t kDsSetFont = 0x00000040;
inline constexpr std::uint32_t kDsModalFrame = 0x00000080;
inline constexpr std::uint32_t kDsFixedSys = 0x00000008;
inline constexpr std::uint32_t kSsLeft = 0x00000000;
inline constexpr std::uint32_t kSsIcon = 0x00000003;
inline constexpr std::uint32_t kSsTypeMask = 0x0000001F;
inline constexpr std::uint32_t kSsNoPrefix = 0x00000080;
inline constexpr std::uint32_t kBsDefPushButton = 0x00000001;
inline constexpr std::uint32_t kBsTypeMask = 0x0000000F;

struct DialogControl {
    ControlClass controlClass;
    int id;
    std::u16string_view text;  // empty for an icon
    UINT iconId;               // icon controls only
    std::uint32_t style;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    UINT id;
    short x, y, cx, cy;  // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
    std::u16string_view caption;
    std::u16string_view fontFace;
    short pointSize;
    short weight;
    bool italic;
    std::uint8_t charset;
    std::span<const DialogControl> controls;
};

inline constexpr unsigned kLanguageJapanese = 0x0411;

const Menu* FindMenu(UINT id);
const AcceleratorTable* FindAccelerators(UINT id);
// Null when the table has no such string.
const std::u16string_view* FindString(UINT id);
std::span<const StringEntry> StringTable();
const DialogTemplate* FindDialog(UINT id);

}  // namespace tracel::res
