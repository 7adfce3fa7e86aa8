// SPDX-License-Identifier: GPL-3.0-or-later
#include "blend_rows.h"
#include "gray_rule.h"
#if TRACEL_AVX2_FORMS
#include <immintrin.h>
#endif
#if TRACEL_SIMD128_FORMS
#include <wasm_simd128.h>
#endif
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {
namespace {

using Byte = std::uint8_t;

// The integer square root of every product of two bytes, by exact integer
// steps: the largest r with r * r <= a * b. Built by the compiler, so that a
// process maps it with the program instead of computing it at first use.
struct RootTable {
    std::uint8_t root[256 * 256];
};

constexpr RootTable MakeRoots() {
    RootTable table{};
    for (int a = 0; a < 256; ++a) {
        int r = 0;  // the root only grows with b
        for (int b = 0; b < 256; ++b) {
            while ((r + 1) * (r + 1) <= a * b) ++r;
            table.root[a * 256 + b] = static_cast<std::uint8_t>(r);
        }
    }
    return table;
}

constexpr RootTable kRoots = MakeRoots();

void BlendRowPortable(const Byte* __restrict a, const Byte* __restrict b, Byte* __restrict out,
                      std::size_t n, const std::uint8_t* __restrict root) {
    for (std::size_t i = 0; i < n; ++i) out[i] = root[std::size_t(a[i]) << 8 | b[i]];
}

#if TRACEL_AVX2_FORMS
// trunc(p * rsqrt(p)) of eight products in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i RootEstimate(__m128i products) {
    const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(products));
    return _mm256_cvttps_epi32(_mm256_mul_ps(f, _mm256_rsqrt_ps(f)));
}

// An estimate of the root, p * rsqrt(p) truncated, lies within 1 of the
// integer root (rsqrt's relative error is below 2^-11 and roots are at most
// 255), and two integer comparisons put it right: r * r <= p < (r + 1)^2.
// p = 0 gives NaN, which converts and packs to 0, the root. All in 16-bit
// lanes: p <= 65025 and (r + 1)^2 - 1 = r * r + 2r <= 65535.
__attribute__((target("avx2"))) inline __m128i RootsOf16(const Byte* a, const Byte* b) {
    const __m256i p = _mm256_mullo_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    const __m256i lo = RootEstimate(_mm256_castsi256_si128(p));
    const __m256i hi = RootEstimate(_mm256_extracti128_si256(p, 1));
    // packus works within 128-bit halves; the permute restores pixel order
    const __m256i r = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    const __m256i square = _mm256_mullo_epi16(r, r);
    const __m256i tooBig =
        _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(square, p), p), _mm256_set1_epi16(-1));
    const __m256i belowNext = _mm256_add_epi16(square, _mm256_add_epi16(r, r));
    const __m256i tooSmall = _mm256_xor_si256(
        _mm256_cmpeq_epi16(_mm256_max_epu16(belowNext, p), belowNext), _mm256_set1_epi16(-1));
    const __m256i root = _mm256_sub_epi16(_mm256_add_epi16(r, tooBig), tooSmall);  // masks are -1
    return _mm_packus_epi16(_mm256_castsi256_si128(root), _mm256_extracti128_si256(root, 1));
}

// Sixteen bytes at a time. Streamed, the target's whole 16-byte blocks go
// past the cache: the read a plain store makes of each line is spared.
template <bool Stream>
__attribute__((target("avx2"))) void BlendRowAvx2(const Byte* __restrict a,
                                                  const Byte* __restrict b, Byte* __restrict out,
                                                  std::size_t n,
                                                  const std::uint8_t* __restrict root) {
    std::size_t i = 0;
    if constexpr (Stream) {
        while (i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0) ++i;
        if (n - i < 16) {
            BlendRowPortable(a, b, out, n, root);
            return;
        }
        BlendRowPortable(a, b, out, i, root);
    }
    for (; i + 16 <= n; i += 16) {
        if constexpr (Stream) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), RootsOf16(a + i, b + i));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RootsOf16(a + i, b + i));
        }
    }
    BlendRowPortable(a + i, b + i, out + i, n - i, root);
    // the streamed bytes are seen by every thread before the band ends
    if constexpr (Stream) _mm_sfence();
}

#endif  // TRACEL_AVX2_FORMS

#if TRACEL_SIMD128_FORMS
// The roots of four products in 32-bit lanes: the correctly rounded float
// root rounded to the nearest integer (added to 2^23, whose float step is 1,
// and read back as bits) is the integer root or one above it; one above is
// taken back where its square exceeds the product.
inline v128_t RootsOf4(v128_t p) {
    const v128_t magic = wasm_f32x4_splat(8388608.0f);
    const v128_t r =
        wasm_i32x4_sub(wasm_f32x4_add(wasm_f32x4_sqrt(wasm_f32x4_convert_i32x4(p)), magic), magic);
    return wasm_i32x4_add(r, wasm_i32x4_gt(wasm_i32x4_mul(r, r), p));  // the mask is -1
}

// Sixteen bytes at a time.
void BlendRowSimd128(const Byte* __restrict a, const Byte* __restrict b, Byte* __restrict out,
                     std::size_t n, const std::uint8_t* __restrict root) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const v128_t va = wasm_v128_load(a + i), vb = wasm_v128_load(b + i);
        const v128_t lo = wasm_u16x8_extmul_low_u8x16(va, vb);  // products fit 16 bits unsigned
        const v128_t hi = wasm_u16x8_extmul_high_u8x16(va, vb);
        const v128_t r0 = RootsOf4(wasm_u32x4_extend_low_u16x8(lo));
        const v128_t r1 = RootsOf4(wasm_u32x4_extend_high_u16x8(lo));
        const v128_t r2 = RootsOf4(wasm_u32x4_extend_low_u16x8(hi));
        const v128_t r3 = RootsOf4(wasm_u32x4_extend_high_u16x8(hi));
        wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(r0, r1),
                                                         wasm_i16x8_narrow_i32x4(r2, r3)));
    }
    BlendRowPortable(a + i, b + i, out + i, n - i, root);
}
#endif  // TRACEL_SIMD128_FORMS

}  // namespace

namespace filters {

void BlendRow(const Byte* a, const Byte* b, Byte* out, std::size_t n) {
#if TRACEL_AVX2_FORMS
    if (UseAvx2()) {
        BlendRowAvx2<false>(a, b, out, n, kRoots.root);
        return;
    }
#endif
#if TRACEL_SIMD128_FORMS
    BlendRowSimd128(a, b, out, n, kRoots.root);
    return;
#endif
    BlendRowPortable(a, b, out, n, kRoots.root);
}

void BlendRowStreaming(const Byte* a, const Byte* b, Byte* out, std::size_t n) {
#if TRACEL_AVX2_FORMS
    if (UseAvx2()) {
        BlendRowAvx2<true>(a, b, out, n, kRoots.root);
        return;
    }
#endif
    BlendRowPortable(a, b, out, n, kRoots.root);
}

}  // namespace filters

// target(x, y) = isqrt(first(x, y) * second(x, y)) channel by channel. The
// sources must have the target's size; otherwise nothing is read or written
// and InvalidParameter is recorded in the target.
bool BlendGeometricMean(Gdiplus::Bitmap& target, Gdiplus::Bitmap& first, Gdiplus::Bitmap& second) {
    if (!Is24bppRGB(target) && !Is24bppRGB(first) && !Is24bppRGB(second)) return true;
    const UINT firstWidth = first.GetWidth(), firstHeight = first.GetHeight();
    const UINT secondWidth = second.GetWidth(), secondHeight = second.GetHeight();
    const UINT width = target.GetWidth(), height = target.GetHeight();
    if (width == 0 || height == 0) return false;  // only a failed query reads 0
    if (firstWidth != width || firstHeight != height || secondWidth != width ||
        secondHeight != height) {
        target.RecordStatus(Gdiplus::InvalidParameter);
        return false;
    }
    WholeImageLock24 lockA(first, firstWidth, firstHeight);
    if (!lockA.ok()) return false;
    WholeImageLock24 lockB(second, secondWidth, secondHeight);
    if (!lockB.ok()) return false;
    WholeImageLock24 lockT(target, width, height);
    if (!lockT.ok()) return false;
    const std::ptrdiff_t stride = lockT.stride();
    if (lockA.stride() != stride || lockB.stride() != stride) {
        target.RecordStatus(Gdiplus::InvalidParameter);
        return false;
    }
    const Byte* const a = lockA.scan0();
    const Byte* const b = lockB.scan0();
    Byte* const t = lockT.scan0();
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT) {
        filters::BlendRowStreaming(a + offset, b + offset, t + offset, std::size_t(width) * 3);
    });
    const bool targetUnlocked = lockT.Unlock();
    const bool firstUnlocked = lockA.Unlock();
    const bool secondUnlocked = lockB.Unlock();
    return targetUnlocked && firstUnlocked && secondUnlocked;
}

}  // namespace tracel
