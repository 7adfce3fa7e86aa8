// SPDX-License-Identifier: GPL-3.0-or-later
// Our run-length deflate against zlib's inflate, an independent decoder:
// every stream inflates to exactly its input, however the input is cut and
// whichever run finder ran; bands ended open join into one stream; a real
// drawing's rows come out no larger than zlib's own run-length strategy
// makes them. The code lengths against a literal Huffman construction and
// an exhaustive search where the length limit binds.
#include "run_length_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tracel::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The rows (filter bytes and 4-bit palette indices) of a drawing of the
// sample photo as the PNG encoder wrote it: its IDAT inflated.
Bytes DrawingRows() {
    std::ifstream in(TRACEL_FIXTURES_DIR "/png/drawing-of-chelsea-4bit-palette.png",
                     std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Bytes idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t n = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                              std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (std::equal(file.begin() + long(at) + 4, file.begin() + long(at) + 8, "IDAT"))
            idat.insert(idat.end(), file.begin() + long(at) + 8, file.begin() + long(at + 8 + n));
        at += 12 + n;
    }
    Bytes rows(451 * 300);  // (451 / 2 rounded up + a filter byte) x 300 rows is less
    uLongf size = uLongf(rows.size());
    if (uncompress(rows.data(), &size, idat.data(), uLong(idat.size())) != Z_OK) return {};
    rows.resize(size);
    return rows;
}

Bytes Repeated(std::uint8_t b, std::size_t n) {
    return Bytes(n, b);
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Input {
    std::string name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    std::mt19937 random(21);
    std::vector<Input> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"one byte", {0x5A}});
    for (std::size_t run : {2u, 3u, 4u, 258u, 259u, 260u, 261u, 262u, 516u, 517u, 519u})
        inputs.push_back({"a run of " + std::to_string(run),
                          Joined({{0x01}, Repeated(0x22, run), {0x03}, Repeated(0x44, run)})});
    inputs.push_back({"a run longer than the window", Repeated(0x77, 100000)});
    Bytes alternating(10000);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xFF : 0x00;
    inputs.push_back({"alternating bytes", alternating});
    Bytes everyValue;
    for (int k = 0; k < 5; ++k)
        for (int v = 0; v < 256; ++v) everyValue.push_back(std::uint8_t(v));
    inputs.push_back({"all 256 byte values", everyValue});
    Bytes noise(200000);
    for (std::uint8_t& b : noise) b = std::uint8_t(random());
    inputs.push_back({"random bytes", noise});
    // White with sparse marks, as drawing rows are: many blocks of symbols.
    Bytes marks(900000);
    for (std::uint8_t& b : marks) b = random() % 7 == 0 ? std::uint8_t(random() % 6 * 17) : 0xFF;
    inputs.push_back({"sparse marks over many blocks", marks});
    // Byte k occurs Fibonacci(k) times, never next to itself (so all are
    // literals): a block whose Huffman code is 20 bits deep without the limit.
    std::vector<std::uint32_t> left;
    for (std::uint32_t a = 1, b = 1, total = 0; total + a < 30000;
         total += a, b = std::exchange(a, a + b))
        left.push_back(a);
    Bytes skewed;
    for (std::size_t last = left.size();;) {
        std::size_t most = left.size();
        for (std::size_t k = 0; k < left.size(); ++k)
            if (k != last && left[k] > 0 && (most == left.size() || left[k] > left[most])) most = k;
        if (most == left.size()) break;
        --left[most];
        skewed.push_back(std::uint8_t(most * 7));
        last = most;
    }
    inputs.push_back({"Fibonacci-skewed bytes", skewed});
    inputs.push_back({"a real drawing's packed rows", DrawingRows()});
    // A block of literals exactly, then a run of its last byte: the next
    // block, stored, begins with a match repeating a byte of the block before.
    Bytes storedAfterRun;
    auto unlike = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t b = std::uint8_t(random());
            if (!storedAfterRun.empty() && b == storedAfterRun.back()) b = std::uint8_t(b + 1);
            storedAfterRun.push_back(b);
        }
    };
    unlike(RunLengthDeflate::kBlockSymbols);
    storedAfterRun.insert(storedAfterRun.end(), 10, storedAfterRun.back());
    unlike(70000);
    inputs.push_back({"a stored block that starts with a run", storedAfterRun});
    return inputs;
}

// zlib's raw inflate of the whole stream; `ended` whether it met the final
// block exactly at the stream's last byte.
Bytes Inflate(const Bytes& stream, bool& ended) {
    Bytes out;
    z_stream z{};
    ended = false;
    if (inflateInit2(&z, -15) != Z_OK) return out;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    std::uint8_t buffer[65536];
    int result = Z_OK;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_SYNC_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    ended = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

Bytes Deflated(const Bytes& input, std::size_t piece, bool final, bool avx2 = true) {
    RunLengthDeflate deflate(avx2);
    deflate.Reset();
    for (std::size_t at = 0; at < input.size(); at += piece)
        deflate.Write(input.data() + at, std::min(piece, input.size() - at));
    deflate.Finish(final);
    const auto out = deflate.Output();
    return Bytes(out.begin(), out.end());
}

Bytes ZlibRunLength(const Bytes& input) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) return {};
    Bytes out(deflateBound(&z, uLong(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : Bytes();
}

TEST(RunLengthDeflate, EveryInputInflatesToItselfHoweverItIsCut) {
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        const Bytes whole =
            Deflated(input.bytes, std::max<std::size_t>(1, input.bytes.size()), true);
        bool ended = false;
        EXPECT_EQ(Inflate(whole, ended), input.bytes);
        EXPECT_TRUE(ended);
        EXPECT_EQ(Deflated(input.bytes, std::max<std::size_t>(1, input.bytes.size()), true, false),
                  whole)
            << "the portable run finder wrote other bytes";
        for (std::size_t piece : {1u, 7u, 4096u, 65536u})
            EXPECT_EQ(Deflated(input.bytes, piece, true), whole) << "pieces of " << piece;
    }
}

TEST(RunLengthDeflate, RandomBytesAreStored) {
    Bytes noise(300000);
    std::mt19937 random(5);
    for (std::uint8_t& b : noise) b = std::uint8_t(random());
    const Bytes out = Deflated(noise, noise.size(), true);
    // Stored blocks of at most 65535 bytes, at least one per block of
    // symbols: 5 bytes of head each, a byte of padding.
    const std::size_t stored =
        noise.size() / 65535 + noise.size() / RunLengthDeflate::kBlockSymbols + 2;
    EXPECT_LE(out.size(), noise.size() + 5 * stored + 1);
}

TEST(RunLengthDeflate, BandsEndedOpenJoinIntoOneStream) {
    const Bytes rows = DrawingRows();
    ASSERT_FALSE(rows.empty());
    Bytes marks;  // many blocks of symbols
    for (const Input& input : Inputs())
        if (input.name == "sparse marks over many blocks") marks = input.bytes;
    const Bytes all = Joined({rows, {}, marks, Repeated(0, 70000), rows});
    // Cut where a band of rows would end, an empty band among them.
    const std::size_t cuts[] = {0,
                                rows.size(),
                                rows.size(),
                                rows.size() + marks.size(),
                                rows.size() + marks.size() + 70000,
                                all.size()};
    Bytes joined;
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
        const Bytes band(all.begin() + long(cuts[k]), all.begin() + long(cuts[k + 1]));
        const bool last = k + 2 == std::size(cuts);
        const Bytes out = Deflated(band, 4096, last);
        if (!last) {
            ASSERT_GE(out.size(), 4u);
            EXPECT_TRUE(std::equal(out.end() - 4, out.end(), Bytes{0, 0, 0xFF, 0xFF}.begin()))
                << "band " << k << " does not end as a sync flush does";
            bool ended = true;
            EXPECT_EQ(Inflate(out, ended), band) << "band " << k;
            EXPECT_FALSE(ended) << "band " << k << " ended the stream";
        }
        joined.insert(joined.end(), out.begin(), out.end());
    }
    bool ended = false;
    EXPECT_EQ(Inflate(joined, ended), all);
    EXPECT_TRUE(ended);
}

TEST(RunLengthDeflate, ADrawingIsNoLargerThanZlibsRunLengthStrategyMakesIt) {
    const Bytes rows = DrawingRows();
    ASSERT_FALSE(rows.empty());
    const Bytes zlib = ZlibRunLength(rows);
    ASSERT_FALSE(zlib.empty());
    EXPECT_LE(Deflated(rows, 65536, true).size(), zlib.size());
}

TEST(RunLengthDeflate, ResetStartsAFreshStream) {
    const Bytes rows = DrawingRows();
    RunLengthDeflate deflate;
    deflate.Reset();
    deflate.Write(rows.data(), rows.size() / 2);
    deflate.Finish(false);
    deflate.Reset();
    deflate.Write(rows.data(), rows.size());
    deflate.Finish(true);
    EXPECT_EQ(Bytes(deflate.Output().begin(), deflate.Output().end()),
              Deflated(rows, rows.size(), true));
}

// ---- code lengths ----

std::uint64_t Cost(const std::vector<std::uint32_t>& freq, const std::vector<std::uint8_t>& len) {
    std::uint64_t cost = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) cost += std::uint64_t(freq[s]) * len[s];
    return cost;
}

// Kraft's sum scaled by 2^limit: exactly 2^limit for a complete code.
std::uint64_t Kraft(const std::vector<std::uint8_t>& len, unsigned limit) {
    std::uint64_t sum = 0;
    for (std::uint8_t l : len)
        if (l != 0) sum += std::uint64_t(1) << (limit - l);
    return sum;
}

std::vector<std::uint8_t> Lengths(const std::vector<std::uint32_t>& freq, unsigned limit) {
    std::vector<std::uint8_t> len(freq.size());
    LimitedCodeLengths(freq.data(), freq.size(), limit, len.data());
    return len;
}

// Huffman's construction as written down: join the two lightest trees until
// one is left; each join makes every leaf under it a bit longer.
std::vector<std::uint8_t> LiteralHuffman(const std::vector<std::uint32_t>& freq) {
    std::vector<std::uint8_t> len(freq.size());
    std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> trees;
    for (std::size_t s = 0; s < freq.size(); ++s)
        if (freq[s] != 0) trees.push_back({freq[s], {s}});
    while (trees.size() > 1) {
        std::sort(trees.begin(), trees.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        auto joined = trees[0];
        joined.first += trees[1].first;
        joined.second.insert(joined.second.end(), trees[1].second.begin(), trees[1].second.end());
        for (std::size_t s : joined.second) ++len[s];
        trees.erase(trees.begin(), trees.begin() + 2);
        trees.push_back(joined);
    }
    return len;
}

// The least cost of any code no longer than `limit`, every length tried
// (the most frequent symbols take the shortest lengths).
std::uint64_t BestLimitedCost(std::vector<std::uint32_t> freq, unsigned limit) {
    std::erase(freq, 0u);
    std::sort(freq.rbegin(), freq.rend());
    std::uint64_t best = UINT64_MAX;
    std::vector<unsigned> len(freq.size());
    auto search = [&](auto&& self, std::size_t i, unsigned from, std::uint64_t kraft,
                      std::uint64_t cost) -> void {
        if (kraft > (std::uint64_t(1) << limit)) return;
        if (i == freq.size()) {
            best = std::min(best, cost);
            return;
        }
        for (unsigned l = from; l <= limit; ++l)
            self(self, i + 1, l, kraft + (std::uint64_t(1) << (limit - l)), cost + freq[i] * l);
    };
    search(search, 0, 1, 0, 0);
    return best;
}

TEST(LimitedCodeLengths, MatchLiteralHuffmanWhereTheLimitDoesNotBind) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 2 + random() % 14;
        std::vector<std::uint32_t> freq(n);
        for (std::uint32_t& f : freq)
            f = random() % 4 == 0 ? 0 : 1 + std::uint32_t(random() % 1000);
        if (std::count(freq.begin(), freq.end(), 0u) + 2 > std::ptrdiff_t(n)) continue;
        SCOPED_TRACE(trial);
        const std::vector<std::uint8_t> len = Lengths(freq, 15);
        EXPECT_EQ(Cost(freq, len), Cost(freq, LiteralHuffman(freq)));
        EXPECT_EQ(Kraft(len, 15), 1u << 15);
        for (std::size_t s = 0; s < n; ++s) EXPECT_EQ(len[s] == 0, freq[s] == 0);
    }
}

TEST(LimitedCodeLengths, AreTheBestWhereTheLimitBinds) {
    std::mt19937 random(4);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 3 + random() % 7;
        std::vector<std::uint32_t> freq(n);
        // Exponential weights: Huffman's code would be deeper than the limit.
        for (std::uint32_t& f : freq)
            f = 1 + (std::uint32_t(1) << (random() % 16)) + std::uint32_t(random() % 7);
        const unsigned limit = unsigned(std::bit_width(n - 1)) + unsigned(random() % 2);
        SCOPED_TRACE(trial);
        const std::vector<std::uint8_t> len = Lengths(freq, limit);
        EXPECT_LE(*std::max_element(len.begin(), len.end()), limit);
        EXPECT_EQ(Kraft(len, limit), std::uint64_t(1) << limit);
        EXPECT_EQ(Cost(freq, len), BestLimitedCost(freq, limit));
    }
}

TEST(LimitedCodeLengths, HoldTheLimitOnFibonacciFrequencies) {
    // Huffman's code for these is far deeper than 15 bits.
    std::vector<std::uint32_t> freq(286, 0);
    for (std::uint32_t k = 0, a = 1, b = 1; k < 40; ++k, b = std::exchange(a, a + b))
        freq[k * 7] = a;
    const std::vector<std::uint8_t> unlimited = LiteralHuffman(freq);
    ASSERT_GT(*std::max_element(unlimited.begin(), unlimited.end()), 30);
    for (unsigned limit : {15u, 7u}) {
        SCOPED_TRACE(limit);
        const std::vector<std::uint8_t> len = Lengths(freq, limit);
        EXPECT_EQ(*std::max_element(len.begin(), len.end()), limit);
        EXPECT_EQ(Kraft(len, limit), std::uint64_t(1) << limit);
        // Shorter codes for the more frequent symbols.
        for (std::uint32_t k = 1; k < 40; ++k) EXPECT_LE(len[k * 7], len[(k - 1) * 7]);
    }
}

TEST(LimitedCodeLengths, OneOrNoSymbolStillGivesACompleteCode) {
    struct Case {
        std::vector<std::uint32_t> freq;
        std::vector<std::uint8_t> lengths;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 0}},
        {{0, 0, 9}, {1, 0, 1}},
        {{4, 0, 0}, {1, 1, 0}},
        {{0, 3, 5}, {0, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lengths(c.freq, 15), c.lengths);
}

}  // namespace
}  // namespace tracel::imaging
