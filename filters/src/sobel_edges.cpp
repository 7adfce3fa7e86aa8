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

inline Byte SobelValue(int gx, int gy) {
    const int v = 255 - ((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) / 2;  // both sums share parity
    return static_cast<Byte>(v < 0 ? 0 : v);
}

// The Sobel values of one border pixel (an EdgePixel).
void SobelPixel(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::size_t i,
                std::ptrdiff_t l, std::ptrdiff_t r) {
    for (std::size_t c = i; c < i + 3; ++c) {
        const std::size_t a = std::size_t(std::ptrdiff_t(c) + l);
        const std::size_t b = std::size_t(std::ptrdiff_t(c) + r);
        const int gx = (up[b] - up[a]) + 2 * (row[b] - row[a]) + (down[b] - down[a]);
        const int gy = (down[a] + 2 * down[c] + down[b]) - (up[a] + 2 * up[c] + up[b]);
        out[c] = SobelValue(gx, gy);
    }
}

// Bytes [3, end) of a row whose pixels all have both neighbours: the channels
// interleave, so a neighbour's channel lies 3 bytes away.
TRACEL_CLONES_FOR_AVX2 void SobelInterior(const Byte* __restrict up, const Byte* __restrict row,
                                          const Byte* __restrict down, Byte* __restrict out,
                                          std::size_t end) {
    for (std::size_t i = 3; i < end; ++i) {
        const int gx =
            (up[i + 3] - up[i - 3]) + 2 * (row[i + 3] - row[i - 3]) + (down[i + 3] - down[i - 3]);
        const int gy =
            (down[i - 3] + 2 * down[i] + down[i + 3]) - (up[i - 3] + 2 * up[i] + up[i + 3]);
        out[i] = SobelValue(gx, gy);
    }
}

#if TRACEL_AVX2_FORMS
// 255 - (|Gx| + |Gy|) / 2 of the 16 bytes from at, from the row's s and d.
__attribute__((target("avx2"))) inline __m256i SobelValues(const std::int16_t* s,
                                                           const std::int16_t* d, std::size_t at) {
    const __m256i gx =
        _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + 3)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at - 3)));
    const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at));
    const __m256i gy = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at - 3)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + 3))),
        _mm256_add_epi16(mid, mid));
    const __m256i sum = _mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy));
    return _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_srli_epi16(sum, 1));  // even, >= 0
}

// Both kernels are separable: Gx is the vertical smoothing s = up + 2 row +
// down differenced across, Gy the vertical difference d = down - up smoothed
// across. s and d are formed once per byte of the row, in 16-bit lanes
// (|s| <= 1020, |d| <= 255), then combined at byte offsets -3, 0, +3.
__attribute__((target("avx2"))) void SobelInteriorAvx2(const Byte* __restrict up,
                                                       const Byte* __restrict row,
                                                       const Byte* __restrict down,
                                                       Byte* __restrict out, std::size_t n,
                                                       std::int16_t* __restrict scratch) {
    std::int16_t* const s = scratch;
    std::int16_t* const d = scratch + n;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i u =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
        const __m256i c =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        const __m256i w =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i),
                            _mm256_add_epi16(_mm256_add_epi16(u, w), _mm256_add_epi16(c, c)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_sub_epi16(w, u));
    }
    for (; i < n; ++i) {
        s[i] = std::int16_t(up[i] + 2 * row[i] + down[i]);
        d[i] = std::int16_t(down[i] - up[i]);
    }
    const std::size_t end = n - 3;
    i = 3;
    for (; i + 32 <= end; i += 32) {
        // packus cuts below 0 to 0; it packs within 128-bit halves, the permute restores order
        const __m256i packed = _mm256_packus_epi16(SobelValues(s, d, i), SobelValues(s, d, i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; i < end; ++i) {
        const int gx = s[i + 3] - s[i - 3];
        const int gy = d[i - 3] + 2 * d[i] + d[i + 3];
        out[i] = SobelValue(gx, gy);
    }
}

#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
// 255 - (|Gx| + |Gy|) / 2 of the 8 bytes from at, from the row's s and d.
inline v128_t SobelValues(const std::int16_t* s, const std::int16_t* d, std::size_t at) {
    const v128_t gx = wasm_i16x8_sub(wasm_v128_load(s + at + 3), wasm_v128_load(s + at - 3));
    const v128_t mid = wasm_v128_load(d + at);
    const v128_t gy =
        wasm_i16x8_add(wasm_i16x8_add(wasm_v128_load(d + at - 3), wasm_v128_load(d + at + 3)),
                       wasm_i16x8_add(mid, mid));
    const v128_t sum = wasm_i16x8_add(wasm_i16x8_abs(gx), wasm_i16x8_abs(gy));
    return wasm_i16x8_sub(wasm_i16x8_splat(255), wasm_u16x8_shr(sum, 1));  // even, >= 0
}

// The AVX2 form's separable steps in 128-bit lanes: s and d formed once per
// byte, then combined at byte offsets -3, 0, +3.
void SobelInteriorSimd128(const Byte* __restrict up, const Byte* __restrict row,
                          const Byte* __restrict down, Byte* __restrict out, std::size_t n,
                          std::int16_t* __restrict scratch) {
    std::int16_t* const s = scratch;
    std::int16_t* const d = scratch + n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const v128_t u = wasm_u16x8_load8x8(up + i);
        const v128_t c = wasm_u16x8_load8x8(row + i);
        const v128_t w = wasm_u16x8_load8x8(down + i);
        wasm_v128_store(s + i, wasm_i16x8_add(wasm_i16x8_add(u, w), wasm_i16x8_add(c, c)));
        wasm_v128_store(d + i, wasm_i16x8_sub(w, u));
    }
    for (; i < n; ++i) {
        s[i] = std::int16_t(up[i] + 2 * row[i] + down[i]);
        d[i] = std::int16_t(down[i] - up[i]);
    }
    const std::size_t end = n - 3;
    i = 3;
    for (; i + 16 <= end; i += 16)  // the narrow cuts below 0 to 0
        wasm_v128_store(out + i,
                        wasm_u8x16_narrow_i16x8(SobelValues(s, d, i), SobelValues(s, d, i + 8)));
    for (; i < end; ++i) {
        const int gx = s[i + 3] - s[i - 3];
        const int gy = d[i - 3] + 2 * d[i] + d[i + 3];
        out[i] = SobelValue(gx, gy);
    }
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace

namespace filters {

void SobelRowPortable(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                      std::uint32_t width, std::int16_t*) {
    EdgeRowFrame(SobelPixel, up, row, down, out, width,
                 [&](std::size_t n) { SobelInterior(up, row, down, out, n - 3); });
}

#if TRACEL_AVX2_FORMS
void SobelRowAvx2(const Byte* up, const Byte* row, const Byte* down, Byte* out, std::uint32_t width,
                  std::int16_t* scratch) {
    EdgeRowFrame(SobelPixel, up, row, down, out, width,
                 [&](std::size_t n) { SobelInteriorAvx2(up, row, down, out, n, scratch); });
}

#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
void SobelRowSimd128(const Byte* up, const Byte* row, const Byte* down, Byte* out,
                     std::uint32_t width, std::int16_t* scratch) {
    EdgeRowFrame(SobelPixel, up, row, down, out, width,
                 [&](std::size_t n) { SobelInteriorSimd128(up, row, down, out, n, scratch); });
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace filters

// The inverted Sobel gradient of each channel, 255 - (|Gx| + |Gy|) / 2 cut at
// 0, then the gray rule.
bool ApplySobelEdges(Gdiplus::Bitmap& image) {
    return filters::ApplyEdgePass(image, filters::SobelRowPortable, filters::SobelRowAvx2);
}

}  // namespace tracel
