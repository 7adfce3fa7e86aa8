// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG files decoded in pieces cut at restart markers, against the decode
// of the whole file: the same pixels, byte for byte, and the same outcome
// for damaged files. The whole decode is the reference throughout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "jpeg_restarts.h"
#include "restart_jpegs.h"
#include "tracel/work_offers.h"

namespace tracel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults matter for files that are refused: the picture then stays empty, so two failed
// decodes compare equal by status and by picture.
struct Outcome {
    Gdiplus::Status status = Gdiplus::GenericError;
    Picture picture;
    unsigned pieces = 0;  // decoded in pieces
};

// Decoded with the file cut into at most `pieces` pieces (1: whole).
Outcome Decode(const Bytes& file, int pieces) {
    // The piece count outlives this call, so it is put back to 0 before returning; otherwise the
    // next decode would still be held to this one's count.
    TracelSetJpegPieces(pieces);
    // The counter runs on across decodes, so only its growth during this one tells how many pieces
    // were used.
    const unsigned before = TracelJpegPiecesDecoded();
    Outcome o;
    BitmapPtr bitmap;
    o.status = DecodeMemory(file, bitmap);
    o.pieces = TracelJpegPiecesDecoded() - before;
    if (o.status == Gdiplus::Ok) o.picture = ReadPicture(bitmap.get());
    TracelSetJpegPieces(0);
    return o;
}

class JpegPieces : public ImagingTest, public ::testing::WithParamInterface<Recipe> {};

TEST_P(JpegPieces, GiveTheWholeDecodesPixels) {
    const Recipe& r = GetParam();
    const Bytes file = WriteRestartJpeg(r);
    const Outcome whole = Decode(file, 1);
    ASSERT_EQ(whole.status, Gdiplus::Ok);
    // The reference must not itself have been cut, or the comparison below would prove nothing.
    ASSERT_EQ(whole.pieces, 0u);
    if (r.cuts) {
        EXPECT_GE(PlannedPieces(file, 2), 2u) << "no cut found";
    }
    for (const int count : {2, 3, 5, 64}) {
        SCOPED_TRACE("pieces " + std::to_string(count));
        const Outcome cut = Decode(file, count);
        ASSERT_EQ(cut.status, Gdiplus::Ok);
        const std::size_t planned = PlannedPieces(file, unsigned(count));
        // A plan of fewer than two pieces means a whole decode, which leaves the counter alone, so
        // 0 is expected then and not 1.
        EXPECT_EQ(cut.pieces, planned >= 2 ? planned : 0);
        EXPECT_TRUE(cut.picture == whole.picture);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JpegPieces, ::testing::ValuesIn(RestartRecipes()), RecipeName);

// ---- damaged files ----

class JpegPiecesDamaged : public ImagingTest {
  protected:
    static Bytes Sound() { return SoundRestartJpeg(); }

    // The decode in pieces, which must have the whole decode's outcome.
    static Outcome ExpectSameOutcome(const Bytes& file) {
        // Compares one piece with five. The tests that look for exactly five pieces in the result
        // depend on this 5.
        const Outcome whole = Decode(file, 1);
        Outcome cut = Decode(file, 5);
        EXPECT_EQ(cut.status, whole.status);
        EXPECT_TRUE(cut.picture == whole.picture);
        return cut;
    }
    static imaging::RestartLayout Layout(const Bytes& file) {
        imaging::RestartLayout layout;
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // so need a void function. On failure the caller goes on with the layout as it was left.
        EXPECT_TRUE(imaging::FindRestartLayout(file, layout));
        return layout;
    }
};

TEST_F(JpegPiecesDamaged, AnyByteChangedGivesTheWholeDecodesOutcome) {
    const Bytes sound = Sound();
    // Without five pieces planned for the sound file, the count of decodes in five pieces at the
    // end could not be relied on.
    ASSERT_EQ(PlannedPieces(sound, 5), 5u);
    // Bytes of the headers, of every piece's intervals and markers, of the end.
    const std::size_t step = sound.size() / 211;
    int damaged = 0, decoded = 0, inPieces = 0;
    // Starts after the two SOI bytes. The step samples the file: 21100 bytes give a step of 100
    // and 211 positions. The file must have at least 211 bytes, or the step would be 0 and the
    // loop would not end.
    for (std::size_t at = 2; at < sound.size(); at += step) {
        // The masks flip the lowest bit, four bits and all eight. None is 0, so the byte really
        // changes each time.
        for (const unsigned mask : {0x01u, 0x5Au, 0xFFu}) {
            Bytes file = sound;
            file[at] = static_cast<std::uint8_t>(file[at] ^ mask);
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(mask));
            const Outcome cut = ExpectSameOutcome(file);
            (cut.status == Gdiplus::Ok ? decoded : damaged)++;
            inPieces += cut.status == Gdiplus::Ok && cut.pieces == 5;
        }
    }
    // All kinds were seen: changes libjpeg refuses, and ones it decodes
    // silently, in pieces too.
    EXPECT_GT(damaged, 0);
    EXPECT_GT(decoded, 0);
    EXPECT_GT(inPieces, 0);
}

TEST_F(JpegPiecesDamaged, EveryCutOfTheFileGivesTheWholeDecodesOutcome) {
    const Bytes sound = Sound();
    const std::size_t step = sound.size() / 97;
    for (std::size_t size = 1; size < sound.size(); size += step) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        // Even the longest prefix lacks at least the last byte of EOI, so no cut may decode,
        // whichever way it is read.
        EXPECT_NE(
            ExpectSameOutcome(Bytes(sound.begin(), sound.begin() + std::ptrdiff_t(size))).status,
            Gdiplus::Ok);
    }
}

TEST_F(JpegPiecesDamaged, RestartMarkersOutOfOrderOrMissingAreDecodedWhole) {
    const Bytes sound = Sound();
    const imaging::RestartLayout layout = Layout(sound);
    // `next` is the offset just past the marker, so the byte before it is the code. Writing 0xD5
    // turns RST2 into RST5, which breaks the cycle RST0 to RST7.
    const std::size_t third = layout.markers[2].next - 1;  // RST2's code byte
    Bytes renumbered = sound;
    renumbered[third] = 0xD5;
    Bytes missing = sound;
    // Takes out the whole marker and keeps the data on both sides, so two intervals run together
    // and RST3 turns up where RST2 is due.
    missing.erase(missing.begin() + std::ptrdiff_t(layout.markers[2].at),
                  missing.begin() + std::ptrdiff_t(layout.markers[2].next));
    for (const Bytes* file : {&renumbered, &missing}) {
        imaging::RestartLayout none;
        EXPECT_FALSE(imaging::FindRestartLayout(*file, none));
        EXPECT_EQ(ExpectSameOutcome(*file).status, Gdiplus::DamagedImage);
    }
}

TEST_F(JpegPiecesDamaged, BytesBeforeARestartMarkerAreSkippedAsByTheWholeDecode) {
    // libjpeg warns of extraneous bytes and decodes on: the picture is whole.
    const Bytes sound = Sound();
    const imaging::RestartLayout layout = Layout(sound);
    // The first marker, RST7 as the last before the numbering wraps to RST0, and the marker
    // nearest the end of the scan.
    for (const std::size_t k : {std::size_t(0), std::size_t(7), layout.markers.size() - 1}) {
        Bytes file = sound;
        // Two stray data bytes, then two 0xFF bytes, which JPEG allows as fill before a marker
        // code. The search for markers has to pass over both kinds.
        file.insert(file.begin() + std::ptrdiff_t(layout.markers[k].at), {0x12, 0x34, 0xFF, 0xFF});
        SCOPED_TRACE("before marker " + std::to_string(k));
        EXPECT_EQ(PlannedPieces(file, 5), 5u);
        EXPECT_EQ(ExpectSameOutcome(file).status, Gdiplus::Ok);
        // Equal pixels alone would also come from a fall back to the whole decode, so the count is
        // checked too.
        EXPECT_EQ(Decode(file, 5).pieces, 5u);
    }
}

TEST_F(JpegPiecesDamaged, WhatFollowsTheScanIsReadAsByTheWholeDecode) {
    const Bytes sound = Sound();
    // The variants below drop the last two bytes, which must be exactly the EOI marker.
    ASSERT_EQ(sound[sound.size() - 2], 0xFF);
    ASSERT_EQ(sound[sound.size() - 1], 0xD9);
    const Bytes noEoi(sound.begin(), sound.end() - 2);
    Bytes secondScan(sound.begin(), sound.end() - 2);
    // A well-formed scan header: length 12, three components with their table selectors, then
    // coefficients 0 to 63. No scan data follows it, only EOI.
    const Bytes sos = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
    secondScan.insert(secondScan.end(), sos.begin(), sos.end());
    secondScan.insert(secondScan.end(), {0xFF, 0xD9});
    Bytes trailing = sound;
    trailing.insert(trailing.end(), 1000, 0xAB);
    Bytes comment(sound.begin(), sound.end() - 2);
    // A comment segment whose length 5 counts its own two bytes and the three letters.
    comment.insert(comment.end(), {0xFF, 0xFE, 0, 5, 'a', 'b', 'c', 0xFF, 0xD9});
    EXPECT_EQ(ExpectSameOutcome(noEoi).status, Gdiplus::DamagedImage);
    EXPECT_EQ(ExpectSameOutcome(secondScan).status, Gdiplus::DamagedImage);
    EXPECT_EQ(ExpectSameOutcome(trailing).status, Gdiplus::Ok);
    EXPECT_EQ(ExpectSameOutcome(comment).status, Gdiplus::Ok);
}

// Threads that sleep outside the arena (tracel-cli's) are called in for the
// pieces: without the offer the calling thread decoded them all alone.
struct CountingListener final : imaging::WorkListener {
    unsigned offered = 0, ended = 0;
    void Offered(unsigned tasks) noexcept override { offered += tasks; }
    void Ended(unsigned tasks) noexcept override { ended += tasks; }
};

TEST_F(JpegPiecesDamaged, PiecesAreOfferedToTheThreadsOutsideTheArena) {
    const Bytes sound = Sound();
    CountingListener listener;
    imaging::ListenForWork(&listener);
    const Outcome cut = Decode(sound, 5);
    // The listener lives on this test's stack, so it is taken off before the test ends. Nothing in
    // between may return early, hence no ASSERT there.
    imaging::ListenForWork(nullptr);
    EXPECT_EQ(cut.pieces, 5u);
    EXPECT_EQ(listener.offered, 4u);  // the calling thread takes one
    EXPECT_EQ(listener.ended, listener.offered);
}

// ---- the cut itself ----

TEST(JpegPiecePlan, PiecesGiveEveryRowOnceAndOverlapByARow) {
    const Recipe rowsOf420{"plan", Sampling::S420, 203, 800, 0, 7};  // 13 MCUs a row
    imaging::RestartLayout layout;
    ASSERT_TRUE(imaging::FindRestartLayout(WriteRestartJpeg(rowsOf420), layout));
    // 4:2:0 MCUs are 16 pixels high, so 800 lines make 50 rows.
    ASSERT_EQ(layout.rows, 50u);
    for (const unsigned count : {2u, 3u, 4u, 7u, 15u, 49u, 200u}) {
        for (const std::uint32_t minRows : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(count) + " pieces of " + std::to_string(minRows));
            const std::vector<imaging::JpegPiece> plan =
                imaging::PlanPieces(layout, count, minRows);
            ASSERT_FALSE(plan.empty());
            EXPECT_LE(plan.size(), count);
            std::uint32_t next = 0;
            for (std::size_t i = 0; i < plan.size(); ++i) {
                const imaging::JpegPiece& p = plan[i];
                EXPECT_EQ(p.giveBegin, next);
                EXPECT_TRUE(layout.StartsInterval(p.decodeBegin));
                // Each piece but the first starts decoding one row before the rows it gives. It is
                // that earlier row, not `giveBegin`, that has to start a restart interval.
                EXPECT_EQ(p.decodeBegin, i == 0 ? 0 : p.giveBegin - 1);
                EXPECT_EQ(p.decodeEnd, std::min(layout.rows, p.giveEnd + 1));
                // A lone piece is the whole picture and is not held to the minimum.
                if (plan.size() > 1) {
                    EXPECT_GE(p.giveEnd - p.giveBegin, minRows);
                }
                EXPECT_EQ(p.last, i + 1 == plan.size());
                next = p.giveEnd;
            }
            // Together with the `giveBegin` check in the loop, this shows that the pieces leave no
            // gap and give no row twice.
            EXPECT_EQ(next, layout.rows);
        }
    }
    // 7 MCUs an interval, 13 a row: rows that start one come every 7 rows.
    EXPECT_EQ(imaging::PlanPieces(layout, 49, 1).size(), 7u);
}

}  // namespace
}  // namespace tracel::test
