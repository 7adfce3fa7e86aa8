// SPDX-License-Identifier: GPL-3.0-or-later
// The most bytes compressed data can give: a picture whose data could not
// fill it even at its compression's densest is refused before the picture
// is allocated (a bomb costs what it contains, not what its header claims).
#pragma once

#include <cstdint>

namespace tracel::imaging {

// Deflate's densest code: a 258-byte match in 2 bits (a 1-bit length code
// and a 1-bit distance code), so no byte of a zlib stream gives more than
// 1032 bytes. Block headers and the zlib wrapping only lower that.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

// The most symbols LZW data of `bytes` bytes can give: codes are at least
// `firstCodeBits` wide, the k-th code after a clear gives at most k + 1
// symbols (each table entry is one longer than one before it), and none more
// than the `longest` entry the table can hold.
inline std::uint64_t MaxLzwOutput(std::uint64_t bytes, unsigned firstCodeBits,
                                  std::uint64_t longest) {
    const std::uint64_t codes = bytes * 8 / firstCodeBits;
    if (codes <= longest) return codes * (codes + 3) / 2;
    return longest * (longest + 3) / 2 + (codes - longest) * longest;
}

}  // namespace tracel::imaging
