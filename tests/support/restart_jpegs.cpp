// SPDX-License-Identifier: GPL-3.0-or-later
#include "restart_jpegs.h"

#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "imaging_support.h"
#include "jpeg_restarts.h"

namespace tracel::test {

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr Recipe kRecipes[] = {
    // Intervals of whole MCU rows; heights not a multiple of the iMCU row.
    Recipe{"s444_row", Sampling::S444, 203, 197, 1},
    Recipe{"s422_row", Sampling::S422, 203, 197, 1},
    Recipe{"s420_row", Sampling::S420, 203, 197, 1},
    Recipe{"s440_row", Sampling::S440, 203, 197, 1},
    Recipe{"gray_row", Sampling::Gray, 203, 197, 1},
    Recipe{"s420_three_rows", Sampling::S420, 203, 300, 3},
    Recipe{"s422_five_rows", Sampling::S422, 203, 300, 5},
    Recipe{"s420_exact_height", Sampling::S420, 96, 160, 1},
    // The last iMCU row one pixel row high: a piece of one row.
    Recipe{"s444_last_row_alone", Sampling::S444, 64, 129, 1},
    // Intervals that end inside rows: cuts only where one starts a row.
    Recipe{"s420_one_mcu", Sampling::S420, 203, 197, 0, 1},
    Recipe{"s420_seven_mcus", Sampling::S420, 203, 197, 0, 7},
    Recipe{"s444_seven_mcus", Sampling::S444, 203, 197, 0, 7},
    Recipe{"s422_row_and_one", Sampling::S422, 203, 197, 0, 14},
    Recipe{"s440_five_mcus", Sampling::S440, 203, 197, 0, 5},
    Recipe{"gray_three_mcus", Sampling::Gray, 203, 197, 0, 3},
    // The whole file one interval longer than the picture: never cut.
    Recipe{"s420_one_interval", Sampling::S420, 203, 197, 0, 65535, 1, false},
    // Turned by EXIF after the decode.
    Recipe{"s420_turned", Sampling::S420, 203, 197, 1, 0, 6},
    Recipe{"s422_mirrored", Sampling::S422, 120, 90, 1, 0, 2},
    // Tiny pictures: one or two iMCU rows.
    Recipe{"s420_one_row", Sampling::S420, 17, 9, 1, 0, 1, false},
    Recipe{"s420_two_rows", Sampling::S420, 17, 17, 1, 0, 1, false},
    Recipe{"gray_three_rows", Sampling::Gray, 9, 17, 1},
    Recipe{"s444_one_pixel_rows", Sampling::S444, 1, 40, 1},
};

// An APP1 "Exif" block whose one entry is the orientation (little-endian TIFF).
Bytes ExifWithOrientation(int orientation) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
    const Bytes entry = {0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0};
    b.insert(b.end(), entry.begin(), entry.end());
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

}  // namespace

std::span<const Recipe> RestartRecipes() {
    return kRecipes;
}

std::string RecipeName(const ::testing::TestParamInfo<Recipe>& param) {
    return param.param.name;
}

Bytes WriteRestartJpeg(const Recipe& r, std::uint32_t seed) {
    const Picture noise = RandomPicture(r.width, r.height, Gdiplus::PixelFormat24bppRGB, seed);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = r.width;
    c.image_height = r.height;
    c.in_color_space = JCS_EXT_BGR;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (r.sampling == Sampling::Gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    const int h = r.sampling == Sampling::S422 || r.sampling == Sampling::S420 ? 2 : 1;
    const int v = r.sampling == Sampling::S440 || r.sampling == Sampling::S420 ? 2 : 1;
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
    for (int i = 1; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.restart_in_rows = static_cast<int>(r.restartRows);
    c.restart_interval = r.restartMcus;
    jpeg_start_compress(&c, TRUE);
    if (r.orientation != 1) {
        const Bytes exif = ExifWithOrientation(r.orientation);
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    while (c.next_scanline < r.height) {
        JSAMPROW row = const_cast<JSAMPROW>(noise.At(0, c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

Bytes SoundRestartJpeg() {
    return WriteRestartJpeg({"sound", Sampling::S420, 256, 300, 1});
}

std::size_t PlannedPieces(const Bytes& file, unsigned count) {
    imaging::RestartLayout layout;
    if (!imaging::FindRestartLayout(file, layout)) return 0;
    return imaging::PlanPieces(layout, count, 1).size();
}

}  // namespace tracel::test
