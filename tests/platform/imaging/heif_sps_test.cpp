// SPDX-License-Identifier: GPL-3.0-or-later
// The HEVC SPS reader that bounds HEIC decodes: parameter sets taken from the
// committed fixtures (sizes known from their encoder), and sets written here
// field by field by a literal writer, with emulation prevention, sub-layers,
// 4:4:4, and every truncation.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hevc_sps.h"

using tracel::imaging::HevcLayerId;
using tracel::imaging::HevcPictureSize;
using tracel::imaging::HevcSpsPictureSize;
using tracel::imaging::IsHevcSps;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct FixtureSps {
    const char* name;
    const char* hex;  // the NAL unit as stored in the file's hvcC
    std::uint32_t width, height;
};

// x265 codes the 64x48 pictures on a 64x64 grid of CTBs.
const FixtureSps kFixtureSps[] = {
    {"opaque_q90_heic",
     "42010103700000030090000003000003001ea020810596eae4a6b9b81010302000000300200000030021", 64,
     64},
    {"alpha_q90_heic_alpha_plane_monochrome",
     "4201010408000003009ff800000300001ec08204165bab929ae6c08000000300800000030084", 64, 64},
    {"sps_bomb_20000x20000_heic",
     "42010103700000030090000003000003001ea00027108001388596eae4a6b9b81010302000000300200000030021",
     20000, 20000},
    {"sps_72x56_in_64x48_heic",
     "42010103700000030090000003000003001ea02483965bab929ae6e04040c08000000300800000030084", 72,
     56},
};

class SpsFromFixtures : public ::testing::TestWithParam<FixtureSps> {};

TEST_P(SpsFromFixtures, GivesTheCodedSize) {
    const Bytes nal = FromHex(GetParam().hex);
    ASSERT_TRUE(IsHevcSps(nal));
    const std::optional<HevcPictureSize> size = HevcSpsPictureSize(nal);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, GetParam().width);
    EXPECT_EQ(size->height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Heif, SpsFromFixtures, ::testing::ValuesIn(kFixtureSps),
                         [](const auto& p) { return std::string(p.param.name); });

// A literal SPS writer: one bit at a time, then 00 00 0x escaped as 00 00 03 0x.
class SpsWriter {
  public:
    void U(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bits_.push_back(i < 64 && ((v >> i) & 1) != 0);
    }
    void Ue(std::uint64_t v) {
        unsigned len = 0;
        while ((v + 1) >> (len + 1) != 0) ++len;
        U(0, len);
        U(v + 1, len + 1);
    }
    std::size_t BitCount() const { return bits_.size(); }
    // The NAL unit: header, then the payload with its stop bit, escaped.
    Bytes Nal() const {
        std::vector<bool> bits = bits_;
        bits.push_back(true);
        while (bits.size() % 8 != 0) bits.push_back(false);
        Bytes raw;
        for (std::size_t i = 0; i < bits.size(); i += 8) {
            std::uint8_t b = 0;
            for (std::size_t k = 0; k < 8; ++k) b = static_cast<std::uint8_t>(b << 1 | bits[i + k]);
            raw.push_back(b);
        }
        Bytes nal = {0x42, 0x01};
        int zeros = 0;
        for (const std::uint8_t b : raw) {
            if (zeros >= 2 && b <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

  private:
    std::vector<bool> bits_;
};

struct WrittenSps {
    const char* name;
    unsigned maxSubLayersMinus1;
    std::uint32_t profilePresent, levelPresent;  // one bit per sub-layer
    unsigned chromaFormatIdc;
    std::uint64_t spsId;
    std::uint64_t width, height;
    std::uint32_t compatibilityFlags;  // zero gives runs of zero bytes to escape
};

// Writes the SPS up to and including the height; returns the bit count then.
std::size_t Write(const WrittenSps& s, SpsWriter& w) {
    w.U(0, 4);
    w.U(s.maxSubLayersMinus1, 3);
    w.U(1, 1);
    w.U(1, 8);  // profile space, tier, profile idc
    w.U(s.compatibilityFlags, 32);
    w.U(0, 48);  // source flags and reserved bits
    w.U(93, 8);  // level
    for (unsigned i = 0; i < s.maxSubLayersMinus1; ++i) {
        w.U((s.profilePresent >> i) & 1, 1);
        w.U((s.levelPresent >> i) & 1, 1);
    }
    if (s.maxSubLayersMinus1 > 0)
        for (unsigned i = s.maxSubLayersMinus1; i < 8; ++i) w.U(0, 2);
    for (unsigned i = 0; i < s.maxSubLayersMinus1; ++i) {
        if ((s.profilePresent >> i) & 1) {
            w.U(0x5A, 8);
            w.U(0, 80);
        }
        if ((s.levelPresent >> i) & 1) w.U(0, 8);
    }
    w.Ue(s.spsId);
    w.Ue(s.chromaFormatIdc);
    if (s.chromaFormatIdc == 3) w.U(1, 1);
    w.Ue(s.width);
    w.Ue(s.height);
    const std::size_t end = w.BitCount();
    w.U(0, 1);  // conformance_window_flag
    w.Ue(0);    // bit depths and what follows: only there so the unit goes on
    w.Ue(0);
    w.U(0, 24);  // zeros to escape after the size too
    return end;
}

const WrittenSps kWrittenSps[] = {
    {"plain_1920x1080", 0, 0, 0, 1, 0, 1920, 1080, 0x60000000},
    {"zero_flags_need_escapes", 0, 0, 0, 1, 0, 4032, 3024, 0},
    {"monochrome", 0, 0, 0, 0, 0, 64, 64, 0},
    {"chroma_444_with_colour_plane_flag", 0, 0, 0, 3, 0, 640, 480, 0},
    {"one_sub_layer_profile_and_level", 1, 1, 1, 1, 0, 512, 512, 0},
    {"three_sub_layers_mixed_flags", 3, 0b101, 0b110, 1, 0, 8192, 4320, 0},
    {"seven_sub_layers_all_flags", 7, 0x7F, 0x7F, 2, 0, 1280, 720, 0},
    {"seven_sub_layers_no_flags", 7, 0, 0, 1, 0, 1280, 720, 0},
    {"large_sps_id", 0, 0, 0, 1, 15, 16384, 16384, 0},
    {"zero_size", 0, 0, 0, 1, 0, 0, 0, 0},
    // Sizes whose own codes hold 00 00 0x runs, escaped inside the size fields.
    {"size_codes_with_zero_runs", 0, 0, 0, 1, 0, (1ull << 24) - 1, (1ull << 20) - 1, 0},
    // The longest code accepted: 32 leading zeros; saturates at 32 bits.
    {"size_beyond_32_bits_saturates", 0, 0, 0, 1, 0, (1ull << 32) + 5, 1, 0},
};

class SpsWritten : public ::testing::TestWithParam<WrittenSps> {};

TEST_P(SpsWritten, GivesTheWrittenSize) {
    const WrittenSps& s = GetParam();
    SpsWriter w;
    Write(s, w);
    const std::optional<HevcPictureSize> size = HevcSpsPictureSize(w.Nal());
    ASSERT_TRUE(size.has_value());
    const auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
    };
    EXPECT_EQ(size->width, clamp(s.width));
    EXPECT_EQ(size->height, clamp(s.height));
}

// Cut anywhere before the height's last bit, the unit gives no size; from
// there on it does. Cuts are made on the escaped unit, byte by byte.
TEST_P(SpsWritten, EveryCutBeforeTheSizeEndsGivesNothing) {
    const WrittenSps& s = GetParam();
    SpsWriter w;
    const std::size_t sizeEndBits = Write(s, w);
    const Bytes nal = w.Nal();
    // Payload bytes needed, unescaped, to hold the height's last bit.
    const std::size_t needed = (sizeEndBits + 7) / 8;
    for (std::size_t cut = 0; cut < nal.size(); ++cut) {
        const Bytes part(nal.begin(), nal.begin() + static_cast<std::ptrdiff_t>(cut));
        std::size_t payload = 0;
        int zeros = 0;
        for (std::size_t i = 2; i < part.size(); ++i) {
            if (zeros >= 2 && part[i] == 3) {
                zeros = 0;
                continue;
            }
            ++payload;
            zeros = part[i] == 0 ? zeros + 1 : 0;
        }
        EXPECT_EQ(HevcSpsPictureSize(part).has_value(), cut >= 2 && payload >= needed)
            << "cut at " << cut << " of " << nal.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Heif, SpsWritten, ::testing::ValuesIn(kWrittenSps),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SpsReader, RefusesWhatIsNoSpsOrNoCode) {
    // VPS, PPS and a slice header are not parameter sets of this kind.
    EXPECT_FALSE(IsHevcSps(FromHex("40010c01ffff")));
    EXPECT_FALSE(HevcSpsPictureSize(FromHex("44010c01ffff")).has_value());
    EXPECT_FALSE(HevcSpsPictureSize(FromHex("2801af06")).has_value());
    EXPECT_FALSE(HevcSpsPictureSize(FromHex("42")).has_value());
    EXPECT_FALSE(HevcSpsPictureSize(Bytes{}).has_value());
    // A width code of 33 leading zeros: longer than any size, refused; the
    // same unit with 32 of them is read.
    for (const unsigned zeros : {32u, 33u}) {
        SpsWriter w;
        w.U(0, 4);
        w.U(0, 3);
        w.U(1, 1);
        w.U(0x01600000, 32);
        w.U(0, 64);
        w.Ue(0);
        w.Ue(1);
        w.U(0, zeros);
        w.U(1, 1);
        w.U(0, zeros);
        w.Ue(64);
        EXPECT_EQ(HevcSpsPictureSize(w.Nal()).has_value(), zeros == 32) << zeros;
    }
}

// The layer of a unit: 0 for the base layer's parameter sets in the fixtures,
// 1 for the enhancement layer's SPS of the layered file, 63 at most.
TEST(SpsReader, LayerIdComesFromTheUnitHeader) {
    for (const FixtureSps& sps : kFixtureSps)
        EXPECT_EQ(HevcLayerId(FromHex(sps.hex)), 0u) << sps.name;
    const Bytes layer1 = FromHex("42090eb8");  // lhv1-enhancement-of-hvc1-primary.heic's
    EXPECT_TRUE(IsHevcSps(layer1));
    EXPECT_EQ(HevcLayerId(layer1), 1u);
    EXPECT_EQ(HevcLayerId(FromHex("43f9")), 63u);
    EXPECT_EQ(HevcLayerId(FromHex("43")), 0u);
}

}  // namespace
