// SPDX-License-Identifier: GPL-3.0-or-later
#include "edge_pass.h"
#include "edge_rows.h"
#include "gray_rule.h"
#if TRACEL_AVX2_FORMS
#include <immintrin.h>
#endif
#if TRACEL_SIMD128_FORMS
#include <wasm_simd128.h>
#endif
#include "tracel/filters.h"

namespace tracel {
namespace {

using Byte = std::uint8_t;

inline Byte LaplacianValue(int sum) {
    const int v = 255 - sum;
    return static_cast<Byte>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The Laplacian values of one border pixel (an EdgePixel).
void LaplacianPixel(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::size_t i,
                    std::ptrdiff_t l, std::ptrdiff_t r) {
    for (std::size_t c = i; c < i + 3; ++c) {
        const std::size_t a = std::size_t(std::ptrdiff_t(c) + l);
        const std::size_t b = std::size_t(std::ptrdiff_t(c) + r);
        const int sum =
            up[a] + up[c] + up[b] + row[a] + row[b] + down[a] + down[c] + down[b] - 8 * row[c];
        out[c] = LaplacianValue(sum);
    }
}

// Bytes [3, end) of a row whose pixels all have both neighbours.
TRACEL_CLONES_FOR_AVX2 void LaplacianInterior(const Byte* __restrict up, const Byte* __restrict row,
                                              const Byte* __restrict down, Byte* __restrict out,
                                              std::size_t end) {
    for (std::size_t i = 3; i < end; ++i) {
        const int sum = up[i - 3] + up[i] + up[i + 3] + row[i - 3] + row[i + 3] + down[i - 3] +
                        down[i] + down[i + 3] - 8 * row[i];
        out[i] = LaplacianValue(sum);
    }
}

#if TRACEL_AVX2_FORMS
// 255 - S of the 16 bytes from at, from the row's v and c (within -1785..2295).
__attribute__((target("avx2"))) inline __m256i LaplacianValues(const std::int16_t* v,
                                                               const std::int16_t* c,
                                                               std::size_t at) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at - 3)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at + 3))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at)));
    return _mm256_sub_epi16(_mm256_set1_epi16(255), sum);
}

// The sum splits into column sums v = up + row + down at the two side
// columns and the centre column's c = up + down - 8 row; both are formed once
// per byte of the row in 16-bit lanes (|v|, |c| <= 2040), then combined at
// byte offsets -3, 0, +3.
__attribute__((target("avx2"))) void LaplacianInteriorAvx2(const Byte* __restrict up,
                                                           const Byte* __restrict row,
                                                           const Byte* __restrict down,
                                                           Byte* __restrict out, std::size_t n,
                                                           std::int16_t* __restrict scratch) {
    std::int16_t* const v = scratch;
    std::int16_t* const c = scratch + n;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i u =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
        const __m256i m =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        const __m256i w =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i)));
        const __m256i uw = _mm256_add_epi16(u, w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), _mm256_add_epi16(uw, m));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i),
                            _mm256_sub_epi16(uw, _mm256_slli_epi16(m, 3)));
    }
    for (; i < n; ++i) {
        v[i] = std::int16_t(up[i] + row[i] + down[i]);
        c[i] = std::int16_t(up[i] + down[i] - 8 * row[i]);
    }
    const std::size_t end = n - 3;
    i = 3;
    for (; i + 32 <= end; i += 32) {
        // packus cuts to 0..255; it packs within 128-bit halves, the permute restores order
        const __m256i packed =
            _mm256_packus_epi16(LaplacianValues(v, c, i), LaplacianValues(v, c, i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; i < end; ++i) out[i] = LaplacianValue(v[i - 3] + v[i + 3] + c[i]);
}

#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
// 255 - S of the 8 bytes from at, from the row's v and c.
inline v128_t LaplacianValues(const std::int16_t* v, const std::int16_t* c, std::size_t at) {
    const v128_t sum =
        wasm_i16x8_add(wasm_i16x8_add(wasm_v128_load(v + at - 3), wasm_v128_load(v + at + 3)),
                       wasm_v128_load(c + at));
    return wasm_i16x8_sub(wasm_i16x8_splat(255), sum);
}

// The AVX2 form's column sums in 128-bit lanes.
void LaplacianInteriorSimd128(const Byte* __restrict up, const Byte* __restrict row,
                              const Byte* __restrict down, Byte* __restrict out, std::size_t n,
                              std::int16_t* __restrict scratch) {
    std::int16_t* const v = scratch;
    std::int16_t* const c = scratch + n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const v128_t u = wasm_u16x8_load8x8(up + i);
        const v128_t m = wasm_u16x8_load8x8(row + i);
        const v128_t w = wasm_u16x8_load8x8(down + i);
        const v128_t uw = wasm_i16x8_add(u, w);
        wasm_v128_store(v + i, wasm_i16x8_add(uw, m));
        wasm_v128_store(c + i, wasm_i16x8_sub(uw, wasm_i16x8_shl(m, 3)));
    }
    for (; i < n; ++i) {
        v[i] = std::int16_t(up[i] + row[i] + down[i]);
        c[i] = std::int16_t(up[i] + down[i] - 8 * row[i]);
    }
    const std::size_t end = n - 3;
    i = 3;
    for (; i + 16 <= end; i += 16)  // the narrow cuts to 0..255
        wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(LaplacianValues(v, c, i),
                                                         LaplacianValues(v, c, i + 8)));
    for (; i < end; ++i) out[i] = LaplacianValue(v[i - 3] + v[i + 3] + c[i]);
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace

namespace filters {

void LaplacianRowPortable(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                          std::uint32_t width, std::int16_t*) {
    EdgeRowFrame(LaplacianPixel, up, row, down, out, width,
                 [&](std::size_t n) { LaplacianInterior(up, row, down, out, n - 3); });
}

#if TRACEL_AVX2_FORMS
void LaplacianRowAvx2(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                      std::uint32_t width, std::int16_t* scratch) {
    EdgeRowFrame(LaplacianPixel, up, row, down, out, width,
                 [&](std::size_t n) { LaplacianInteriorAvx2(up, row, down, out, n, scratch); });
}

#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
void LaplacianRowSimd128(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                         std::uint32_t width, std::int16_t* scratch) {
    EdgeRowFrame(LaplacianPixel, up, row, down, out, width,
                 [&](std::size_t n) { LaplacianInteriorSimd128(up, row, down, out, n, scratch); });
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace filters

// The inverted 8-neighbour Laplacian of each channel, 255 - S cut to 0..255,
// then the gray rule.
bool ApplyLaplacianEdges(Gdiplus::Bitmap& image) {
    return filters::ApplyEdgePass(image, filters::LaplacianRowPortable, filters::LaplacianRowAvx2);
}

}  // namespace tracel
