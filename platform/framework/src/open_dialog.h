// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog that picks a file to open. Qt's own file dialog lists a folder
// through Qt's directory reading, which leaves out every name that is not
// UTF-8; this one reads the folder's bytes, shows each name as Qt shows file
// names (U+FFFD for a stray byte) and answers the bytes of the name picked.
#pragma once

#include <tracel/framework/cstring.h>

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace tracel::fw::detail {

// The patterns of a Qt name filter ("JPEG (*.jpg *.jpeg)"), in order.
QStringList FilterPatterns(const QString& nameFilter);

class OpenFileDialog : public QDialog {
  public:
    // Opens in `folder` (the last folder a file was picked from when empty,
    // else the working folder) with `name` typed and the first type chosen.
    OpenFileDialog(QWidget* parent, const QStringList& nameFilters, const CString& folder,
                   const QString& name, bool fileMustExist);

    // The file picked or typed, bytes that are not UTF-8 as their escapes.
    const CString& ChosenPath() const { return m_chosen; }
    // The position in the name filters of the type chosen.
    int ChosenFilter() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Entry {
        std::string name;  // the bytes
        QString shown;
        bool folder;
    };

    void ShowFolder(std::string folder);
    void Refill();
    void Activate(QListWidgetItem* item);
    void OpenTyped();
    void GoToTypedFolder();
    // Shows `path` when it is a folder, else picks it, unless a file must
    // exist and none does (then says so).
    void Take(const CString& path);

    QStringList m_nameFilters;
    bool m_fileMustExist;
    std::string m_folder;  // absolute, as bytes
    std::vector<Entry> m_entries;
    CString m_chosen;
    QLineEdit* m_folderEdit;
    QListWidget* m_list;
    QLineEdit* m_nameEdit;
    QComboBox* m_types;
};

}  // namespace tracel::fw::detail
