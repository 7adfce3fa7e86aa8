// SPDX-License-Identifier: GPL-3.0-or-later
#include "gray_rule.h"

#if TRACEL_AVX2_FORMS
#include <immintrin.h>
#endif
#if TRACEL_SIMD128_FORMS
#include <wasm_simd128.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>

#if TRACEL_AVX2_FORMS
#include "tracel/gray_rows.h"
#endif

namespace tracel::filters {
namespace {

// Bit v of the set: the gray pixel (v, v, v) comes out as v - 1, because its
// double form falls just short of v. Worked out by the rule itself.
struct ShortGrays {
    std::array<std::uint8_t, 32> bits{};
    ShortGrays() {
        for (unsigned v = 0; v < 256; ++v)
            if (GrayByDoubles(v, v, v) != v) bits[v >> 3] |= std::uint8_t(1u << (v & 7));
    }
};

const ShortGrays& TheShortGrays() {
    static const ShortGrays set;
    return set;
}

}  // namespace

std::uint8_t GrayByDoubles(unsigned r, unsigned g, unsigned b) {
    double y = 0.299 * static_cast<double>(r);
    y = y + 0.587 * static_cast<double>(g);
    y = y + 0.114 * static_cast<double>(b);
    return static_cast<std::uint8_t>(static_cast<int>(y));  // 0 <= y <= 255: truncation decides
}

void GrayRowPortable(std::uint8_t* row, std::uint32_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + 3 * x;
        const std::uint8_t v = GrayByIntegers(p[2], p[1], p[0]);
        p[0] = v;
        p[1] = v;
        p[2] = v;
    }
}

bool CpuHasAvx2() {
#if TRACEL_AVX2_FORMS
    return imaging::CpuHasAvx2();
#else
    return false;
#endif
}

namespace {
std::atomic<bool> avx2Allowed{true};
}  // namespace

bool UseAvx2() {
    return avx2Allowed.load(std::memory_order_relaxed) && CpuHasAvx2();
}

void AllowAvx2(bool allowed) {
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

void GrayRowPackedPortable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    for (std::size_t x = 0; x < width; ++x)
        dst[x] = GrayByIntegers(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
}

#if TRACEL_AVX2_FORMS
namespace {

// How a block's 16 grays are stored: into all three bytes of each pixel, the
// same but streamed, or one byte per pixel.
enum class GrayOut { kSpread, kStream, kPacked };

// The whole 16-pixel blocks of a row of width pixels from src into dst (the
// same row, a row of its own, or a packed row); returns the pixels done. Sixteen pixels
// (48 bytes) at a time: the channels are picked apart with byte shuffles, t
// is formed in 32-bit lanes, t / 1000 as (t >> 3) / 125 by a 16-bit
// multiply-high (exact for t >> 3 below 59074; t is at most 255000). Where t
// is a multiple of 1000, gray pixels take the short-gray set and any other
// colour the double form. Streaming stores need dst 16-byte aligned and spare
// the read of lines about to be overwritten whole. Kept as one function: its
// shuffle masks and constants live in registers across the whole loop.
template <GrayOut kOut>
__attribute__((target("avx2"))) std::size_t GrayBlocksAvx2(const std::uint8_t* src,
                                                           std::uint8_t* dst, std::size_t width) {
    const ShortGrays& shortGrays = TheShortGrays();
    const __m128i shortLo =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(shortGrays.bits.data()));
    const __m128i shortHi =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(shortGrays.bits.data() + 16));
    const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    constexpr char z = -1;  // a shuffle index that yields 0
    const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z);
    const __m128i b1 = _mm_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z);
    const __m128i b2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i g1 = _mm_setr_epi8(z, z, z, z, z, 0, 3, 6, 9, 12, 15, z, z, z, z, z);
    const __m128i g2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 2, 5, 8, 11, 14);
    const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i r1 = _mm_setr_epi8(z, z, z, z, z, 1, 4, 7, 10, 13, z, z, z, z, z, z);
    const __m128i r2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 0, 3, 6, 9, 12, 15);
    const __m128i o0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i o1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i o2 =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    const __m256i weightsRG = _mm256_set1_epi32(299 | (587 << 16));
    const __m256i weightB = _mm256_set1_epi32(114);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i by125 = _mm256_set1_epi16(short(33555));  // ceil(2^22 / 125)
    const __m256i k125 = _mm256_set1_epi16(125);
    const __m128i low5 = _mm_set1_epi8(31), low3 = _mm_set1_epi8(7), fifteen = _mm_set1_epi8(15);

    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = src + 3 * x;
        std::uint8_t* out = dst + (kOut == GrayOut::kPacked ? x : 3 * x);
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i b =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)),
                         _mm_shuffle_epi8(v2, b2));
        const __m128i g =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)),
                         _mm_shuffle_epi8(v2, g2));
        const __m128i r =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)),
                         _mm_shuffle_epi8(v2, r2));
        const __m256i b16 = _mm256_cvtepu8_epi16(b);
        const __m256i g16 = _mm256_cvtepu8_epi16(g);
        const __m256i r16 = _mm256_cvtepu8_epi16(r);
        const __m256i zero = _mm256_setzero_si256();
        // unpacklo / unpackhi and the packs below undo each other's order
        const __m256i tLo =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r16, g16), weightsRG),
                             _mm256_madd_epi16(_mm256_unpacklo_epi16(b16, zero), weightB));
        const __m256i tHi =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r16, g16), weightsRG),
                             _mm256_madd_epi16(_mm256_unpackhi_epi16(b16, zero), weightB));
        const __m256i eighths =
            _mm256_packus_epi32(_mm256_srli_epi32(tLo, 3), _mm256_srli_epi32(tHi, 3));
        const __m256i mod8 =
            _mm256_packus_epi32(_mm256_and_si256(tLo, seven), _mm256_and_si256(tHi, seven));
        const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(eighths, by125), 6);
        const __m256i whole16 =
            _mm256_and_si256(_mm256_cmpeq_epi16(mod8, zero),
                             _mm256_cmpeq_epi16(eighths, _mm256_mullo_epi16(q, k125)));
        __m128i gray = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        const __m128i whole =
            _mm_packs_epi16(_mm256_castsi256_si128(whole16), _mm256_extracti128_si256(whole16, 1));
        const __m128i isGray = _mm_and_si128(_mm_cmpeq_epi8(b, g), _mm_cmpeq_epi8(g, r));
        const __m128i wholeGray = _mm_and_si128(whole, isGray);
        {
            // always taken in white fields, so no branch: shuffles find bit v of the set
            const __m128i index = _mm_and_si128(_mm_srli_epi16(g, 3), low5);
            const __m128i setByte =
                _mm_blendv_epi8(_mm_shuffle_epi8(shortLo, index), _mm_shuffle_epi8(shortHi, index),
                                _mm_cmpgt_epi8(index, fifteen));
            const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(g, low3));
            const __m128i isShort = _mm_cmpeq_epi8(_mm_and_si128(setByte, bit), bit);
            gray = _mm_add_epi8(gray, _mm_and_si128(wholeGray, isShort));  // -1 where short
        }
        if (int other = _mm_movemask_epi8(_mm_andnot_si128(isGray, whole)); other != 0) {
            alignas(16) std::uint8_t v[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), gray);
            for (; other != 0; other &= other - 1) {
                const int k = __builtin_ctz(unsigned(other));
                v[k] = GrayByDoubles(p[3 * k + 2], p[3 * k + 1], p[3 * k]);
            }
            gray = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
        }
        if constexpr (kOut == GrayOut::kPacked) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gray);
            continue;
        }
        const __m128i out0 = _mm_shuffle_epi8(gray, o0);
        const __m128i out1 = _mm_shuffle_epi8(gray, o1);
        const __m128i out2 = _mm_shuffle_epi8(gray, o2);
        if constexpr (kOut == GrayOut::kStream) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), out0);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), out1);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), out2);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), out0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), out1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), out2);
        }
    }
    return x;
}

// Pixels of src into dst by the integer form, one at a time.
void GrayPixelsInto(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count * 3; i += 3) {
        const std::uint8_t v = GrayByIntegers(src[i + 2], src[i + 1], src[i]);
        dst[i] = v;
        dst[i + 1] = v;
        dst[i + 2] = v;
    }
}

}  // namespace

void GrayRowPackedAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const std::size_t done = GrayBlocksAvx2<GrayOut::kPacked>(src, dst, width);
    GrayRowPackedPortable(src + 3 * done, dst + done, std::uint32_t(width - done));
}

void GrayRowAvx2(std::uint8_t* row, std::uint32_t width) {
    const std::size_t done = GrayBlocksAvx2<GrayOut::kSpread>(row, row, width);
    GrayRowPortable(row + 3 * done, std::uint32_t(width - done));
}

void GrayRowIntoAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    // pixels one at a time up to the first 16-byte boundary of dst (3 is prime to 16)
    std::size_t head = 0;
    while (head < width && (reinterpret_cast<std::uintptr_t>(dst + 3 * head) & 15) != 0) ++head;
    if (width - head < 16) {
        GrayPixelsInto(src, dst, width);
        return;
    }
    GrayPixelsInto(src, dst, head);
    const std::size_t done =
        head + GrayBlocksAvx2<GrayOut::kStream>(src + 3 * head, dst + 3 * head, width - head);
    GrayPixelsInto(src + 3 * done, dst + 3 * done, width - done);
    _mm_sfence();  // the streamed bytes are seen by every thread before the band ends
}
#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
// The AVX2 blocks' steps in 128-bit lanes, sixteen pixels at a time: the
// channels picked apart by byte swizzles of one register each (the engines
// make shuffles of two registers far dearer), t formed in 32-bit lanes from
// 16-bit pair products, and t / 1000 as ((t >> 3) * 33555) >> 22 (exact for
// t >> 3 below 59074, as there; the product stays below 2^31). Where t is a
// multiple of 1000, gray pixels take the short-gray set and any other colour
// the double form.
void GrayRowPackedSimd128(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const ShortGrays& shortGrays = TheShortGrays();
    const v128_t shortLo = wasm_v128_load(shortGrays.bits.data());
    const v128_t shortHi = wasm_v128_load(shortGrays.bits.data() + 16);
    const v128_t bitOf =
        wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const v128_t weightsRG = wasm_i16x8_make(299, 587, 299, 587, 299, 587, 299, 587);
    const v128_t w114 = wasm_i16x8_splat(114), by125 = wasm_i32x4_splat(33555);
    const v128_t k1000 = wasm_i32x4_splat(1000);
    const v128_t sixteen = wasm_i8x16_splat(16), low3 = wasm_i8x16_splat(7);
    constexpr char z = -1;  // an index that yields 0
    const v128_t b0 = wasm_i8x16_make(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z);
    const v128_t b1 = wasm_i8x16_make(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z);
    const v128_t b2 = wasm_i8x16_make(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13);
    const v128_t g0 = wasm_i8x16_make(1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z);
    const v128_t g1 = wasm_i8x16_make(z, z, z, z, z, 0, 3, 6, 9, 12, 15, z, z, z, z, z);
    const v128_t g2 = wasm_i8x16_make(z, z, z, z, z, z, z, z, z, z, z, 2, 5, 8, 11, 14);
    const v128_t r0 = wasm_i8x16_make(2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z);
    const v128_t r1 = wasm_i8x16_make(z, z, z, z, z, 1, 4, 7, 10, 13, z, z, z, z, z, z);
    const v128_t r2 = wasm_i8x16_make(z, z, z, z, z, z, z, z, z, z, 0, 3, 6, 9, 12, 15);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = src + 3 * x;
        const v128_t v0 = wasm_v128_load(p), v1 = wasm_v128_load(p + 16);
        const v128_t v2 = wasm_v128_load(p + 32);
        const v128_t b =
            wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(v0, b0), wasm_i8x16_swizzle(v1, b1)),
                         wasm_i8x16_swizzle(v2, b2));
        const v128_t g =
            wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(v0, g0), wasm_i8x16_swizzle(v1, g1)),
                         wasm_i8x16_swizzle(v2, g2));
        const v128_t r =
            wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(v0, r0), wasm_i8x16_swizzle(v1, r1)),
                         wasm_i8x16_swizzle(v2, r2));
        // t = (299 R + 587 G) by pairs of 16-bit lanes, plus 114 B (below 2^15)
        const v128_t r16[2] = {wasm_u16x8_extend_low_u8x16(r), wasm_u16x8_extend_high_u8x16(r)};
        const v128_t g16[2] = {wasm_u16x8_extend_low_u8x16(g), wasm_u16x8_extend_high_u8x16(g)};
        const v128_t b114[2] = {wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(b), w114),
                                wasm_i16x8_mul(wasm_u16x8_extend_high_u8x16(b), w114)};
        v128_t q[4], whole[4];
        for (int k = 0; k < 4; ++k) {
            const v128_t rg =
                k % 2 == 0 ? wasm_i16x8_shuffle(r16[k / 2], g16[k / 2], 0, 8, 1, 9, 2, 10, 3, 11)
                           : wasm_i16x8_shuffle(r16[k / 2], g16[k / 2], 4, 12, 5, 13, 6, 14, 7, 15);
            const v128_t b32 = k % 2 == 0 ? wasm_u32x4_extend_low_u16x8(b114[k / 2])
                                          : wasm_u32x4_extend_high_u16x8(b114[k / 2]);
            const v128_t t = wasm_i32x4_add(wasm_i32x4_dot_i16x8(rg, weightsRG), b32);
            q[k] = wasm_u32x4_shr(wasm_i32x4_mul(wasm_u32x4_shr(t, 3), by125), 22);
            whole[k] = wasm_i32x4_eq(t, wasm_i32x4_mul(q[k], k1000));
        }
        // q <= 255 and the masks are 0 or -1: the saturating narrows keep both
        v128_t gray = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(q[0], q[1]),
                                              wasm_i16x8_narrow_i32x4(q[2], q[3]));
        const v128_t isWhole = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(whole[0], whole[1]),
                                                       wasm_i16x8_narrow_i32x4(whole[2], whole[3]));
        const v128_t isGray = wasm_v128_and(wasm_i8x16_eq(b, g), wasm_i8x16_eq(g, r));
        {
            // bit v of the set: a swizzle index of 16 or more yields 0, so each
            // half answers only for its own 16 bytes
            const v128_t index = wasm_u8x16_shr(g, 3);
            const v128_t setByte =
                wasm_v128_or(wasm_i8x16_swizzle(shortLo, index),
                             wasm_i8x16_swizzle(shortHi, wasm_i8x16_sub(index, sixteen)));
            const v128_t bit = wasm_i8x16_swizzle(bitOf, wasm_v128_and(g, low3));
            const v128_t isShort = wasm_i8x16_eq(wasm_v128_and(setByte, bit), bit);
            gray = wasm_i8x16_add(gray, wasm_v128_and(wasm_v128_and(isWhole, isGray), isShort));
        }
        wasm_v128_store(dst + x, gray);
        for (std::uint32_t other = wasm_i8x16_bitmask(wasm_v128_andnot(isWhole, isGray));
             other != 0; other &= other - 1) {
            const int k = __builtin_ctz(other);
            dst[x + k] = GrayByDoubles(p[3 * k + 2], p[3 * k + 1], p[3 * k]);
        }
    }
    GrayRowPackedPortable(src + 3 * x, dst + x, std::uint32_t(width - x));
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace tracel::filters
