// SPDX-License-Identifier: GPL-3.0-or-later
// Rows of 24-bit pixels (B, G, R) looked at as gray: the encoders store a
// picture whose every pixel has B = G = R in one byte per pixel, and every
// drawing is such a picture, so these run over every byte of each one saved.
#pragma once

#include <cstdint>

namespace tracel::imaging {

// True when every pixel of the row has B = G = R.
bool RowIsGray24(const std::uint8_t* bgr, std::uint32_t width);
// True when the first byte of some pixel is neither 0 nor 255.
bool RowHasMidTone24(const std::uint8_t* bgr, std::uint32_t width);
// True when some byte of the row of one byte per pixel is neither 0 nor 255.
bool RowHasMidTone(const std::uint8_t* gray, std::uint32_t width);
// out[x] = the first byte of pixel x.
void FirstBytesOfRow24(const std::uint8_t* bgr, std::uint32_t width, std::uint8_t* out);
// Gray bytes packed 8 to a byte, the leftmost in the high bit, as 1-bit PNG
// rows are: a bit is set when its byte is 128 or more (for a two-tone row,
// when it is white). The last byte's unused low bits are zero.
void PackBitsOfRow(const std::uint8_t* gray, std::uint32_t width, std::uint8_t* out);
// seen[v] = true for every byte v of the row.
void MarkBytesOfRow(const std::uint8_t* row, std::uint32_t width, bool* seen);
// How each byte of a row becomes a sample: sampleOf[byte]. Where the table
// never falls and rises at few bytes (a drawing's finish does), a sample is
// the first one plus the rises at or below its byte, which AVX2 finds by a
// few comparisons in place of a lookup.
struct SampleTable {
    static constexpr int kMostRises = 16;
    std::uint8_t sampleOf[256] = {};
    int rises = -1;  // -1: the samples are looked up
    std::uint8_t riseAt[kMostRises] = {}, rise[kMostRises] = {};
    // The table with its rises found.
    static SampleTable Of(const std::uint8_t* sampleOf);
};

// Each byte's sample (below 2^depth) packed `depth` bits (1, 2, 4 or 8) a
// sample, the leftmost in the high bits, as PNG rows are: (width * depth +
// 7) / 8 bytes, the last byte's unused low bits zero.
void PackSamplesOfRow(const std::uint8_t* bytes, std::uint32_t width, const SampleTable& samples,
                      int depth, std::uint8_t* out);
// The same, a pixel at a time, and 32 at a time with AVX2 (the processor
// must have it; where the family has no AVX2 it is the portable form).
void PackSamplesOfRowPortable(const std::uint8_t* bytes, std::uint32_t width,
                              const SampleTable& samples, int depth, std::uint8_t* out);
void PackSamplesOfRowAvx2(const std::uint8_t* bytes, std::uint32_t width,
                          const SampleTable& samples, int depth, std::uint8_t* out);
bool CpuHasAvx2();

}  // namespace tracel::imaging
