// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an HEVC sequence parameter set as far as its picture size: every read
// is bounded by the unit, so a truncated or hostile SPS yields nothing.
#include "hevc_sps.h"

#include <cstddef>
#include <vector>

namespace tracel::imaging {
namespace {

constexpr unsigned kSpsNalType = 33;

// MSB-first bit reader over a span; any read past the end fails and sticks.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }

    std::uint32_t Bits(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }

    void Skip(std::size_t n) {
        if (!ok_ || n > bytes_.size() * 8 - pos_) {
            ok_ = false;
            return;
        }
        pos_ += n;
    }

    // Exp-Golomb ue(v), at most 32 leading zeros; longer codes fail.
    std::uint64_t Ue() {
        unsigned zeros = 0;
        while (ok_ && Bit() == 0) {
            if (++zeros > 32) {
                ok_ = false;
                return 0;
            }
        }
        if (!ok_) return 0;
        std::uint64_t rest = 0;
        for (unsigned i = 0; i < zeros; ++i) rest = (rest << 1) | Bit();
        return ((std::uint64_t{1} << zeros) - 1) + rest;
    }

  private:
    std::uint32_t Bit() {
        if (!ok_ || pos_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const std::uint32_t b = (std::uint32_t{bytes_[pos_ / 8]} >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The payload without emulation-prevention bytes (the 03 of 00 00 03).
std::vector<std::uint8_t> Unescape(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    unsigned zeros = 0;
    for (const std::uint8_t b : payload) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace

bool IsHevcSps(std::span<const std::uint8_t> nal) {
    return nal.size() >= 2 && ((nal[0] >> 1) & 0x3Fu) == kSpsNalType;
}

unsigned HevcLayerId(std::span<const std::uint8_t> nal) {
    return nal.size() >= 2 ? (nal[0] & 1u) << 5 | nal[1] >> 3 : 0;
}

std::optional<HevcPictureSize> HevcSpsPictureSize(std::span<const std::uint8_t> nal) {
    if (!IsHevcSps(nal)) return std::nullopt;
    const std::vector<std::uint8_t> rbsp = Unescape(nal.subspan(2));
    BitReader r(rbsp);
    r.Skip(4);  // sps_video_parameter_set_id
    const unsigned maxSubLayersMinus1 = r.Bits(3);
    r.Skip(1);  // sps_temporal_id_nesting_flag
    // profile_tier_level: general profile (88 bits) and level (8 bits).
    r.Skip(96);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Bits(1) != 0;
        levelPresent[i] = r.Bits(1) != 0;
    }
    if (maxSubLayersMinus1 > 0) r.Skip(2 * (8 - maxSubLayersMinus1));  // reserved_zero_2bits
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.Ue();  // sps_seq_parameter_set_id
    const std::uint64_t chromaFormatIdc = r.Ue();
    if (chromaFormatIdc == 3) r.Skip(1);  // separate_colour_plane_flag
    const std::uint64_t width = r.Ue();
    const std::uint64_t height = r.Ue();
    if (!r.ok()) return std::nullopt;
    // Beyond 32 bits no decoder takes it; saturate so that it stays a refusal.
    const auto clamp = [](std::uint64_t v) {
        return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
    };
    return HevcPictureSize{clamp(width), clamp(height)};
}

}  // namespace tracel::imaging
