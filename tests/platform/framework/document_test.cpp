// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <climits>

#include "fixture.h"

namespace fwtest {
namespace {

using DocumentTest = FrameworkTest;

// Checks how a document normalizes its path, loads and saves through serialization, and reports
// failures. The tests drive a CTestDoc, whose members supply the bytes to store, force a failure
// and count calls. Files are real ones in temporary folders and are read back from disk after a
// save. Failures are seen either as exceptions or as entries in the fixture's boxes, which pile
// up, so loops clear them before the next case. PathCase is one row of the path table.
struct PathCase {
    const char* what;
    QString input;
    std::optional<QString> absolute;  // nullopt: refused with badPath
};

TEST_F(DocumentTest, SetPathNameMakesThePathAbsoluteWithinLinuxLimits) {
    const QString cwd = QDir::currentPath();
    // The limit on a name counts UTF-8 bytes, not characters. This character takes three, so 85 of
    // them just fit and one more letter is too many.
    const QString name255 = QString(85, u'写');                  // 255 bytes of UTF-8
    const QString name256 = QString(85, u'写') + 'a';            // 256 bytes
    const QString atLimit = u'/' + QString(PATH_MAX - 2, u'a');  // 4095 bytes
    const QString pastLimit = atLimit + 'a';
    // Grows by 201 characters a round with names of only 200, so the total length alone is at
    // fault. It stops after 21 rounds at 4221.
    QString deep;
    while (deep.size() < PATH_MAX) deep += QStringLiteral("/") + QString(200, u'd');
    // The 4095-byte row fits the limit on the whole path but is refused for its second name, which
    // has 3839 bytes where 255 are allowed. The 300-character row has names of 100 and 198 and
    // passes.
    const PathCase cases[] = {
        {"absolute", QStringLiteral("/photos/cat.png"), QStringLiteral("/photos/cat.png")},
        {"relative", QStringLiteral("cat.png"), cwd + QStringLiteral("/cat.png")},
        {"dots", QStringLiteral("/a/./b/../c.png"), QStringLiteral("/a/c.png")},
        {"above root", QStringLiteral("/../x"), QStringLiteral("/x")},
        {"doubled slashes", QStringLiteral("/a//b/"), QStringLiteral("/a/b")},
        {"300 characters (over the old 260)", u'/' + QString(299, u'p').replace(100, 1, u'/'),
         u'/' + QString(299, u'p').replace(100, 1, u'/')},
        {"name of 255 bytes", u'/' + name255, u'/' + name255},
        {"name of 256 bytes", u'/' + name256, std::nullopt},
        {"path of 4095 bytes", atLimit.left(255) + u'/' + atLimit.mid(256), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"past PATH_MAX", deep, std::nullopt},
        {"lone surrogate", QStringLiteral("/a") + QChar(0xD800) + QStringLiteral("b"),
         std::nullopt},
    };
    CTestDoc doc;
    for (const PathCase& c : cases) {
        const CString input = tracel::fw::FromQString(c.input);
        if (c.absolute) {
            doc.SetPathName(input);
            EXPECT_EQ(doc.GetPathName(), tracel::fw::FromQString(*c.absolute)) << c.what;
            // The title is the part after the last slash of the absolute path, not of the input.
            EXPECT_EQ(doc.GetTitle(),
                      tracel::fw::FromQString(c.absolute->mid(c.absolute->lastIndexOf('/') + 1)))
                << c.what;
        } else {
            try {
                doc.SetPathName(input);
                // The checks on a refusal sit in the catch block, so a path accepted by mistake
                // would otherwise pass unnoticed.
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const CFileException& e) {
                EXPECT_EQ(e.m_cause, CFileException::badPath) << c.what;
                // The exception carries the path as it was given, not a form made absolute.
                EXPECT_EQ(e.m_strFileName, input) << c.what;
            }
        }
    }
    // PATH_MAX counts the terminator: 4095 bytes pass, 4096 do not.
    QString ok = QStringLiteral("/");
    while (ok.size() + 201 <= PATH_MAX - 1) ok += QString(200, u'q') + u'/';
    // The loop stops at 4021 characters, as another 201 would pass 4095. The last 74 fill the path
    // exactly to the limit, with names short enough that only the total decides.
    ok += QString(PATH_MAX - 1 - ok.size(), u'z');
    ASSERT_EQ(ok.toUtf8().size(), PATH_MAX - 1);
    EXPECT_NO_THROW(doc.SetPathName(tracel::fw::FromQString(ok)));
    EXPECT_THROW(doc.SetPathName(tracel::fw::FromQString(ok + 'z')), CFileException);
    Log().clear();
}

TEST_F(DocumentTest, NewDocumentClearsPathAndModifiedFlag) {
    CTestDoc doc;
    doc.SetPathName(u"/a/b.png");
    // Path and flag are both set first, so that the new document has something to clear.
    doc.SetModifiedFlag(TRUE);
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_TRUE(doc.GetPathName().IsEmpty());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.m_nDeleteContents, 1);
    Log().clear();
}

TEST_F(DocumentTest, FileExceptionMessagesNameTheFile) {
    const std::pair<int, const char16_t*> causes[] = {
        {CFileException::badPath, u"/x/y は無効なパスです。"},
        {CFileException::fileNotFound, u"/x/y が見つかりません。"},
        {CFileException::accessDenied, u"/x/y へのアクセスが拒否されました。"},
    };
    for (auto [cause, text] : causes) {
        EXPECT_EQ(CFileException(cause, -1, u"/x/y").GetErrorMessage(), text);
    }
    EXPECT_EQ(CFileException::OsErrorToException(ENOENT), CFileException::fileNotFound);
    EXPECT_EQ(CFileException::OsErrorToException(EACCES), CFileException::accessDenied);
}

TEST_F(DocumentTest, EveryFailureHasItsText) {
    // Causes outside the table get the same general text as none, so any number yields a message.
    // The text for the current folder leaves the file name out.
    const std::pair<int, const char16_t*> causes[] = {
        {CFileException::none, u"/x/y の処理中にエラーが発生しました。"},
        {CFileException::diskFull, u"ディスクがいっぱいのため、/x/y に書き込めません。"},
        {CFileException::endOfFile, u"/x/y の終わりを越えて読み込もうとしました。"},
        {CFileException::removeCurrentDir, u"カレント ディレクトリは削除できません。"},
        {-1, u"/x/y の処理中にエラーが発生しました。"},  // a cause the table has not
        {99, u"/x/y の処理中にエラーが発生しました。"},
    };
    for (auto [cause, text] : causes) {
        EXPECT_EQ(CFileException(cause, -1, u"/x/y").GetErrorMessage(), text) << cause;
    }
    // Without a file name, the word for "file" stands in its place.
    EXPECT_EQ(CFileException(CFileException::fileNotFound).GetErrorMessage(),
              u"ファイル が見つかりません。");
    EXPECT_EQ(CArchiveException(CArchiveException::endOfFile, u"a").GetErrorMessage(),
              u"a の終わりを越えて読み込もうとしました。");
    EXPECT_EQ(CArchiveException(CArchiveException::badClass).GetErrorMessage(),
              u"ファイル の形式が正しくありません。");
    EXPECT_EQ(CMemoryException().GetErrorMessage(), u"メモリが不足しています。");
    EXPECT_EQ(CNotSupportedException().GetErrorMessage(), u"この操作はサポートされていません。");
    EXPECT_EQ(CException().GetErrorMessage(), u"予期しないエラーが発生しました。");
}

TEST_F(DocumentTest, AFailedSaveLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("文書.dat"));
    {
        // The inner scope closes the file, so its bytes are on disk before the save starts.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old contents");
    }
    // Opens the file anew at every call, so it sees a replaced file and not an old handle.
    auto contents = [&] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    };
    CTestDoc doc;
    doc.m_toStore = "half of the new";
    doc.m_failStore = true;
    EXPECT_FALSE(doc.OnSaveDocument(tracel::fw::FromQString(path)));
    EXPECT_EQ(contents(), "the old contents");
    // One entry means that no partial file is left behind by the failed save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("文書.dat")});
    EXPECT_EQ(boxes.size(), 1u);  // the failure is reported

    // The same document is used again: a failed save must not keep the next one from working.
    doc.m_failStore = false;
    doc.m_toStore = "the new contents";
    EXPECT_TRUE(doc.OnSaveDocument(tracel::fw::FromQString(path)));
    EXPECT_EQ(contents(), "the new contents");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("文書.dat")});
}

// A save opens nothing that is already there: a link planted at the name
// saves once wrote through, or a target that is itself a link, leaves the file
// it points to whole; and the replaced file's permission bits stay.
TEST_F(DocumentTest, SaveWritesThroughNoLinkAndKeepsTheMode) {
    enum Setup { LinkAtOldPartialName, TargetIsLink, TargetIsFolder };
    struct Case {
        const char* what;
        Setup setup;
        bool saved;
        mode_t mode;  // the target's permission bits afterwards, when saved
    };
    // The modes differ from each other, so a result that took its mode from the linked file can be
    // told from one that kept its own.
    constexpr mode_t kOldMode = 0640, kVictimMode = 0604;
    const mode_t newFileMode = [] {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 makes
        // the mode of a new file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    const Case cases[] = {
        {"a link at the name of the old partial file", LinkAtOldPartialName, true, kOldMode},
        // The link itself is replaced, and the new file keeps nothing of what it pointed to.
        {"the target is a link", TargetIsLink, true, newFileMode},
        {"the target is a folder", TargetIsFolder, false, 0},
    };
    auto contents = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll().toStdString();
    };
    auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Drops the file type bits, which stat returns in the same field.
        return st.st_mode & 07777;
    };
    auto entries = [](const QString& folder) {
        // Hidden and system entries are included so that a leftover dot file or a dangling link
        // would be listed too.
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // The linked file lives in a folder of its own, so anything created beside it shows up
        // apart from the document's folder.
        QTemporaryDir dir, outside;
        const QString path = dir.filePath(QStringLiteral("文書.dat"));
        const QString partial = path + QStringLiteral(".tracel-save");
        const QString victim = outside.filePath(QStringLiteral("victim"));
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not the document");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), kVictimMode), 0);
        switch (c.setup) {
            case LinkAtOldPartialName: {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("the old contents");
                f.close();
                ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), kOldMode), 0);
                ASSERT_TRUE(QFile::link(victim, partial));
                break;
            }
            case TargetIsLink:
                ASSERT_TRUE(QFile::link(victim, path));
                break;
            case TargetIsFolder:
                ASSERT_TRUE(QDir().mkdir(path));
                break;
        }
        // Taken after the setup, so a planted link is part of the expected listing and must still
        // be there after the save.
        const QStringList before = entries(dir.path());

        CTestDoc doc;
        doc.m_toStore = "the new contents";
        EXPECT_EQ(doc.OnSaveDocument(tracel::fw::FromQString(path)), c.saved ? TRUE : FALSE);
        EXPECT_EQ(boxes.size(), c.saved ? 0u : 1u);  // a failure is reported
        EXPECT_EQ(entries(dir.path()), before);      // nothing left beside the target
        if (c.saved) {
            // Needs its own check, because reading the contents and the mode follows links and
            // would not notice one.
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_EQ(contents(path), "the new contents");
            EXPECT_EQ(modeOf(path), c.mode);
        } else {
            // A refused save must neither replace the folder nor leave anything inside it.
            EXPECT_TRUE(QFileInfo(path).isDir());
            EXPECT_TRUE(entries(path).isEmpty());
        }
        if (c.setup == LinkAtOldPartialName) {
            EXPECT_EQ(QFileInfo(partial).symLinkTarget(), victim);
        }
        // Checked for saved and refused cases alike; the file outside must keep both its bytes and
        // its mode.
        EXPECT_EQ(contents(victim), "not the document");
        EXPECT_EQ(modeOf(victim), kVictimMode);
        EXPECT_EQ(entries(outside.path()), QStringList{QStringLiteral("victim")});
    }
}

TEST_F(DocumentTest, OpenReadsTheFileThroughSerialize) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("写真.jpg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello, file");
    }
    CTestDoc doc;
    EXPECT_TRUE(doc.OnOpenDocument(tracel::fw::FromQString(path)));
    EXPECT_EQ(doc.m_loaded, "hello, file");
    // One call to serialize has to deliver the whole file.
    EXPECT_EQ(doc.m_nSerialized, 1);
    EXPECT_FALSE(doc.IsModified());

    const QString empty = dir.filePath(QStringLiteral("empty"));
    // Opening for writing and dropping the object at once leaves a file of zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    CTestDoc emptyDoc;
    EXPECT_TRUE(emptyDoc.OnOpenDocument(tracel::fw::FromQString(empty)));
    EXPECT_EQ(emptyDoc.m_nSerialized, 0);  // an empty file is not serialized

    // A missing file and a folder fail for different reasons but must give the same opening words.
    for (const QString& bad : {dir.filePath(QStringLiteral("missing")), dir.path()}) {
        boxes.clear();
        CTestDoc other;
        EXPECT_FALSE(other.OnOpenDocument(tracel::fw::FromQString(bad))) << bad.toStdString();
        ASSERT_EQ(boxes.size(), 1u);
        // Find gives -1 when the text is absent, so 0 or more accepts the sentence anywhere in a
        // longer message.
        EXPECT_GE(boxes[0].text.Find(tracel::fw::FromQString(bad + " を開けませんでした。")), 0)
            << U8(boxes[0].text);
        // A failed open gives up before the contents are deleted, so what the document held is not
        // thrown away.
        EXPECT_EQ(other.m_nDeleteContents, 0);
    }
    Log().clear();
}

}  // namespace
}  // namespace fwtest
