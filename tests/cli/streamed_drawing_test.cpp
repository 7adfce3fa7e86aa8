// SPDX-License-Identifier: GPL-3.0-or-later
// tracel-cli draws an upright JPEG while it decodes, from a ring of rows into
// the one-byte plane, and saves the gray drawing from the plane. Every file
// it writes must be the one the whole-picture path writes: decode, the
// drawing sequence on the decoded bitmap, then the encoder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch.h"
#include "imaging_support.h"
#include "tracel/drawing_sequence.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;

const char16_t* const kFormats[] = {u"image/bmp",  u"image/jpeg", u"image/gif",
                                    u"image/tiff", u"image/png",  u"image/webp"};

// A 24-bit picture encoded by the library's JPEG encoder (colour, 4:2:0).
std::vector<std::uint8_t> JpegOf(const Picture& picture) {
    BitmapPtr bitmap(MakeBitmap(picture));
    TempDir dir;
    const fs::path path = dir / "photo.jpg";
    const Gdiplus::CLSID jpeg = EncoderFor(u"image/jpeg");
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), U16(path).c_str(), &jpeg, nullptr), Gdiplus::Ok);
    return ReadFileBytes(path);
}

// Smooth colour with edges and a little noise, so that every finish has
// values to spread.
Picture PhotoLike(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture p = RandomPicture(width, height, Gdiplus::PixelFormat24bppRGB, seed);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = p.At(x, y);
            const bool edge = ((x / 5) + (y / 7)) % 3 == 0;
            px[0] = std::uint8_t((x * 255 / width + px[0] / 8) ^ (edge ? 0x80 : 0));
            px[1] = std::uint8_t(y * 255 / height + px[1] / 8);
            px[2] = std::uint8_t((x + y) * 2 + px[2] / 16);
        }
    return p;
}

// The whole-picture path: the file decoded whole (turned upright), drawn in
// place, encoded.
std::vector<std::uint8_t> WholePath(const fs::path& input, RenderMode mode,
                                    const Gdiplus::CLSID& encoder) {
    BitmapPtr decoded;
    EXPECT_EQ(DecodeFile(input, decoded), Gdiplus::Ok);
    if (decoded.get() == nullptr) return {};
    Gdiplus::Bitmap bitmap(decoded.p);
    decoded.p = nullptr;  // the wrapper owns it now
    EXPECT_EQ(ApplyDrawingSteps(bitmap, mode), Gdiplus::Ok);
    TempDir dir;
    const fs::path out = dir / "whole";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(TracelSaveImageToFd(bitmap.GetNativeImage(), fd, &encoder), Gdiplus::Ok);
    ::close(fd);
    return ReadFileBytes(out);
}

struct JobRun {
    cli::Outcome outcome = cli::Outcome::Failed;
    std::string messages;
    std::uint64_t pixels = 0;
};

// RunJob on `threads` threads (0: all), its messages caught.
JobRun RunOne(const cli::Job& job, RenderMode mode, int threads, const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    JobRun run;
    {
        cli::Console console(fd, false, false);
        tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
        arena.execute([&] { run.outcome = cli::RunJob(job, mode, console, run.pixels); });
    }
    ::close(fd);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(log);
    run.messages.assign(bytes.begin(), bytes.end());
    return run;
}

cli::Job JobFor(const fs::path& input, const fs::path& output, const char16_t* mime) {
    cli::Job job;
    job.input = input.string();
    job.display = input.filename().string();
    job.output = output.string();
    job.encoder = EncoderFor(mime);
    return job;
}

class StreamedDrawingTest : public ImagingTest {
  protected:
    TempDir dir_;
};

// Odd sizes: one row, one column, heights short of a band, across band and
// ring edges (the ring of one thread holds 64 rows), on one, two and every
// thread, and rows wide enough for bands of 16 rows; every output format,
// both modes.
TEST_F(StreamedDrawingTest, WritesTheBytesOfTheWholePicturePath) {
    struct Case {
        std::uint32_t width, height;
        int threads;
    };
    const Case cases[] = {{1, 1, 0},    {1, 45, 1},   {37, 1, 2},    {7, 17, 1},   {53, 16, 2},
                          {64, 333, 1}, {301, 97, 2}, {129, 200, 0}, {3, 1000, 1}, {5600, 120, 1}};
    for (const Case& c : cases) {
        const fs::path input = dir_ / "photo.jpg";
        WriteFileBytes(input, JpegOf(PhotoLike(c.width, c.height, c.width * 7 + c.height)));
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome})
            for (const char16_t* mime : kFormats) {
                SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                             std::to_string(c.threads) + " threads, mode " +
                             std::to_string(int(mode)) + ", " +
                             std::string(mime, mime + std::char_traits<char16_t>::length(mime)));
                const fs::path output = dir_ / "drawing";
                fs::remove(output);
                const JobRun run =
                    RunOne(JobFor(input, output, mime), mode, c.threads, dir_ / "log");
                EXPECT_EQ(run.outcome, cli::Outcome::Drawn) << run.messages;
                EXPECT_EQ(run.messages, "");
                EXPECT_EQ(run.pixels, std::uint64_t(c.width) * c.height);
                EXPECT_EQ(ReadFileBytes(output), WholePath(input, mode, EncoderFor(mime)));
            }
    }
}

// The kinds of JPEG the decoder hands over in different row patterns: gray
// files in 8-row iMCUs, YCCK files one row at a time, progressive files from
// whole-picture coefficients, and the usual sampling factors.
struct JpegKind {
    const char* name;
    int pixelFormat;  // of the rows handed to the encoder
    int sampling;
    int flags;
};

// The picture written by libjpeg-turbo as that kind of file (CMYK from the
// picture's bytes as they are).
std::vector<std::uint8_t> TurboJpegFile(const Picture& picture, const JpegKind& kind) {
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        samples.insert(samples.end(), picture.pixels.begin() + long(i),
                       picture.pixels.begin() + long(i) + 3);
        if (kind.pixelFormat == TJPF_CMYK) samples.push_back(std::uint8_t(picture.pixels[i] / 3));
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, samples.data(), int(picture.width), 0, int(picture.height),
                          kind.pixelFormat, &jpeg, &size, kind.sampling, 85, kind.flags),
              0);
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return bytes;
}

// Wide enough for bands of 16 rows, on one thread so that the ring of four
// bands wraps.
TEST_F(StreamedDrawingTest, EveryKindOfJpegDrawsAsTheWholePictureDoes) {
    const JpegKind kinds[] = {
        {"gray", TJPF_BGR, TJSAMP_GRAY, 0},
        {"4:4:4", TJPF_BGR, TJSAMP_444, 0},
        {"4:2:2", TJPF_BGR, TJSAMP_422, 0},
        {"4:4:0", TJPF_BGR, TJSAMP_440, 0},
        {"4:2:0 progressive", TJPF_BGR, TJSAMP_420, TJFLAG_PROGRESSIVE},
        {"ycck", TJPF_CMYK, TJSAMP_420, 0},
    };
    const Picture picture = PhotoLike(5601, 75, 8);
    for (const JpegKind& kind : kinds) {
        const fs::path input = dir_ / "kind.jpg";
        WriteFileBytes(input, TurboJpegFile(picture, kind));
        for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
            SCOPED_TRACE(std::string(kind.name) + " mode " + std::to_string(int(mode)));
            const fs::path output = dir_ / "kind.png";
            fs::remove(output);
            const JobRun run = RunOne(JobFor(input, output, u"image/png"), mode, 1, dir_ / "log");
            EXPECT_EQ(run.outcome, cli::Outcome::Drawn) << run.messages;
            EXPECT_EQ(ReadFileBytes(output), WholePath(input, mode, EncoderFor(u"image/png")));
        }
    }
}

// The file's pages are let go as the decode goes, by its rows' share of the
// file: where one half of the picture takes most of the bytes, pages are let
// go before the decoder has read them (read again), or long after. Files of
// some MiB, baseline and progressive (read whole before the first row).
TEST_F(StreamedDrawingTest, AFileLetGoAsItIsReadDrawsAsTheWholePictureDoes) {
    const std::uint32_t width = 2000, height = 2000;
    const Picture noise = RandomPicture(width, height, Gdiplus::PixelFormat24bppRGB, 21);
    for (const bool noiseOnTop : {false, true}) {
        Picture picture = noise;
        for (std::uint32_t y = noiseOnTop ? height / 2 : 0; y < (noiseOnTop ? height : height / 2);
             ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* px = picture.At(x, y);
                px[0] = px[1] = px[2] = std::uint8_t(90 + (x / 100) * 10);
            }
        for (const int flags : {0, TJFLAG_PROGRESSIVE}) {
            SCOPED_TRACE(std::string(noiseOnTop ? "noise on top" : "noise below") +
                         (flags ? ", progressive" : ""));
            const fs::path input = dir_ / "large.jpg";
            WriteFileBytes(input,
                           TurboJpegFile(picture, JpegKind{"4:4:4", TJPF_BGR, TJSAMP_444, flags}));
            ASSERT_GT(fs::file_size(input), std::uintmax_t(5) << 19);
            const fs::path output = dir_ / "large.png";
            fs::remove(output);
            const JobRun run =
                RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 1, dir_ / "log");
            EXPECT_EQ(run.outcome, cli::Outcome::Drawn) << run.messages;
            EXPECT_EQ(ReadFileBytes(output),
                      WholePath(input, RenderMode::Grayscale, EncoderFor(u"image/png")));
        }
    }
}

// A JPEG that EXIF says to turn is drawn turned, as the whole path draws it.
TEST_F(StreamedDrawingTest, AnOrientedPictureIsDrawnUpright) {
    const std::vector<std::uint8_t> jpeg = JpegOf(PhotoLike(61, 90, 5));
    for (const int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const fs::path input = dir_ / "turned.jpg";
        WriteFileBytes(input, WithOrientation(jpeg, orientation));
        const fs::path output = dir_ / "turned.png";
        fs::remove(output);
        const JobRun run =
            RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 2, dir_ / "log");
        EXPECT_EQ(run.outcome, cli::Outcome::Drawn) << run.messages;
        const std::vector<std::uint8_t> expected =
            WholePath(input, RenderMode::Grayscale, EncoderFor(u"image/png"));
        EXPECT_EQ(ReadFileBytes(output), expected);
        // 1 and 3 keep the sides, 6 and 8 swap them: the PNG's width is at 16.
        ASSERT_GE(expected.size(), 20u);
        EXPECT_EQ(expected[19], orientation >= 5 ? 90 : 61);
    }
}

// A file damaged well past its header fails the job with the reason the
// whole decode gives, and nothing is written, however many rows were drawn.
TEST_F(StreamedDrawingTest, AFileDamagedHalfwayFailsAndWritesNothing) {
    const std::vector<std::uint8_t> jpeg = JpegOf(PhotoLike(160, 400, 9));
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 6 / 10));
    std::vector<std::uint8_t> garbled = jpeg;
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) garbled[i] = 0xFF;
    for (const auto& damaged : {cut, garbled}) {
        const fs::path input = dir_ / "damaged.jpg";
        WriteFileBytes(input, damaged);
        BitmapPtr whole;
        const Gdiplus::Status expected = DecodeFile(input, whole);
        ASSERT_NE(expected, Gdiplus::Ok);
        for (const int threads : {1, 2, 0}) {
            SCOPED_TRACE(threads);
            const fs::path output = dir_ / "damaged.png";
            const JobRun run = RunOne(JobFor(input, output, u"image/png"), RenderMode::Monochrome,
                                      threads, dir_ / "log");
            EXPECT_EQ(run.outcome, cli::Outcome::Failed);
            EXPECT_EQ(run.messages, std::string("tracel-cli: damaged.jpg: ") +
                                        Gdiplus::StatusText(expected) + "\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

// A JPEG over the pixel limit is refused from its header, before any row,
// with the reason that names the option; at the limit it is drawn.
TEST_F(StreamedDrawingTest, APictureOverThePixelLimitIsRefused) {
    const fs::path input = dir_ / "big.jpg";
    WriteFileBytes(input, JpegOf(PhotoLike(40, 30, 2)));
    const fs::path output = dir_ / "big.png";
    TracelSetMaxDecodePixels(40 * 30 - 1);
    const JobRun refused =
        RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 2, dir_ / "log");
    TracelSetMaxDecodePixels(40 * 30);
    const JobRun drawn =
        RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 2, dir_ / "log2");
    TracelSetMaxDecodePixels(kTracelDefaultMaxPixels);
    EXPECT_EQ(refused.outcome, cli::Outcome::Failed);
    EXPECT_EQ(refused.messages,
              "tracel-cli: big.jpg: " + std::string(Gdiplus::StatusText(Gdiplus::ImageTooLarge)) +
                  " (over 1199 pixels; see --max-pixels)\n");
    EXPECT_EQ(drawn.outcome, cli::Outcome::Drawn) << drawn.messages;
    EXPECT_EQ(ReadFileBytes(output),
              WholePath(input, RenderMode::Grayscale, EncoderFor(u"image/png")));
}

// The jobs as one batch of two threads, with `fault` armed once; its exit
// status, its messages in `log`.
int RunBatchWithFault(const std::vector<cli::Job>& jobs, TracelFault fault, const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int status = -1;
    {
        cli::Console console(fd, false, false);
        TracelInjectFault(fault, 0);
        status = cli::RunBatch(jobs, RenderMode::Grayscale, false, 2, console);
        TracelClearFaults();
    }
    ::close(fd);
    return status;
}

// Memory for the plane that runs short fails the file as a drawing that
// failed; in a batch the file is drawn again alone and comes out whole.
TEST_F(StreamedDrawingTest, MemoryShortForThePlaneIsToldOrRetried) {
    const fs::path input = dir_ / "photo.jpg";
    WriteFileBytes(input, JpegOf(PhotoLike(90, 70, 3)));
    const fs::path output = dir_ / "drawing.png";
    TracelInjectFault(TracelFault::PixelAllocation, 0);
    const JobRun run =
        RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 2, dir_ / "log");
    TracelClearFaults();
    EXPECT_EQ(run.outcome, cli::Outcome::Failed);
    EXPECT_EQ(run.messages, "tracel-cli: photo.jpg: drawing failed: " +
                                std::string(Gdiplus::StatusText(Gdiplus::OutOfMemory)) + "\n");
    EXPECT_FALSE(fs::exists(output));

    std::vector<cli::Job> jobs = {JobFor(input, output, u"image/png"),
                                  JobFor(input, dir_ / "again.png", u"image/png")};
    EXPECT_EQ(RunBatchWithFault(jobs, TracelFault::PixelAllocation, dir_ / "log"),
              cli::kExitAllDrawn);
    const std::vector<std::uint8_t> expected =
        WholePath(input, RenderMode::Grayscale, EncoderFor(u"image/png"));
    EXPECT_EQ(ReadFileBytes(output), expected);
    EXPECT_EQ(ReadFileBytes(dir_ / "again.png"), expected);
}

// An encoder that finds no memory fails the file with that reason; in a
// batch the file is encoded again alone and comes out whole, as a decode or
// drawing short of memory does.
TEST_F(StreamedDrawingTest, MemoryShortForTheEncoderIsToldOrRetried) {
    const fs::path input = dir_ / "photo.jpg";
    WriteFileBytes(input, JpegOf(PhotoLike(90, 70, 3)));
    const fs::path output = dir_ / "drawing.png";
    TracelInjectFault(TracelFault::EncoderMemory, 0);
    const JobRun run =
        RunOne(JobFor(input, output, u"image/png"), RenderMode::Grayscale, 2, dir_ / "log");
    TracelClearFaults();
    EXPECT_EQ(run.outcome, cli::Outcome::Failed);
    EXPECT_NE(run.messages.find(Gdiplus::StatusText(Gdiplus::OutOfMemory)), std::string::npos)
        << run.messages;
    EXPECT_FALSE(fs::exists(output));

    std::vector<cli::Job> jobs = {JobFor(input, output, u"image/png"),
                                  JobFor(input, dir_ / "again.png", u"image/png")};
    EXPECT_EQ(RunBatchWithFault(jobs, TracelFault::EncoderMemory, dir_ / "log"),
              cli::kExitAllDrawn);
    const std::vector<std::uint8_t> expected =
        WholePath(input, RenderMode::Grayscale, EncoderFor(u"image/png"));
    EXPECT_EQ(ReadFileBytes(output), expected);
    EXPECT_EQ(ReadFileBytes(dir_ / "again.png"), expected);
}

// Standard input in and standard output out take the streamed path too.
TEST_F(StreamedDrawingTest, StandardInputToStandardOutput) {
    const fs::path input = dir_ / "photo.jpg";
    WriteFileBytes(input, JpegOf(PhotoLike(77, 130, 4)));
    const fs::path output = dir_ / "out.png";
    cli::Job job = JobFor(input, output, u"image/png");
    job.fromStdin = job.toStdout = true;
    job.display = "-";
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::fflush(stdout);
    const int savedIn = ::dup(STDIN_FILENO), savedOut = ::dup(STDOUT_FILENO);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    const JobRun run = RunOne(job, RenderMode::Monochrome, 2, dir_ / "log");
    ::dup2(savedIn, STDIN_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    for (const int fd : {in, out, savedIn, savedOut}) ::close(fd);
    EXPECT_EQ(run.outcome, cli::Outcome::Drawn) << run.messages;
    EXPECT_EQ(ReadFileBytes(output),
              WholePath(input, RenderMode::Monochrome, EncoderFor(u"image/png")));
}

}  // namespace
}  // namespace tracel::test
