// SPDX-License-Identifier: GPL-3.0-or-later
#include "row_kernels.h"

#include <mutex>

#include "gray_rule.h"
#if TRACEL_AVX2_FORMS
#include <immintrin.h>

#include "tracel/byte_table_avx2.h"
#endif

namespace tracel::filters {

// Maps rows of 24-bit pixels through a byte table or the gray rule and counts their channel-0
// values. The row dispatchers ask UseAvx2 on each call and choose a vector or a portable form; the
// vector forms shown here take 32 pixels at a time and leave the rest of the row to the portable
// one. The whole-raster functions split the rows into bands: mapping rewrites each row in place,
// while counting gathers each band in its own counter and merges the counters under a mutex. A
// table is indexed by arbitrary bytes, so it must hold 256 entries.
void GrayRowInPlace(std::uint8_t* row, std::uint32_t width) {
    if (UseAvx2()) {
        GrayRowAvx2(row, width);
    } else {
        GrayRowPortable(row, width);
    }
}

// The looked-up value is held in v before the stores, because row[i] is both the index and the
// first byte overwritten. Only bytes 0, 3, 6 and so on are read; the other two channels never
// affect the result.
void MapChannel0RowPortable(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table) {
    for (std::size_t i = 0, n = std::size_t(width) * 3; i < n; i += 3) {
        const std::uint8_t v = table[row[i]];
        row[i] = v;
        row[i + 1] = v;
        row[i + 2] = v;
    }
}

#if TRACEL_AVX2_FORMS
// Channel 0 of the 16 pixels (48 bytes) from p.
__attribute__((target("avx2"))) inline __m128i Channel0Of16(const std::uint8_t* p) {
    constexpr char z = -1;  // a shuffle index that yields 0
    // Channel 0 of the 16 pixels lies at bytes 0, 3, ..., 45. The first part holds six of them,
    // the second five (byte 18 is its index 2) and the third five (byte 33 is its index 1). Each
    // mask puts its values at their final places and zeros elsewhere, so OR joins the three.
    const __m128i c0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z);
    const __m128i c1 = _mm_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z);
    const __m128i c2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13);
    const __m128i part0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i part1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i part2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(part0, c0), _mm_shuffle_epi8(part1, c1)),
                        _mm_shuffle_epi8(part2, c2));
}

// Each of the 16 values into all three bytes of its pixel, from p.
__attribute__((target("avx2"))) inline void SpreadInto16(std::uint8_t* p, __m128i v) {
    // Output byte k takes value k / 3. Pixel 5 covers bytes 15 to 17, so its value ends this mask
    // and begins the next one twice; pixel 10 is split the same way, two bytes and then one.
    const __m128i o0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i o1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i o2 =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, o0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_shuffle_epi8(v, o1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_shuffle_epi8(v, o2));
}

using imaging::LookUp32;

// Thirty-two pixels at a time: channel 0 is picked out with byte shuffles,
// looked up, and spread into all three bytes. Three byte stores per pixel
// would otherwise bound the loop.
__attribute__((target("avx2"))) void MapChannel0RowAvx2(std::uint8_t* row, std::uint32_t width,
                                                        const std::uint8_t* table) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* p = row + 3 * x;
        // All 96 bytes are read before the first store, so working in place is sound. The low half
        // holds pixels 0 to 15 and the high half 16 to 31, which start 48 bytes further on.
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Channel0Of16(p)),
                                                  Channel0Of16(p + 48), 1);
        const __m256i mapped = LookUp32(v, table);
        SpreadInto16(p, _mm256_castsi256_si128(mapped));
        SpreadInto16(p + 48, _mm256_extracti128_si256(mapped, 1));
    }
    // With a width of 70 the loop stops at x = 64 and six pixels remain; with a multiple of 32 the
    // width passed is 0 and nothing is touched.
    MapChannel0RowPortable(row + 3 * x, std::uint32_t(width - x), table);
}
#endif  // TRACEL_AVX2_FORMS

// The values must not overlap the row: pixel 0 writes three bytes, which would destroy values 1
// and 2 before they are read.
void MapValuesRowPortable(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                          std::uint32_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t v = table[values[x]];
        row[3 * x] = v;
        row[3 * x + 1] = v;
        row[3 * x + 2] = v;
    }
}

#if TRACEL_AVX2_FORMS
__attribute__((target("avx2"))) void MapValuesRowAvx2(const std::uint8_t* values,
                                                      const std::uint8_t* table, std::uint8_t* row,
                                                      std::uint32_t width) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i mapped =
            LookUp32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + x)), table);
        SpreadInto16(row + 3 * x, _mm256_castsi256_si128(mapped));
        SpreadInto16(row + 3 * x + 48, _mm256_extracti128_si256(mapped, 1));
    }
    // The two pointers advance differently, one byte per pixel in the values and three in the row.
    MapValuesRowPortable(values + x, table, row + 3 * x, std::uint32_t(width - x));
}
#endif  // TRACEL_AVX2_FORMS

void MapValuesRow(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                  std::uint32_t width) {
    if (UseAvx2()) {
        MapValuesRowAvx2(values, table, row, width);
    } else {
        MapValuesRowPortable(values, table, row, width);
    }
}

void MapChannel0Row(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table) {
    if (UseAvx2()) {
        MapChannel0RowAvx2(row, width, table);
    } else {
        MapChannel0RowPortable(row, width, table);
    }
}

// Which of the four counters a pixel lands in does not matter, since only their sum is used. In a
// row of 6 pixels, pixels 0, 4 and 5 go to the first counter and the others to one each.
void Channel0Counter::CountRow(const std::uint8_t* row, std::uint32_t width) {
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        ++part_[0][row[3 * x]];
        ++part_[1][row[3 * x + 3]];
        ++part_[2][row[3 * x + 6]];
        ++part_[3][row[3 * x + 9]];
    }
    for (; x < width; ++x) ++part_[0][row[3 * x]];
}

void Channel0Counter::CountPackedRow(const std::uint8_t* values, std::uint32_t width) {
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        ++part_[0][values[x]];
        ++part_[1][values[x + 1]];
        ++part_[2][values[x + 2]];
        ++part_[3][values[x + 3]];
    }
    for (; x < width; ++x) ++part_[0][values[x]];
}

// Adds to what the histogram already holds, so several counters can be merged into one. The
// counter is not cleared, and adding it twice would count its rows twice.
void Channel0Counter::AddTo(Histogram& histogram) const {
    for (std::size_t v = 0; v < 256; ++v)
        histogram[v] += part_[0][v] + part_[1][v] + part_[2][v] + part_[3][v];
}

Histogram Channel0Histogram(const std::uint8_t* scan0, std::ptrdiff_t stride, UINT width,
                            UINT height) {
    Histogram total{};
    std::mutex merge;
    WalkRowBands(width, height, stride, [&](std::size_t offset, UINT y0, UINT y1) {
        // Local to the band, so the counting itself needs no lock; the mutex is taken once per
        // band, for the merge.
        Channel0Counter band;
        for (UINT y = y0; y < y1; ++y, offset += static_cast<std::size_t>(stride))
            band.CountRow(scan0 + offset, width);
        std::lock_guard lock(merge);
        band.AddTo(total);
    });
    return total;
}

void MapChannel0(std::uint8_t* scan0, std::ptrdiff_t stride, UINT width, UINT height,
                 const std::uint8_t* table) {
    // Each row depends only on itself and the table is only read, so the order of the bands cannot
    // change the result.
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT) {
        MapChannel0Row(scan0 + offset, width, table);
    });
}

}  // namespace tracel::filters
