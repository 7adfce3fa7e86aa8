// SPDX-License-Identifier: GPL-3.0-or-later
// The real open dialog, used as a person uses it: what its list shows, a
// double click on an entry, a path typed into a field and Enter.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <functional>

namespace tracel::test {

// Runs `use` on the open dialog once it is up, then closes it if `use` left it
// open, so that a dialog the test does not know ends instead of hanging.
inline void WhenOpenDialogIsUp(std::function<void(QDialog&)> use) {
    QTimer::singleShot(0, [use = std::move(use)] {
        // The dialog lives until its exec returns, which is after this runs.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (dialog->findChild<QListWidget*>(QStringLiteral("fileList"))) use(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

// The names the list shows, in its order.
inline QStringList Listed(QDialog& dialog) {
    QStringList names;
    if (auto* list = dialog.findChild<QListWidget*>(QStringLiteral("fileList"))) {
        for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text());
    }
    return names;
}

// Double-clicks the entry of the list shown as `shown` (the `nth` of them when
// several look alike); false when the list shows none.
inline bool DoubleClick(QDialog& dialog, const QString& shown, int nth = 0) {
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("fileList"));
    if (!list) return false;
    const QList<QListWidgetItem*> items = list->findItems(shown, Qt::MatchExactly);
    if (nth >= items.size()) return false;
    list->scrollToItem(items[nth]);
    const QPoint at = list->visualItemRect(items[nth]).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// Types `text` into the field `fieldName` ("fileNameEdit", "lookInEdit") in
// place of what it holds and presses Enter there.
inline void TypeAndEnter(QDialog& dialog, const char* fieldName, const QString& text) {
    auto* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(fieldName));
    if (!field) return;
    field->setFocus();
    field->clear();
    // Key by key with its text, as a keyboard sends characters beyond ASCII.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString key = text.mid(i, n);
        i += n - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
        QApplication::sendEvent(field, &release);
    }
    QTest::keyClick(field, Qt::Key_Return);
}

}  // namespace tracel::test
