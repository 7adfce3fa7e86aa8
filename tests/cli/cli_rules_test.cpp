// SPDX-License-Identifier: GPL-3.0-or-later
// The naming and format rules the command line shares with the window, and
// the command line's own pieces that need no child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "imaging_support.h"
#include "output_plan.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"

namespace tracel::test {
namespace {

using cli::FormatProgress;
using tracel::AsciiLower;
using tracel::DefaultOutputPath;

std::string Narrow(const std::u16string& text) {
    std::string bytes;
    EXPECT_TRUE(Utf16ToUtf8(text, bytes));
    return bytes;
}

TEST(MimeTypeRule, OnlyJpgIgnoresLetterCase) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u".jpg", u"image/jpeg"},  {u".JPG", u"image/jpeg"},
        {u".Jpg", u"image/jpeg"},  {u".jPg", u"image/jpeg"},
        {u".jpeg", u"image/jpeg"}, {u".JPEG", u"image/JPEG"},
        {u".png", u"image/png"},   {u".PNG", u"image/PNG"},
        {u".gif", u"image/gif"},   {u".bmp", u"image/bmp"},
        {u".tif", u"image/tif"},   {u".tiff", u"image/tiff"},
        {u"", u"image/"},          {u".", u"image/"},
        {u".jpg2", u"image/jpg2"}, {u".ｊｐｇ", u"image/ｊｐｇ"},  // only A to Z are lowered
    };
    for (const auto& [extension, mime] : cases)
        EXPECT_EQ(Narrow(MimeTypeForExtension(extension)), Narrow(mime)) << Narrow(extension);
}

TEST(DrawingName, SplitsAtTheLastSlashAndTheLastDotOfTheLastElement) {
    struct Case {
        std::u16string path, directory, base, extension;
    };
    const std::vector<Case> cases = {
        {u"/photos/cat.png", u"/photos/", u"cat", u".png"},
        {u"cat.png", u"", u"cat", u".png"},
        {u"/photos/cat", u"/photos/", u"cat", u""},
        {u"/photos.d/cat", u"/photos.d/", u"cat", u""},
        {u"a/b/cat.tar.gz", u"a/b/", u"cat.tar", u".gz"},
        {u"dir/.hidden", u"dir/", u"", u".hidden"},
        {u"dir/", u"dir/", u"", u""},
        {u"", u"", u"", u""},
        {u"写真/猫 1.JPG", u"写真/", u"猫 1", u".JPG"},
        {u"back\\slash.png", u"", u"back\\slash", u".png"},  // a file name character here
    };
    for (const Case& c : cases) {
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(Narrow(parts.directory), Narrow(c.directory)) << Narrow(c.path);
        EXPECT_EQ(Narrow(parts.baseName), Narrow(c.base)) << Narrow(c.path);
        EXPECT_EQ(Narrow(parts.extension), Narrow(c.extension)) << Narrow(c.path);
        EXPECT_EQ(Narrow(parts.directory + parts.baseName + parts.extension), Narrow(c.path));
    }
    EXPECT_EQ(Narrow(DrawingBaseName(u"/photos/cat.png")), "sketch_cat");
    EXPECT_EQ(Narrow(DrawingBaseName(u"")), "sketch_");
    EXPECT_EQ(Narrow(DefaultDrawingName(u"/photos/cat.png")), "sketch_cat.png");
    EXPECT_EQ(Narrow(DefaultDrawingName(u"/photos/cat")), "sketch_cat");
    EXPECT_EQ(Narrow(DefaultDrawingName(u"猫.JPG")), "sketch_猫.JPG");
}

class EncoderLookupTest : public ImagingTest {
  protected:
    // The library's list, read once, for a literal front-to-back search.
    std::vector<Gdiplus::ImageCodecInfo> List() {
        UINT count = 0, size = 0;
        EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Gdiplus::Ok);
        std::vector<Gdiplus::ImageCodecInfo> list(count);
        EXPECT_EQ(GdipGetImageEncoders(count, size, list.data()), Gdiplus::Ok);
        return list;
    }
};

TEST_F(EncoderLookupTest, FindsTheFirstExactMatchAndNothingElse) {
    const auto list = List();
    ASSERT_FALSE(list.empty());
    std::vector<std::u16string> probes = {u"image/",     u"",          u"image/jpg",
                                          u"IMAGE/PNG",  u"image/PNG", u"image/pn",
                                          u"image/pngx", u"image/tif", u" image/png"};
    for (const auto& codec : list) probes.emplace_back(codec.MimeType);
    for (const std::u16string& mime : probes) {
        int expected = -1;
        for (std::size_t i = 0; i < list.size() && expected < 0; ++i)
            if (std::u16string(list[i].MimeType) == mime) expected = int(i);
        Gdiplus::CLSID clsid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        const Gdiplus::CLSID untouched = clsid;
        EXPECT_EQ(FindEncoderByMimeType(mime.c_str(), &clsid), expected) << Narrow(mime);
        if (expected >= 0)
            EXPECT_EQ(clsid, list[std::size_t(expected)].Clsid) << Narrow(mime);
        else
            EXPECT_EQ(clsid, untouched) << Narrow(mime);
    }
    for (const char16_t* mime :
         {u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png", u"image/webp"})
        EXPECT_GE(FindEncoderByMimeType(mime, nullptr), 0) << Narrow(mime);
}

TEST(EncoderLookup, NothingBeforeTheLibraryStarts) {
    Gdiplus::CLSID clsid{};
    EXPECT_EQ(FindEncoderByMimeType(u"image/png", &clsid), -1);
}

TEST(CommandLineRules, AsciiLowerTouchesOnlyAToZ) {
    EXPECT_EQ(Narrow(AsciiLower(u".JpG")), ".jpg");
    EXPECT_EQ(Narrow(AsciiLower(u"ÄＡ.PNG")), "ÄＡ.png");
}

TEST_F(EncoderLookupTest, DefaultOutputNames) {
    struct Case {
        std::string input;
        std::optional<std::string> outDir;
        std::string format;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"cat.png", {}, "", "sketch_cat.png"},
        {"/photos/cat.JPG", {}, "", "/photos/sketch_cat.JPG"},
        {"/photos/cat.Jpeg", {}, "", "/photos/sketch_cat.Jpeg"},
        {"/photos/cat.TIFF", {}, "", "/photos/sketch_cat.TIFF"},
        {"/photos/cat.heic", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.AVIF", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.tif",
         {},
         "",
         "/photos/sketch_cat.tif"},  // TIFF, as the command line takes it
        {"/photos/cat.Tif", {}, "tiff", "/photos/sketch_cat.Tif"},
        {"/photos/cat", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.png", "out", "", "out/sketch_cat.png"},
        {"/photos/cat.png", "out/", "", "out/sketch_cat.png"},
        {"/photos/cat.png", "/", "", "/sketch_cat.png"},
        {"cat.png", {}, "jpeg", "sketch_cat.jpg"},
        {"cat.JPG", {}, "jpeg", "sketch_cat.JPG"},
        {"cat.jpeg", {}, "jpeg", "sketch_cat.jpeg"},
        {"cat.PNG", {}, "png", "sketch_cat.PNG"},
        {"cat.png", {}, "webp", "sketch_cat.webp"},
        {"cat", {}, "bmp", "sketch_cat.bmp"},
        {"写 真/猫.png", {}, "", "写 真/sketch_猫.png"},
        {"\xff\xfe.png", {}, "", "sketch_\xff\xfe.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultOutputPath(c.input, c.outDir, c.format), c.expected) << c.input;
}

TEST(Progress, LineShowsFilesSpeedAndTimeLeft) {
    EXPECT_EQ(FormatProgress(0, 100, 0.0, -1, 10),
              "[..........] 0/100 files  0.0 MP/s  --:-- left");
    EXPECT_EQ(FormatProgress(37, 100, 12.34, 65.4, 10),
              "[###.......] 37/100 files  12.3 MP/s  1:05 left");
    EXPECT_EQ(FormatProgress(100, 100, 80, 0, 10),
              "[##########] 100/100 files  80.0 MP/s  0:00 left");
    EXPECT_EQ(FormatProgress(1, 3, 1, 7325, 6), "[##....] 1/3 files  1.0 MP/s  2:02:05 left");
    EXPECT_EQ(FormatProgress(0, 0, 0, 0, 4), "[####] 0/0 files  0.0 MP/s  0:00 left");
}

class RunJobTest : public ImagingTest {};

// A step of the drawing that fails must fail the file: a partial drawing is
// not written in its place.
TEST_F(RunJobTest, AFailedDrawingStepFailsTheFileAndWritesNothing) {
    struct Case {
        TracelFault fault;
        int skip;
    };
    // The drawing's imaging calls after the decode: its one lock and unlock
    // (it makes no copy of the picture).
    const std::vector<Case> cases = {{TracelFault::Lock, 0}, {TracelFault::Unlock, 0}};
    TempDir dir;
    const std::filesystem::path input = dir / "cat.png";
    std::filesystem::copy_file(std::filesystem::path(TRACEL_SAMPLES_DIR) / "chelsea.png", input);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault) * 100 + c.skip);
        cli::Job job;
        job.input = input.string();
        job.display = "cat.png";
        job.output = (dir / "sketch_cat.png").string();
        job.encoder = EncoderFor(u"image/png");
        const std::filesystem::path log = dir / "log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cli::Console console(fd, false, false);
        std::uint64_t pixels = 0;
        TracelInjectFault(c.fault, c.skip);
        const cli::Outcome outcome = cli::RunJob(job, RenderMode::Grayscale, console, pixels);
        TracelClearFaults();
        ::close(fd);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(log);
        const std::string message(bytes.begin(), bytes.end());
        EXPECT_EQ(outcome, cli::Outcome::Failed) << message;
        EXPECT_EQ(message.rfind("tracel-cli: cat.png: drawing failed: ", 0), 0u) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_FALSE(std::filesystem::exists(job.output));
    }
    // Without a fault the same job draws.
    const std::filesystem::path log = dir / "log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cli::Console console(fd, false, false);
    cli::Job job;
    job.input = input.string();
    job.display = "cat.png";
    job.output = (dir / "sketch_cat.png").string();
    job.encoder = EncoderFor(u"image/png");
    std::uint64_t pixels = 0;
    EXPECT_EQ(cli::RunJob(job, RenderMode::Grayscale, console, pixels), cli::Outcome::Drawn);
    ::close(fd);
    EXPECT_EQ(pixels, 451u * 300u);
    EXPECT_TRUE(std::filesystem::exists(job.output));
}

}  // namespace
}  // namespace tracel::test
