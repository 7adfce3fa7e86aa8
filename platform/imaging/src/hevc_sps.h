// SPDX-License-Identifier: GPL-3.0-or-later
// The picture size an HEVC sequence parameter set announces, read before a
// decoder sees it so that a stream claiming a huge picture is refused first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tracel::imaging {

struct HevcPictureSize {
    std::uint32_t width = 0;   // pic_width_in_luma_samples
    std::uint32_t height = 0;  // pic_height_in_luma_samples
};

// True when the NAL unit (2-byte header first) is a sequence parameter set.
bool IsHevcSps(std::span<const std::uint8_t> nal);

// The NAL unit's nuh_layer_id: 0 for the base layer, which alone a
// single-layer decoder reads (libde265 drops the others' units unread).
unsigned HevcLayerId(std::span<const std::uint8_t> nal);

// The coded picture size of an SPS NAL unit, emulation-prevention bytes still
// in, or nothing when it is not an SPS or ends before the size fields.
std::optional<HevcPictureSize> HevcSpsPictureSize(std::span<const std::uint8_t> nal);

}  // namespace tracel::imaging
