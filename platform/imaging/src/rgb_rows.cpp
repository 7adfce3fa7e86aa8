// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/rgb_rows.h"

#include <immintrin.h>

#include <cstddef>

namespace tracel::imaging {

namespace {

void SwapRedAndBluePortable(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, from += 3, to += 3) {
        const std::uint8_t first = from[0];
        to[0] = from[2], to[1] = from[1], to[2] = first;
    }
}

// Five pixels (15 bytes) per shuffle; each 16-byte store's last byte is the
// next pixel's first, as it was, and is written again by the next step.
__attribute__((target("ssse3"))) void SwapRedAndBlueSsse3(const std::uint8_t* from,
                                                          std::uint8_t* to, std::uint32_t width) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t x = 0;
    // Both 16-byte accesses stay within the row while a sixth pixel follows.
    for (; x + 6 <= width; x += 5) {
        const std::size_t at = 3 * std::size_t(x);
        // unaligned 16-byte load and store: the intrinsics take __m128i pointers
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_shuffle_epi8(v, swap));
    }
    SwapRedAndBluePortable(from + 3 * std::size_t(x), to + 3 * std::size_t(x), width - x);
}

}  // namespace

void SwapRedAndBlueOfRow(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width) {
    static const auto chosen =
        __builtin_cpu_supports("ssse3") ? SwapRedAndBlueSsse3 : SwapRedAndBluePortable;
    chosen(from, to, width);
}

}  // namespace tracel::imaging
