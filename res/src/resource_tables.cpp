// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/resource_tables.h>
#include <tracel/version.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace tracel::res {
namespace {

// Keeps the menu, accelerator, string and dialog data in constexpr arrays and answers lookups by
// id with pointers into them, so callers own nothing and a result stays valid for the whole run.
// Larger tables refer to smaller arrays through spans, which is why the inner array has to stand
// first: kFileMenu, then kMainBar, then kMenus. Menus, accelerators and dialogs are searched from
// front to back, while strings are found by binary search and so depend on their id order, which
// is checked at compile time.
constexpr MenuItem kFileMenu[] = {
    {u"開く...\tCtrl+O(&O)", ID_FILE_OPEN, 0, {}},
    {u"保存\tCtrl+S(&S)", ID_FILE_SAVE, 0, {}},
    {u"", 0, kMenuSeparator, {}},
    {u"アプリケーションの終了(&X)", ID_APP_EXIT, 0, {}},
};

constexpr MenuItem kViewMenu[] = {
    {u"グレースケール(&G)", ID_VIEW_GRAYSCALE, kMenuChecked, {}},
    {u"白黒(&B)", ID_VIEW_MONOCHROME, kMenuChecked, {}},
    {u"", 0, kMenuSeparator, {}},
    {u"ステータス バー(&S)", ID_VIEW_STATUS_BAR, 0, {}},
};

constexpr MenuItem kMainBar[] = {
    {u"ファイル(&F)", 0, kMenuPopup, kFileMenu},
    {u"表示(&V)", 0, kMenuPopup, kViewMenu},
};

constexpr Menu kMenus[] = {{IDR_MAINFRAME, kMainBar}};

// Shared base of the entries below, 0x01 | 0x02 = 0x03; with Control added, Ctrl+V carries 0x0B.
constexpr std::uint8_t kVirt = kAccelVirtKey | kAccelNoInvert;
// F6 and Shift+F6 have the same key code and differ only in the shift bit, so whoever matches a
// key must compare the modifiers as well.
constexpr Accelerator kMainAccel[] = {
    {kVirt | kAccelControl, 'V', ID_EDIT_PASTE},
    {kVirt | kAccelShift, kVkInsert, ID_EDIT_PASTE},
    {kVirt | kAccelControl, 'O', ID_FILE_OPEN},
    {kVirt | kAccelControl, 'S', ID_FILE_SAVE},
    {kVirt, kVkF6, ID_NEXT_PANE},
    {kVirt | kAccelShift, kVkF6, ID_PREV_PANE},
};

constexpr AcceleratorTable kAccelerators[] = {{IDR_MAINFRAME, kMainAccel}};

// Sorted by id.
constexpr StringEntry kStrings[] = {
    {IDR_MAINFRAME, u"Tracel! 1.0\n\nTracel\n\n\nTracel.Document\nTracel.Document"},
    {ID_VIEW_GRAYSCALE, u"グレースケールで描画します。"},
    {ID_VIEW_MONOCHROME, u"白黒2色で表示します。"},
    {AFX_IDS_APP_TITLE, u"Tracel!"},
    {AFX_IDS_IDLEMESSAGE, u"レディ"},
    {ID_FILE_NEW, u"新規にファイルを作成\n新規ファイル"},
    {ID_FILE_OPEN, u"既存のファイルを開く\n開く"},
    {ID_FILE_CLOSE, u"作業中のファイルを閉じる\n閉じる"},
    {ID_FILE_SAVE, u"作業中のファイルを上書きして保存\n保存"},
    {ID_FILE_SAVE_AS, u"作業中のファイルを新しい名前で保存\n名前をつけて保存"},
    {57616, u"指定のファイルを開く"},
    {57617, u"指定のファイルを開く"},
    {57618, u"指定のファイルを開く"},
    {57619, u"指定のファイルを開く"},
    {57620, u"指定のファイルを開く"},
    {57621, u"指定のファイルを開く"},
    {57622, u"指定のファイルを開く"},
    {57623, u"指定のファイルを開く"},
    {57624, u"指定のファイルを開く"},
    {57625, u"指定のファイルを開く"},
    {57626, u"指定のファイルを開く"},
    {57627, u"指定のファイルを開く"},
    {57628, u"指定のファイルを開く"},
    {57629, u"指定のファイルを開く"},
    {57630, u"指定のファイルを開く"},
    {57631, u"指定のファイルを開く"},
    {ID_EDIT_CLEAR, u"選択範囲を消去\n消去"},
    {ID_EDIT_CLEAR_ALL, u"すべて消去\nすべて消去"},
    {ID_EDIT_COPY, u"選択範囲をコピーしてクリップボードに保存\n保存"},
    {ID_EDIT_CUT, u"選択範囲を切り取ってクリップボードに保存\n切り取り"},
    {ID_EDIT_FIND, u"指定した文字列の検索\n検索"},
    {ID_EDIT_PASTE, u"クリップボードの内容を貼り付け\n貼り付け"},
    {ID_EDIT_REPEAT, u"直前に行った動作を繰り返す\n繰り返し"},
    {ID_EDIT_REPLACE, u"指定した文字列を他の文字列で置換\n置換"},
    {ID_EDIT_SELECT_ALL, u"ファイル内のすべてを選択\nすべて選択"},
    {ID_EDIT_UNDO, u"直前に行った動作を元に戻す\n元に戻す"},
    {ID_EDIT_REDO, u"取り消した操作をやり直す\nやり直す"},
    {ID_WINDOW_SPLIT, u"作業中のウィンドウを分割\n分割"},
    {ID_APP_ABOUT, u"プログラム情報、バージョン、著作権を表示します。\nバージョン情報"},
    {ID_APP_EXIT, u"アプリケーションを終了し、ファイルの保存を指示\n終了"},
    {ID_NEXT_PANE, u"次のウィンドウに切り替える\n次のペイン"},
    {ID_PREV_PANE, u"前のウィンドウに切り替える\n前のペイン"},
    {ID_INDICATOR_EXT, u"EXT"},
    {ID_INDICATOR_CAPS, u"CAP"},
    {ID_INDICATOR_NUM, u"NUM"},
    {ID_INDICATOR_SCRL, u"SCRL"},
    {ID_INDICATOR_OVR, u"OVR"},
    {ID_INDICATOR_REC, u"REC"},
    {ID_VIEW_STATUS_BAR, u"ステータス バーの 表示/非表示\nステータス バーの表示切り替え"},
};

// FindString needs this order. Equal neighbours pass the check, so a duplicate id would still
// compile, and the lookup would then return the first of the two.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const StringEntry& a, const StringEntry& b) {
                                 return a.id < b.id;
                             }));

constexpr DialogControl kAboutControls[] = {
    {ControlClass::staticText, IDC_STATIC, u"", IDR_MAINFRAME, kWsChild | kWsVisible | kSsIcon, 14,
     14, 21, 20},
    {ControlClass::staticText, IDC_STATIC, u"Tracel, Version 1.0", 0,
     kWsChild | kWsVisible | kWsGroup | kSsNoPrefix, 42, 14, 114, 8},
    {ControlClass::staticText, IDC_STATIC, version::kLegalCopyrightW, 0,
     kWsChild | kWsVisible | kWsGroup, 42, 26, 114, 8},
    {ControlClass::button, static_cast<int>(IDOK), u"OK", 0,
     kWsChild | kWsVisible | kWsGroup | kWsTabStop | kBsDefPushButton, 113, 41, 50, 14},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, 0, 0, 170, 62, 0x80C800C8, 0, u"バージョン情報 Tracel", u"MS UI Gothic", 9, 400,
     false, 1, kAboutControls},
};

// Ties the plain number in the table to the named styles: 0x80000000 + 0x00C00000 + 0x00080000 +
// 0x80 + 0x40 + 0x08 = 0x80C800C8. Only the first dialog is covered.
static_assert(kDialogs[0].style ==
              (kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame | kDsSetFont | kDsFixedSys));

}  // namespace

const Menu* FindMenu(UINT id) {
    for (const Menu& m : kMenus) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

const AcceleratorTable* FindAccelerators(UINT id) {
    for (const AcceleratorTable& t : kAccelerators) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

const std::u16string_view* FindString(UINT id) {
    const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                      [](const StringEntry& e, UINT v) { return e.id < v; });
    // lower_bound stops at the first id that is not smaller than the wanted one, which may be a
    // larger id or the end. The end has to be tested first because it must not be dereferenced.
    if (it == std::end(kStrings) || it->id != id) return nullptr;
    return &it->text;
}

// A view of the static table itself, in ascending id order.
std::span<const StringEntry> StringTable() {
    return kStrings;
}

const DialogTemplate* FindDialog(UINT id) {
    for (const DialogTemplate& d : kDialogs) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace tracel::res
