// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures through a pipe: JPEG and PNG are decoded as their bytes arrive,
// the other formats are read whole first. Either way the picture, or the
// refusal, is the named file's, whatever pieces the bytes come in; and
// memory follows the picture, not the bytes sent.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "pipe_feed.h"
#include "tracel/row_stream.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using namespace Gdiplus;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

Bytes Sample(const char* name) {
    return ReadFileBytes(fs::path(TRACEL_SAMPLES_DIR) / name);
}

// What the feed sends, decoded from the pipe.
Status DecodeFed(PipeFeed& feed, BitmapPtr& out) {
    return TracelCreateBitmapFromPipe(feed.fd(), out.out());
}

// Every file a test decodes, named and fed through a pipe, gives the same
// status and the same picture.
void ExpectSameAsNamed(const Bytes& file, std::size_t piece, const std::string& what) {
    SCOPED_TRACE(what + ", pieces of " + std::to_string(piece));
    BitmapPtr named, piped;
    const Status expected = DecodeMemory(file, named);
    PipeFeed feed(file, piece);
    EXPECT_EQ(DecodeFed(feed, piped), expected);
    EXPECT_EQ(ReadPicture(piped.get()), ReadPicture(named.get()));
}

class PipeTest : public ImagingTest {};

// Every fixture, good and bad, of every format, in pieces of a few bytes and
// of a few pages: the bytes read ahead to tell the format and to check a
// PNG's data against its size must reach the decoder too.
TEST_F(PipeTest, EveryFixtureDecodesAsTheNamedFile) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Fixture(""))) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || ext == ".cpp" || ext == ".py" || ext == ".md") continue;
        const Bytes file = ReadFileBytes(entry.path());
        for (const std::size_t piece : {std::size_t(61), std::size_t(4093)})
            ExpectSameAsNamed(file, piece, entry.path().lexically_relative(Fixture("")).string());
        ++files;
    }
    EXPECT_GT(files, 100);
    for (const char* sample : {"chelsea.jpg", "chelsea.png"})
        for (const std::size_t piece : {std::size_t(1000), std::size_t(0)})
            ExpectSameAsNamed(Sample(sample), piece, sample);
}

// The rows of an upright JPEG, as the decoder writes them.
class RowsKept final : public imaging::RowStream {
  public:
    Status Start(std::uint32_t width, std::uint32_t height, int orientation) noexcept override {
        picture = MakePicture(width, height, PixelFormat24bppRGB);
        orientationSeen = orientation;
        return Ok;
    }
    std::uint8_t* Row(std::uint32_t y) noexcept override {
        return picture.pixels.data() + std::size_t(y) * picture.width * 3;
    }
    void Done(std::uint32_t) noexcept override {}
    Status Failure() const noexcept override { return GenericError; }

    Picture picture;
    int orientationSeen = 0;
};

// An upright JPEG is streamed row by row; one that EXIF says to turn comes
// whole from the same one reading, turned as the named file is.
TEST_F(PipeTest, AJpegStreamsWhenUprightAndComesWholeWhenTurned) {
    const Bytes jpeg = Sample("chelsea.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Bytes file = WithOrientation(jpeg, orientation);
        BitmapPtr named;
        ASSERT_EQ(DecodeMemory(file, named), Ok);
        PipeFeed feed(file, 777);
        RowsKept rows;
        bool streamed = false;
        BitmapPtr whole;
        ASSERT_EQ(imaging::StreamPictureFromPipe(feed.fd(), &rows, streamed, whole.out()), Ok);
        EXPECT_EQ(streamed, orientation == 1);
        if (streamed) {
            EXPECT_EQ(whole.get(), nullptr);
            EXPECT_EQ(rows.orientationSeen, 1);
            EXPECT_EQ(rows.picture, ReadPicture(named.get()));
        } else {
            EXPECT_EQ(ReadPicture(whole.get()), ReadPicture(named.get()));
        }
    }
    // A PNG is never streamed.
    PipeFeed feed(Sample("chelsea.png"), 0);
    RowsKept rows;
    bool streamed = true;
    BitmapPtr whole;
    EXPECT_EQ(imaging::StreamPictureFromPipe(feed.fd(), &rows, streamed, whole.out()), Ok);
    EXPECT_FALSE(streamed);
    EXPECT_NE(whole.get(), nullptr);
}

// A pipe that ends early ends the decode as a file cut short does, wherever
// it ends: in the signature, the header, the data or just before the end.
TEST_F(PipeTest, APipeCutShortIsDamaged) {
    for (const char* sample : {"chelsea.jpg", "chelsea.png"}) {
        const Bytes whole = Sample(sample);
        const bool png = std::string(sample).ends_with(".png");
        for (const std::size_t kept :
             {std::size_t(5), std::size_t(100), whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(std::string(sample) + " cut at " + std::to_string(kept));
            const Bytes cut(whole.begin(), whole.begin() + long(kept));
            BitmapPtr bitmap;
            PipeFeed feed(cut, 333);
            // (A PNG's signature is 8 bytes; a JPEG's 3.)
            EXPECT_EQ(DecodeFed(feed, bitmap), png && kept < 8 ? UnknownImageFormat : DamagedImage);
            EXPECT_EQ(bitmap.get(), nullptr);
        }
    }
    BitmapPtr none;
    PipeFeed empty(Bytes{}, 0);
    EXPECT_EQ(DecodeFed(empty, none), EmptyFile);
}

// ---- memory ----

void Put32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

// A PNG chunk with its length and CRC.
Bytes Chunk(const char* type, const Bytes& data) {
    Bytes c;
    Put32(c, std::uint32_t(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // (zlib's crc32 of no buffer is its starting value, not the CRC of nothing.)
    Put32(c, std::uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4))));
    return c;
}

// A width x height RGB PNG stored without compression (deflate's stored
// blocks), in IDAT chunks of 1 MiB: a file as large as its picture.
Bytes StoredPng(std::uint32_t width, std::uint32_t height) {
    Bytes rows;
    rows.reserve((std::size_t(width) * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width * 3; ++x) rows.push_back(std::uint8_t(x * 7 + y));
    }
    uLongf size = compressBound(uLong(rows.size()));
    Bytes deflated(size);
    EXPECT_EQ(compress2(deflated.data(), &size, rows.data(), uLong(rows.size()), 0), Z_OK);
    deflated.resize(size);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    const Bytes header = Chunk("IHDR", ihdr);
    png.insert(png.end(), header.begin(), header.end());
    for (std::size_t at = 0; at < deflated.size(); at += kMiB) {
        const Bytes part(
            deflated.begin() + long(at),
            deflated.begin() + long(std::min<std::size_t>(deflated.size(), at + kMiB)));
        const Bytes idat = Chunk("IDAT", part);
        png.insert(png.end(), idat.begin(), idat.end());
    }
    const Bytes end = Chunk("IEND", {});
    png.insert(png.end(), end.begin(), end.end());
    return png;
}

struct Fed {
    const char* what;
    std::vector<PipeFeed::Part> parts;
    Status status;
    std::uint64_t sent = 0;  // bytes
};

std::uint64_t Sent(const std::vector<PipeFeed::Part>& parts) {
    std::uint64_t total = 0;
    for (const PipeFeed::Part& p : parts) total += p.bytes.size() * p.times;
    return total;
}

// Through a pipe, a picture costs what it costs by name: its raster beside a
// fixed 16 MiB (a refused bomb: 1032 bytes a byte sent, deflate's most). What
// a decoder skips (128 MiB of JPEG comments or of PNG text chunks) or reads
// once (a stored PNG as large as its picture) is never held: read whole,
// each of these would cost its size on top.
TEST_F(PipeTest, MemoryFollowsThePictureNotTheBytesSent) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the decoder's";
#endif
    const Bytes jpeg = Sample("chelsea.jpg");
    const Bytes png = Sample("chelsea.png");
    Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};  // a COM marker of 65,533 bytes
    comment.resize(65537, 'c');
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(kMiB, 't');
    const Bytes textChunk = Chunk("tEXt", text);
    const std::size_t afterIhdr = 8 + 25;
    std::vector<Fed> cases;
    cases.push_back({"a JPEG after 128 MiB of comments",
                     {{Bytes(jpeg.begin(), jpeg.begin() + 2)},
                      {comment, 2048},
                      {Bytes(jpeg.begin() + 2, jpeg.end())}},
                     Ok});
    cases.push_back({"a PNG after 128 MiB of text chunks",
                     {{Bytes(png.begin(), png.begin() + afterIhdr)},
                      {textChunk, 128},
                      {Bytes(png.begin() + afterIhdr, png.end())}},
                     Ok});
    cases.push_back({"a stored PNG of 4096 x 4096", {{StoredPng(4096, 4096)}}, Ok});
    cases.push_back({"the PNG bomb of ten rows of 16383",
                     {{ReadFileBytes(Fixture("png/bomb-16383x16383-idat-of-ten-rows.png"))}},
                     DamagedImage});
    {  // What the first decode of a process sets up once is not the pipe's.
        BitmapPtr warm;
        PipeFeed feed(png, 0);
        ASSERT_EQ(DecodeFed(feed, warm), Ok);
    }
    for (Fed& c : cases) {
        SCOPED_TRACE(c.what);
        c.sent = Sent(c.parts);
        BitmapPtr bitmap;
        Status status = GenericError;
        const std::uint64_t growth = PeakResidentGrowth([&] {
            PipeFeed feed(std::move(c.parts), 0);
            status = DecodeFed(feed, bitmap);
        });
        ASSERT_EQ(status, c.status);
        EXPECT_LE(growth, DecodeMemoryBound(bitmap.get(), c.sent)) << c.sent << " bytes sent";
    }
}

}  // namespace
}  // namespace tracel::test
