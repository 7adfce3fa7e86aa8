// SPDX-License-Identifier: GPL-3.0-or-later
#include "open_dialog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tracel/framework/qtutil.h>

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <optional>

#include "paths.h"

namespace tracel::fw::detail {
namespace {

// The folder the last file was picked from, where the next dialog opens when
// it is given none (as Qt's own dialog does).
std::string& LastFolder() {
    // One value for the whole process: Take writes it when a file is picked and the next
    // constructor reads it. It is empty until the first pick.
    static std::string folder;
    return folder;
}

// Qt's own texts of its file dialog, in the language Qt was given.
QString DialogText(const char* text) {
    return QCoreApplication::translate("QFileDialog", text);
}

std::string Join(const std::string& folder, const std::string& name) {
    // The root already ends in its slash: "/" and "a" give "/a", where the general case would give
    // "//a".
    return folder == "/" ? folder + name : folder + '/' + name;
}

// `path` with "." and ".." taken out and one slash between names; the escapes
// of bytes that are not UTF-8 stay as they are.
CString Cleaned(const CString& path) {
    return FromQString(QDir::cleanPath(ToQString(path)));
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be read
    // counts as no folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A typed path, relative to `folder` unless it starts with a slash. A name
// with U+FFFD is one Qt showed: the disk gives its bytes.
CString TypedPath(const std::string& folder, const QString& typed) {
    const bool absolute = typed.startsWith(u'/');
    if (!typed.contains(QChar::ReplacementCharacter)) {
        const CString given = FromQString(typed);
        // With folder "/a/b", typing "../c" gives "/a/c".
        return Cleaned(absolute ? given : CString::FromUtf8(folder) + u"/" + given);
    }
    return PathFromQString(QDir::cleanPath(
        absolute ? typed : PathToQString(CString::FromUtf8(folder)) + u'/' + typed));
}

}  // namespace

// The last "(" is used, so "Raw (old) (*.raw *.dng)" gives "*.raw" and "*.dng". A filter that does
// not end in ")" gives no patterns, and Refill then lists folders alone.
QStringList FilterPatterns(const QString& nameFilter) {
    const qsizetype open = nameFilter.lastIndexOf(u'(');
    if (open < 0 || !nameFilter.endsWith(u')')) return {};
    return nameFilter.mid(open + 1, nameFilter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
}

OpenFileDialog::OpenFileDialog(QWidget* parent, const QStringList& nameFilters,
                               const CString& folder, const QString& name, bool fileMustExist)
    : QDialog(parent),
      m_nameFilters(nameFilters.isEmpty() ? QStringList{DialogText("All Files (*)")} : nameFilters),
      m_fileMustExist(fileMustExist),
      m_folderEdit(new QLineEdit(this)),
      m_list(new QListWidget(this)),
      m_nameEdit(new QLineEdit(this)),
      m_types(new QComboBox(this)) {
    setObjectName(QStringLiteral("tracelOpenDialog"));
    setWindowTitle(DialogText("Open"));
    m_folderEdit->setObjectName(QStringLiteral("lookInEdit"));
    m_list->setObjectName(QStringLiteral("fileList"));
    m_nameEdit->setObjectName(QStringLiteral("fileNameEdit"));
    m_types->setObjectName(QStringLiteral("fileTypeCombo"));
    m_types->addItems(m_nameFilters);

    auto* parentButton = new QToolButton(this);
    parentButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    parentButton->setToolTip(DialogText("Parent Directory"));
    auto* openButton = new QPushButton(DialogText("&Open"), this);
    auto* cancelButton =
        new QPushButton(QCoreApplication::translate("QPlatformTheme", "Cancel"), this);
    // A push button with auto-default on would take Enter itself; with it off the key reaches
    // keyPressEvent, which decides by focus.
    for (QPushButton* button : {openButton, cancelButton}) button->setAutoDefault(false);
    auto* nameLabel = new QLabel(DialogText("File &name:"), this);
    nameLabel->setBuddy(m_nameEdit);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(DialogText("Look in:"), this), 0, 0);
    grid->addWidget(m_folderEdit, 0, 1);
    grid->addWidget(parentButton, 0, 2);
    grid->addWidget(m_list, 1, 0, 1, 3);
    grid->addWidget(nameLabel, 2, 0);
    grid->addWidget(m_nameEdit, 2, 1);
    grid->addWidget(openButton, 2, 2);
    grid->addWidget(new QLabel(DialogText("Files of type:"), this), 3, 0);
    grid->addWidget(m_types, 3, 1);
    grid->addWidget(cancelButton, 3, 2);
    resize(640, 420);

    connect(parentButton, &QToolButton::clicked, this, [this] {
        const std::string::size_type slash = m_folder.rfind('/');
        // "/a/b" goes to "/a"; "/a" has its only slash at 0 and goes to "/", and the root stays
        // where it is.
        ShowFolder(slash == 0 || slash == std::string::npos ? "/" : m_folder.substr(0, slash));
    });
    connect(openButton, &QPushButton::clicked, this, &OpenFileDialog::OpenTyped);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemActivated, this, &OpenFileDialog::Activate);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item is null when the list is emptied. A folder leaves the name field as it
        // is, so a typed name survives moving over folders.
        if (!item) return;
        const Entry& entry = m_entries[item->data(Qt::UserRole).toUInt()];
        if (!entry.folder) m_nameEdit->setText(entry.shown);
    });
    // Connected after addItems, which already changes the current index; otherwise Refill would
    // run before m_folder is set.
    connect(m_types, &QComboBox::currentIndexChanged, this, &OpenFileDialog::Refill);

    // Each candidate must be an existing folder to be used: the one given, then the last one
    // picked from, then the working folder. The root is left when even the working folder is not
    // known.
    std::optional<std::string> start;
    if (!folder.IsEmpty()) start = PathBytes(Cleaned(folder));
    if (!start || !IsFolder(*start)) start = LastFolder();
    if (start->empty() || !IsFolder(*start)) start = CurrentDirectoryBytes();
    ShowFolder(start->empty() ? "/" : *start);
    m_nameEdit->setText(name);
    m_nameEdit->setFocus();
}

int OpenFileDialog::ChosenFilter() const {
    return m_types->currentIndex();
}

void OpenFileDialog::ShowFolder(std::string folder) {
    // Refill and the relative paths read m_folder, so it is set first. Callers pass an absolute
    // folder that this method does not check.
    m_folder = std::move(folder);
    m_folderEdit->setText(PathToQString(CString::FromUtf8(m_folder)));
    Refill();
}

void OpenFileDialog::Refill() {
    std::vector<QRegularExpression> patterns;
    for (const QString& p : FilterPatterns(m_types->currentText())) {
        // The expression is anchored to the whole name: "*.jpg" matches "A.JPG" but not
        // "a.jpg.bak".
        patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(p),
                              QRegularExpression::CaseInsensitiveOption);
    }
    // Items hold positions in m_entries, so they go before the entries they point to.
    m_list->clear();
    m_entries.clear();
    // A folder that cannot be opened gives null, which skips the loop and leaves an empty list;
    // otherwise the handle is closed on leaving the method.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_folder.c_str()), &::closedir);
    while (dir) {
        const dirent* e = ::readdir(dir.get());
        if (!e) break;
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // hidden, as in every file dialog
        Entry entry{name, PathToQString(CString::FromUtf8(name)), false};
        // Only links and entries of unknown type cost a stat call; a link to a folder is listed as
        // a folder.
        entry.folder = e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                               IsFolder(Join(m_folder, name)));
        const auto matches = [&](const QRegularExpression& re) {
            return re.match(entry.shown).hasMatch();
        };
        // Folders pass whatever the type chosen, so that one can still move through them.
        if (entry.folder || std::any_of(patterns.begin(), patterns.end(), matches))
            m_entries.push_back(std::move(entry));
    }
    QCollator collator;
    // Digits compare as numbers: "img2" comes before "img10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        const int order = collator.compare(a.shown, b.shown);
        // Names the collator finds equal, such as "A.jpg" and "a.jpg", fall back to their bytes,
        // which keeps their order the same on each refill.
        return order != 0 ? order < 0 : a.name < b.name;
    });

    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        auto* item = new QListWidgetItem(m_entries[i].folder ? folderIcon : fileIcon,
                                         m_entries[i].shown, m_list);
        // The position is taken after sorting and stays valid until the next Refill.
        item->setData(Qt::UserRole, static_cast<uint>(i));
    }
}

void OpenFileDialog::Activate(QListWidgetItem* item) {
    if (!item) return;
    // The path is built from the bytes, not the shown text, and before Take runs, since entering a
    // folder deletes this item and its entry.
    Take(CString::FromUtf8(Join(m_folder, m_entries[item->data(Qt::UserRole).toUInt()].name)));
}

void OpenFileDialog::OpenTyped() {
    const QString typed = m_nameEdit->text();
    QListWidgetItem* current = m_list->currentItem();
    // The current item wins even when another entry looks the same. With an empty name field,
    // Enter or Open acts on the current item, folders included.
    if (current && (typed.isEmpty() || typed == current->text())) {
        Activate(current);  // the entry picked, by its bytes
        return;
    }
    if (typed.isEmpty()) return;
    // A name as the list shows it is that entry, unless two entries look alike.
    const Entry* listed = nullptr;
    int alike = 0;
    for (const Entry& entry : m_entries) {
        if (entry.shown == typed) {
            listed = &entry;
            ++alike;
        }
    }
    // No match or several leave the choice to TypedPath, which also handles paths with slashes.
    Take(alike == 1 ? CString::FromUtf8(Join(m_folder, listed->name)) : TypedPath(m_folder, typed));
}

void OpenFileDialog::GoToTypedFolder() {
    const CString path = TypedPath(m_folder, m_folderEdit->text());
    const std::optional<std::string> bytes = PathBytes(path);
    if (bytes && IsFolder(*bytes)) {
        ShowFolder(*bytes);
        return;
    }
    QMessageBox::warning(this, windowTitle(),
                         DialogText("%1\nDirectory not found.\nPlease verify the correct directory "
                                    "name was given.")
                             .arg(m_folderEdit->text()));
    // Puts the folder still being listed back in the field, after the message has quoted the wrong
    // text.
    m_folderEdit->setText(PathToQString(CString::FromUtf8(m_folder)));
}

void OpenFileDialog::Take(const CString& path) {
    const std::optional<std::string> bytes = PathBytes(path);
    if (bytes && IsFolder(*bytes)) {
        ShowFolder(*bytes);
        // A folder name left here would be looked up inside that same folder on the next Enter.
        m_nameEdit->clear();
        return;
    }
    struct stat st {};
    // A path with no byte form cannot be on disk, so it counts as not found. The dialog stays open
    // after the message.
    if (m_fileMustExist && (!bytes || ::stat(bytes->c_str(), &st) != 0)) {
        QMessageBox::warning(
            this, windowTitle(),
            DialogText("%1\nFile not found.\nPlease verify the correct file name was given.")
                .arg(PathToQString(path.Mid(path.ReverseFind(u'/') + 1))));
        return;
    }
    // Set only on the way to accept, so a cancelled dialog leaves it as constructed.
    m_chosen = path;
    if (bytes) {
        const std::string::size_type slash = bytes->rfind('/');
        // "/p/a.jpg" stores "/p" and "/a.jpg" stores "/".
        if (slash != std::string::npos) LastFolder() = slash == 0 ? "/" : bytes->substr(0, slash);
    }
    accept();
}

void OpenFileDialog::keyPressEvent(QKeyEvent* event) {
    // Other keys keep QDialog's handling, such as Escape to cancel. Enter never reaches it, so
    // what Enter does depends on the focus alone.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    QWidget* focus = focusWidget();
    if (focus == m_folderEdit) {
        GoToTypedFolder();
    } else if (auto* button = qobject_cast<QPushButton*>(focus)) {
        button->click();
    } else if (focus != m_list) {  // the list has answered Enter on its own
        OpenTyped();
    }
}

}  // namespace tracel::fw::detail
