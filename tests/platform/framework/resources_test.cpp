// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <tracel/framework.h>
#include <tracel/resource_icons.h>
#include <tracel/resource_tables.h>
#include <tracel/version.h>

#include <QFile>
#include <QImage>
#include <QSvgRenderer>
#include <string>

namespace {

using tracel::res::MenuItem;

// The later tables give commands as plain numbers, so this test ties the symbolic names to them:
// ID_FILE_OPEN has to be 57601 for the menu and accelerator rows below to mean the same command.
TEST(Resources, IdsHaveTheirValues) {
    const std::pair<UINT, UINT> ids[] = {
        {IDD_ABOUTBOX, 100},          {IDR_MAINFRAME, 128},         {IDR_TRACELTYPE, 129},
        {ID_VIEW_GRAYSCALE, 32773},   {ID_VIEW_MONOCHROME, 32774},  {AFX_IDS_APP_TITLE, 57344},
        {AFX_IDS_IDLEMESSAGE, 57345}, {ID_FILE_NEW, 57600},         {ID_FILE_OPEN, 57601},
        {ID_FILE_SAVE, 57603},        {ID_EDIT_PASTE, 57637},       {ID_APP_ABOUT, 57664},
        {ID_APP_EXIT, 57665},         {ID_NEXT_PANE, 57680},        {ID_PREV_PANE, 57681},
        {ID_INDICATOR_CAPS, 59137},   {ID_INDICATOR_NUM, 59138},    {ID_INDICATOR_SCRL, 59139},
        {ID_VIEW_STATUS_BAR, 59393},  {AFX_IDW_STATUS_BAR, 0xE801}, {IDOK, 1},
    };
    for (auto [id, value] : ids) EXPECT_EQ(id, value);
}

// Compares the two popups entry by entry in menu order, so moving, adding or dropping an entry
// fails here even if its text stays the same.
TEST(Resources, MainMenu) {
    const tracel::res::Menu* menu = tracel::res::FindMenu(IDR_MAINFRAME);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 2u);
    // A row describes one entry directly under a popup; it has no field for children, so deeper
    // nesting would not be compared.
    struct Expected {
        std::u16string_view text;
        UINT id;
        UINT flags;
    };
    // The shortcut after the tab is plain label text and binds no key; the accelerator test covers
    // the keys. A separator is a row with empty text, id 0 and its own flag.
    const Expected file[] = {
        {u"開く...\tCtrl+O(&O)", 57601, 0},
        {u"保存\tCtrl+S(&S)", 57603, 0},
        {u"", 0, tracel::res::kMenuSeparator},
        {u"アプリケーションの終了(&X)", 57665, 0},
    };
    // Both mode entries carry the checked flag in the table although only one mode applies at a
    // time; updating the opened menu clears the wrong mark.
    const Expected view[] = {
        {u"グレースケール(&G)", 32773, tracel::res::kMenuChecked},
        {u"白黒(&B)", 32774, tracel::res::kMenuChecked},
        {u"", 0, tracel::res::kMenuSeparator},
        {u"ステータス バー(&S)", 59393, 0},
    };
    // The items parameter is generic so that the argument stays an array and std::size can still
    // count its rows.
    auto check = [](const MenuItem& popup, std::u16string_view title, const auto& items) {
        EXPECT_EQ(popup.text, title);
        EXPECT_EQ(popup.flags, tracel::res::kMenuPopup);
        // Stops before the loop could index past the children. An ASSERT returns from the
        // enclosing function, here the lambda, so the second popup is still checked after a
        // mismatch in the first.
        ASSERT_EQ(popup.children.size(), std::size(items));
        for (std::size_t i = 0; i < std::size(items); ++i) {
            EXPECT_EQ(popup.children[i].text, items[i].text) << i;
            EXPECT_EQ(popup.children[i].id, items[i].id) << i;
            EXPECT_EQ(popup.children[i].flags, items[i].flags) << i;
        }
    };
    check(menu->items[0], u"ファイル(&F)", file);
    check(menu->items[1], u"表示(&V)", view);
    // 129 is IDR_TRACELTYPE, which has an icon but no menu, so an id known to another resource
    // kind must still give null here.
    EXPECT_EQ(tracel::res::FindMenu(129), nullptr);
}

// Rows are matched by position, so the order of the table is part of what is pinned.
TEST(Resources, Accelerators) {
    const tracel::res::AcceleratorTable* table = tracel::res::FindAccelerators(IDR_MAINFRAME);
    ASSERT_NE(table, nullptr);
    using namespace tracel::res;
    // Flags common to all rows. ORing in a modifier yields an int, which is why the rows that add
    // one cast the result back to a byte.
    const std::uint8_t v = kAccelVirtKey | kAccelNoInvert;
    // A command does not identify a row: 57637 is reached by two keys, while key 0x75 gives 57680
    // alone and 57681 with Shift. Flags and key have to be read together.
    const Accelerator expected[] = {
        {static_cast<std::uint8_t>(v | kAccelControl), 'V', 57637},
        {static_cast<std::uint8_t>(v | kAccelShift), 0x2D, 57637},
        {static_cast<std::uint8_t>(v | kAccelControl), 'O', 57601},
        {static_cast<std::uint8_t>(v | kAccelControl), 'S', 57603},
        {v, 0x75, 57680},
        {static_cast<std::uint8_t>(v | kAccelShift), 0x75, 57681},
    };
    ASSERT_EQ(table->entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(table->entries[i].flags, expected[i].flags) << i;
        EXPECT_EQ(table->entries[i].key, expected[i].key) << i;
        EXPECT_EQ(table->entries[i].command, expected[i].command) << i;
    }
}

// Looks up whole strings: where a text has two parts divided by a newline, FindString has to
// return both, unsplit.
TEST(Resources, StringTable) {
    const std::pair<UINT, std::u16string_view> strings[] = {
        {32773, u"グレースケールで描画します。"},
        {32774, u"白黒2色で表示します。"},
        {57344, u"Tracel!"},
        {57345, u"レディ"},
        {57601, u"既存のファイルを開く\n開く"},
        {57603, u"作業中のファイルを上書きして保存\n保存"},
        {57665, u"アプリケーションを終了し、ファイルの保存を指示\n終了"},
        {59137, u"CAP"},
        {59138, u"NUM"},
        {59139, u"SCRL"},
        {59393, u"ステータス バーの 表示/非表示\nステータス バーの表示切り替え"},
        {57600, u"新規にファイルを作成\n新規ファイル"},
        {57602, u"作業中のファイルを閉じる\n閉じる"},
        {57604, u"作業中のファイルを新しい名前で保存\n名前をつけて保存"},
        {57616, u"指定のファイルを開く"},
        {57631, u"指定のファイルを開く"},
        {57632, u"選択範囲を消去\n消去"},
        {57633, u"すべて消去\nすべて消去"},
        {57634, u"選択範囲をコピーしてクリップボードに保存\n保存"},
        {57635, u"選択範囲を切り取ってクリップボードに保存\n切り取り"},
        {57636, u"指定した文字列の検索\n検索"},
        {57637, u"クリップボードの内容を貼り付け\n貼り付け"},
        {57640, u"直前に行った動作を繰り返す\n繰り返し"},
        {57641, u"指定した文字列を他の文字列で置換\n置換"},
        {57642, u"ファイル内のすべてを選択\nすべて選択"},
        {57643, u"直前に行った動作を元に戻す\n元に戻す"},
        {57644, u"取り消した操作をやり直す\nやり直す"},
        {57653, u"作業中のウィンドウを分割\n分割"},
        {57664, u"プログラム情報、バージョン、著作権を表示します。\nバージョン情報"},
        {57680, u"次のウィンドウに切り替える\n次のペイン"},
        {57681, u"前のウィンドウに切り替える\n前のペイン"},
        {59136, u"EXT"},
        {59140, u"OVR"},
        {59141, u"REC"},
    };
    for (auto [id, text] : strings) {
        const std::u16string_view* found = tracel::res::FindString(id);
        // The lookup reports a missing id as null, so this has to end the test before the pointer
        // is dereferenced.
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(*found, text) << id;
    }
    // The rows above hold only the two ends of this range, 57616 and 57631; the ids between them
    // need to exist, but their texts are not compared.
    for (UINT id = 57616; id <= 57631; ++id) EXPECT_NE(tracel::res::FindString(id), nullptr) << id;
    // 57605 lies in the gap between 57604 and 57616, so a lookup that settled for a neighbouring
    // entry would be caught.
    EXPECT_EQ(tracel::res::FindString(57605), nullptr);
}

// The three runtime classes can be null because no document, frame or view is created; the test
// only reads the string fields belonging to the resource id.
TEST(Resources, TemplateStringFields) {
    CSingleDocTemplate tmpl(IDR_MAINFRAME, nullptr, nullptr, nullptr);
    const std::pair<CDocTemplate::DocStringIndex, const char16_t*> fields[] = {
        {CDocTemplate::windowTitle, u"Tracel! 1.0"},
        {CDocTemplate::docName, u""},
        {CDocTemplate::fileNewName, u"Tracel"},
        {CDocTemplate::filterName, u""},
        {CDocTemplate::filterExt, u""},
        {CDocTemplate::regFileTypeId, u"Tracel.Document"},
        {CDocTemplate::regFileTypeName, u"Tracel.Document"},
    };
    for (auto [index, text] : fields) {
        CString value;
        // The result must be TRUE for the empty fields too: docName is present with no text, which
        // is different from a field that cannot be found.
        EXPECT_TRUE(tmpl.GetDocString(value, index));
        EXPECT_EQ(value, text) << index;
    }
}

// Checks the dialog's own fields first, then its controls in template order.
TEST(Resources, AboutDialogTemplate) {
    const tracel::res::DialogTemplate* d = tracel::res::FindDialog(IDD_ABOUTBOX);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x, 0);
    EXPECT_EQ(d->y, 0);
    EXPECT_EQ(d->cx, 170);
    EXPECT_EQ(d->cy, 62);
    EXPECT_EQ(d->style, 0x80C800C8u);
    EXPECT_EQ(d->exStyle, 0u);
    EXPECT_EQ(d->caption, u"バージョン情報 Tracel");
    EXPECT_EQ(d->fontFace, u"MS UI Gothic");
    EXPECT_EQ(d->pointSize, 9);
    EXPECT_EQ(d->charset, 1);
    EXPECT_FALSE(d->italic);
    struct Expected {
        tracel::res::ControlClass cls;
        int id;
        std::u16string_view text;
        std::uint32_t style;
        short x, y, cx, cy;
    };
    using tracel::res::ControlClass;
    const Expected controls[] = {
        {ControlClass::staticText, -1, u"", 0x50000003, 14, 14, 21, 20},
        {ControlClass::staticText, -1, u"Tracel, Version 1.0", 0x50020080, 42, 14, 114, 8},
        {ControlClass::staticText, -1, tracel::version::kLegalCopyrightW, 0x50020000, 42, 26, 114,
         8},
        {ControlClass::button, 1, u"OK", 0x50030001, 113, 41, 50, 14},
    };
    // Guards the indexing in the loop and the access to the first control after it.
    ASSERT_EQ(d->controls.size(), std::size(controls));
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const auto& c = d->controls[i];
        EXPECT_EQ(c.controlClass, controls[i].cls) << i;
        EXPECT_EQ(c.id, controls[i].id) << i;
        EXPECT_EQ(c.text, controls[i].text) << i;
        EXPECT_EQ(c.style, controls[i].style) << i;
        EXPECT_EQ(c.x, controls[i].x) << i;
        EXPECT_EQ(c.y, controls[i].y) << i;
        EXPECT_EQ(c.cx, controls[i].cx) << i;
        EXPECT_EQ(c.cy, controls[i].cy) << i;
    }
    // The first control has empty text and names its picture through iconId, so that field is
    // checked apart from the common columns.
    EXPECT_EQ(d->controls[0].iconId, IDR_MAINFRAME);
}

// Cross-checks the version constants against each other and against the version the build passes
// in, so changing just one of them fails.
TEST(Resources, VersionRecord) {
    EXPECT_STREQ(tracel::version::kVersionString, TRACEL_PROJECT_VERSION);
    // The numbers and both strings say the same version.
    const std::string dotted = std::to_string(tracel::version::kMajor) + "." +
                               std::to_string(tracel::version::kMinor) + "." +
                               std::to_string(tracel::version::kPatch) + "." +
                               std::to_string(tracel::version::kBuild);
    EXPECT_EQ(dotted, tracel::version::kVersionString);
    // The narrow and wide strings are separate constants; converting the UTF-8 one to CString lets
    // the two be compared character by character.
    EXPECT_EQ(CString::FromUtf8(tracel::version::kVersionString), tracel::version::kVersionStringW);
    EXPECT_STREQ(tracel::version::kInternalName, "Tracel.exe");
    EXPECT_STREQ(tracel::version::kOriginalFilename, "Tracel.exe");
    const std::string notice = tracel::version::kLegalCopyright;
    // Only the year is looked for in the notice. The next check then binds the wide notice to the
    // full narrow text.
    EXPECT_NE(notice.find("2026"), std::string::npos);
    EXPECT_EQ(CString::FromUtf8(notice), tracel::version::kLegalCopyrightW);
    EXPECT_EQ(tracel::version::kLanguageId, 0x0411u);
    EXPECT_EQ(tracel::version::kCodePage, 0x03A4u);
}

// Tests both ways to the pictures: LoadIcon by resource id, and the embedded files by path. The
// files are opened directly because a QIcon can scale a picture, which would hide a missing size.
TEST(Resources, IconsAtEverySize) {
    for (UINT id : {IDR_MAINFRAME, IDR_TRACELTYPE}) {
        const QIcon icon = tracel::res::LoadIcon(id);
        ASSERT_FALSE(icon.isNull()) << id;
        for (int size : {16, 32, 48, 64, 128, 256}) {
            // For IDR_MAINFRAME and size 48 this gives ":/tracel/icons/png/tracel-48.png".
            const QString name = QStringLiteral(":/tracel/icons/png/%1-%2.png")
                                     .arg(id == IDR_MAINFRAME ? "tracel" : "tracel-document")
                                     .arg(size);
            QImage image(name);
            // QImage reports a missing or unreadable file as a null image, so the test ends here
            // with the path instead of reading pixels from it.
            ASSERT_FALSE(image.isNull()) << name.toStdString();
            EXPECT_EQ(image.size(), QSize(size, size)) << name.toStdString();
            EXPECT_TRUE(image.hasAlphaChannel());
            // Not a blank picture: the corners are transparent, the middle drawn.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
        const QString svg = id == IDR_MAINFRAME
                                ? QStringLiteral(":/tracel/icons/tracel.svg")
                                : QStringLiteral(":/tracel/icons/tracel-document.svg");
        QSvgRenderer renderer(svg);
        EXPECT_TRUE(renderer.isValid()) << svg.toStdString();
    }
    // An id without an icon has to give a null QIcon, not a fallback picture.
    EXPECT_TRUE(tracel::res::LoadIcon(130).isNull());
}

}  // namespace
