// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "fixture.h"

namespace fwtest {
namespace {

using StartupTest = FrameworkTest;

// Starts a small test application with different command lines and checks what start-up leaves
// behind: windows, document, message boxes, profile and exit code. Several tests go through the
// fixture's Start(), then read the document's counters, the caption and the collected boxes.
// Command-line parsing and the profile are tried on a bare CTestApp without starting it, and the
// last test hands a real argv to AfxWinMain. The s_alive counters show whether a failed or
// finished run destroyed its document and frame.
TEST_F(StartupTest, NoArgumentGivesAnUntitledNewDocument) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Caption(), u"無題 - Tracel! 1.0");
    EXPECT_EQ(Doc()->m_nNew, 1);
    EXPECT_EQ(Doc()->m_nSerialized, 0);
    EXPECT_TRUE(Frame()->IsWindowVisible());
    EXPECT_TRUE(Frame()->IsAcceptingFiles());
    EXPECT_EQ(Bar()->GetPaneDisplayText(0), u"レディ");
    // The size comes from CTestView::OnInitialUpdate, so 100 x 100 shows that the view's initial
    // update has run.
    EXPECT_EQ(View()->GetTotalSize(), CSize(100, 100));
    // The flag starts at 0 and OnCreate sets it to 1 after the status bar was made, so 1 means
    // that OnCreate got that far.
    EXPECT_EQ(Frame()->m_bGrayscale, 1);
    EXPECT_TRUE(boxes.empty());
    // Document, then frame (which makes the view), then the view's initial update.
    EXPECT_EQ(Log()[0], "frame:create");
}

TEST_F(StartupTest, AnExistingFileOpensThroughSerialization) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ねこ.png"));
    {
        // The inner scope closes the file, which flushes its bytes to disk before Start() reads
        // them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PNGDATA");
    }
    ASSERT_TRUE(Start({tracel::fw::FromQString(path)}));
    EXPECT_EQ(Caption(), u"ねこ.png - Tracel! 1.0");
    EXPECT_EQ(Doc()->GetPathName(), tracel::fw::FromQString(path));
    // CTestDoc::Serialize appends what it reads, so an equal string also shows that the contents
    // were loaded once and not twice.
    EXPECT_EQ(Doc()->m_loaded, "PNGDATA");
    // Opening must not pass through OnNewDocument, which would raise this counter.
    EXPECT_EQ(Doc()->m_nNew, 0);
    EXPECT_EQ(Bar()->GetPaneDisplayText(0), u"レディ");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartupTest, AMissingFileIsReportedAndStartUpFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("無い.jpg"));
    EXPECT_FALSE(Start({tracel::fw::FromQString(path)}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Tracel!");
    EXPECT_GE(boxes[0].text.Find(tracel::fw::FromQString(path + " を開けませんでした。")), 0)
        << U8(boxes[0].text);
    EXPECT_GE(boxes[0].text.Find(u"見つかりません"), 0) << U8(boxes[0].text);
    // A failed start must leave neither a main window pointer nor a living frame or document.
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    EXPECT_EQ(CTestFrame::s_alive, 0);
    EXPECT_EQ(CTestDoc::s_alive, 0);
}

// A named pipe (or a device) on the command line is no document: start-up
// reports it at once instead of waiting for a writer for ever.
TEST_F(StartupTest, ANamedPipeIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(path.toUtf8().constData(), 0600), 0);
    for (const QString& file : {path, QStringLiteral("/dev/null")}) {
        // The list gathers boxes over both rounds; emptying it keeps the count of one valid for
        // each file.
        boxes.clear();
        EXPECT_FALSE(Start({tracel::fw::FromQString(file)})) << file.toStdString();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_GE(boxes[0].text.Find(tracel::fw::FromQString(file + " を開けませんでした。")), 0)
            << U8(boxes[0].text);
        EXPECT_EQ(app->m_pMainWnd, nullptr);
        // Destroys this round's application before the next Start() makes another.
        app.reset();
    }
}

// One command line without the program name, and the parse result it must give. An empty file name
// goes with FileNew.
struct CommandLineCase {
    std::vector<CString> args;
    int command;
    const char16_t* file;
    BOOL splash;
};

// The edge cases: "--" ends the options, so "-x.jpg" after it is a file; a lone "-" is a file name
// too; of two files the first wins; and "-p" changes the command but still takes its file.
TEST_F(StartupTest, CommandLineParsing) {
    const CommandLineCase cases[] = {
        {{}, CCommandLineInfo::FileNew, u"", TRUE},
        {{u"a.jpg"}, CCommandLineInfo::FileOpen, u"a.jpg", TRUE},
        {{u"/abs/a.jpg"}, CCommandLineInfo::FileOpen, u"/abs/a.jpg", TRUE},
        {{u"-nologo", u"x.png"}, CCommandLineInfo::FileOpen, u"x.png", FALSE},
        {{u"--nologo"}, CCommandLineInfo::FileNew, u"", FALSE},
        {{u"--", u"-x.jpg"}, CCommandLineInfo::FileOpen, u"-x.jpg", TRUE},
        {{u"a", u"b"}, CCommandLineInfo::FileOpen, u"a", TRUE},
        {{u"-p", u"f"}, CCommandLineInfo::FilePrint, u"f", TRUE},
        {{u"-"}, CCommandLineInfo::FileOpen, u"-", TRUE},
    };
    for (const CommandLineCase& c : cases) {
        CTestApp application;
        application.SetCommandLine(c.args);
        CCommandLineInfo info;
        application.ParseCommandLine(info);
        EXPECT_EQ(info.m_nShellCommand, c.command) << c.args.size();
        EXPECT_EQ(info.m_strFileName, c.file);
        EXPECT_EQ(info.m_bShowSplash, c.splash);
    }
}

TEST_F(StartupTest, ProfileIsAnIniFileInTheConfigurationFolder) {
    CTestApp application;
    // The name must be set before the path is asked for, because it gives both the folder and the
    // ini file their names.
    application.m_strExeName = u"tracel-profile-test";
    const QString path = tracel::fw::ToQString(application.GetProfileFilePath());
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/tracel-profile-test/tracel-profile-test.ini")));
    {
        // QSettings writes its values out at the latest when it is destroyed, so the block has to
        // end before the profile is loaded.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Settings/PreviewPages"), 3);
        ini.setValue(QStringLiteral("Recent File List/File1"), QStringLiteral("/a.png"));
    }
    // A list length of 0 switches the recent files off although File1 is stored, while the preview
    // pages are still read.
    application.LoadStdProfileSettings(0);
    EXPECT_EQ(application.m_nNumPreviewPages, 3);
    EXPECT_TRUE(application.m_recentFiles.empty());
    application.AddToRecentFileList(u"/b.png");
    EXPECT_TRUE(application.m_recentFiles.empty());
    application.LoadStdProfileSettings(4);
    // One entry, not two: the earlier add of /b.png on the switched-off list reached neither
    // memory nor the ini file.
    ASSERT_EQ(application.m_recentFiles.size(), 1u);
    EXPECT_EQ(application.m_recentFiles[0], u"/a.png");
    QFile::remove(path);
    // Without the file the value falls back to 0, so loading overwrites the 3 of the earlier load.
    application.LoadStdProfileSettings(0);
    EXPECT_EQ(application.m_nNumPreviewPages, 0);
}

// The whole road: AfxWinMain with its message loop, then File > Exit.
TEST_F(StartupTest, MainRunsTheLoopAndEndsCleanly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("開く.jpg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    struct Run {
        std::vector<std::string> argv;
        int exitCode;
        const char16_t* caption;
    };
    const std::string file = path.toStdString();
    // A null caption marks the run whose start-up must fail, here with exit code 1 for a missing
    // file.
    const Run runs[] = {
        {{"tracel"}, 0, u"無題 - Tracel! 1.0"},
        {{"tracel", file}, 0, u"開く.jpg - Tracel! 1.0"},
        {{"tracel", file + ".missing"}, 1, nullptr},
    };
    for (const Run& r : runs) {
        CTestApp application;
        CString caption;
        QString translated;
        bool loopRan = false;
        // The callback holds references to this round's locals, so it has to fire before the round
        // ends: inside the message loop when start-up succeeds, otherwise in the processEvents
        // call below.
        QTimer::singleShot(0, [&] {
            CWnd* main = AfxGetMainWnd();
            if (!main) return;
            loopRan = true;
            main->GetWindowText(caption);
            translated = QCoreApplication::translate("QPlatformTheme", "Cancel");
            main->SendMessage(WM_COMMAND, ID_APP_EXIT);
        });
        std::vector<char*> argv;
        // A writable copy owns the characters. The argv pointers lead into it, so it must not
        // change size until AfxWinMain has returned.
        std::vector<std::string> storage = r.argv;
        for (auto& s : storage) argv.push_back(s.data());
        // As for a C main, a null pointer closes argv and is not part of the count passed on.
        argv.push_back(nullptr);
        EXPECT_EQ(AfxWinMain(static_cast<int>(storage.size()), argv.data()), r.exitCode);
        if (r.caption) {
            EXPECT_TRUE(loopRan);
            EXPECT_EQ(caption, r.caption);
            // Qt's own texts are Japanese while the program runs.
            EXPECT_EQ(translated, QStringLiteral("キャンセル"));
            EXPECT_EQ(application.m_strExeName, u"tracel");
        } else {
            EXPECT_FALSE(loopRan);
            QCoreApplication::processEvents();  // the pending exit finds no window
        }
        EXPECT_EQ(application.m_pMainWnd, nullptr);
        EXPECT_EQ(CTestDoc::s_alive, 0);
    }
}

}  // namespace
}  // namespace fwtest
