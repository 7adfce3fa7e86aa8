// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/gray_rows.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "tracel/byte_table_avx2.h"

namespace tracel::imaging {
namespace {

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);  // unaligned, and free of aliasing trouble
    return v;
}

// Byte j of word w of a block of 8 pixels (24 bytes) is byte i = 8w + j of the
// block; it must equal byte i + 1 unless it is the last byte of a pixel.
constexpr std::uint64_t SamePixelMask(int word) {
    std::uint64_t mask = 0;
    for (int j = 0; j < 8; ++j)
        if ((8 * word + j) % 3 != 2) mask |= std::uint64_t(0xFF) << (8 * j);
    return mask;
}
constexpr std::uint64_t kSame0 = SamePixelMask(0);
constexpr std::uint64_t kSame1 = SamePixelMask(1);
constexpr std::uint64_t kSame2 = SamePixelMask(2);

// Byte j of a word set to its pixel-start bits: the first bytes of pixels.
constexpr std::uint64_t FirstByteMask(int word) {
    std::uint64_t mask = 0;
    for (int j = 0; j < 8; ++j)
        if ((8 * word + j) % 3 == 0) mask |= std::uint64_t(0xFF) << (8 * j);
    return mask;
}

// Lanes (bytes) of v that are neither 0x00 nor 0xFF, as their high bits.
std::uint64_t MidToneLanes(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // A lane is 0 or 255 exactly when all its bits equal its low bit.
    const std::uint64_t spread = (v & 0x0101010101010101ULL) * 0xFF;
    const std::uint64_t d = v ^ spread;  // zero lanes for 0 and 255
    // Per-lane "nonzero", without carries crossing lanes.
    return (((d & kLow7) + kLow7) | d) & ~kLow7;
}

}  // namespace

bool RowIsGray24(const std::uint8_t* bgr, std::uint32_t width) {
    const std::size_t bytes = std::size_t(width) * 3;
    std::size_t i = 0;
    std::uint64_t diff = 0;
    // Whole blocks of 8 pixels whose last byte is followed by one more in the row.
    for (; i + 25 <= bytes; i += 24) {
        const std::uint8_t* p = bgr + i;
        diff |= ((Load64(p) ^ Load64(p + 1)) & kSame0) |
                ((Load64(p + 8) ^ Load64(p + 9)) & kSame1) |
                ((Load64(p + 16) ^ Load64(p + 17)) & kSame2);
    }
    for (; i < bytes; i += 3)
        diff |= unsigned(bgr[i] ^ bgr[i + 1]) | unsigned(bgr[i + 1] ^ bgr[i + 2]);
    return diff == 0;
}

bool RowHasMidTone24(const std::uint8_t* bgr, std::uint32_t width) {
    constexpr std::uint64_t kFirst0 = FirstByteMask(0), kFirst1 = FirstByteMask(1),
                            kFirst2 = FirstByteMask(2);
    const std::size_t bytes = std::size_t(width) * 3;
    std::size_t i = 0;
    std::uint64_t mid = 0;
    for (; i + 24 <= bytes; i += 24) {
        const std::uint8_t* p = bgr + i;
        mid |= (MidToneLanes(Load64(p)) & kFirst0) | (MidToneLanes(Load64(p + 8)) & kFirst1) |
               (MidToneLanes(Load64(p + 16)) & kFirst2);
    }
    for (; i < bytes; i += 3) mid |= unsigned(std::uint8_t(bgr[i] + 1) > 1);
    return mid != 0;
}

bool RowHasMidTone(const std::uint8_t* gray, std::uint32_t width) {
    std::size_t i = 0;
    std::uint64_t mid = 0;
    for (; i + 8 <= width; i += 8) mid |= MidToneLanes(Load64(gray + i));
    for (; i < width; ++i) mid |= unsigned(std::uint8_t(gray[i] + 1) > 1);
    return mid != 0;
}

namespace {

void FirstBytesPortable(const std::uint8_t* bgr, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = bgr[3 * std::size_t(x)];
}

// 16 pixels (48 bytes) at a time: each 16-byte third gives the first bytes
// of the pixels that start in it, shuffled to their places, the rest zero.
__attribute__((target("ssse3"))) void FirstBytesSsse3(const std::uint8_t* bgr, std::uint32_t width,
                                                      std::uint8_t* out) {
    const __m128i fromA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromB =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i fromC =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = bgr + 3 * std::size_t(x);
        // unaligned 16-byte loads and store: the intrinsics take __m128i pointers
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i firsts =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB)),
                         _mm_shuffle_epi8(c, fromC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), firsts);
    }
    FirstBytesPortable(bgr + 3 * std::size_t(x), width - x, out + x);
}

void PackBitsPortable(const std::uint8_t* gray, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; x += 8) {
        unsigned bits = 0;
        for (std::uint32_t i = 0; i < 8 && x + i < width; ++i)
            bits |= unsigned(gray[x + i] >> 7) << (7 - i);
        out[x / 8] = static_cast<std::uint8_t>(bits);
    }
}

// 16 bytes at a time: each group of 8 reversed, so that the byte mask (the
// high bits, lowest byte first) puts the leftmost pixel in each byte's high bit.
__attribute__((target("ssse3"))) void PackBitsSsse3(const std::uint8_t* gray, std::uint32_t width,
                                                    std::uint8_t* out) {
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // unaligned 16-byte load: the intrinsic takes an __m128i pointer
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_shuffle_epi8(v, reverse)));
        out[x / 8] = static_cast<std::uint8_t>(mask);
        out[x / 8 + 1] = static_cast<std::uint8_t>(mask >> 8);
    }
    PackBitsPortable(gray + x, width - x, out + x / 8);
}

using RowFn = void (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*);

// Pixels are packed kRunPixels at a time (a whole number of bytes at every
// depth): a stretch of one value (most of a drawing is white) is passed
// over with one comparison, and packs to one byte repeated.
constexpr std::uint32_t kRunPixels = 32;

bool IsRunOf(const std::uint8_t* p, std::uint8_t value) {
    unsigned differ = 0;
    for (std::uint32_t k = 0; k < kRunPixels; ++k) differ |= unsigned(p[k] ^ value);
    return differ == 0;
}

// A byte of `sample` repeated at every place of `depth` bits.
std::uint8_t Repeated(std::uint8_t sample, int depth) {
    return static_cast<std::uint8_t>(sample * (depth == 1   ? 0xFF
                                               : depth == 2 ? 0x55
                                               : depth == 4 ? 0x11
                                                            : 1));
}

// Samples of bytes[from, to) packed; `from` and `to` - from on byte bounds.
void PackSamplesFrom(const std::uint8_t* bytes, std::uint32_t from, std::uint32_t to,
                     const std::uint8_t* sampleOf, int depth, std::uint8_t* out) {
    const std::uint32_t perByte = 8 / static_cast<std::uint32_t>(depth);
    std::uint32_t x = from;
    for (; x + perByte <= to; x += perByte) {
        unsigned packed = 0;
        for (std::uint32_t k = 0; k < perByte; ++k)
            packed = (packed << depth) | sampleOf[bytes[x + k]];
        *out++ = static_cast<std::uint8_t>(packed);
    }
    if (x < to) {
        unsigned packed = 0;
        const std::uint32_t left = to - x;
        for (; x < to; ++x) packed = (packed << depth) | sampleOf[bytes[x]];
        *out = static_cast<std::uint8_t>(packed << (depth * int(perByte - left)));
    }
}

bool HasSsse3() {
    return __builtin_cpu_supports("ssse3");
}

}  // namespace

void MarkBytesOfRow(const std::uint8_t* row, std::uint32_t width, bool* seen) {
    std::uint32_t x = 0;
    for (; x + kRunPixels <= width; x += kRunPixels) {
        if (IsRunOf(row + x, row[x])) {
            seen[row[x]] = true;
            continue;
        }
        for (std::uint32_t k = 0; k < kRunPixels; ++k) seen[row[x + k]] = true;
    }
    for (; x < width; ++x) seen[row[x]] = true;
}

SampleTable SampleTable::Of(const std::uint8_t* sampleOf) {
    SampleTable table;
    std::memcpy(table.sampleOf, sampleOf, 256);
    int rises = 0;
    for (int v = 1; v < 256; ++v) {
        if (sampleOf[v] == sampleOf[v - 1]) continue;
        if (sampleOf[v] < sampleOf[v - 1] || rises == kMostRises) return table;
        table.riseAt[rises] = static_cast<std::uint8_t>(v);
        table.rise[rises] = static_cast<std::uint8_t>(sampleOf[v] - sampleOf[v - 1]);
        ++rises;
    }
    table.rises = rises;
    return table;
}

void PackSamplesOfRowPortable(const std::uint8_t* bytes, std::uint32_t width,
                              const SampleTable& samples, int depth, std::uint8_t* out) {
    const std::uint8_t* sampleOf = samples.sampleOf;
    const std::uint32_t runBytes = kRunPixels * static_cast<std::uint32_t>(depth) / 8;
    std::uint32_t x = 0;
    for (; x + kRunPixels <= width; x += kRunPixels, out += runBytes) {
        if (IsRunOf(bytes + x, bytes[x]))
            std::memset(out, Repeated(sampleOf[bytes[x]], depth), runBytes);
        else
            PackSamplesFrom(bytes, x, x + kRunPixels, sampleOf, depth, out);
    }
    PackSamplesFrom(bytes, x, width, sampleOf, depth, out);
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// 32 samples (each below 2^depth) packed into 32 * depth / 8 bytes at out.
__attribute__((target("avx2"))) void Pack32(__m256i samples, int depth, std::uint8_t* out) {
    // unaligned stores: the intrinsics take __m128i / __m256i pointers
    switch (depth) {
        case 8:
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), samples);
            return;
        case 4: {
            // Each pair, the left one times 16 plus the right; then the 16-bit
            // results narrowed, both halves' in order.
            const __m256i pairs = _mm256_maddubs_epi16(samples, _mm256_set1_epi16(0x0110));
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            return;
        }
        case 2: {
            const __m256i pairs = _mm256_maddubs_epi16(samples, _mm256_set1_epi16(0x0104));
            const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010010));
            const __m256i words = _mm256_packus_epi32(quads, quads);
            const __m256i bytes = _mm256_packus_epi16(words, words);
            const auto low = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
            const auto high = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
            std::memcpy(out, &low, 4);
            std::memcpy(out + 4, &high, 4);
            return;
        }
        default: {
            // Each sample's bit to its byte's top, each 8 reversed, so that the
            // byte mask (lowest byte first) puts the leftmost in the high bit.
            const __m256i reverse =
                _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
            const __m256i top = _mm256_slli_epi16(samples, 7);
            const auto bits =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(top, reverse)));
            std::memcpy(out, &bits, 4);
            return;
        }
    }
}

}  // namespace

__attribute__((target("avx2"))) void PackSamplesOfRowAvx2(const std::uint8_t* bytes,
                                                          std::uint32_t width,
                                                          const SampleTable& samples, int depth,
                                                          std::uint8_t* out) {
    const std::uint8_t* sampleOf = samples.sampleOf;
    __m256i riseAt[SampleTable::kMostRises], rise[SampleTable::kMostRises];
    for (int k = 0; k < samples.rises; ++k) {
        riseAt[k] = _mm256_set1_epi8(char(samples.riseAt[k]));
        rise[k] = _mm256_set1_epi8(char(samples.rise[k]));
    }
    const __m256i first = _mm256_set1_epi8(char(sampleOf[0]));
    const std::uint32_t runBytes = kRunPixels * static_cast<std::uint32_t>(depth) / 8;
    std::uint32_t x = 0;
    for (; x + kRunPixels <= width; x += kRunPixels, out += runBytes) {
        // unaligned 32-byte load: the intrinsic takes an __m256i pointer
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + x));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(bytes[x])))) == -1) {
            std::memset(out, Repeated(sampleOf[bytes[x]], depth), runBytes);
            continue;
        }
        if (samples.rises < 0) {
            Pack32(LookUp32(v, sampleOf), depth, out);
            continue;
        }
        // v >= riseAt exactly where max(v, riseAt) is v.
        __m256i sample = first;
        for (int k = 0; k < samples.rises; ++k) {
            const __m256i reached = _mm256_cmpeq_epi8(_mm256_max_epu8(v, riseAt[k]), v);
            sample = _mm256_add_epi8(sample, _mm256_and_si256(reached, rise[k]));
        }
        Pack32(sample, depth, out);
    }
    PackSamplesFrom(bytes, x, width, sampleOf, depth, out);
}

bool CpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#else

void PackSamplesOfRowAvx2(const std::uint8_t* bytes, std::uint32_t width,
                          const SampleTable& samples, int depth, std::uint8_t* out) {
    PackSamplesOfRowPortable(bytes, width, samples, depth, out);
}

bool CpuHasAvx2() {
    return false;
}

#endif

void PackSamplesOfRow(const std::uint8_t* bytes, std::uint32_t width, const SampleTable& samples,
                      int depth, std::uint8_t* out) {
    if (CpuHasAvx2())
        PackSamplesOfRowAvx2(bytes, width, samples, depth, out);
    else
        PackSamplesOfRowPortable(bytes, width, samples, depth, out);
}

void FirstBytesOfRow24(const std::uint8_t* bgr, std::uint32_t width, std::uint8_t* out) {
    static const RowFn chosen = HasSsse3() ? FirstBytesSsse3 : FirstBytesPortable;
    chosen(bgr, width, out);
}

void PackBitsOfRow(const std::uint8_t* gray, std::uint32_t width, std::uint8_t* out) {
    static const RowFn chosen = HasSsse3() ? PackBitsSsse3 : PackBitsPortable;
    chosen(gray, width, out);
}

}  // namespace tracel::imaging
