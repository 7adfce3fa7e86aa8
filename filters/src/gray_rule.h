// SPDX-License-Identifier: GPL-3.0-or-later
// The gray rule over rows of 24-bit pixels in an exact integer form: with
// t = 299 R + 587 G + 114 B, the luma is t / 1000, and the double form
// 0.299 R + 0.587 G + 0.114 B truncated equals floor(t / 1000) unless t is a
// multiple of 1000, where the rounded double may fall just short of the
// integer. Those colours take the double form itself (for gray pixels a
// table of it), so every byte is the double rule's.
#pragma once

#include <cstddef>
#include <cstdint>

// The AVX2 forms are built where the processor family has them; elsewhere
// (WebAssembly, say) their names are the portable forms (portable_only.cpp)
// and UseAvx2 is false.
#if defined(__x86_64__) || defined(__i386__)
#define TRACEL_AVX2_FORMS 1
#define TRACEL_CLONES_FOR_AVX2 __attribute__((target_clones("default", "avx2")))
#else
#define TRACEL_AVX2_FORMS 0
#define TRACEL_CLONES_FOR_AVX2
#endif

// The WebAssembly build's vector forms: 128-bit SIMD, where it is compiled
// with -msimd128 (every engine that runs the page has it).
#if defined(__wasm_simd128__)
#define TRACEL_SIMD128_FORMS 1
#else
#define TRACEL_SIMD128_FORMS 0
#endif

namespace tracel::filters {

// The literal double form: 0.299 R, plus 0.587 G, plus 0.114 B, truncated.
std::uint8_t GrayByDoubles(unsigned r, unsigned g, unsigned b);

// The integer form of the same rule, falling back to the doubles only where
// t is a multiple of 1000.
inline std::uint8_t GrayByIntegers(unsigned r, unsigned g, unsigned b) {
    const unsigned t = 299 * r + 587 * g + 114 * b;
    const unsigned q = t / 1000;
    if (t != q * 1000) return static_cast<std::uint8_t>(q);
    return GrayByDoubles(r, g, b);
}

// Every pixel of the row becomes gray by the rule, into all three bytes:
// portably one pixel at a time, or sixteen at a time with AVX2.
void GrayRowPortable(std::uint8_t* row, std::uint32_t width);
void GrayRowAvx2(std::uint8_t* row, std::uint32_t width);
// The gray of a row of src written into dst, a row of its own, with AVX2;
// dst's bytes are written without being read first.
void GrayRowIntoAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
// The gray of each pixel of src as one byte per pixel: dst[x] is pixel x's.
void GrayRowPackedPortable(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
void GrayRowPackedAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
#if TRACEL_SIMD128_FORMS
void GrayRowPackedSimd128(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
#endif
bool CpuHasAvx2();

// Whether the filters take their AVX2 forms: where the processor has AVX2,
// unless the portable forms were asked for (the tests run both).
bool UseAvx2();
void AllowAvx2(bool allowed);

}  // namespace tracel::filters
