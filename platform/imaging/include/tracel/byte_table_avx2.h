// SPDX-License-Identifier: GPL-3.0-or-later
// A table of 256 bytes looked up for 32 bytes at once with AVX2, where the
// processor family has it (callers check that the processor does): the
// drawing's finish maps its plane so, and the PNG encoder packs samples.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace tracel::imaging {

// The table entries of 32 values: sixteen 16-entry shuffles, each answering
// for the values whose high nibble is its own.
__attribute__((target("avx2"))) inline __m256i LookUp32(__m256i v, const std::uint8_t* table) {
    const __m256i lowNibble = _mm256_set1_epi8(15);
    const __m256i low = _mm256_and_si256(v, lowNibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
    __m256i mapped = _mm256_setzero_si256();
    for (int k = 0; k < 16; ++k) {
        // unaligned 16-byte load: the intrinsic takes an __m128i pointer
        const __m256i part = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
        mapped = _mm256_or_si256(
            mapped, _mm256_and_si256(_mm256_shuffle_epi8(part, low),
                                     _mm256_cmpeq_epi8(high, _mm256_set1_epi8(char(k)))));
    }
    return mapped;
}

}  // namespace tracel::imaging

#endif
