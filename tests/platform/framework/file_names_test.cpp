// SPDX-License-Identifier: GPL-3.0-or-later
// File names that are hard for a UTF-16 program on Linux, through every road a
// path takes into and out of the framework. Linux names are bytes: one that is
// not UTF-8 must still reach the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <set>

#include "fixture.h"
#include "open_dialog_driver.h"

namespace fwtest {
namespace {

// Names relative to a fresh folder, as bytes.
struct NameCase {
    const char* what;
    std::string relative;
};

const NameCase kNames[] = {
    {"Japanese with a space", "写真 2024.jpg"},
    {"Latin-1, not UTF-8", "caf\xE9.jpg"},
    {"stray continuation and invalid lead bytes", "\x80\xFF\xC0name.png"},
    {"truncated sequence before the dot", "e\xE5\x86.bmp"},
    {"folder that is not UTF-8", "fold\xE8r/ねこ.png"},
    {"over 259 characters", std::string(240, 'l') + ".jpg"},
};

// A folder holding every name of kNames, each file with its name as contents.
// Qt cannot remove names that are not UTF-8, so the folder is the system's.
class NamesOnDisk {
  public:
    NamesOnDisk() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tracel-names-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        for (const NameCase& c : kNames) {
            const std::filesystem::path path = Path(c);
            std::filesystem::create_directories(path.parent_path());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0) << c.what;
            EXPECT_EQ(::write(fd, c.relative.data(), c.relative.size()),
                      static_cast<ssize_t>(c.relative.size()));
            ::close(fd);
        }
    }
    ~NamesOnDisk() { std::filesystem::remove_all(m_root); }
    NamesOnDisk(const NamesOnDisk&) = delete;
    NamesOnDisk& operator=(const NamesOnDisk&) = delete;
    const std::string& Root() const { return m_root; }
    std::string Path(const NameCase& c) const { return m_root + '/' + c.relative; }
    CString Name(const NameCase& c) const { return CString::FromUtf8(Path(c)); }

  private:
    std::string m_root;
};

TEST(CStringPaths, BytesThatAreNotUtf8TravelAsEscapesAndComeBack) {
    // The name a Latin-1 system leaves behind: no character is lost or merged.
    const CString cafe = CString::FromUtf8("caf\xE9.jpg");
    EXPECT_EQ(cafe.str(), std::u16string(u"caf") + char16_t(0xDCE9) + u".jpg");
    EXPECT_EQ(cafe.ToUtf8(), "caf\xE9.jpg");
    for (const NameCase& c : kNames) {
        EXPECT_EQ(CString::FromUtf8(c.relative).ToUtf8(), c.relative) << c.what;
    }
    // Text to show has no bytes to keep: an unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(CString(std::u16string(u"a") + char16_t(0xD800) + u"b").ToUtf8(),
              "a\xEF\xBF\xBD"
              "b");
}

using FileNamesTest = FrameworkTest;

TEST_F(FileNamesTest, CFileOpensReadsAndCreatesTheNamedFile) {
    NamesOnDisk disk;
    for (const NameCase& c : kNames) {
        CFile file;
        CFileException error;
        ASSERT_TRUE(file.Open(disk.Name(c), CFile::modeRead, &error)) << c.what;
        std::string contents(c.relative.size() + 1, '\0');
        contents.resize(file.Read(contents.data(), static_cast<UINT>(contents.size())));
        EXPECT_EQ(contents, c.relative) << c.what;
        file.Close();

        // A new file beside it gets the same bytes in its name.
        const std::string created = disk.Path(c) + ".new";
        ASSERT_TRUE(file.Open(CString::FromUtf8(created), CFile::modeCreate | CFile::modeWrite))
            << c.what;
        file.Close();
        struct stat st {};
        EXPECT_EQ(::stat(created.c_str(), &st), 0) << c.what;
    }
    // A surrogate that is neither paired nor an escape names no file; it must
    // not open the file whose name has U+FFFD in its place.
    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("a\uFFFDb"))).open(QIODevice::WriteOnly);
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(tracel::fw::FromQString(dir.filePath(QStringLiteral("a"))) +
                               CString(static_cast<WCHAR>(0xD800)) + u"b",
                           CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
}

TEST_F(FileNamesTest, SavingWritesTheNamedFile) {
    NamesOnDisk disk;
    for (const NameCase& c : kNames) {
        CTestDoc doc;
        doc.m_toStore = "saved";
        ASSERT_TRUE(doc.OnSaveDocument(disk.Name(c))) << c.what;
        CTestDoc back;
        ASSERT_TRUE(back.OnOpenDocument(disk.Name(c))) << c.what;
        EXPECT_EQ(back.m_loaded, "saved") << c.what;
    }
    // An unpaired surrogate saves nothing, and not over the U+FFFD name.
    const std::string replaced = disk.Root() +
                                 "/a\xEF\xBF\xBD"
                                 "b";
    ASSERT_EQ(::close(::open(replaced.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    CTestDoc doc;
    doc.m_toStore = "lost";
    EXPECT_FALSE(doc.OnSaveDocument(CString::FromUtf8(disk.Root() + "/a") +
                                    CString(static_cast<WCHAR>(0xD800)) + u"b"));
    EXPECT_EQ(std::filesystem::file_size(replaced), 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_GE(boxes[0].text.Find(u"無効なパス"), 0) << U8(boxes[0].text);
    Log().clear();
}

TEST_F(FileNamesTest, SetPathNameKeepsTheBytesAndTitlesWithTheLastName) {
    NamesOnDisk disk;
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(disk.Root().c_str()), 0);
    CTestDoc doc;
    for (const NameCase& c : kNames) {
        const std::string last = c.relative.substr(c.relative.rfind('/') + 1);
        for (const std::string& given : {disk.Path(c), c.relative, "./x/../" + c.relative}) {
            doc.SetPathName(CString::FromUtf8(given));
            EXPECT_EQ(doc.GetPathName(), disk.Name(c)) << c.what << ": " << given;
            EXPECT_EQ(doc.GetTitle(), CString::FromUtf8(last)) << c.what;
        }
    }
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    Log().clear();
}

TEST_F(FileNamesTest, TheCommandLineOpensTheNamedFile) {
    NamesOnDisk disk;
    for (const NameCase& c : kNames) {
        CTestApp application;
        std::string loaded;
        CString path;
        QTimer::singleShot(0, [&] {
            CWnd* main = AfxGetMainWnd();
            if (!main) return;
            auto* doc = static_cast<CTestDoc*>(static_cast<CFrameWnd*>(main)->GetActiveDocument());
            loaded = doc->m_loaded;
            path = doc->GetPathName();
            main->SendMessage(WM_COMMAND, ID_APP_EXIT);
        });
        std::string program = "tracel", file = disk.Path(c);
        char* argv[] = {program.data(), file.data(), nullptr};
        EXPECT_EQ(AfxWinMain(2, argv), 0) << c.what;
        EXPECT_EQ(loaded, c.relative) << c.what;
        EXPECT_EQ(path, disk.Name(c)) << c.what;
        EXPECT_TRUE(boxes.empty())
            << c.what << ": " << U8(boxes.empty() ? CString() : boxes[0].text);
    }
}

// Drops arrive as a URI list; a file manager percent-encodes the name's bytes.
TEST_F(FileNamesTest, DropsGiveTheNamedFile) {
    NamesOnDisk disk;
    ASSERT_TRUE(Start());
    auto drop = [&](const QByteArray& uriList) {
        Frame()->m_drops.clear();
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), uriList);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(Frame()->GetSafeWidget(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Frame()->GetSafeWidget(), &event);
        QCoreApplication::processEvents();  // the handler runs once the drop is answered
        return enter.isAccepted() && !Frame()->m_drops.empty() ? Frame()->m_drops[0]
                                                               : std::vector<CString>{};
    };
    for (const NameCase& c : kNames) {
        const QByteArray path = QByteArray::fromStdString(disk.Path(c));
        const QByteArray uri = "file://" + path.toPercentEncoding("/");
        EXPECT_EQ(drop(uri + "\r\n"), std::vector<CString>{disk.Name(c)}) << c.what;
        EXPECT_EQ(drop("file://localhost" + path.toPercentEncoding("/") + "\r\n"),
                  std::vector<CString>{disk.Name(c)})
            << c.what;
    }
    // What names no file here is no file of the drop: another machine's file
    // (not the local one of the same path), a name cut by NUL, a relative one.
    for (const char* uri : {"file://elsewhere.invalid/tmp/a.png", "file:///tmp/a%00.png/b",
                            "https://example.invalid/a.png", "file:a.png"}) {
        EXPECT_TRUE(drop(QByteArray(uri) + "\r\n").empty()) << uri;
    }
}

// What Qt's file dialog answers for a name that is not UTF-8: U+FFFD in place
// of each stray byte. The framework finds the name on disk again.
TEST_F(FileNamesTest, FileDialogAnswersLeadToTheNamedFile) {
    NamesOnDisk disk;
    for (const NameCase& c : kNames) {
        const QString shown = QFile::decodeName(QByteArray::fromStdString(disk.Path(c)));
        tracel::fw::Seams::fileDialog = [&](const tracel::fw::FileDialogRequest&) {
            return std::optional<QString>(shown);
        };
        CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, u"すべて|*.*||");
        ASSERT_EQ(open.DoModal(), static_cast<INT_PTR>(IDOK)) << c.what;
        EXPECT_EQ(open.GetPathName(), disk.Name(c)) << c.what;

        // A new name typed into a folder that is not UTF-8 lands in that folder.
        const std::string folder = disk.Path(c).substr(0, disk.Path(c).rfind('/'));
        std::optional<tracel::fw::FileDialogRequest> seen;
        tracel::fw::Seams::fileDialog = [&](const tracel::fw::FileDialogRequest& r) {
            seen = r;
            return std::optional<QString>(r.directory + QStringLiteral("sketch_新.png"));
        };
        CFileDialog save(FALSE, u"png", CString::FromUtf8(folder + "/sketch"), 0, nullptr);
        ASSERT_EQ(save.DoModal(), static_cast<INT_PTR>(IDOK)) << c.what;
        EXPECT_EQ(save.GetPathName(), CString::FromUtf8(folder + "/sketch_新.png")) << c.what;
        EXPECT_EQ(seen->initialName, QStringLiteral("sketch"));
    }
}

TEST_F(FileNamesTest, FileDialogDoesNotGuessBetweenNamesThatLookAlike) {
    NamesOnDisk disk;
    const std::string twin = disk.Root() + "/caf\xE8.jpg";  // shown as "caf\uFFFD.jpg" too
    ASSERT_EQ(::close(::open(twin.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    const QString shown = QFile::decodeName(QByteArray::fromStdString(twin));
    tracel::fw::Seams::fileDialog = [&](const tracel::fw::FileDialogRequest&) {
        return std::optional<QString>(shown);
    };
    CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, nullptr);
    ASSERT_EQ(open.DoModal(), static_cast<INT_PTR>(IDOK));
    // Neither file: opening it then reports that the file is not there.
    EXPECT_EQ(open.GetPathName(), tracel::fw::FromQString(shown));
}

}  // namespace
}  // namespace fwtest

namespace fwtest {
namespace {

// Qt's own save dialog, answered as a user picks the file: a name that is not
// UTF-8 is taken, and saving over it asks first.
TEST_F(FileNamesTest, TheSaveDialogTakesANameThatIsNotUtf8) {
    NamesOnDisk disk;
    tracel::fw::Seams::Reset();
    for (const NameCase& c : kNames) {
        const QString shown = QFile::decodeName(QByteArray::fromStdString(disk.Path(c)));
        QStringList questions;  // message boxes that came up, answered Yes
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    questions.push_back(box->text());
                    box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click()
                                                  : box->reject();
                }
            });
            dialog->selectFile(shown);
            static_cast<QDialog*>(dialog)->accept();  // as the Save button does
            if (dialog->isVisible()) dialog->reject();
        });
        CFileDialog dialog(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT, nullptr);
        ASSERT_EQ(dialog.DoModal(), static_cast<INT_PTR>(IDOK)) << c.what;
        EXPECT_EQ(dialog.GetPathName(), disk.Name(c)) << c.what;
        ASSERT_EQ(questions.size(), 1u) << c.what;
        EXPECT_TRUE(questions[0].startsWith(shown.mid(shown.lastIndexOf(u'/') + 1)))
            << questions[0].toStdString();
    }
}

// The open dialog lists every name of its folder, each as Qt shows file names
// (U+FFFD for a stray byte), and picking it, by a double click or by typing
// its path, answers the name's own bytes; into a folder that is not UTF-8 too.
TEST_F(FileNamesTest, TheOpenDialogListsAndOpensNamesThatAreNotUtf8) {
    NamesOnDisk disk;
    tracel::fw::Seams::Reset();
    const auto shownName = [](const std::string& bytes) {
        return QFile::decodeName(QByteArray::fromStdString(bytes.substr(bytes.rfind('/') + 1)));
    };
    // The path the open dialog answers, empty when cancelled; `said` gets the
    // text of a message box it shows (which is then closed).
    QString said;
    const auto openWith = [&](const std::string& folder, std::function<void(QDialog&)> use) {
        said.clear();
        tracel::test::WhenOpenDialogIsUp([&, use = std::move(use)](QDialog& dialog) {
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    said = box->text();
                    box->reject();
                }
            });
            use(dialog);
        });
        CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, u"すべて|*.*||");
        open.m_strInitialDir = CString::FromUtf8(folder);
        return open.DoModal() == static_cast<INT_PTR>(IDOK) ? open.GetPathName() : CString();
    };
    const auto typed = [](const std::string& relative) {
        return [relative](QDialog& dialog) {
            tracel::test::TypeAndEnter(dialog, "fileNameEdit",
                                       QFile::decodeName(QByteArray::fromStdString(relative)));
        };
    };
    for (const NameCase& c : kNames) {
        const std::string path = disk.Path(c);
        const std::string folder = path.substr(0, path.rfind('/'));
        QStringList listed;
        EXPECT_EQ(openWith(folder,
                           [&](QDialog& dialog) {
                               listed = tracel::test::Listed(dialog);
                               tracel::test::DoubleClick(dialog, shownName(path));
                           }),
                  disk.Name(c))
            << c.what << ": listed " << listed.join(u'|').toStdString();
        EXPECT_EQ(openWith(disk.Root(), typed(c.relative)), disk.Name(c)) << c.what << ": typed";
        EXPECT_TRUE(said.isEmpty()) << c.what << ": " << said.toStdString();
    }

    // Two names that look alike: each entry opens its own file, and the name
    // typed as they look is no file the dialog knows.
    const std::string twin = disk.Root() + "/caf\xE8.jpg";
    ASSERT_EQ(::close(::open(twin.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    std::set<std::string> openedTwins;
    for (const int nth : {0, 1}) {
        openedTwins.insert(openWith(disk.Root(), [&](QDialog& dialog) {
                               tracel::test::DoubleClick(dialog, shownName(twin), nth);
                           }).ToUtf8());
    }
    EXPECT_EQ(openedTwins, (std::set<std::string>{twin, disk.Root() + "/caf\xE9.jpg"}));
    EXPECT_EQ(openWith(disk.Root(), typed("caf\xE8.jpg")), CString());
    EXPECT_GE(said.indexOf(shownName(twin)), 0) << said.toStdString();

    // A folder that is not UTF-8, entered by a double click.
    EXPECT_EQ(
        openWith(disk.Root(),
                 [&](QDialog& dialog) {
                     if (tracel::test::DoubleClick(dialog, shownName(disk.Root() + "/fold\xE8r")))
                         tracel::test::DoubleClick(dialog, QStringLiteral("ねこ.png"));
                 }),
        CString::FromUtf8(disk.Root() + "/fold\xE8r/ねこ.png"));
    Log().clear();
}

}  // namespace
}  // namespace fwtest
