// SPDX-License-Identifier: GPL-3.0-or-later
// Upright JPEGs with restart markers drawn while their pieces decode at once:
// each piece draws its own rows and the rows at every cut are drawn once both
// sides are in. Against the drawing of the same file's rows in order (pieces
// never cut), the plane, its counts, its finish and the PNG must be the same,
// and the PNG that of the whole-picture path; a damaged file must have the
// outcome, reason and file of the drawing in order.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "jpeg_restarts.h"
#include "restart_jpegs.h"
#include "tracel/drawing_sequence.h"
#include "tracel/file_drawing.h"
#include "tracel/image_objects.h"
#include "tracel/row_stream.h"
#include "tracel/streamed_drawing.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Gdiplus::Ok;

const char* ModeName(RenderMode mode) {
    return mode == RenderMode::Grayscale ? "gray" : "mono";
}

// The streamed drawing of a file cut into at most `pieces` pieces (1: its
// rows in order), as it stands once finished.
struct Streamed {
    Gdiplus::Status status = Gdiplus::GenericError;
    bool turned = false;
    Bytes plane;                        // the plane's values, row after row
    Bytes table;                        // the finish
    std::vector<std::uint32_t> counts;  // of the plane's values
    unsigned pieces = 0;                // decoded in pieces
};

Streamed StreamDraw(const Bytes& file, RenderMode mode, int pieces) {
    TracelSetJpegPieces(pieces);
    const unsigned before = TracelJpegPiecesDecoded();
    Streamed out;
    StreamedDrawing drawing(mode, 0);  // bands of 16 rows, so that the ring wraps
    bool isJpeg = false;
    out.status = imaging::StreamJpegFromMemory(file.data(), file.size(), drawing, isJpeg);
    out.pieces = TracelJpegPiecesDecoded() - before;
    TracelSetJpegPieces(0);
    out.turned = drawing.Turned();
    if (out.status == Ok) out.status = drawing.Finish();
    if (out.status != Ok) return out;
    const imaging::GrayPicture gray = drawing.Gray();
    for (std::uint32_t y = 0; y < gray.height; ++y)
        out.plane.insert(out.plane.end(), gray.Row(y), gray.Row(y) + gray.width);
    out.table.assign(gray.table, gray.table + 256);
    if (gray.counts != nullptr) out.counts.assign(gray.counts, gray.counts + 256);
    return out;
}

// What tracel-cli's road gives for the file: the outcome and the PNG.
struct Written {
    DrawingStatus status;
    Bytes png;
    unsigned pieces = 0;
};

Written DrawToPng(const PictureInput& input, RenderMode mode, int pieces) {
    TracelSetJpegPieces(pieces);
    const unsigned before = TracelJpegPiecesDecoded();
    Written out;
    out.status = DrawPictureFile(input, mode, false,
                                 DrawingOutput::ToMemory(out.png, EncoderFor(u"image/png")));
    out.pieces = TracelJpegPiecesDecoded() - before;
    TracelSetJpegPieces(0);
    return out;
}

// The whole-picture path: decoded whole (turned upright), drawn, encoded.
Bytes WholePathPng(const Bytes& file, RenderMode mode) {
    BitmapPtr decoded;
    EXPECT_EQ(DecodeMemory(file, decoded), Ok);
    if (decoded.get() == nullptr) return {};
    Gdiplus::Bitmap bitmap(decoded.p);
    decoded.p = nullptr;  // the wrapper owns it now
    EXPECT_EQ(ApplyDrawingSteps(bitmap, mode), Ok);
    TempDir dir;
    const fs::path out = dir / "whole.png";
    const Gdiplus::CLSID png = EncoderFor(u"image/png");
    EXPECT_EQ(GdipSaveImageToFile(bitmap.GetNativeImage(), U16(out).c_str(), &png, nullptr), Ok);
    return ReadFileBytes(out);
}

class JpegPiecesDrawing : public ImagingTest, public ::testing::WithParamInterface<Recipe> {
  protected:
    TempDir dir_;
};

// Pieces of one iMCU row (64 pieces of 13 rows: a seam at every one), of
// some, on one thread and on three.
TEST_P(JpegPiecesDrawing, DrawsAsTheRowsInOrderDo) {
    const Recipe& r = GetParam();
    const Bytes file = WriteRestartJpeg(r);
    const fs::path path = dir_ / "photo.jpg";
    WriteFileBytes(path, file);
    for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        const Streamed inOrder = StreamDraw(file, mode, 1);
        ASSERT_EQ(inOrder.pieces, 0u);
        EXPECT_EQ(inOrder.turned, r.orientation != 1);
        if (!inOrder.turned) {
            ASSERT_EQ(inOrder.status, Ok);
        }
        const Written written = DrawToPng(PictureInput::FromPath(path.string()), mode, 1);
        ASSERT_EQ(written.status.outcome, DrawingStatus::Drawn) << written.status.reason;
        EXPECT_EQ(written.png, WholePathPng(file, mode));
        for (const int threads : {1, 3})
            for (const int count : {2, 3, 5, 64}) {
                SCOPED_TRACE(std::string(ModeName(mode)) + ", " + std::to_string(count) +
                             " pieces on " + std::to_string(threads) + " threads");
                const std::size_t planned = PlannedPieces(file, unsigned(count));
                const unsigned pieces = planned >= 2 ? unsigned(planned) : 0;
                tbb::task_arena arena(threads);
                arena.execute([&] {
                    const Streamed cut = StreamDraw(file, mode, count);
                    EXPECT_EQ(cut.status, inOrder.status);
                    // A turned picture is drawn whole, its pieces decoded into it.
                    EXPECT_EQ(cut.pieces, inOrder.turned ? 0 : pieces);
                    EXPECT_TRUE(cut.plane == inOrder.plane);
                    EXPECT_TRUE(cut.table == inOrder.table);
                    EXPECT_TRUE(cut.counts == inOrder.counts);
                    const Written cutPng =
                        DrawToPng(PictureInput::FromPath(path.string()), mode, count);
                    EXPECT_EQ(cutPng.status.outcome, DrawingStatus::Drawn);
                    EXPECT_EQ(cutPng.pieces, pieces);
                    EXPECT_TRUE(cutPng.png == written.png);
                });
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JpegPiecesDrawing, ::testing::ValuesIn(RestartRecipes()),
                         RecipeName);

// ---- damaged files ----

class JpegPiecesDrawingDamaged : public ImagingTest {
  protected:
    // The file drawn in five pieces, which must have the outcome of the
    // drawing in order: drawn alike, or failed at the same step for the same
    // reason. True when it was drawn in pieces.
    static bool ExpectSameOutcome(const Bytes& file, RenderMode mode = RenderMode::Grayscale) {
        const PictureInput input = PictureInput::FromMemory(file.data(), file.size());
        const Written inOrder = DrawToPng(input, mode, 1);
        const Written cut = DrawToPng(input, mode, 5);
        EXPECT_EQ(cut.status.outcome, inOrder.status.outcome);
        EXPECT_EQ(cut.status.step, inOrder.status.step);
        EXPECT_EQ(cut.status.status, inOrder.status.status);
        EXPECT_EQ(cut.status.reason, inOrder.status.reason);
        EXPECT_TRUE(cut.png == inOrder.png);
        return cut.status.outcome == DrawingStatus::Drawn && cut.pieces == 5;
    }
};

TEST_F(JpegPiecesDrawingDamaged, AnyByteChangedGivesTheOutcomeOfTheRowsInOrder) {
    const Bytes sound = SoundRestartJpeg();
    ASSERT_EQ(PlannedPieces(sound, 5), 5u);
    const std::size_t step = sound.size() / 211;
    int inPieces = 0, failed = 0;
    for (std::size_t at = 2; at < sound.size(); at += step)
        for (const unsigned mask : {0x01u, 0x5Au, 0xFFu}) {
            Bytes file = sound;
            file[at] = static_cast<std::uint8_t>(file[at] ^ mask);
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(mask));
            const RenderMode mode = at % 2 ? RenderMode::Monochrome : RenderMode::Grayscale;
            if (ExpectSameOutcome(file, mode))
                ++inPieces;
            else
                ++failed;
        }
    // Some changes fail the file, some are drawn in pieces all the same.
    EXPECT_GT(inPieces, 0);
    EXPECT_GT(failed, 0);
}

TEST_F(JpegPiecesDrawingDamaged, EveryCutOfTheFileFailsAsTheRowsInOrderDo) {
    const Bytes sound = SoundRestartJpeg();
    const std::size_t step = sound.size() / 97;
    for (std::size_t size = 1; size < sound.size(); size += step) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        EXPECT_FALSE(ExpectSameOutcome(Bytes(sound.begin(), sound.begin() + std::ptrdiff_t(size))));
    }
}

TEST_F(JpegPiecesDrawingDamaged, MarkersAndEndsAsTheRowsInOrderHaveThem) {
    const Bytes sound = SoundRestartJpeg();
    imaging::RestartLayout layout;
    ASSERT_TRUE(imaging::FindRestartLayout(sound, layout));
    Bytes renumbered = sound;
    renumbered[layout.markers[2].next - 1] = 0xD5;
    Bytes missing = sound;
    missing.erase(missing.begin() + std::ptrdiff_t(layout.markers[2].at),
                  missing.begin() + std::ptrdiff_t(layout.markers[2].next));
    Bytes extraneous = sound;
    extraneous.insert(extraneous.begin() + std::ptrdiff_t(layout.markers[7].at),
                      {0x12, 0x34, 0xFF, 0xFF});
    const Bytes noEoi(sound.begin(), sound.end() - 2);
    Bytes trailing = sound;
    trailing.insert(trailing.end(), 1000, 0xAB);
    for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        EXPECT_FALSE(ExpectSameOutcome(renumbered, mode));
        EXPECT_FALSE(ExpectSameOutcome(missing, mode));
        EXPECT_TRUE(ExpectSameOutcome(extraneous, mode));
        EXPECT_FALSE(ExpectSameOutcome(noEoi, mode));
        EXPECT_TRUE(ExpectSameOutcome(trailing, mode));
    }
}

// A piece short of memory for its ring, whichever it is: the pieces drawn
// before it are forgotten, counts and all, and the rows drawn again in order.
TEST_F(JpegPiecesDrawingDamaged, APieceShortOfMemoryHasTheRowsDrawnAgainInOrder) {
    const Bytes sound = SoundRestartJpeg();
    for (const RenderMode mode : {RenderMode::Grayscale, RenderMode::Monochrome}) {
        const Streamed inOrder = StreamDraw(sound, mode, 1);
        ASSERT_EQ(inOrder.status, Ok);
        // On one thread the pieces run in turn, and memory is taken for the
        // plane, the ring of rows in order, the seams' rows, then each
        // piece's ring: allocations 3 to 7 fail a piece, 4 to 7 one after
        // others were drawn, 8 none.
        tbb::task_arena one(1);
        for (int skip = 2; skip <= 8; ++skip) {
            SCOPED_TRACE(std::string(ModeName(mode)) + ", allocation " + std::to_string(skip));
            one.execute([&] {
                TracelInjectFault(TracelFault::PixelAllocation, skip);
                const Streamed cut = StreamDraw(sound, mode, 5);
                TracelClearFaults();
                EXPECT_EQ(cut.status, Ok);
                EXPECT_EQ(cut.pieces, skip == 8 ? 5u : 0u);  // else drawn again in order
                EXPECT_TRUE(cut.plane == inOrder.plane);
                EXPECT_TRUE(cut.table == inOrder.table);
                EXPECT_TRUE(cut.counts == inOrder.counts);
            });
        }
    }
}

// A file of some MiB, its pages let go of behind each piece as it reads
// them: drawn as its rows in order draw it.
TEST_F(JpegPiecesDrawingDamaged, AFileLetGoOfBehindEachPieceDrawsAsInOrder) {
    const Bytes file = WriteRestartJpeg({"large", Sampling::S444, 1500, 1500, 1});
    ASSERT_GT(file.size(), std::size_t(3) << 20);
    TempDir dir;
    const fs::path path = dir / "large.jpg";
    WriteFileBytes(path, file);
    const Written inOrder =
        DrawToPng(PictureInput::FromPath(path.string()), RenderMode::Grayscale, 1);
    ASSERT_EQ(inOrder.status.outcome, DrawingStatus::Drawn);
    const Written cut = DrawToPng(PictureInput::FromPath(path.string()), RenderMode::Grayscale, 2);
    EXPECT_EQ(cut.pieces, 2u);
    EXPECT_TRUE(cut.png == inOrder.png);
}

}  // namespace
}  // namespace tracel::test
