// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/version.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "fixture.h"
#include "open_dialog_driver.h"

namespace fwtest {
namespace {

using DialogTest = FrameworkTest;

// Checks the file, message and template dialogs, from their helper functions up to whole modal
// runs. The plain tests call CFileDialog's static converters for filters and extensions on tables
// of cases. The DialogTest cases go through DoModal or a message box call, where hooks in
// tracel::fw::Seams answer in place of a user. After Seams::Reset the real Qt dialogs open, and
// the answer must be queued before the modal call, because that call blocks until the dialog
// closes. What a hook or callback sees is copied into locals and compared afterwards.
TEST(FileDialogFilter, ConvertsToQtNameFilters) {
    struct Case {
        const char16_t* filter;
        QStringList expected;
    };
    // The filter text is pairs of label and pattern split by bars. Semicolons become spaces and
    // "*.*" becomes "*". A label that already lists its patterns is not given them twice, while
    // "Text" gets "(*.txt)" added. The closing double bar may be missing, as in the A and B case.
    const Case cases[] = {
        {u"JPEGファイル (*.jpg; *.jpeg)|*.jpg;*.jpeg|PNGファイル (*.png)|*.png|GIFファイル "
         u"(*.gif)|*.gif|BMPファイル (*.bmp)|*.bmp||",
         {QStringLiteral("JPEGファイル (*.jpg *.jpeg)"), QStringLiteral("PNGファイル (*.png)"),
          QStringLiteral("GIFファイル (*.gif)"), QStringLiteral("BMPファイル (*.bmp)")}},
        {u"画像ファイル (*.jpg; *.jpeg; *.png; *.gif; *.bmp)|*.jpg; *.jpeg; *.png; *.gif; *.bmp||",
         {QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif *.bmp)")}},
        {u"すべてのファイル (*.*)|*.*||", {QStringLiteral("すべてのファイル (*)")}},
        {u"Text|*.txt||", {QStringLiteral("Text (*.txt)")}},
        // Parentheses that list something else stay part of the words.
        {u"Old (1990s)|*.bmp||", {QStringLiteral("Old (1990s) (*.bmp)")}},
        {u"A|*.a|B|*.b", {QStringLiteral("A (*.a)"), QStringLiteral("B (*.b)")}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFileDialog::ConvertFilter(c.filter), c.expected)
            << QString::fromUtf16(c.filter).toStdString();
    }
    // A null filter is accepted and gives an empty list, like the empty text in the table.
    EXPECT_TRUE(CFileDialog::ConvertFilter(nullptr).isEmpty());
}

TEST(FileDialogDefaultExtension, AppendedOnlyWhenTheNameHasNone) {
    struct Case {
        const char16_t* name;
        const char16_t* ext;
        const char16_t* expected;
    };
    // The dot is looked for in the last part of the path, so the one in "d.dir" does not count,
    // while ".hidden" counts as having an extension. An extension already there stays even if it
    // differs from the default, and the default may come with or without its dot.
    const Case cases[] = {
        {u"/d/x", u"png", u"/d/x.png"},         {u"/d/x", u".png", u"/d/x.png"},
        {u"/d/x.jpg", u"png", u"/d/x.jpg"},     {u"/d/x.JPG", u"png", u"/d/x.JPG"},
        {u"/d.dir/x", u"png", u"/d.dir/x.png"}, {u"/d/x", u"", u"/d/x"},
        {u"/d/写真", u"gif", u"/d/写真.gif"},   {u"/d/.hidden", u"png", u"/d/.hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFileDialog::ApplyDefaultExtension(c.name, c.ext), c.expected)
            << U8(CString(c.name));
    }
}

TEST(FileDialogDefaultExtension, FollowsTheChosenTypeAfterTheFirst) {
    const QStringList filters = {QStringLiteral("JPEGファイル (*.jpg *.jpeg)"),
                                 QStringLiteral("PNGファイル (*.png)"),
                                 QStringLiteral("すべてのファイル (*)"),
                                 QStringLiteral("Backups (*.b?k)"), QStringLiteral("Old (1990s)")};
    struct Case {
        int chosen;
        const char16_t* defaultExt;
        const char16_t* expected;
    };
    // Index 0 keeps the caller's default. A later type gives its own first extension, so type 1
    // turns "gif" into "png". A type with a wildcard in its extension, or with no pattern, gives
    // an empty one. Indexes outside the five entries, -1 and 5 here, fall back to the default.
    const Case cases[] = {
        {0, u"png", u"png"}, {0, u"", u""},        {1, u"gif", u"png"},
        {1, u"", u"png"},    {2, u"png", u""},     {3, u"png", u""},
        {4, u"png", u""},    {-1, u"gif", u"gif"}, {5, u"gif", u"gif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFileDialog::ExtensionForType(filters, c.chosen, c.defaultExt), c.expected)
            << c.chosen;
    }
}

TEST_F(DialogTest, FileDialogSeamSeesWhatTheRealDialogGets) {
    // Stays empty unless the hook runs, so the check after DoModal also proves that the dialog
    // went through it.
    std::optional<tracel::fw::FileDialogRequest> seen;
    // The hook stays in place between dialogs, so this one answers both the save dialog and the
    // open dialog below.
    tracel::fw::Seams::fileDialog = [&seen](const tracel::fw::FileDialogRequest& r) {
        seen = r;
        return std::optional<QString>(QStringLiteral("/out/picked"));
    };
    CFileDialog save(FALSE, u".png", u"sketch_cat", 0,
                     u"PNGファイル (*.png)|*.png|BMPファイル (*.bmp)|*.bmp||", nullptr, 0, TRUE);
    ASSERT_EQ(save.DoModal(), static_cast<INT_PTR>(IDOK));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->open);
    // The dialog was given ".png"; the request carries the extension without its dot.
    EXPECT_EQ(seen->defaultSuffix, QStringLiteral("png"));
    EXPECT_EQ(seen->initialName, QStringLiteral("sketch_cat"));
    EXPECT_EQ(seen->nameFilters, (QStringList{QStringLiteral("PNGファイル (*.png)"),
                                              QStringLiteral("BMPファイル (*.bmp)")}));
    // The hook answered without an extension. The default is added before the path is stored, so
    // the name, extension, title and folder are all cut from the completed path.
    EXPECT_EQ(save.GetPathName(), u"/out/picked.png");
    EXPECT_EQ(save.GetFileName(), u"picked.png");
    EXPECT_EQ(save.GetFileExt(), u"png");
    EXPECT_EQ(save.GetFileTitle(), u"picked");
    EXPECT_EQ(save.GetFolderPath(), u"/out");

    // Cleared so that the values checked next can come only from the open dialog.
    seen.reset();
    CFileDialog open(TRUE, nullptr, nullptr, 0, u"画像ファイル (*.jpg; *.png)|*.jpg; *.png||",
                     nullptr, 0, TRUE);
    ASSERT_EQ(open.DoModal(), static_cast<INT_PTR>(IDOK));
    EXPECT_TRUE(seen->open);
    EXPECT_TRUE(seen->defaultSuffix.isEmpty());
    EXPECT_TRUE(seen->initialName.isEmpty());
    EXPECT_EQ(open.GetPathName(), u"/out/picked");  // no default extension

    tracel::fw::Seams::fileDialog = [](const tracel::fw::FileDialogRequest&) {
        // This answer also carries the chosen type. Index 1 is the second filter, BMP, and its
        // extension wins over the default ".png".
        return std::optional<tracel::fw::FileDialogAnswer>({QStringLiteral("/out/picked"), 1});
    };
    CFileDialog typed(FALSE, u".png", u"sketch_cat", 0,
                      u"PNGファイル (*.png)|*.png|BMPファイル (*.bmp)|*.bmp||", nullptr, 0, TRUE);
    ASSERT_EQ(typed.DoModal(), static_cast<INT_PTR>(IDOK));
    EXPECT_EQ(typed.GetPathName(), u"/out/picked.bmp");
}

TEST_F(DialogTest, FileDialogCancelAndRelativeNames) {
    CFileDialog cancelled(TRUE, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(cancelled.DoModal(), static_cast<INT_PTR>(IDCANCEL));
    EXPECT_TRUE(cancelled.GetPathName().IsEmpty());

    tracel::fw::Seams::fileDialog = [](const tracel::fw::FileDialogRequest&) {
        // Both steps are needed here: "sub/.." cancels out and the rest is joined to the current
        // folder, then the default extension is added.
        return std::optional<QString>(QStringLiteral("sub/../名前"));
    };
    CFileDialog typed(FALSE, u"bmp", nullptr, 0, nullptr);
    ASSERT_EQ(typed.DoModal(), static_cast<INT_PTR>(IDOK));
    EXPECT_EQ(typed.GetPathName(), tracel::fw::FromQString(QDir::currentPath() + "/名前.bmp"));
}

// With no seam the real Qt dialog comes up; it is answered here as a user would.
TEST_F(DialogTest, WithoutASeamTheRealDialogsAreShown) {
    tracel::fw::Seams::Reset();
    QString boxText;
    // A zero timer fires only once events are processed, which here happens inside the modal call.
    // Queued after that call, it would come too late to answer the box.
    QTimer::singleShot(0, [&boxText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // If something other than a message box is active, boxText stays empty and the comparison
        // below fails.
        if (!box) return;
        boxText = box->text();
        box->buttons().front()->click();
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"保存に失敗しました。", u"エラー", MB_OK),
              static_cast<int>(IDOK));
    EXPECT_EQ(boxText, QStringLiteral("保存に失敗しました。"));

    QStringList filters;
    QString suffix;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // The settings are read before reject(), while the dialog is still at hand.
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        dialog->reject();
    });
    CFileDialog save(FALSE, u".png", u"sketch_cat", 0, u"PNGファイル (*.png)|*.png||");
    EXPECT_EQ(save.DoModal(), static_cast<INT_PTR>(IDCANCEL));
    EXPECT_EQ(filters, QStringList{QStringLiteral("PNGファイル (*.png)")});
    EXPECT_EQ(suffix, QStringLiteral("png"));
}

// The real open dialog opens in the folder it is given, lists folders first,
// leaves hidden names out, its filter takes camera files named in capitals,
// and a double click on a folder shows that folder.
TEST_F(DialogTest, TheOpenDialogListsCapitalExtensionsInItsInitialFolder) {
    tracel::fw::Seams::Reset();
    QTemporaryDir dir;
    // The subfolder has to exist first, because opening a file for writing does not create the
    // folders in its path.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    for (const char* name : {"a.jpg", "DSC_0001.JPG", "IMG_1234.PNG", "SCAN.JPEG", "notes.txt",
                             ".hidden.jpg", "sub/inner.png", "sub/inner.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString title, folder, inSub, back;
    QStringList listed, listedInSub;
    // Only registers the callback; its body runs while DoModal below is showing the dialog, and
    // the checks wait until that has returned.
    tracel::test::WhenOpenDialogIsUp([&](QDialog& dialog) {
        title = dialog.windowTitle();
        auto* lookIn = dialog.findChild<QLineEdit*>(QStringLiteral("lookInEdit"));
        folder = lookIn->text();
        listed = tracel::test::Listed(dialog);
        // On a failed double click the remaining strings stay empty, so the checks on the
        // subfolder report it.
        if (!tracel::test::DoubleClick(dialog, QStringLiteral("sub"))) return;
        inSub = lookIn->text();
        listedInSub = tracel::test::Listed(dialog);
        // Typing the parent step goes back up, so the folder read next must equal the initial one.
        tracel::test::TypeAndEnter(dialog, "lookInEdit", QStringLiteral(".."));
        back = lookIn->text();
    });
    CFileDialog open(TRUE, nullptr, nullptr, 0,
                     u"画像ファイル (*.jpg; *.jpeg; *.png; *.gif; *.bmp)|*.jpg; *.jpeg; *.png; "
                     u"*.gif; *.bmp||");
    // Must be set before DoModal, which is where the starting folder is used.
    open.m_strInitialDir = tracel::fw::FromQString(dir.path());
    EXPECT_EQ(open.DoModal(), static_cast<INT_PTR>(IDCANCEL));
    EXPECT_EQ(title, QCoreApplication::translate("QFileDialog", "Open"));
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
    // The files are ordered without regard to case, since "a.jpg" comes before "DSC_0001.JPG".
    // "notes.txt" is missing because the filter has no pattern for it.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("sub"), QStringLiteral("a.jpg"),
                                   QStringLiteral("DSC_0001.JPG"), QStringLiteral("IMG_1234.PNG"),
                                   QStringLiteral("SCAN.JPEG")}));
    EXPECT_EQ(inSub, QDir(dir.path()).absolutePath() + QStringLiteral("/sub"));
    EXPECT_EQ(listedInSub, QStringList{QStringLiteral("inner.png")});
    EXPECT_EQ(back, QDir(dir.path()).absolutePath());
}

TEST_F(DialogTest, MessageBoxSeamGetsTextCaptionAndStyle) {
    EXPECT_EQ(MessageBoxW(nullptr, u"保存に失敗しました。", u"エラー", MB_OK),
              static_cast<int>(IDOK));
    // The size is asserted before the entry is read, since indexing an empty vector is undefined.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"保存に失敗しました。");
    EXPECT_EQ(boxes[0].caption, u"エラー");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].owner, nullptr);
    CTestApp application;
    application.m_strAppName = u"Tracel!";
    // No caption is passed, so the box takes the application's name set just above.
    AfxMessageBox(u"x");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, u"Tracel!");
}

// Pixels of dialog units, by the rule written out: x * baseX / 4 and
// y * baseY / 8, rounded half up, with the base from the dialog's font.
int Dlu(int units, int base, int per) {
    // The cast keeps the fraction that integer division would drop, and adding 0.5 before floor
    // rounds halves up. For 14 units with a base of 7 per 4, 24.5 becomes 25.
    return static_cast<int>(std::floor(units * static_cast<double>(base) / per + 0.5));
}

TEST_F(DialogTest, AboutDialogIsBuiltFromItsTemplate) {
    // Holds copies of what the hook sees rather than widget pointers, so the checks after DoModal
    // do not depend on the widgets still existing.
    struct Seen {
        QString caption, family;
        QStringList texts;
        std::vector<QRect> geometry;
        QSize size;
        bool iconShown = false, okDefault = false;
        int baseX = 0, baseY = 0;
    } seen;
    tracel::fw::Seams::dialog = [&seen](CDialog& dialog) -> INT_PTR {
        QDialog* w = dialog.GetDialogWidget();
        seen.caption = w->windowTitle();
        seen.family = QFontInfo(w->font()).family();
        seen.size = w->size();
        const QFontMetrics metrics(w->font(), w);
        // The average width of the 52 letters, rounded to the nearest pixel in integers. An
        // advance of 390 gives 15 for a pair, and (15 + 1) / 2 is 8.
        seen.baseX = (metrics.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                          26 +
                      1) /
                     2;
        seen.baseY = metrics.height();
        // Texts and rectangles are gathered in the order of the controls, and the expected lists
        // below rely on that order.
        for (QWidget* c : dialog.GetControls()) {
            seen.geometry.push_back(c->geometry());
            if (auto* label = qobject_cast<QLabel*>(c)) {
                // The icon is a label as well; it has a pixmap and no text, which is why the first
                // expected text is empty.
                if (!label->pixmap().isNull()) seen.iconShown = true;
                seen.texts.push_back(label->text());
            } else if (auto* button = qobject_cast<QPushButton*>(c)) {
                seen.texts.push_back(button->text());
                seen.okDefault = button->isDefault();
                // The click sets the dialog's result, so result() must be read after the loop.
                button->click();  // the user presses OK
            }
        }
        return w->result();
    };
    CDialog about(IDD_ABOUTBOX);
    EXPECT_EQ(about.DoModal(), static_cast<INT_PTR>(IDOK));
    EXPECT_EQ(seen.caption, QStringLiteral("バージョン情報 Tracel"));
    // Which family is found depends on the fonts installed, so a Japanese CJK face is accepted
    // too.
    EXPECT_TRUE(seen.family == QStringLiteral("MS UI Gothic") ||
                seen.family.contains(QStringLiteral("CJK JP")))
        << seen.family.toStdString();
    EXPECT_EQ(seen.texts, (QStringList{QString(), QStringLiteral("Tracel, Version 1.0"),
                                       QString::fromUtf8(tracel::version::kLegalCopyright),
                                       QStringLiteral("OK")}));
    EXPECT_TRUE(seen.iconShown);
    EXPECT_TRUE(seen.okDefault);
    EXPECT_EQ(seen.baseX, about.GetBaseUnitX());
    EXPECT_EQ(seen.baseY, about.GetBaseUnitY());
    // With a base of 0 the expected horizontal sizes would all be 0 and would match a collapsed
    // layout.
    ASSERT_GT(seen.baseX, 0);
    EXPECT_EQ(seen.size, QSize(Dlu(170, seen.baseX, 4), Dlu(62, seen.baseY, 8)));
    // Left, top, width and height in dialog units for the icon, the two text lines and the button.
    // The button ends at 163 by 55, inside the dialog's 170 by 62.
    const int boxes4[4][4] = {
        {14, 14, 21, 20}, {42, 14, 114, 8}, {42, 26, 114, 8}, {113, 41, 50, 14}};
    ASSERT_EQ(seen.geometry.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const QRect expected(Dlu(boxes4[i][0], seen.baseX, 4), Dlu(boxes4[i][1], seen.baseY, 8),
                             Dlu(boxes4[i][2], seen.baseX, 4), Dlu(boxes4[i][3], seen.baseY, 8));
        EXPECT_EQ(seen.geometry[static_cast<std::size_t>(i)], expected) << i;
    }
}

TEST_F(DialogTest, CancelEndsTheDialogAndAMissingTemplateFails) {
    tracel::fw::Seams::dialog = [](CDialog& dialog) -> INT_PTR {
        // The hook returns Qt's rejected result, and DoModal has to turn that into IDCANCEL.
        dialog.GetDialogWidget()->reject();  // Escape
        return dialog.GetDialogWidget()->result();
    };
    CDialog about(IDD_ABOUTBOX);
    EXPECT_EQ(about.DoModal(), static_cast<INT_PTR>(IDCANCEL));
    CDialog missing(4242);
    // -1 tells a dialog that could not be made from one the user closed.
    EXPECT_EQ(missing.DoModal(), -1);
}

}  // namespace
}  // namespace fwtest
