// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <tracel/framework/app.h>
#include <tracel/framework/testing.h>
#include <tracel/resource_icons.h>
#include <tracel/resource_tables.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

#include "internal.h"
#include "open_dialog.h"
#include "paths.h"

using tracel::fw::FromQString;
using tracel::fw::ToQString;
using tracel::fw::detail::PathFromQString;
using tracel::fw::detail::PathToQString;

namespace {

// Builds modal dialogs from resource templates and runs the file dialogs. CDialog::DoModal calls
// Build, OnInitDialog and then Qt's loop; buttons, Escape and the close button arrive through
// OnCommand, and EndDialog stores the result and closes the widget. CFileDialog::DoModal builds no
// template: it fills a request, takes the answer from a hook, the framework's open dialog or Qt's
// save dialog, and makes m_strPathName from it. File names that are not UTF-8 get extra steps,
// because Qt's decoded text does not keep their bytes.
class DialogWidget : public QDialog {
  public:
    DialogWidget(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    // Escape and the close button are the cancel command.
    void reject() override { m_owner->OnCommand(IDCANCEL); }

  private:
    // Not owned: it is the CDialog that deletes this widget, at the end of DoModal.
    CDialog* m_owner;
};

// A dialog's frame as its template's style asks for it: a caption, and with
// a system menu the close button; minimise and maximise buttons only when
// asked (the bits that mean group and tab stop on a control).
Qt::WindowFlags FrameFlags(std::uint32_t style) {
    constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
    constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
    // CustomizeWindowHint turns off Qt's default title bar parts, so the window asks for no more
    // than the hints added below.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    // Compared with the whole mask, because some of its bits alone do not make a caption.
    if ((style & tracel::res::kWsCaption) == tracel::res::kWsCaption) flags |= Qt::WindowTitleHint;
    if (style & tracel::res::kWsSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & kWsMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    if (style & kWsMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// Qt shows a byte that is not UTF-8 as U+FFFD, so a proposed name that holds
// one comes back, when the user keeps it, as other bytes: the answer's last
// element, when it is the name as shown (plus any extension), gets the
// proposal's own bytes again.
CString WithProposedBytes(const CString& path, const CString& proposed, const QString& shown) {
    // When the shown name converts back to the proposed one, no bytes were lost and there is
    // nothing to restore.
    if (shown.isEmpty() || FromQString(shown) == proposed) return path;
    const int slash = path.ReverseFind(u'/');
    const QString name = ToQString(path.Mid(slash + 1));
    if (!name.startsWith(shown)) return path;
    const QString rest = name.mid(shown.size());
    // What follows the shown name may be nothing or a single extension. With "a" shown, "a.jpg"
    // gets the proposed bytes plus ".jpg", while "ab" and "a.tar.gz" count as names the user typed
    // and stay as they are.
    if (!rest.isEmpty() && (rest[0] != u'.' || rest.indexOf(u'.', 1) >= 0)) return path;
    return path.Left(slash + 1) + proposed + FromQString(rest);
}

// Static texts show "&&" as "&" and drop a single "&" (the mnemonic mark).
QString StripMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // "A && &B" becomes "A & B"; a "&" at the very end is dropped.
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Qt's save dialog checks a chosen name through its decoded form, which names
// no file when the name is not UTF-8: such a file is looked up by its bytes.
class FileDialogWidget : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

  protected:
    void accept() override {
        const QStringList files = selectedFiles();
        // Several files, or one that Qt can find by its decoded name, need no special care.
        if (files.size() != 1 || QFileInfo::exists(files.constFirst())) {
            QFileDialog::accept();
            return;
        }
        const std::optional<std::string> bytes =
            tracel::fw::detail::PathBytes(tracel::fw::detail::PathFromQString(files.constFirst()));
        struct stat st {};
        if (!bytes || ::stat(bytes->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            QFileDialog::accept();  // Qt's own answer: not found, or a new name
            return;
        }
        // The file exists although Qt cannot see it, so Qt would accept the name without asking
        // about replacement. The question is put here, in Qt's own words and context so that its
        // translation is found.
        if (!testOption(DontConfirmOverwrite)) {
            const QString question =
                QCoreApplication::translate("QFileDialog",
                                            "%1 already exists.\nDo you want to replace it?")
                    .arg(QFileInfo(files.constFirst()).fileName());
            // Any answer but Yes returns without closing, and the user can choose another name.
            if (QMessageBox::warning(this, windowTitle(), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) != QMessageBox::Yes)
                return;
        }
        // Calls QDialog directly, because QFileDialog::accept would check the decoded name again.
        QDialog::accept();
    }
};

}  // namespace

// --- dialogs from templates -------------------------------------------------

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

QDialog* CDialog::GetDialogWidget() const {
    // Null before Build and after DoModal has deleted the widget, as the QPointer clears itself.
    return qobject_cast<QDialog*>(m_pWidget.data());
}

int CDialog::DialogUnitsX(int units, int baseX) {
    // Four horizontal units make one base width: 50 units at a base of 7 are 87.5, rounded to 88
    // pixels.
    return static_cast<int>(std::lround(static_cast<double>(units) * baseX / 4.0));
}

int CDialog::DialogUnitsY(int units, int baseY) {
    // Eight vertical units make one base height: 14 units at a base of 16 are 28 pixels.
    return static_cast<int>(std::lround(static_cast<double>(units) * baseY / 8.0));
}

BOOL CDialog::Build() {
    const tracel::res::DialogTemplate* tmpl = tracel::res::FindDialog(m_nIDHelp);
    if (!tmpl) return FALSE;
    // Without a parent of its own, the dialog is placed over the main window, if there is one.
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    auto* dialog = new DialogWidget(this, owner ? owner->GetSafeWidget() : nullptr);
    // The CWnd parent is null, so the dialog is not attached as a child window; its owner is known
    // to Qt alone, as the widget's parent.
    AttachWidget(dialog, nullptr, m_nIDHelp);
    dialog->setWindowFlags(FrameFlags(tmpl->style));
    dialog->setWindowTitle(ToQString(CString(tmpl->caption)));
    dialog->setModal(true);

    // The template's font, or a Japanese UI font where it is not installed.
    QFont font;
    font.setFamilies({ToQString(CString(tmpl->fontFace)), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("Noto Sans JP"), QStringLiteral("IPAGothic"),
                      QStringLiteral("VL Gothic"), QStringLiteral("sans-serif")});
    font.setPointSize(tmpl->pointSize);
    font.setWeight(tmpl->weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(tmpl->italic);
    dialog->setFont(font);
    const QFontMetrics metrics(font, dialog);
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average letter width, rounded: the 52 letters are divided by 26, then halved with 1
    // added. A width of 364 gives 14 and then 7; 390 gives 15 and then 8. Sizes and positions
    // below depend on both base values, so the font must be settled before this.
    m_baseX = (alphabetWidth / 26 + 1) / 2;
    m_baseY = metrics.height();

    dialog->setFixedSize(DialogUnitsX(tmpl->cx, m_baseX), DialogUnitsY(tmpl->cy, m_baseY));
    QWidget* previousFocus = nullptr;
    for (const auto& control : tmpl->controls) {
        QWidget* widget = nullptr;
        const QString text = ToQString(CString(control.text));
        if (control.controlClass == tracel::res::ControlClass::button) {
            auto* button = new QPushButton(text, dialog);
            const bool isDefault =
                (control.style & tracel::res::kBsTypeMask) == tracel::res::kBsDefPushButton;
            button->setDefault(isDefault);
            // Qt makes buttons in a dialog auto-default unless told otherwise, and Enter would
            // then press whichever button has the focus instead of the template's default.
            button->setAutoDefault(isDefault);
            const UINT id = static_cast<UINT>(control.id);
            // The click carries the template's ID into OnCommand, so IDOK and IDCANCEL reach OnOK
            // and OnCancel through the message map, and a derived class can map further IDs.
            QObject::connect(button, &QPushButton::clicked, dialog, [this, id] { OnCommand(id); });
            widget = button;
        } else {
            auto* label = new QLabel(dialog);
            if ((control.style & tracel::res::kSsTypeMask) == tracel::res::kSsIcon) {
                const QIcon icon = tracel::res::LoadIcon(control.iconId);
                // The size is in logical pixels; the ratio makes the icon sharp on scaled
                // displays.
                label->setPixmap(icon.pixmap(QSize(32, 32), dialog->devicePixelRatioF()));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            } else {
                // Without this, Qt would guess the format and could read a text that looks like
                // markup as rich text.
                label->setTextFormat(Qt::PlainText);
                label->setText((control.style & tracel::res::kSsNoPrefix) ? text
                                                                          : StripMnemonic(text));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(true);
            }
            widget = label;
        }
        widget->setGeometry(DialogUnitsX(control.x, m_baseX), DialogUnitsY(control.y, m_baseY),
                            DialogUnitsX(control.cx, m_baseX), DialogUnitsY(control.cy, m_baseY));
        // An explicit setVisible(false) keeps a control hidden when the dialog itself is shown.
        widget->setVisible((control.style & tracel::res::kWsVisible) != 0);
        if (control.style & tracel::res::kWsTabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            // Links each tab stop to the one before it, so Tab follows the order of the template.
            if (previousFocus) QWidget::setTabOrder(previousFocus, widget);
            previousFocus = widget;
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        // Labels and buttons alike are added, so an index here equals the control's index in the
        // template.
        m_controls.push_back(widget);
    }
    if (previousFocus) previousFocus->setFocus();
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    // Returns -1 when the dialog is already open or its template does not exist.
    if (m_pWidget || !Build()) return -1;
    m_nResult = -1;
    INT_PTR result = -1;
    tracel::fw::detail::CallGuarded([&] {
        OnInitDialog();
        // When the hook is set, it stands in for the event loop and its return value becomes the
        // result; the widgets are built and OnInitDialog has run by then.
        if (tracel::fw::Seams::dialog) {
            result = tracel::fw::Seams::dialog(*this);
        } else {
            // Cancel is the answer if the loop ends without EndDialog.
            m_nResult = static_cast<int>(IDCANCEL);
            GetDialogWidget()->exec();
            result = m_nResult;
        }
    });
    // These pointers are children of the dialog widget and die with it, so the list is emptied
    // first. Deleting the widget also clears m_pWidget, and DoModal can then be called again.
    m_controls.clear();
    if (m_pWidget) delete m_pWidget.data();
    m_hWnd = nullptr;
    return result;
}

void CDialog::OnOK() {
    EndDialog(static_cast<int>(IDOK));
}

void CDialog::OnCancel() {
    EndDialog(static_cast<int>(IDCANCEL));
}

void CDialog::EndDialog(int nResult) {
    // Stored before the widget closes, because DoModal reads m_nResult and not the return value of
    // exec. Calling done avoids DialogWidget::reject, which would send IDCANCEL back into
    // OnCommand.
    m_nResult = nResult;
    if (QDialog* dialog = GetDialogWidget()) dialog->done(nResult);
}

BOOL CDialog::OnCommand(UINT nID) {
    return CWnd::OnCommand(nID);
}

// --- file dialog ------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName,
                         DWORD dwFlags, LPCTSTR lpszFilter, CWnd* pParentWnd, DWORD, BOOL)
    : CDialog(0, pParentWnd),
      m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt),
      m_strFileName(lpszFileName),
      m_dwFlags(dwFlags),
      m_strFilter(lpszFilter) {
    // The extension is taken with or without its dot.
    while (!m_strDefExt.IsEmpty() && m_strDefExt[0] == u'.') m_strDefExt = m_strDefExt.Mid(1);
}

QStringList CFileDialog::ConvertFilter(LPCTSTR filter) {
    QStringList result;
    if (!filter) return result;
    const QStringList fields = ToQString(filter).split(u'|');
    // Fields come in pairs of description and patterns: "Images
    // (*.jpg;*.png)|*.jpg;*.png|All|*.*||" gives "Images (*.jpg *.png)" and "All (*)". A last
    // description without patterns is ignored.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString description = fields[i].trimmed();
        if (description.isEmpty()) break;  // "||" ends the list
        QStringList patterns;
        for (QString p : fields[i + 1].split(u';', Qt::SkipEmptyParts)) {
            p = p.trimmed();
            if (p.isEmpty()) continue;
            // "*.*" means every file, also those without a dot.
            patterns.push_back(p == QLatin1String("*.*") ? QStringLiteral("*") : p);
        }
        // A pair without patterns is left out, so filter indexes elsewhere count the converted
        // list, not the pairs of the original text.
        if (patterns.isEmpty()) continue;
        // A description that already lists the patterns in parentheses keeps
        // its words; Qt reads the patterns from the last parentheses.
        QString words = description;
        const qsizetype open = description.lastIndexOf(u'(');
        if (description.endsWith(u')') && open >= 0) {
            QStringList listed;
            for (QString p :
                 description.mid(open + 1, description.size() - open - 2)
                     .split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
                listed.push_back(p == QLatin1String("*.*") ? QStringLiteral("*") : p);
            }
            // Parentheses that hold something else stay part of the words: "Raw (all)" with
            // "*.cr2" becomes "Raw (all) (*.cr2)".
            if (listed == patterns) words = description.left(open).trimmed();
        }
        result.push_back(words + QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return result;
}

CString CFileDialog::ApplyDefaultExtension(const CString& name, const CString& defaultExt) {
    CString ext = defaultExt;
    while (!ext.IsEmpty() && ext[0] == u'.') ext = ext.Mid(1);
    if (ext.IsEmpty() || name.IsEmpty()) return name;
    // Only the last path element is checked for a dot: "/a.b/photo" with "jpg" becomes
    // "/a.b/photo.jpg", while "photo.png" and ".profile" stay as they are.
    const CString last = name.Mid(name.ReverseFind(u'/') + 1);
    if (last.IsEmpty() || last.Find(u'.') >= 0) return name;
    return name + u"." + ext;
}

CString CFileDialog::ExtensionForType(const QStringList& nameFilters, int nameFilter,
                                      const CString& defaultExt) {
    // The first filter, an index of -1 for a filter not found, and one past the end take the
    // caller's default extension.
    if (nameFilter <= 0 || nameFilter >= nameFilters.size()) return defaultExt;
    const QStringList patterns = tracel::fw::detail::FilterPatterns(nameFilters[nameFilter]);
    // Accepts a star, a dot and one plain extension: "*.jpg" gives "jpg". "*" and "*.tar.gz" do
    // not match and give an empty result, so no extension is added. Just the first pattern of a
    // filter is looked at.
    static const QRegularExpression plainExtension(QStringLiteral("^\\*\\.([^*?\\[\\]./]+)$"));
    const QRegularExpressionMatch match =
        patterns.isEmpty() ? QRegularExpressionMatch() : plainExtension.match(patterns.front());
    return match.hasMatch() ? FromQString(match.captured(1)) : CString();
}

INT_PTR CFileDialog::DoModal() {
    tracel::fw::FileDialogRequest request;
    request.open = m_bOpenFileDialog != FALSE;
    request.nameFilters = ConvertFilter(m_strFilter);
    request.defaultSuffix = ToQString(m_strDefExt);
    // A folder in the proposed name takes precedence over m_strInitialDir. With no slash the index
    // is -1, and the Mid calls below return the whole name.
    const int slash = m_strFileName.ReverseFind(u'/');
    request.directory =
        slash >= 0 ? PathToQString(m_strFileName.Left(slash + 1)) : PathToQString(m_strInitialDir);
    request.initialName = PathToQString(m_strFileName.Mid(slash + 1));
    request.flags = m_dwFlags;
    request.owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();

    std::optional<tracel::fw::FileDialogAnswer> chosen;
    // A set hook answers in place of either dialog; its answer goes through the same path steps
    // below.
    if (tracel::fw::Seams::fileDialog) {
        chosen = tracel::fw::Seams::fileDialog(request);
    } else if (request.open) {
        // Our own list of the folder: Qt's leaves out names that are not UTF-8.
        tracel::fw::detail::OpenFileDialog dialog(
            request.owner ? request.owner->GetSafeWidget() : nullptr, request.nameFilters,
            slash >= 0 ? m_strFileName.Left(slash + 1) : m_strInitialDir, request.initialName,
            (m_dwFlags & OFN_FILEMUSTEXIST) != 0);
        // The path travels with its escapes, which no step below changes.
        if (dialog.exec() == QDialog::Accepted)
            chosen.emplace(ToQString(dialog.ChosenPath()), dialog.ChosenFilter());
    } else {
        FileDialogWidget dialog(request.owner ? request.owner->GetSafeWidget() : nullptr);
        // Qt's own dialog on every desktop: its texts are translated, its
        // filters ignore letter case (DSC_0001.JPG is a JPEG) and a typed name
        // that does not exist is taken as typed.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.nameFilters.isEmpty()) dialog.setNameFilters(request.nameFilters);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // A name typed without extension takes the chosen type's; Qt appends
        // the suffix itself, before it asks about replacing a file.
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, &request, this](const QString& filter) {
                // The same rule sets the extension at the end of DoModal, so the file Qt asks
                // about replacing is the one that is returned.
                dialog.setDefaultSuffix(ToQString(ExtensionForType(
                    request.nameFilters, static_cast<int>(request.nameFilters.indexOf(filter)),
                    m_strDefExt)));
            });
        // FileDialogWidget::accept reads this option too, so its own question follows the same
        // flag.
        if (!(m_dwFlags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
        if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen.emplace(
                dialog.selectedFiles().constFirst(),
                static_cast<int>(request.nameFilters.indexOf(dialog.selectedNameFilter())));
        }
    }
    // No answer and a blank name both count as cancel, and m_strPathName keeps its former value.
    if (!chosen || chosen->name.trimmed().isEmpty()) return IDCANCEL;
    QString path = chosen->name;
    if (!QDir::isAbsolutePath(path)) {
        // A relative answer is resolved against the folder the dialog was asked to start in, or
        // the current folder when none was given.
        const QString base = request.directory.isEmpty() ? QDir::currentPath() : request.directory;
        path = QDir(base).absoluteFilePath(path);
    }
    // The path is cleaned first, since WithProposedBytes compares what follows the last slash.
    const CString named = WithProposedBytes(PathFromQString(QDir::cleanPath(path)),
                                            m_strFileName.Mid(slash + 1), request.initialName);
    // The extension comes after the bytes are restored. "photo" with a third filter of "*.png"
    // becomes "photo.png"; a name to which Qt already added its suffix has a dot and is left
    // alone.
    m_strPathName = ApplyDefaultExtension(
        named, ExtensionForType(request.nameFilters, chosen->nameFilter, m_strDefExt));
    return IDOK;
}

CString CFileDialog::GetFileName() const {
    return m_strPathName.Mid(m_strPathName.ReverseFind(u'/') + 1);
}

CString CFileDialog::GetFileExt() const {
    const CString name = GetFileName();
    // For "/a/b.tar.gz" the extension is "gz", without its dot, and GetFileTitle gives "b.tar".
    const int dot = name.ReverseFind(u'.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
    const CString name = GetFileName();
    const int dot = name.ReverseFind(u'.');
    return dot < 0 ? name : name.Left(dot);
}

CString CFileDialog::GetFolderPath() const {
    const int slash = m_strPathName.ReverseFind(u'/');
    // The folder has no slash at its end, except for the root: "/a/b.jpg" gives "/a", "/b.jpg"
    // gives "/", and an empty path gives an empty folder.
    return slash <= 0 ? CString(slash == 0 ? u"/" : u"") : m_strPathName.Left(slash);
}
