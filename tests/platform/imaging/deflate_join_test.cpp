// SPDX-License-Identifier: GPL-3.0-or-later
// The deflate stream walker and joiner against zlib, an independent
// inflater: where zlib says a stream ends, and whether joined pieces inflate
// to the pieces' bytes one after another.
#include "deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tracel::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs that make libdeflate write each kind of block: none (empty), fixed
// codes (short), stored (random), dynamic codes over several blocks (long, varied).
Bytes Piece(const std::string& kind, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    if (kind == "short") {
        for (char c : std::string("a drawing, a drawing")) out.push_back(std::uint8_t(c));
    } else if (kind == "random") {
        for (int i = 0; i < 70000; ++i) out.push_back(std::uint8_t(random()));
    } else if (kind == "long") {
        // Runs of white with gray marks, like drawing rows, and a rare long code or two.
        for (int i = 0; i < 900000; ++i)
            out.push_back(random() % 7 == 0 ? std::uint8_t(random() % 6 * 51) : std::uint8_t(255));
    } else if (kind == "skewed") {
        for (int i = 0; i < 200000; ++i)
            out.push_back(random() % 5000 == 0 ? std::uint8_t(random()) : std::uint8_t(i % 3));
    }
    return out;
}

Bytes Compress(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// zlib's raw inflate of the whole buffer, stopping at each block's end:
// where zlib found the final block to begin and the stream to end.
bool Inflate(const Bytes& stream, std::size_t expected, Bytes& out, DeflateEnd& end) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expected + 16, 0);
    z.next_in = const_cast<Bytef*>(stream.data());  // zlib's input is not written
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t blockEnd = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        rc = inflate(&z, Z_BLOCK);
        if ((z.data_type & 128) == 0) continue;  // not at the end of a block
        const std::size_t at = std::size_t(z.total_in) * 8 - std::size_t(z.data_type & 63);
        if ((z.data_type & 64) != 0) {
            end.finalBlockBit = blockEnd;
            end.endBit = at;
            break;
        }
        blockEnd = at;
    }
    while (rc == Z_OK) rc = inflate(&z, Z_BLOCK);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

struct Case {
    std::string kind;
    int level;
};

class DeflateJoin : public ::testing::TestWithParam<Case> {};

TEST_P(DeflateJoin, FindsTheEndWhereZlibDoes) {
    const Bytes in = Piece(GetParam().kind, 1);
    const Bytes stream = Compress(in, GetParam().level);
    DeflateEnd end;
    ASSERT_TRUE(FindDeflateEnd(stream.data(), stream.size(), end));
    Bytes out;
    DeflateEnd zlibEnd;
    ASSERT_TRUE(Inflate(stream, in.size(), out, zlibEnd));
    EXPECT_EQ(out, in);
    EXPECT_EQ(end.endBit, zlibEnd.endBit);
    EXPECT_EQ(end.finalBlockBit, zlibEnd.finalBlockBit);
    EXPECT_NE(stream[end.finalBlockBit / 8] >> (end.finalBlockBit % 8) & 1, 0) << "final flag";
}

// Every piece but the last made to continue: the whole inflates to all the inputs in turn.
TEST_P(DeflateJoin, JoinedPiecesInflateToTheirInputsInTurn) {
    Bytes joined, expected;
    const char* kinds[] = {"short", "random", "long", "", "skewed"};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string kind = i == 5 ? GetParam().kind : kinds[i];
        const Bytes in = Piece(kind, std::uint32_t(i + 7));
        Bytes stream = Compress(in, GetParam().level);
        if (i < 5) {
            ASSERT_TRUE(MakeDeflateContinue(stream)) << kind;
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
        expected.insert(expected.end(), in.begin(), in.end());
    }
    Bytes out;
    DeflateEnd zlibEnd;
    ASSERT_TRUE(Inflate(joined, expected.size(), out, zlibEnd));
    EXPECT_EQ(out, expected);
    EXPECT_EQ((zlibEnd.endBit + 7) / 8, joined.size());
}

INSTANTIATE_TEST_SUITE_P(KindsAndLevels, DeflateJoin,
                         ::testing::Values(Case{"", 4}, Case{"short", 1}, Case{"short", 12},
                                           Case{"random", 6}, Case{"long", 1}, Case{"long", 4},
                                           Case{"long", 7}, Case{"skewed", 6}, Case{"skewed", 12}),
                         [](const auto& test) {
                             return (test.param.kind.empty() ? std::string("empty")
                                                             : test.param.kind) +
                                    "_level" + std::to_string(test.param.level);
                         });

// A cut stream, or one whose bytes were disturbed, is refused or walked
// without reading past its end (the sanitizer builds check the reading).
TEST(DeflateJoinRefuses, EveryCutAndDisturbedStreams) {
    const Bytes stream = Compress(Piece("skewed", 3), 6);
    DeflateEnd end;
    ASSERT_TRUE(FindDeflateEnd(stream.data(), stream.size(), end));
    for (std::size_t n = 0; n < (end.endBit + 7) / 8; n += n < 64 ? 1 : 97) {
        const Bytes cut(stream.begin(), stream.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(FindDeflateEnd(cut.data(), cut.size(), end)) << n;
    }
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) {
        Bytes bad = stream;
        bad[random() % bad.size()] ^= std::uint8_t(1u << (random() % 8));
        Bytes copy = bad;
        if (!MakeDeflateContinue(bad)) {
            EXPECT_EQ(bad, copy) << "a refused stream is untouched";
        }
    }
    Bytes reserved = {0x07};  // final block of the reserved type 3
    EXPECT_FALSE(MakeDeflateContinue(reserved));
}

}  // namespace
}  // namespace tracel::imaging
