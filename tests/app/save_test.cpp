// SPDX-License-Identifier: GPL-3.0-or-later
// The save command: the proposal, the encoder the chosen name selects, and
// every way it refuses or fails, told to the user with nothing half written.
#include <QCoreApplication>
#include <functional>

#include "app_fixture.h"
#include "replace_targets.h"
#include "tracel/drawing_name.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using tracel::RenderMode;
using tracel::test::TempDir;
using SaveTest = AppTest;

// The format a file's first bytes say it is.
std::string Signature(const fs::path& file) {
    // The whole file is read once and its leading bytes are compared, so the result does not
    // depend on the file's name. That lets a test catch a file whose extension and content
    // disagree.
    const std::vector<std::uint8_t> b = tracel::test::ReadFileBytes(file);
    auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
        // The length is checked before the iterator is moved, so a short or empty file matches
        // nothing instead of being read past its end. The WebP test at offset 8, for example,
        // needs at least 12 bytes.
        if (b.size() < at + magic.size()) return false;
        return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (starts({0xFF, 0xD8, 0xFF})) return "jpeg";
    if (starts({0x89, 'P', 'N', 'G'})) return "png";
    if (starts({'G', 'I', 'F', '8'})) return "gif";
    if (starts({'B', 'M'})) return "bmp";
    // TIFF comes in two byte orders, and the number 42 after the letters follows the order they
    // announce: 42, 0 after II and 0, 42 after MM.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "tiff";
    // RIFF is a container shared with other formats, so the form name at offset 8 has to match as
    // well; the four bytes between are a size and are not compared.
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "webp";
    return "unknown";
}

// Matches the one message a refused or failed save may show, down to its caption, single OK button
// and missing owner. It looks at one box only, so callers check the number of boxes themselves.
bool IsSaveFailure(const tracel::fw::MessageBoxRequest& box) {
    return box.text == u"保存に失敗しました。" && box.caption == u"エラー" && box.type == MB_OK &&
           box.owner == nullptr;
}

// Fixture for saves that start from an open picture: the application runs, cat.png is open and
// drawn, and out is an empty folder apart from it. Listing out therefore shows just what a save
// left behind.
class SaveAfterDrawing : public SaveTest {
  protected:
    void SetUp() override {
        SaveTest::SetUp();
        source = dir / "cat.png";
        WritePicture(tracel::test::RandomPicture(45, 29, Gdiplus::PixelFormat24bppRGB, 3), source,
                     u"image/png");
        out = dir / "out";
        fs::create_directory(out);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // document and its picture without checking again.
        ASSERT_TRUE(Start());
        OpenThroughDialog(source);
        ASSERT_NE(Doc()->m_pImage, nullptr);
    }
    // The answer has to be queued before the command, because the command asks for the file while
    // it runs. With no answer queued the dialog counts as cancelled.
    void Save(const fs::path& target) {
        fileAnswers.push_back(QString::fromStdString(target.string()));
        Command(ID_FILE_SAVE);
    }
    TempDir dir;
    fs::path source;
    fs::path out;
};

TEST_F(SaveAfterDrawing, TheProposalIsSketchBesideTheSource) {
    Command(ID_FILE_SAVE);  // cancelled
    // Request 0 is the open dialog that SetUp went through for cat.png, so the save dialog is
    // request 1. The assertion also guards the index below.
    ASSERT_EQ(fileRequests.size(), 2u);
    const tracel::fw::FileDialogRequest& r = fileRequests[1];
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.initialName, QStringLiteral("sketch_cat"));
    EXPECT_EQ(r.defaultSuffix, QStringLiteral("png"));
    EXPECT_EQ(r.directory, QString::fromStdString(dir.path().string() + "/"));
    EXPECT_TRUE(r.flags & OFN_OVERWRITEPROMPT) << "replacing a file takes a question";
    EXPECT_EQ(r.nameFilters, (QStringList{QStringLiteral("JPEGファイル (*.jpg *.jpeg)"),
                                          QStringLiteral("PNGファイル (*.png)"),
                                          QStringLiteral("GIFファイル (*.gif)"),
                                          QStringLiteral("BMPファイル (*.bmp)")}));
    // A cancelled dialog is not a failure: no file appears and no message is shown.
    EXPECT_TRUE(tracel::test::Listing(out).empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SaveAfterDrawing, TheExtensionChoosesTheEncoder) {
    // Worked out once from the source, since each save in the table writes the same drawing and
    // only the encoder changes. Grayscale is the mode in force here because the test never
    // switches it.
    const Picture drawing = ExpectedDrawing(source, RenderMode::Grayscale);
    struct Case {
        const char* name;
        const char* format;  // null: refused with the message, nothing written
        // True where the decoded file must equal the drawing pixel for pixel. For JPEG and WebP
        // only the size is compared, as their compression may alter pixels.
        bool lossless;
    };
    // The table mixes letter cases and both spellings of JPEG and TIFF, and ends with names to
    // refuse. x.pn and x.jpe show that a near miss of a known extension does not select an
    // encoder.
    const Case cases[] = {
        {"x.jpg", "jpeg", false},  {"x.JPG", "jpeg", false},  {"x.Jpg", "jpeg", false},
        {"x.jpeg", "jpeg", false}, {"x.png", "png", true},    {"x.gif", "gif", true},
        {"x.bmp", "bmp", true},    {"x.tiff", "tiff", true},  {"x.webp", "webp", false},
        {"x.PNG", "png", true},    {"x.JPEG", "jpeg", false}, {"x.tif", "tiff", true},
        {"x.TIFF", "tiff", true},  {"x.WebP", "webp", false}, {"x.Gif", "gif", true},
        {"x.txt", nullptr, false}, {"x.pn", nullptr, false},  {"x.jpe", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each case gets an empty folder, so a file left by the previous name can neither satisfy
        // nor spoil the listing.
        fs::remove_all(out);
        fs::create_directory(out);
        Save(out / c.name);
        // The refused cases end here, which also keeps the null format away from the string
        // comparison below.
        if (!c.format) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(IsSaveFailure(boxes[0]));
            EXPECT_TRUE(tracel::test::Listing(out).empty());
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        // Comparing the full listing checks two things at once: the name keeps the letter case
        // that was typed, and no second file, such as a temporary one, remains beside it.
        EXPECT_EQ(tracel::test::Listing(out), std::set<std::string>{c.name});
        EXPECT_EQ(Signature(out / c.name), c.format);
        const Picture written = Decoded(out / c.name);
        EXPECT_EQ(written.width, drawing.width);
        EXPECT_EQ(written.height, drawing.height);
        if (c.lossless) {
            EXPECT_EQ(written, drawing);
        }
    }
}

TEST_F(SaveAfterDrawing, AFailedWriteIsToldAndKeepsWhatWasThere) {
    fs::create_directory(out / "taken.png");  // a folder where the file would go
    tracel::test::WriteFileBytes(out / "keep.png", {1, 2, 3});
    // Two different reasons to fail: the parent folder does not exist, and the target name already
    // belongs to a folder.
    const fs::path cases[] = {out / "no-such-folder" / "x.png", out / "taken.png"};
    for (const fs::path& target : cases) {
        SCOPED_TRACE(target.string());
        boxes.clear();
        Save(target);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(IsSaveFailure(boxes[0]));
    }
    EXPECT_TRUE(fs::is_directory(out / "taken.png"));
    EXPECT_EQ(tracel::test::ReadFileBytes(out / "keep.png"), (std::vector<std::uint8_t>{1, 2, 3}));
    // The listing also proves that the missing parent folder was not created on the way and that
    // no partial file was left.
    EXPECT_EQ(tracel::test::Listing(out), (std::set<std::string>{"keep.png", "taken.png"}));
}

// The open picture keeps its file: a save over it fails, by whatever path
// leads there, and the photo stays as it was.
TEST_F(SaveAfterDrawing, TheShownPhotoIsNeverReplaced) {
    // Read before the first attempt, so each later comparison is with the untouched photo and not
    // with the result of an earlier round.
    const std::vector<std::uint8_t> photo = tracel::test::ReadFileBytes(source);
    fs::create_symlink(source, out / "link.png");
    // A hard link is a second name for the same file. Resolving the path does not lead back to
    // cat.png, so comparing paths alone would not recognise it.
    fs::create_hard_link(source, out / "hard.png");
    // Five spellings of one file: the plain path, one through a dot, one through the parent
    // folder, a symbolic link and a hard link.
    const fs::path ways[] = {
        source, dir / "." / "cat.png", out / ".." / "cat.png", out / "link.png", out / "hard.png",
    };
    for (const fs::path& target : ways) {
        SCOPED_TRACE(target.string());
        boxes.clear();
        Save(target);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(IsSaveFailure(boxes[0]));
        EXPECT_EQ(tracel::test::ReadFileBytes(source), photo);
    }
    EXPECT_TRUE(fs::is_symlink(out / "link.png"));
    // The count is 2 for cat.png and hard.png. Had a save put a new file in place of either name,
    // it would have dropped to 1, even if the bytes were equal.
    EXPECT_EQ(fs::hard_link_count(source), 2u);
    EXPECT_EQ(tracel::test::Listing(out), (std::set<std::string>{"hard.png", "link.png"}));

    // The drawing is still the photo's, and saves anywhere else.
    boxes.clear();
    Save(out / "x.png");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Decoded(out / "x.png"), ExpectedDrawing(source, RenderMode::Grayscale));
}

// The one check before a file is replaced, through the window's save: the
// open photo is in.png.
TEST_F(SaveTest, SaveReplacesWhatTheTableSaysAndNothingElse) {
    ASSERT_TRUE(Start());
    TempDir work;
    // The photo is made once in a folder of its own, so it is not among the files of the folder
    // each case prepares and examines.
    WritePicture(tracel::test::RandomPicture(21, 17, Gdiplus::PixelFormat24bppRGB, 8),
                 work / "photo.png", u"image/png");
    for (const tracel::test::ReplaceTargetCase& c : tracel::test::ReplaceTargetCases()) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // The returned state is taken before the save and handed to ExpectReplaceOutcome
        // afterwards, so this call has to come before the picture is opened and saved.
        const auto before =
            tracel::test::PrepareReplaceTarget(c, folder.path(), work / "photo.png");
        OpenThroughDialog(folder / "in.png");
        ASSERT_NE(Doc()->m_pImage, nullptr);
        boxes.clear();
        fileAnswers.push_back(
            QString::fromStdString(tracel::test::TargetPath(c, folder.path()).string()));
        Command(ID_FILE_SAVE);
        // A save ends either silently or with exactly one failure message. Which of the two is
        // right for a case is decided below, where boxes.empty() is passed on as the outcome the
        // user was told.
        EXPECT_TRUE(boxes.empty() || (boxes.size() == 1 && IsSaveFailure(boxes[0])));
        tracel::test::ExpectReplaceOutcome(c, folder.path(), before, boxes.empty());
    }
}

TEST_F(SaveTest, WithoutAPictureNothingIsWritten) {
    TempDir dir;
    // Only the three bytes that open a JPEG: enough to look like one by signature, but with no
    // picture data to decode.
    tracel::test::WriteFileBytes(dir / "broken.jpg", {0xFF, 0xD8, 0xFF});
    ASSERT_TRUE(Start());
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"nothing opened yet", [] {}},
        {"a file that did not decode",
         [&] { Drop({CString(tracel::test::U16(dir / "broken.jpg"))}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // Cleared after the preparation, not before it, so that a message caused by the dropped
        // file is not counted as the save's.
        boxes.clear();
        // The name has an extension that selects an encoder elsewhere in these tests, so the
        // refusal comes from the absent picture and not from the name.
        fileAnswers.push_back(QString::fromStdString((dir / "x.png").string()));
        Command(ID_FILE_SAVE);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(IsSaveFailure(boxes[0]));
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
}

TEST_F(SaveTest, PicturesThatAreNot24BitAreSavedAsDecoded) {
    TempDir dir;
    Picture argb = tracel::test::RandomPicture(23, 19, Gdiplus::PixelFormat32bppARGB, 5);
    // Byte 3 of a 32-bit ARGB pixel is its alpha. Making each pixel opaque keeps random
    // transparency out of the comparison between the source and its PNG and BMP copies.
    for (std::uint32_t y = 0; y < argb.height; ++y)
        for (std::uint32_t x = 0; x < argb.width; ++x) argb.At(x, y)[3] = 255;
    WritePicture(argb, dir / "alpha.png", u"image/png");
    WritePicture(tracel::test::RandomPicture(31, 13, Gdiplus::PixelFormat8bppIndexed, 9),
                 dir / "palette.gif", u"image/gif");
    ASSERT_TRUE(Start());
    for (const char* source : {"alpha.png", "palette.gif"}) {
        for (const char* target : {"saved.png", "saved.bmp"}) {
            SCOPED_TRACE(std::string(source) + " as " + target);
            OpenThroughDialog(dir / source);
            // Both sources are saved under the same two names. Without the removal, a file from
            // alpha.png could stand in for a missing save of palette.gif. Removing a file that is
            // not there is no error.
            fs::remove(dir / target);
            fileAnswers.push_back(QString::fromStdString((dir / target).string()));
            Command(ID_FILE_SAVE);
            EXPECT_TRUE(boxes.empty());
            // The expected picture is the decoded source itself, not ExpectedDrawing: for these
            // pixel formats the saved file holds the picture unchanged. Both target formats are
            // lossless, so exact equality is fair.
            EXPECT_EQ(Decoded(dir / target), Decoded(dir / source));
        }
    }
}

TEST_F(SaveTest, ANameWithoutExtensionIsRefused) {
    TempDir dir;
    // A PNG named without extension: the proposal gets no default extension.
    WritePicture(tracel::test::RandomPicture(9, 7, Gdiplus::PixelFormat24bppRGB, 1), dir / "cat",
                 u"image/png");
    ASSERT_TRUE(Start());
    // Dropping the file opens it without a file dialog, so the save below is the first request and
    // is found at index 0.
    Drop({CString(tracel::test::U16(dir / "cat"))});
    ASSERT_NE(Doc()->m_pImage, nullptr);
    // Neither the typed name nor the source has an extension, so nothing is left to choose an
    // encoder by.
    fileAnswers.push_back(QString::fromStdString((dir / "x").string()));
    Command(ID_FILE_SAVE);
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].initialName, QStringLiteral("sketch_cat"));
    EXPECT_TRUE(fileRequests[0].defaultSuffix.isEmpty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(IsSaveFailure(boxes[0]));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(SaveTest, ProposalsForEveryKindOfSourcePath) {
    const std::u16string longFolder = u"/" + std::u16string(255, u'f') + u"/";
    std::u16string neko;
    // Each of these characters takes 3 bytes in UTF-8, so 83 of them make 249 bytes, although the
    // string is only 83 UTF-16 units long.
    for (int i = 0; i < 83; ++i) neko += u"猫";
    struct Case {
        const char* what;
        std::u16string path;
        std::u16string name;
        std::u16string suffix;
        std::u16string directory;
    };
    // The cut leaves room for prefix and extension in 255 bytes: 255 - 7 for sketch_ - 4 for .png
    // = 244. For the CJK name 244 / 3 gives 81 whole characters, or 243 bytes, and the spare byte
    // stays unused rather than splitting a character.
    const Case cases[] = {
        {"folder, name, extension", u"/photos/cat.png", u"sketch_cat", u"png", u"/photos/"},
        {"no extension", u"/photos/cat", u"sketch_cat", u"", u"/photos/"},
        {"a backslash is part of the name", u"/photos/a\\b.gif", u"sketch_a\\b", u"gif",
         u"/photos/"},
        {"no path", u"", u"sketch_", u"", u""},
        {"a base name of 246 is cut to fit 255 bytes with .png",
         u"/p/" + std::u16string(246, u'b') + u".png", u"sketch_" + std::u16string(244, u'b'),
         u"png", u"/p/"},
        {"83 CJK characters are cut at a character", u"/p/" + neko + u".jpg",
         u"sketch_" + neko.substr(0, 81), u"jpg", u"/p/"},
        // Only the proposed name empties; the dialog still opens beside the photo.
        {"a folder over 255 characters", longFolder + u"cat.png", u"sketch_", u"", longFolder},
    };
    ASSERT_TRUE(Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is set directly, so no such file has to exist; the proposal is built from the
        // string alone. No answer is queued, so each dialog is cancelled and nothing is written.
        Doc()->m_strPath = CString(c.path);
        fileRequests.clear();
        Command(ID_FILE_SAVE);
        ASSERT_EQ(fileRequests.size(), 1u);
        EXPECT_EQ(tracel::fw::FromQString(fileRequests[0].initialName), CString(c.name));
        EXPECT_EQ(tracel::fw::FromQString(fileRequests[0].defaultSuffix), CString(c.suffix));
        EXPECT_EQ(tracel::fw::FromQString(fileRequests[0].directory), CString(c.directory));
    }
    EXPECT_TRUE(boxes.empty());
}

// The proposal of a photo whose name is nearly as long as a name can be is
// saved as proposed.
TEST_F(SaveTest, TheProposalForALongNameIsSaved) {
    TempDir dir;
    const fs::path folder = dir.path();
    std::string neko;
    for (int i = 0; i < 83; ++i) neko += "猫";  // 249 bytes
    // With its extension the name takes 249 + 4 = 253 bytes, which still fits the usual limit of
    // 255 for a file name, but leaves no room for a prefix of 7 more.
    const fs::path photo = folder / (neko + ".png");
    WritePicture(tracel::test::RandomPicture(9, 7, Gdiplus::PixelFormat24bppRGB, 1), photo,
                 u"image/png");
    ASSERT_TRUE(Start());
    Drop({CString(tracel::test::U16(photo))});
    QCoreApplication::processEvents();
    ASSERT_NE(Doc()->m_pImage, nullptr);
    std::string name;
    // Replaces the fixture's queued answers. The path returned has no extension, while name
    // records the proposal with its default suffix, which is where the file is expected.
    tracel::fw::Seams::fileDialog = [&](const tracel::fw::FileDialogRequest& r) {
        // Enter on the proposal: the dialog adds the default extension.
        name = r.initialName.toStdString() + "." + r.defaultSuffix.toStdString();
        return std::optional<tracel::fw::FileDialogAnswer>(r.directory + r.initialName);
    };
    Command(ID_FILE_SAVE);
    EXPECT_TRUE(boxes.empty());
    // Here the name comes to 7 + 81 * 3 + 4 = 254 bytes.
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(Signature(folder / name), "png");
}

// A photo named in capitals: the proposal, kept as it is, is saved in the
// format its extension names (sketch_X.PNG was refused as no format).
TEST_F(SaveTest, AProposalInCapitalsIsSaved) {
    struct Case {
        const char* photo;
        const char* format;
    };
    const Case cases[] = {
        {"X.PNG", "png"}, {"Y.JPEG", "jpeg"}, {"Z.TIF", "tiff"}, {"W.Bmp", "bmp"}};
    TempDir dir;
    ASSERT_TRUE(Start());
    tracel::fw::Seams::fileDialog = [](const tracel::fw::FileDialogRequest& r) {
        return std::optional<tracel::fw::FileDialogAnswer>(r.directory + r.initialName);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const fs::path photo = dir / c.photo;
        // Each photo holds PNG data whatever its name says, so a TIFF or BMP result can only come
        // from the extension and not from the source's content.
        WritePicture(tracel::test::RandomPicture(9, 7, Gdiplus::PixelFormat24bppRGB, 1), photo,
                     u"image/png");
        Drop({CString(tracel::test::U16(photo))});
        ASSERT_NE(Doc()->m_pImage, nullptr);
        boxes.clear();
        Command(ID_FILE_SAVE);  // Enter on the proposal
        EXPECT_TRUE(boxes.empty()) << U8(boxes.empty() ? CString() : boxes[0].text);
        // The expected name keeps the capitals: X.PNG is saved as sketch_X.PNG.
        EXPECT_EQ(Signature(dir / (std::string("sketch_") + c.photo)), c.format);
    }
}

// A photo whose name is not UTF-8: the proposal is shown with U+FFFD for the
// stray bytes, and kept as shown it is saved under the photo's own bytes.
TEST_F(SaveTest, AProposalThatIsNotUtf8KeepsThePhotosBytes) {
    TempDir dir;
    // The bytes FF and FE never occur in valid UTF-8. The letter after the second escape must not
    // be a hex digit, or the compiler would read it as part of the escape.
    const std::string bytes = "bad\xFF\xFEname";
    const fs::path photo = dir / (bytes + ".png");
    WritePicture(tracel::test::RandomPicture(9, 7, Gdiplus::PixelFormat24bppRGB, 1), photo,
                 u"image/png");
    ASSERT_TRUE(Start());
    Drop({CString::FromUtf8(photo.string())});
    ASSERT_NE(Doc()->m_pImage, nullptr);
    for (const char* typed : {"", ".png"}) {  // Enter on the proposal, or with its extension
        SCOPED_TRACE(typed);
        // Both rounds must produce the same file, so the first one's result is removed to make the
        // second prove its own.
        fs::remove(dir / ("sketch_" + bytes + ".png"));
        QString shown;
        tracel::fw::Seams::fileDialog = [&](const tracel::fw::FileDialogRequest& r) {
            shown = r.initialName;
            return std::optional<tracel::fw::FileDialogAnswer>(r.directory + r.initialName +
                                                               QString::fromLatin1(typed));
        };
        Command(ID_FILE_SAVE);
        EXPECT_EQ(shown, QStringLiteral("sketch_bad\uFFFD\uFFFDname"));
        EXPECT_TRUE(boxes.empty());
        // The listing compares raw bytes. It would show a file named with the encoded U+FFFD
        // characters, or one with .png added twice, as a difference.
        EXPECT_EQ(tracel::test::Listing(dir.path()),
                  (std::set<std::string>{bytes + ".png", "sketch_" + bytes + ".png"}));
        EXPECT_EQ(Signature(dir / ("sketch_" + bytes + ".png")), "png");
    }
}

// A name typed without extension takes the chosen type's; the source's
// extension only while the first type is chosen; a typed extension decides.
TEST_F(SaveAfterDrawing, ANameWithoutExtensionTakesTheChosenType) {
    struct Case {
        const char* typed;
        // The number is the position in the dialog's list of name filters, in the order that
        // TheProposalIsSketchBesideTheSource checks.
        int type;  // 0 JPEG, 1 PNG, 2 GIF, 3 BMP
        const char* written;
        const char* format;
    };
    // Type 0 is also what the dialog starts with, so it does not count as a choice: x2 becomes
    // x2.png after cat.png, not x2.jpg. In the last row the typed .jpg wins over the chosen GIF.
    const Case cases[] = {
        {"x2", 1, "x2.png", "png"},      {"x2", 2, "x2.gif", "gif"},
        {"x2", 3, "x2.bmp", "bmp"},      {"x2", 0, "x2.png", "png"},  // the source is cat.png
        {"x3.jpg", 2, "x3.jpg", "jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " as type " + std::to_string(c.type));
        boxes.clear();
        fs::remove_all(out);
        fs::create_directory(out);
        // Queued here directly because Save passes on only a path, and these cases need the chosen
        // type along with it.
        fileAnswers.push_back({QString::fromStdString((out / c.typed).string()), c.type});
        Command(ID_FILE_SAVE);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(tracel::test::Listing(out), std::set<std::string>{c.written});
        EXPECT_EQ(Signature(out / c.written), c.format);
    }
}

}  // namespace
}  // namespace apptest
