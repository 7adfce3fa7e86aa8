// SPDX-License-Identifier: GPL-3.0-or-later
// The geometric-mean blend over rows, shared with the fused drawing sequence:
// out[i] = the integer square root of a[i] * b[i], for n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tracel::filters {

// Plain stores, for rows that are read again while still in cache.
void BlendRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n);
// Whole blocks streamed past the cache, for rows that are only written.
void BlendRowStreaming(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                       std::size_t n);

}  // namespace tracel::filters
