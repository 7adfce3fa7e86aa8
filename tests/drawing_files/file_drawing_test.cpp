// SPDX-License-Identifier: GPL-3.0-or-later
// The road from a picture file to a drawing file: every kind of input and
// output gives the drawing of the whole decoded picture, and each step that
// fails says which it was and why, leaving nothing behind.
#include "tracel/file_drawing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "tracel/errno_text.h"
#include "tracel/image_objects.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using namespace Gdiplus;

// Runs DrawPictureFile from input to output and compares what it writes with a picture decoded
// whole and drawn in memory. The first test feeds the same samples through paths, descriptors and
// memory; the second covers pictures with transparency; the third goes through failures, checking
// step, errno and text. Each test works in the fixture's temporary folder, whose listing the
// failure test uses to detect anything left behind.
class FileDrawingTest : public ImagingTest {
  protected:
    // The slow road: the picture decoded whole, then drawn.
    static Picture WholeDrawing(const fs::path& path, RenderMode mode) {
        BitmapPtr decoded;
        EXPECT_EQ(DecodeFile(path, decoded), Ok);
        // The native bitmap changes owner here. Until decoded.p is cleared two objects hold the
        // same pointer, so nothing that can return early belongs between these two lines.
        Bitmap image(decoded.p);
        decoded.p = nullptr;  // the wrapper owns it now
        EXPECT_EQ(ApplyDrawingSteps(image, mode), Ok);
        // Read in the same 24-bit format as Decoded uses, so that the two pictures can be compared
        // directly.
        return ReadPicture(image.GetNativeImage(), PixelFormat24bppRGB);
    }
    static Picture Decoded(const std::vector<std::uint8_t>& bytes) {
        BitmapPtr decoded;
        EXPECT_EQ(DecodeMemory(bytes, decoded), Ok);
        // A failed decode gives an empty picture, so the caller's comparison fails instead of
        // reading through a null pointer.
        return decoded.p ? ReadPicture(decoded.p, PixelFormat24bppRGB) : Picture{};
    }

    TempDir dir_;
};

// The JPEG is drawn while it decodes, the PNG whole: both equal the drawing
// of the whole picture, through every input and output.
TEST_F(FileDrawingTest, EveryInputAndOutputGivesTheWholePicturesDrawing) {
    const CLSID png = EncoderFor(u"image/png");
    for (const char* name : {"chelsea.jpg", "chelsea.png"}) {
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            SCOPED_TRACE(std::string(name) + (mode == RenderMode::Grayscale ? " gray" : " mono"));
            const fs::path source = fs::path(TRACEL_SAMPLES_DIR) / name;
            const Picture expected = WholeDrawing(source, mode);
            const std::vector<std::uint8_t> sourceBytes = ReadFileBytes(source);

            // These bytes are the reference for the rest of the iteration: they are decoded and
            // checked against the expected drawing once, and the other two routes must then
            // produce the identical PNG, byte for byte.
            std::vector<std::uint8_t> fromPath;
            const DrawingStatus toMemory =
                DrawPictureFile(PictureInput::FromPath(source), mode, false,
                                DrawingOutput::ToMemory(fromPath, png));
            EXPECT_EQ(toMemory.outcome, DrawingStatus::Drawn) << toMemory.reason;
            EXPECT_EQ(toMemory.pixels, 451u * 300u);
            EXPECT_EQ(Decoded(fromPath), expected);

            const fs::path fromFd = dir_ / "from-fd.png";
            const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
            // The same name is used again for each sample and mode, so O_TRUNC matters: without it
            // a shorter PNG would keep the tail of a longer one before it, and the byte comparison
            // would fail.
            const int out = ::open(fromFd.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            EXPECT_EQ(DrawPictureFile(PictureInput::FromDescriptor(in), mode, false,
                                      DrawingOutput::ToDescriptor(out, png))
                          .outcome,
                      DrawingStatus::Drawn);
            ::close(in);
            ::close(out);
            EXPECT_EQ(ReadFileBytes(fromFd), fromPath);

            const fs::path fromMemory = dir_ / "from-memory.png";
            // NoReplace refuses a target that exists, as the "existing" case further down shows,
            // so the PNG of the previous iteration has to go first.
            fs::remove(fromMemory);
            EXPECT_EQ(
                DrawPictureFile(PictureInput::FromMemory(sourceBytes.data(), sourceBytes.size()),
                                mode, false,
                                DrawingOutput::ToPath(fromMemory.string(), png,
                                                      StagedFile::Placement::NoReplace))
                    .outcome,
                DrawingStatus::Drawn);
            EXPECT_EQ(ReadFileBytes(fromMemory), fromPath);
        }
    }
}

TEST_F(FileDrawingTest, APictureWithTransparencyIsWrittenAsDecodedUnlessFlattened) {
    const CLSID png = EncoderFor(u"image/png");
    Picture clear = RandomPicture(7, 5, PixelFormat32bppARGB, 3);
    BitmapPtr bitmap(MakeBitmap(clear));
    const fs::path source = dir_ / "clear.png";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_EQ(TracelSaveImageToFd(bitmap.get(), fd, &png), Ok);
        ::close(fd);
    }
    std::vector<std::uint8_t> asDecoded;
    const DrawingStatus kept =
        DrawPictureFile(PictureInput::FromPath(source.string()), RenderMode::Grayscale, false,
                        DrawingOutput::ToMemory(asDecoded, png));
    // Not being drawn is an outcome of its own here, neither Drawn nor Failed: an output is still
    // written, and the reason says why it holds no drawing.
    EXPECT_EQ(kept.outcome, DrawingStatus::WrittenAsDecoded);
    EXPECT_EQ(kept.reason, "not drawn, written as decoded: the picture has transparency");
    BitmapPtr written;
    ASSERT_EQ(DecodeMemory(asDecoded, written), Ok);
    // Compared with its alpha, unlike the 24-bit comparisons elsewhere, so a lost or flattened
    // alpha channel would show.
    EXPECT_EQ(ReadPicture(written.get()), clear);

    std::vector<std::uint8_t> flat;
    // The same source with the flatten argument true: transparency no longer stops the drawing.
    // Just the outcome and the width are checked here, not the pixels.
    const DrawingStatus drawn =
        DrawPictureFile(PictureInput::FromPath(source.string()), RenderMode::Grayscale, true,
                        DrawingOutput::ToMemory(flat, png));
    EXPECT_EQ(drawn.outcome, DrawingStatus::Drawn) << drawn.reason;
    EXPECT_EQ(Decoded(flat).width, 7u);
}

// Each refusal names its step and its reason, and leaves the folder as it was.
TEST_F(FileDrawingTest, FailuresNameTheirStepAndLeaveNothing) {
    const CLSID png = EncoderFor(u"image/png");
    const fs::path photo = dir_ / "photo.png";
    // A copy, because two cases below name the input itself as the output, and a mistake there
    // must not damage the shared sample.
    fs::copy_file(fs::path(TRACEL_SAMPLES_DIR) / "chelsea.png", photo);
    const fs::path existing = dir_ / "existing.png";
    WriteFileBytes(existing, {'o', 'l', 'd'});
    const fs::path link = dir_ / "link.png";
    fs::create_symlink(photo, link);
    fs::create_directory(dir_ / "folder.png");
    // Each link points at the other by a relative name, resolved within this folder, so opening
    // either one can never reach a file and ends in ELOOP.
    fs::create_symlink("loop-b.png", dir_ / "loop-a.png");
    fs::create_symlink("loop-a.png", dir_ / "loop-b.png");
    const fs::path damaged = Fixture("png/truncated-in-idat.png");
    using Placement = StagedFile::Placement;
    // An error of 0 marks a refusal with no errno behind it, such as a damaged picture or an
    // output that is the input. The step tells when the trouble is found: a folder or an existing
    // file in the way is refused at Target, while a missing parent folder shows up at Write.
    struct Case {
        const char* what;
        fs::path input, output;
        Placement placement;
        DrawingStep step;
        int error;
        std::string reason;
    };
    // The input is recognised as the file itself and not by its spelling: link.png differs from
    // photo.png as a path, yet is refused as the same picture. The message quotes the output path
    // as it was given.
    const Case cases[] = {
        {"missing input", dir_ / "missing.png", dir_ / "a.png", Placement::NoReplace,
         DrawingStep::Open, ENOENT, "no such file"},
        {"link loop", dir_ / "loop-a.png", dir_ / "a.png", Placement::NoReplace, DrawingStep::Open,
         ELOOP, "too many levels of symbolic links"},
        {"damaged", damaged, dir_ / "a.png", Placement::NoReplace, DrawingStep::Read, 0,
         "damaged or truncated picture"},
        {"folder", photo, dir_ / "folder.png", Placement::Replace, DrawingStep::Target, EISDIR,
         ErrnoText(EISDIR)},
        {"existing", photo, existing, Placement::NoReplace, DrawingStep::Target, EEXIST,
         ErrnoText(EEXIST)},
        {"the input", photo, photo, Placement::ReplaceThatFile, DrawingStep::Target, 0,
         "'" + photo.string() + "' is the input; a drawing never replaces its picture"},
        {"the input by a link", photo, link, Placement::Replace, DrawingStep::Target, 0,
         "'" + link.string() + "' is the input; a drawing never replaces its picture"},
        {"missing folder", photo, dir_.path() / "none" / "a.png", Placement::NoReplace,
         DrawingStep::Write, ENOENT,
         "cannot write '" + (dir_.path() / "none" / "a.png").string() + "': " + ErrnoText(ENOENT)},
    };
    // Taken after the setup and before the first case, so it holds the links and folders made
    // above. Comparing after each case catches an unfinished output or a temporary file, and shows
    // which case left it; three cases share a.png, so a leftover would also disturb the next.
    const std::set<std::string> before = Listing(dir_.path());
    const std::vector<std::uint8_t> photoBytes = ReadFileBytes(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DrawingStatus status =
            DrawPictureFile(PictureInput::FromPath(c.input.string()), RenderMode::Grayscale, false,
                            DrawingOutput::ToPath(c.output.string(), png, c.placement));
        EXPECT_EQ(status.outcome, DrawingStatus::Failed);
        EXPECT_EQ(status.step, c.step);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_EQ(Listing(dir_.path()), before);
    }
    // A listing of the folder need not reveal changed contents, so the two files that cases named
    // as outputs are also compared byte for byte.
    EXPECT_EQ(ReadFileBytes(existing), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFileBytes(photo), photoBytes);
}

}  // namespace
}  // namespace tracel::test
