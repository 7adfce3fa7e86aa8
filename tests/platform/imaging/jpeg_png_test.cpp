// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG and PNG: the decode policy, bad input, EXIF orientation, encoders.
//
// Valid files are made here with libjpeg's and libpng's own writers from
// known values, so every decoded pixel is compared with the value it was
// made from. Broken files are fixtures, each made by the make_fixtures.cpp
// beside it (tests/fixtures/jpeg/, tests/fixtures/png/).
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "imaging_support.h"

namespace tracel::test {
namespace {

using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;
using Gdiplus::Status;
using Bytes = std::vector<std::uint8_t>;

// ---- EXIF ----

// A TIFF block with one Orientation entry, little- or big-endian.
Bytes ExifBlock(int orientation, bool bigEndian = false) {
    Bytes b;
    auto u16 = [&](unsigned v) {
        if (bigEndian) {
            b.push_back(std::uint8_t(v >> 8));
            b.push_back(std::uint8_t(v));
        } else {
            b.push_back(std::uint8_t(v));
            b.push_back(std::uint8_t(v >> 8));
        }
    };
    auto u32 = [&](unsigned v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);                                                              // first IFD
    u16(2);                                                              // entries
    u16(0x010F), u16(2), u32(4), b.insert(b.end(), {'C', 'a', 'm', 0});  // Make, ahead of it
    u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);
    u32(0);
    return b;
}

// Where stored pixel (x, y) of a W x H picture appears once upright, from
// the EXIF definition of each value: where the stored first row and first
// column end up (1: top, left; 2: top, right; 3: bottom, right; 4: bottom,
// left; 5: left, top; 6: right, top; 7: right, bottom; 8: left, bottom).
void UprightPosition(int orientation, std::uint32_t w, std::uint32_t h, std::uint32_t x,
                     std::uint32_t y, std::uint32_t& ux, std::uint32_t& uy) {
    enum Side { Top, Bottom, Left, Right };
    static const Side firstRow[9] = {Top, Top, Top, Bottom, Bottom, Left, Right, Right, Left};
    static const Side firstColumn[9] = {Left, Left, Right, Right, Left, Top, Top, Bottom, Bottom};
    const Side row = firstRow[orientation], column = firstColumn[orientation];
    if (row == Top || row == Bottom) {
        ux = column == Left ? x : w - 1 - x;
        uy = row == Top ? y : h - 1 - y;
    } else {
        ux = row == Left ? y : h - 1 - y;
        uy = column == Top ? x : w - 1 - x;
    }
}

Picture Upright(const Picture& stored, int orientation) {
    const bool swaps = orientation >= 5;
    Picture up = MakePicture(swaps ? stored.height : stored.width,
                             swaps ? stored.width : stored.height, stored.format);
    up.palette = stored.palette;
    for (std::uint32_t y = 0; y < stored.height; ++y)
        for (std::uint32_t x = 0; x < stored.width; ++x) {
            std::uint32_t ux = 0, uy = 0;
            UprightPosition(orientation, stored.width, stored.height, x, y, ux, uy);
            std::memcpy(up.At(ux, uy), stored.At(x, y), stored.BytesPerPixel());
        }
    return up;
}

// ---- JPEG writer for fixtures ----

struct JpegSpec {
    J_COLOR_SPACE in = JCS_RGB;      // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    J_COLOR_SPACE file = JCS_YCbCr;  // colour space stored in the file
    bool subsample = false;          // 4:2:0 instead of 4:4:4
    bool progressive = false;
    bool arithmetic = false;
    bool adobe = true;  // for CMYK: write the Adobe marker
    int quality = 100;
    Bytes exif;  // APP1 payload after "Exif\0\0"
};

// `samples` holds in.components bytes per pixel, tightly packed.
Bytes WriteJpeg(const JpegSpec& recipe, std::uint32_t w, std::uint32_t h, const Bytes& samples) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.in_color_space = recipe.in;
    c.input_components = recipe.in == JCS_GRAYSCALE ? 1 : recipe.in == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, recipe.file);
    if (recipe.in == JCS_CMYK) c.write_Adobe_marker = recipe.adobe ? TRUE : FALSE;
    jpeg_set_quality(&c, recipe.quality, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (recipe.subsample) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    if (recipe.progressive) jpeg_simple_progression(&c);
    c.arith_code = recipe.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    if (!recipe.exif.empty()) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), recipe.exif.begin(), recipe.exif.end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    const std::size_t rowBytes = std::size_t(w) * std::size_t(c.input_components);
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

// A picture of flat 16 x 16 blocks, each its own colour, so that JPEG's loss
// stays small inside the blocks.
struct Blocks {
    std::uint32_t w, h;
    std::vector<std::array<std::uint8_t, 4>> colours;  // per block, in file sample order
    std::uint32_t columns() const { return (w + 15) / 16; }
    const std::array<std::uint8_t, 4>& At(std::uint32_t x, std::uint32_t y) const {
        return colours[(y / 16) * columns() + x / 16];
    }
    // Pixels at least 3 away from a block edge (inside the picture).
    bool Interior(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t bx = x % 16, by = y % 16;
        const std::uint32_t bw = std::min<std::uint32_t>(16, w - x / 16 * 16),
                            bh = std::min<std::uint32_t>(16, h - y / 16 * 16);
        return bx >= 3 && by >= 3 && bx + 3 < bw && by + 3 < bh;
    }
};

Blocks MakeBlocks(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Blocks b{w, h, {}};
    std::mt19937 rng(seed);
    b.colours.resize(std::size_t(b.columns()) * ((h + 15) / 16));
    for (auto& c : b.colours)
        for (auto& v : c) v = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes Samples(const Blocks& b, int components) {
    Bytes s;
    for (std::uint32_t y = 0; y < b.h; ++y)
        for (std::uint32_t x = 0; x < b.w; ++x)
            for (int i = 0; i < components; ++i) s.push_back(b.At(x, y)[std::size_t(i)]);
    return s;
}

// The B, G, R we expect from a pixel's file samples.
using Expect = std::function<std::array<int, 3>(const std::array<std::uint8_t, 4>&)>;

std::array<int, 3> FromRgb(const std::array<std::uint8_t, 4>& c) {
    return {c[2], c[1], c[0]};
}
std::array<int, 3> FromGray(const std::array<std::uint8_t, 4>& c) {
    return {c[0], c[0], c[0]};
}
// Ink values, 255 = full ink, multiplied out literally.
std::array<int, 3> FromInk(const std::array<std::uint8_t, 4>& c) {
    auto channel = [&](int ink) {
        return int(std::lround(255.0 * (1 - ink / 255.0) * (1 - c[3] / 255.0)));
    };
    return {channel(c[2]), channel(c[1]), channel(c[0])};
}
// Adobe's writers store 255 - ink.
std::array<int, 3> FromInvertedInk(const std::array<std::uint8_t, 4>& c) {
    return FromInk({std::uint8_t(255 - c[0]), std::uint8_t(255 - c[1]), std::uint8_t(255 - c[2]),
                    std::uint8_t(255 - c[3])});
}

// Largest difference inside the blocks between the decoded picture and the expectation.
int MaxBlockError(const Picture& p, const Blocks& b, const Expect& expect) {
    int worst = 0;
    for (std::uint32_t y = 0; y < b.h; ++y)
        for (std::uint32_t x = 0; x < b.w; ++x) {
            if (!b.Interior(x, y)) continue;
            const auto want = expect(b.At(x, y));
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::abs(int(p.At(x, y)[i]) - want[std::size_t(i)]));
        }
    return worst;
}

class JpegPng : public ImagingTest {};

// ---- JPEG decode policy ----

struct JpegCase {
    const char* name;
    JpegSpec recipe;
    Expect expect;
    int tolerance;
};

class JpegDecodePolicy : public JpegPng, public ::testing::WithParamInterface<JpegCase> {};

// Every JPEG decodes as 24-bit, inside each flat block within the tolerance of
// a quality-100 file (quality 90 for the 4:2:0 case).
TEST_P(JpegDecodePolicy, DecodesAs24BitWithinTolerance) {
    const JpegCase& c = GetParam();
    const Blocks blocks = MakeBlocks(53, 37, 7);  // partial MCUs at the right and bottom
    const int components = c.recipe.in == JCS_GRAYSCALE ? 1 : c.recipe.in == JCS_CMYK ? 4 : 3;
    const Bytes file = WriteJpeg(c.recipe, blocks.w, blocks.h, Samples(blocks, components));
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(file, bitmap), Gdiplus::Ok);
    const Picture p = ReadPicture(bitmap.get());
    ASSERT_EQ(p.format, PixelFormat24bppRGB);
    ASSERT_EQ(p.width, blocks.w);
    ASSERT_EQ(p.height, blocks.h);
    EXPECT_LE(MaxBlockError(p, blocks, c.expect), c.tolerance);
}

JpegSpec Recipe(J_COLOR_SPACE in, J_COLOR_SPACE file) {
    JpegSpec s;
    s.in = in;
    s.file = file;
    return s;
}
JpegSpec With(JpegSpec s, std::function<void(JpegSpec&)> change) {
    change(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JpegDecodePolicy,
    ::testing::Values(
        JpegCase{"Baseline444", Recipe(JCS_RGB, JCS_YCbCr), FromRgb, 3},
        JpegCase{"Baseline420",
                 With(Recipe(JCS_RGB, JCS_YCbCr),
                      [](JpegSpec& s) {
                          s.subsample = true;
                          s.quality = 90;
                      }),
                 FromRgb, 8},
        JpegCase{"Gray", Recipe(JCS_GRAYSCALE, JCS_GRAYSCALE), FromGray, 1},
        JpegCase{"RgbNoTransform", Recipe(JCS_RGB, JCS_RGB), FromRgb, 1},
        JpegCase{"Progressive444",
                 With(Recipe(JCS_RGB, JCS_YCbCr), [](JpegSpec& s) { s.progressive = true; }),
                 FromRgb, 3},
        JpegCase{"Progressive420",
                 With(Recipe(JCS_RGB, JCS_YCbCr),
                      [](JpegSpec& s) {
                          s.progressive = true;
                          s.subsample = true;
                          s.quality = 90;
                      }),
                 FromRgb, 8},
        JpegCase{
            "ProgressiveGray",
            With(Recipe(JCS_GRAYSCALE, JCS_GRAYSCALE), [](JpegSpec& s) { s.progressive = true; }),
            FromGray, 1},
        JpegCase{"Arithmetic",
                 With(Recipe(JCS_RGB, JCS_YCbCr), [](JpegSpec& s) { s.arithmetic = true; }),
                 FromRgb, 3},
        JpegCase{"ArithmeticProgressive",
                 With(Recipe(JCS_RGB, JCS_YCbCr),
                      [](JpegSpec& s) {
                          s.arithmetic = true;
                          s.progressive = true;
                      }),
                 FromRgb, 3},
        JpegCase{"CmykAdobeInverted", Recipe(JCS_CMYK, JCS_CMYK), FromInvertedInk, 3},
        JpegCase{"YcckAdobeInverted", Recipe(JCS_CMYK, JCS_YCCK), FromInvertedInk, 3},
        JpegCase{"CmykWithoutAdobe",
                 With(Recipe(JCS_CMYK, JCS_CMYK), [](JpegSpec& s) { s.adobe = false; }), FromInk,
                 3}),
    [](const auto& param) { return std::string(param.param.name); });

// The CMYK conversion rounds like the literal product: checked on a ramp of
// every ink level against every black level at quality 100.
TEST_F(JpegPng, CmykConversionMatchesLiteralProductOnEveryInkLevel) {
    const std::uint32_t w = 256, h = 16;
    Bytes ink;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            ink.insert(ink.end(), {std::uint8_t(x), std::uint8_t(255 - x), std::uint8_t(x / 2),
                                   std::uint8_t(y * 16)});
    JpegSpec recipe = Recipe(JCS_CMYK, JCS_CMYK);
    recipe.adobe = false;
    const Bytes file = WriteJpeg(recipe, w, h, ink);
    // Decode the ink values with libjpeg itself to remove the JPEG loss from the comparison.
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    Bytes decodedInk(std::size_t(w) * h * 4);
    while (d.output_scanline < h) {
        JSAMPROW row = decodedInk.data() + std::size_t(d.output_scanline) * w * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(file, bitmap), Gdiplus::Ok);
    const Picture p = ReadPicture(bitmap.get());
    int mismatches = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* k = &decodedInk[(std::size_t(y) * w + x) * 4];
            const auto want = FromInk({k[0], k[1], k[2], k[3]});
            for (int i = 0; i < 3; ++i) mismatches += p.At(x, y)[i] != want[std::size_t(i)];
        }
    EXPECT_EQ(mismatches, 0);
}

// ---- EXIF orientation ----

// Six flat blocks of clearly different colours, 48 x 32: asymmetric under all eight orientations.
Picture OrientationPattern() {
    static const std::uint8_t kColours[6][3] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},
                                                {255, 255, 0}, {0, 255, 255}, {255, 255, 255}};
    Picture p = MakePicture(48, 32, PixelFormat24bppRGB);
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 48; ++x)
            std::memcpy(p.At(x, y), kColours[(y / 16) * 3 + x / 16], 3);
    return p;
}

// Largest channel difference between two pictures of the same size.
int MaxError(const Picture& a, const Picture& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

class Orientation : public JpegPng, public ::testing::WithParamInterface<int> {};

TEST_P(Orientation, JpegStandsUpright) {
    const int o = GetParam();
    const Picture stored = OrientationPattern();
    Bytes rgb;
    for (std::uint32_t y = 0; y < stored.height; ++y)
        for (std::uint32_t x = 0; x < stored.width; ++x)
            rgb.insert(rgb.end(), {stored.At(x, y)[2], stored.At(x, y)[1], stored.At(x, y)[0]});
    JpegSpec recipe = Recipe(JCS_RGB, JCS_YCbCr);
    recipe.exif = ExifBlock(o, o % 2 == 0);
    const Bytes file = WriteJpeg(recipe, stored.width, stored.height, rgb);
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(file, bitmap), Gdiplus::Ok);
    const Picture got = ReadPicture(bitmap.get());
    const Picture want = Upright(stored, o);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_LE(MaxError(got, want), 8);
}

// ---- PNG writer for fixtures ----

struct PngSpec {
    int type = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool trns = false;
    bool interlaced = false;
    Bytes exif;
};

int Channels(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;  // palette
    }
}

struct PngSource {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint16_t> samples;  // Channels(type) per pixel, at the file's bit depth
    std::vector<png_color> palette;
    Bytes paletteAlpha;
    png_color_16 trnsColour{};
};

void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes WritePng(const PngSpec& recipe, const PngSource& src) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, src.w, src.h, recipe.depth, recipe.type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (recipe.type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, src.palette.data(), static_cast<int>(src.palette.size()));
        if (recipe.trns)
            png_set_tRNS(png, info, src.paletteAlpha.data(),
                         static_cast<int>(src.paletteAlpha.size()), nullptr);
    } else if (recipe.trns) {
        png_set_tRNS(png, info, nullptr, 0, &src.trnsColour);
    }
    if (!recipe.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(recipe.exif.size()),
                       const_cast<png_bytep>(recipe.exif.data()));
    png_write_info(png, info);
    // Rows packed as the file stores them (big-endian 16-bit, MSB-first sub-byte pixels).
    const int channels = Channels(recipe.type);
    const std::size_t rowBytes =
        (std::size_t(src.w) * std::size_t(channels) * std::size_t(recipe.depth) + 7) / 8;
    std::vector<Bytes> rows(src.h, Bytes(rowBytes, 0));
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < src.h; ++y) {
        for (std::uint32_t i = 0; i < src.w * std::uint32_t(channels); ++i) {
            const std::uint16_t v = src.samples[std::size_t(y) * src.w * std::size_t(channels) + i];
            if (recipe.depth == 16) {
                rows[y][2 * i] = std::uint8_t(v >> 8);
                rows[y][2 * i + 1] = std::uint8_t(v);
            } else if (recipe.depth == 8) {
                rows[y][i] = std::uint8_t(v);
            } else {
                const unsigned perByte = 8 / unsigned(recipe.depth);
                const unsigned shift = 8 - unsigned(recipe.depth) * (i % perByte + 1);
                rows[y][i / perByte] |= std::uint8_t(v << shift);
            }
        }
        pointers.push_back(rows[y].data());
    }
    png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 8-bit value of a sample: low depths by bit replication, 16-bit rounded to nearest.
std::uint8_t To8(std::uint16_t v, int depth) {
    if (depth == 16) return static_cast<std::uint8_t>(std::lround(v / 257.0));
    return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
}

// Random samples; 16-bit ones are multiples of 257 plus, in a quarter of
// them, an offset in the low byte so the 16-bit tRNS comparison is exercised.
PngSource RandomSource(const PngSpec& recipe, std::uint32_t w, std::uint32_t h,
                       std::uint32_t seed) {
    PngSource s;
    s.w = w;
    s.h = h;
    std::mt19937 rng(seed);
    const int channels = Channels(recipe.type);
    const unsigned maxValue = recipe.type == PNG_COLOR_TYPE_PALETTE ? 0 : (1u << recipe.depth) - 1;
    if (recipe.type == PNG_COLOR_TYPE_PALETTE) {
        const unsigned entries =
            std::min(256u, (1u << recipe.depth)) - (recipe.depth > 1 ? 1 : 0);  // not always full
        for (unsigned i = 0; i < entries; ++i)
            s.palette.push_back(
                png_color{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
        for (unsigned i = 0; i < entries / 2 + 1; ++i)
            s.paletteAlpha.push_back(std::uint8_t(rng()));
        for (std::uint32_t i = 0; i < w * h; ++i)
            s.samples.push_back(std::uint16_t(rng() % entries));
        return s;
    }
    for (std::uint32_t i = 0; i < w * h * std::uint32_t(channels); ++i) {
        auto v = static_cast<unsigned>(rng() % (maxValue + 1));
        if (recipe.depth == 16)
            v = (v >> 8) * 257 + (rng() % 4 == 0 ? static_cast<unsigned>(rng() % 3) : 0u);
        s.samples.push_back(std::uint16_t(v));
    }
    // The transparent colour is that of pixel 3; pixel 5 differs from it in one low-order bit only.
    if (recipe.trns) {
        const std::uint16_t* p3 = &s.samples[3 * std::size_t(channels)];
        std::uint16_t* p5 = &s.samples[5 * std::size_t(channels)];
        std::copy(p3, p3 + channels, p5);
        p5[0] = std::uint16_t(p5[0] ^ 1);
        if (recipe.type == PNG_COLOR_TYPE_GRAY)
            s.trnsColour.gray = p3[0];
        else
            s.trnsColour.red = p3[0], s.trnsColour.green = p3[1], s.trnsColour.blue = p3[2];
    }
    return s;
}

// The picture our decode policy must give for a source.
Picture ExpectedPicture(const PngSpec& recipe, const PngSource& s) {
    const int channels = Channels(recipe.type);
    const bool alpha = (recipe.type & PNG_COLOR_MASK_ALPHA) != 0 ||
                       (recipe.trns && recipe.type != PNG_COLOR_TYPE_PALETTE);
    const auto format = recipe.type == PNG_COLOR_TYPE_PALETTE ? PixelFormat8bppIndexed
                        : alpha                               ? PixelFormat32bppARGB
                                                              : PixelFormat24bppRGB;
    Picture p = MakePicture(s.w, s.h, format);
    if (format == PixelFormat8bppIndexed) {
        p.palette.clear();
        for (std::size_t i = 0; i < s.palette.size(); ++i) {
            const ARGB a = recipe.trns && i < s.paletteAlpha.size() ? s.paletteAlpha[i] : 0xFF;
            p.palette.push_back(a << 24 | ARGB(s.palette[i].red) << 16 |
                                ARGB(s.palette[i].green) << 8 | s.palette[i].blue);
        }
        for (std::uint32_t i = 0; i < s.w * s.h; ++i) p.pixels[i] = std::uint8_t(s.samples[i]);
        return p;
    }
    const bool colour = (recipe.type & PNG_COLOR_MASK_COLOR) != 0;
    for (std::uint32_t i = 0; i < s.w * s.h; ++i) {
        const std::uint16_t* v = &s.samples[std::size_t(i) * std::size_t(channels)];
        std::uint8_t* d = p.pixels.data() + std::size_t(i) * p.BytesPerPixel();
        const std::uint16_t r = v[0], g = colour ? v[1] : v[0], b = colour ? v[2] : v[0];
        d[0] = To8(b, recipe.depth);
        d[1] = To8(g, recipe.depth);
        d[2] = To8(r, recipe.depth);
        if (format != PixelFormat32bppARGB) continue;
        if ((recipe.type & PNG_COLOR_MASK_ALPHA) != 0) {
            d[3] = To8(v[channels - 1], recipe.depth);
        } else {
            const bool transparent =
                colour ? r == s.trnsColour.red && g == s.trnsColour.green && b == s.trnsColour.blue
                       : r == s.trnsColour.gray;
            d[3] = transparent ? 0 : 255;
        }
    }
    return p;
}

struct PngCase {
    PngSpec recipe;
    std::string name;
};

std::vector<PngCase> AllPngCases() {
    struct TypeDepths {
        int type;
        const char* name;
        std::vector<int> depths;
        bool trnsAllowed;
    } kinds[] = {{PNG_COLOR_TYPE_GRAY, "Gray", {1, 2, 4, 8, 16}, true},
                 {PNG_COLOR_TYPE_GRAY_ALPHA, "GrayAlpha", {8, 16}, false},
                 {PNG_COLOR_TYPE_RGB, "Rgb", {8, 16}, true},
                 {PNG_COLOR_TYPE_RGB_ALPHA, "Rgba", {8, 16}, false},
                 {PNG_COLOR_TYPE_PALETTE, "Palette", {1, 2, 4, 8}, true}};
    std::vector<PngCase> cases;
    for (const auto& k : kinds)
        for (int depth : k.depths)
            for (int trns = 0; trns <= (k.trnsAllowed ? 1 : 0); ++trns)
                for (int interlaced = 0; interlaced <= 1; ++interlaced) {
                    PngCase c;
                    c.recipe.type = k.type;
                    c.recipe.depth = depth;
                    c.recipe.trns = trns != 0;
                    c.recipe.interlaced = interlaced != 0;
                    c.name = std::string(k.name) + std::to_string(depth) + (trns ? "Trns" : "") +
                             (interlaced ? "Interlaced" : "");
                    cases.push_back(c);
                }
    return cases;
}

class PngDecodePolicy : public JpegPng, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngDecodePolicy, DecodesToPolicyFormatPixelForPixel) {
    const PngSpec& recipe = GetParam().recipe;
    const PngSource src =
        RandomSource(recipe, 37, 23, 99);  // odd sizes: partial bytes and Adam7 passes
    const Bytes file = WritePng(recipe, src);
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(file, bitmap), Gdiplus::Ok);
    const Picture want = ExpectedPicture(recipe, src);
    const Picture got = ReadPicture(bitmap.get());
    ASSERT_EQ(got.format, want.format);
    EXPECT_EQ(got.palette, want.palette);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i)
        differing += got.pixels[i] != want.pixels[i];
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecodePolicy, ::testing::ValuesIn(AllPngCases()),
                         [](const auto& param) { return param.param.name; });

// Every 16-bit value reduces to round(v / 257), checked over all 65536 of them.
TEST_F(JpegPng, Png16BitReductionRoundsEveryValueToNearest) {
    PngSpec recipe;
    recipe.type = PNG_COLOR_TYPE_GRAY;
    recipe.depth = 16;
    PngSource src;
    src.w = 256;
    src.h = 256;
    for (unsigned v = 0; v < 65536; ++v) src.samples.push_back(std::uint16_t(v));
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(WritePng(recipe, src), bitmap), Gdiplus::Ok);
    const Picture got = ReadPicture(bitmap.get());
    int wrong = 0;
    for (unsigned v = 0; v < 65536; ++v) wrong += got.pixels[3 * v] != To8(std::uint16_t(v), 16);
    EXPECT_EQ(wrong, 0);
}

TEST_P(Orientation, PngStandsUpright) {
    const int o = GetParam();
    PngSpec recipe;
    recipe.exif = ExifBlock(o, o % 2 == 1);
    const Picture stored = OrientationPattern();
    PngSource src;
    src.w = stored.width;
    src.h = stored.height;
    for (std::uint32_t y = 0; y < stored.height; ++y)
        for (std::uint32_t x = 0; x < stored.width; ++x)
            for (int i = 2; i >= 0; --i) src.samples.push_back(stored.At(x, y)[i]);
    BitmapPtr bitmap;
    ASSERT_EQ(DecodeMemory(WritePng(recipe, src), bitmap), Gdiplus::Ok);
    EXPECT_EQ(ReadPicture(bitmap.get()), Upright(stored, o));
}

INSTANTIATE_TEST_SUITE_P(AllEight, Orientation, ::testing::Range(1, 9));

// ---- complete pictures that libjpeg warns about ----

// Each fixture is baseline-64.jpg with one oddity that loses no pixel; it
// decodes to exactly the pixels of that file.
class JpegWarningOnly : public JpegPng, public ::testing::WithParamInterface<const char*> {};

TEST_P(JpegWarningOnly, DecodesAsTheIntactFile) {
    const std::filesystem::path fixtures(TRACEL_FIXTURES_DIR);
    BitmapPtr intact, odd;
    ASSERT_EQ(
        DecodeMemory(ReadFileBytes(fixtures / "../../fuzz/corpus/jpeg/baseline-64.jpg"), intact),
        Gdiplus::Ok);
    ASSERT_EQ(DecodeMemory(ReadFileBytes(fixtures / "jpeg" / GetParam()), odd), Gdiplus::Ok);
    EXPECT_EQ(ReadPicture(odd.get()), ReadPicture(intact.get()));
}

INSTANTIATE_TEST_SUITE_P(Table, JpegWarningOnly,
                         ::testing::Values(
                             // "Corrupt JPEG data: N extraneous bytes before marker", as many
                             // cameras and editors write: between segments, and after the scan.
                             "extraneous-bytes-after-dqt.jpg", "extraneous-bytes-before-eoi.jpg",
                             // "Unknown Adobe color transform code 2": read as YCbCr.
                             "adobe-unknown-transform.jpg",
                             // "Invalid SOS parameters for sequential JPEG": read as sequential.
                             "sos-selection-end-62.jpg"),
                         [](const auto& param) {
                             std::string name = param.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Letting those warnings pass must not let a cut file through: without its
// end (EOI) a file is refused wherever it was cut, in the scan or after it.
TEST_F(JpegPng, EveryCutOfACompleteFileIsRefused) {
    const std::filesystem::path fixtures(TRACEL_FIXTURES_DIR);
    for (const auto& file : {fixtures / "../../fuzz/corpus/jpeg/baseline-64.jpg",
                             fixtures / "../../fuzz/corpus/jpeg/progressive-64.jpg",
                             fixtures / "../../fuzz/corpus/jpeg/restarts-64.jpg",
                             fixtures / "jpeg/extraneous-bytes-before-eoi.jpg"}) {
        const Bytes whole = ReadFileBytes(file);
        for (std::size_t n = 3; n < whole.size(); ++n) {
            BitmapPtr bitmap;
            ASSERT_NE(DecodeMemory(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)), bitmap),
                      Gdiplus::Ok)
                << file.filename() << " cut to " << n << " of " << whole.size() << " bytes";
            EXPECT_EQ(bitmap.get(), nullptr);
        }
    }
}

// ---- must fail cleanly ----

struct BadFile {
    const char* fixture;
    Status status;
};

class MustFail : public JpegPng, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MustFail, FromFileAndFromMemoryWithNoPicture) {
    const auto path = Fixture(GetParam().fixture);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    BitmapPtr fromFile;
    EXPECT_EQ(DecodeFile(path, fromFile), GetParam().status);
    EXPECT_EQ(fromFile.get(), nullptr);
    BitmapPtr fromMemory;
    EXPECT_EQ(DecodeMemory(ReadFileBytes(path), fromMemory), GetParam().status);
    EXPECT_EQ(fromMemory.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MustFail,
    ::testing::Values(BadFile{"jpeg/truncated-in-scan.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/truncated-progressive.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/truncated-in-header.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/no-eoi.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/bad-huffman.jpg", Gdiplus::DamagedImage},
                      // Complete files whose scan lacks rows: libjpeg would fill them in.
                      BadFile{"jpeg/scan-cut-then-eoi.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/restart-marker-out-of-order.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/short-sof.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/signature-only.jpg", Gdiplus::DamagedImage},
                      BadFile{"jpeg/bomb-65500x65500.jpg", Gdiplus::ImageTooLarge},
                      BadFile{"jpeg/bomb-65535x65535.jpg", Gdiplus::ImageTooLarge},
                      BadFile{"jpeg/precision-12.jpg", Gdiplus::NotImplemented},
                      // Valid files whose scans ask for more work than the bound allows.
                      BadFile{"jpeg/progressive-501-scans.jpg", Gdiplus::TooManyScans},
                      BadFile{"jpeg/progressive-33-passes.jpg", Gdiplus::TooManyScans},
                      BadFile{"png/bad-crc-idat.png", Gdiplus::DamagedImage},
                      BadFile{"png/bad-crc-ihdr.png", Gdiplus::DamagedImage},
                      BadFile{"png/bad-adler32.png", Gdiplus::DamagedImage},
                      BadFile{"png/truncated-in-idat.png", Gdiplus::DamagedImage},
                      BadFile{"png/truncated-in-ihdr.png", Gdiplus::DamagedImage},
                      BadFile{"png/no-iend.png", Gdiplus::DamagedImage},
                      BadFile{"png/too-few-rows.png", Gdiplus::DamagedImage},
                      BadFile{"png/bad-filter-type.png", Gdiplus::DamagedImage},
                      BadFile{"png/palette-index-out-of-range.png", Gdiplus::DamagedImage},
                      BadFile{"png/palette-index-out-of-range-2bit.png", Gdiplus::DamagedImage},
                      BadFile{"png/palette-missing.png", Gdiplus::DamagedImage},
                      BadFile{"png/zero-width.png", Gdiplus::DamagedImage},
                      BadFile{"png/signature-only.png", Gdiplus::DamagedImage},
                      BadFile{"png/bomb-100000x100000.png", Gdiplus::ImageTooLarge},
                      BadFile{"png/bomb-2147483647x1.png", Gdiplus::ImageTooLarge}),
    [](const auto& param) {
        std::string name = param.param.fixture;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The intact files the broken ones were made from decode, so each failure above is its fault's.
TEST_F(JpegPng, SeedsTheFaultsWereMadeFromDecode) {
    for (const char* seed :
         {"baseline-64.jpg", "progressive-64.jpg", "gray-24.jpg", "restarts-64.jpg"}) {
        BitmapPtr b;
        EXPECT_EQ(DecodeMemory(ReadFileBytes(std::filesystem::path(TRACEL_FIXTURES_DIR) /
                                             "../../fuzz/corpus/jpeg" / seed),
                               b),
                  Gdiplus::Ok)
            << seed;
    }
    for (const char* seed :
         {"rgb-32.png", "palette-16.png", "rgb16.png", "gray1.png", "gray-alpha-interlaced.png"}) {
        BitmapPtr b;
        EXPECT_EQ(DecodeMemory(ReadFileBytes(std::filesystem::path(TRACEL_FIXTURES_DIR) /
                                             "../../fuzz/corpus/png" / seed),
                               b),
                  Gdiplus::Ok)
            << seed;
    }
}

// The work a progressive file may ask for: at most 500 scans (TurboJPEG's
// limit), and at most 32 passes over the picture's blocks. Each file is valid
// and djpeg reads it; those one step short of the bound decode (those one
// step beyond are in the table above).
TEST_F(JpegPng, ProgressiveWorkJustWithinTheBoundDecodes) {
    for (const char* file : {"jpeg/progressive-500-scans.jpg", "jpeg/progressive-32-passes.jpg"}) {
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeFile(Fixture(file), bitmap), Gdiplus::Ok) << file;
    }
}

// A size one pixel over a lowered limit is refused; at the limit it decodes.
class LoweredLimit : public JpegPng {
  protected:
    void TearDown() override {
        TracelSetMaxDecodePixels(saved_);
        JpegPng::TearDown();
    }
    std::uint64_t saved_ = TracelGetMaxDecodePixels();
};

TEST_F(LoweredLimit, JustOverTheLimitIsRefusedForBothFormats) {
    const Bytes jpeg = WriteJpeg(Recipe(JCS_RGB, JCS_YCbCr), 40, 30, Bytes(40 * 30 * 3, 128));
    const Bytes png = WritePng(PngSpec{}, RandomSource(PngSpec{}, 40, 30, 1));
    for (const Bytes* file : {&jpeg, &png}) {
        TracelSetMaxDecodePixels(40 * 30 - 1);
        BitmapPtr refused;
        EXPECT_EQ(DecodeMemory(*file, refused), Gdiplus::ImageTooLarge);
        EXPECT_EQ(refused.get(), nullptr);
        TracelSetMaxDecodePixels(40 * 30);
        BitmapPtr decoded;
        EXPECT_EQ(DecodeMemory(*file, decoded), Gdiplus::Ok);
    }
}

// A refused pixel allocation fails the decode with no picture and no leak.
TEST_F(JpegPng, PixelAllocationFailureFailsCleanly) {
    const Bytes jpeg = WriteJpeg(Recipe(JCS_RGB, JCS_YCbCr), 40, 30, Bytes(40 * 30 * 3, 128));
    PngSpec interlaced;
    interlaced.interlaced = true;
    const Bytes png = WritePng(interlaced, RandomSource(interlaced, 40, 30, 1));
    for (const Bytes* file : {&jpeg, &png}) {
        TracelInjectFault(TracelFault::PixelAllocation);
        BitmapPtr b;
        EXPECT_EQ(DecodeMemory(*file, b), Gdiplus::OutOfMemory);
        EXPECT_EQ(b.get(), nullptr);
    }
}

// ---- encoders ----

Bytes Encode(const Picture& picture, const std::u16string& mime) {
    BitmapPtr bitmap(MakeBitmap(picture));
    TempDir dir;
    const auto path = dir / "out";
    const std::u16string name = U16(path);
    const Gdiplus::CLSID clsid = EncoderFor(mime);
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), name.c_str(), &clsid, nullptr), Gdiplus::Ok);
    return ReadFileBytes(path);
}

Picture DecodeBack(const Bytes& file) {
    BitmapPtr bitmap;
    EXPECT_EQ(DecodeMemory(file, bitmap), Gdiplus::Ok);
    return ReadPicture(bitmap.get());
}

struct Ihdr {
    std::uint32_t width = 0, height = 0;
    int depth = 0, type = -1;
};
Ihdr ReadIhdr(const Bytes& png) {
    Ihdr h;
    if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return h;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
               std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    h.width = u32(16);
    h.height = u32(20);
    h.depth = png[24];
    h.type = png[25];
    return h;
}

bool HasChunk(const Bytes& png, const char* type) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) return true;
        at += 12 + length;
    }
    return false;
}

// libpng's simplified reader, independent of our decoder, as 8-bit gray or RGBA.
Bytes LibpngRead(const Bytes& file, png_uint_32 format, png_uint_32& w, png_uint_32& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return {};
    image.format = format;
    Bytes out(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
    w = image.width;
    h = image.height;
    return out;
}

Picture GrayPicture(std::uint32_t w, std::uint32_t h,
                    const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& f) {
    Picture p = MakePicture(w, h, PixelFormat24bppRGB);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) std::memset(p.At(x, y), f(x, y), 3);
    return p;
}

struct PngRoundTrip {
    const char* name;
    std::function<Picture()> make;
    int type, depth;
};

class PngEncoder : public JpegPng, public ::testing::WithParamInterface<PngRoundTrip> {};

// Exact round trip, in the compact form the picture allows.
TEST_P(PngEncoder, RoundTripsExactlyInItsCompactForm) {
    const Picture picture = GetParam().make();
    const Bytes file = Encode(picture, u"image/png");
    const Ihdr ihdr = ReadIhdr(file);
    EXPECT_EQ(ihdr.type, GetParam().type);
    EXPECT_EQ(ihdr.depth, GetParam().depth);
    EXPECT_EQ(ihdr.width, picture.width);
    EXPECT_EQ(ihdr.height, picture.height);
    const Picture back = DecodeBack(file);
    ASSERT_EQ(back.format, picture.format);
    if (picture.format == PixelFormat8bppIndexed) {
        EXPECT_EQ(back.pixels, picture.pixels);
        EXPECT_EQ(back.palette, picture.palette);
    } else {
        EXPECT_EQ(back, picture);
    }
}

Picture RandomGray(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    return GrayPicture(w, h, [&](std::uint32_t, std::uint32_t) { return std::uint8_t(rng()); });
}
// Bands of gray with white, like a drawing; tall enough for several compression bands.
Picture DrawingLike(std::uint32_t w, std::uint32_t h) {
    return GrayPicture(w, h, [](std::uint32_t x, std::uint32_t y) {
        const unsigned v = (x * x / 7 + y * 3 + (x ^ y) % 9) % 300;
        return std::uint8_t(v >= 255 ? 255 : v / 51 * 51);
    });
}
// A smooth gray ramp with a little noise: more than 16 grays, best with a row filter.
Picture SmoothGray(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(7);
    return GrayPicture(w, h, [&](std::uint32_t x, std::uint32_t y) {
        return std::uint8_t((x / 5 + y / 9 + rng() % 3) % 256);
    });
}

// Runs of 8 to 40 pixels from each row's start, each of one of `count`
// grays (never only black and white), as a drawing's bands are: packed
// rows keep the runs, in fewer bytes.
Picture FewGrays(std::uint32_t w, std::uint32_t h, unsigned count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> grays;
    for (unsigned i = 0; i < count; ++i) grays.push_back(std::uint8_t(7 + i * 248 / count));
    unsigned left = 0;
    std::uint8_t gray = 0;
    return GrayPicture(w, h, [&](std::uint32_t x, std::uint32_t) {
        if (left == 0 || x == 0) {
            left = 8 * (1 + unsigned(rng() % 5));
            gray = grays[rng() % count];
        }
        --left;
        return gray;
    });
}
Picture TwoTone(std::uint32_t w, std::uint32_t h) {
    return GrayPicture(w, h, [](std::uint32_t x, std::uint32_t y) {
        return std::uint8_t(((x / 3 + y / 2) % 3 == 0) ? 0 : 255);
    });
}
Picture IndexedWithAlpha() {
    Picture p = RandomPicture(31, 17, PixelFormat8bppIndexed, 5);
    p.palette.resize(200);
    std::mt19937 rng(8);
    for (ARGB& c : p.palette) c = ARGB(rng()) | (rng() % 3 == 0 ? 0 : 0xFF000000u);
    for (auto& i : p.pixels) i = std::uint8_t(i % 200);
    return p;
}
Picture IndexedOpaque() {
    Picture p = RandomPicture(9, 4, PixelFormat8bppIndexed, 6);
    p.palette.resize(16);
    for (ARGB i = 0; i < 16; ++i) p.palette[i] = 0xFF000000u | i * 0x0F0E0D;
    for (auto& i : p.pixels) i = std::uint8_t(i % 16);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PngEncoder,
    ::testing::Values(
        PngRoundTrip{"RandomColour", [] { return RandomPicture(67, 41, PixelFormat24bppRGB, 1); },
                     2, 8},
        PngRoundTrip{"OneColouredPixelInGray",
                     [] {
                         Picture p = RandomGray(20, 20, 2);
                         p.At(19, 19)[1] ^= 1;
                         return p;
                     },
                     2, 8},
        PngRoundTrip{"RandomGray", [] { return RandomGray(67, 41, 3); }, 0, 8},
        PngRoundTrip{"SixGraysOverManyBands", [] { return DrawingLike(1531, 1900); }, 3, 4},
        PngRoundTrip{"ManyGraysOverManyBands", [] { return SmoothGray(1531, 1900); }, 0, 8},
        PngRoundTrip{"SixteenGraysOddWidth", [] { return FewGrays(301, 97, 16, 1); }, 3, 4},
        PngRoundTrip{"SeventeenGrays", [] { return FewGrays(301, 97, 17, 2); }, 0, 8},
        PngRoundTrip{"ThreeGraysOddWidth", [] { return FewGrays(301, 97, 3, 3); }, 3, 2},
        PngRoundTrip{"TwoGraysNotBlackAndWhite", [] { return FewGrays(301, 97, 2, 4); }, 3, 1},
        PngRoundTrip{"TwoTone", [] { return TwoTone(67, 41); }, 0, 1},
        PngRoundTrip{"TwoToneOverManyBandsOddWidth", [] { return TwoTone(8197, 1030); }, 0, 1},
        PngRoundTrip{"AllWhite",
                     [] { return GrayPicture(3, 2, [](auto, auto) { return std::uint8_t(255); }); },
                     0, 1},
        PngRoundTrip{"RandomArgb", [] { return RandomPicture(67, 41, PixelFormat32bppARGB, 4); }, 6,
                     8},
        PngRoundTrip{"IndexedWithAlpha", IndexedWithAlpha, 3, 8},
        PngRoundTrip{"IndexedOpaque", IndexedOpaque, 3, 8},
        PngRoundTrip{"TranslucentGrayPaletteStaysIndexed",
                     [] {
                         Picture p = IndexedOpaque();
                         for (ARGB i = 0; i < 16; ++i) p.palette[i] = 0x80000000u | i * 0x111111;
                         return p;
                     },
                     3, 8}),
    [](const auto& param) { return std::string(param.param.name); });

// The gray files are standard PNG: libpng's own reader (which checks every
// CRC and the stitched Adler-32) gives back the same gray values.
TEST_F(JpegPng, PngGrayFilesReadBackWithLibpngItself) {
    for (const Picture& picture :
         {DrawingLike(1531, 1900), TwoTone(8197, 1030), RandomGray(5, 3, 9)}) {
        const Bytes file = Encode(picture, u"image/png");
        png_uint_32 w = 0, h = 0;
        const Bytes gray = LibpngRead(file, PNG_FORMAT_GRAY, w, h);
        ASSERT_EQ(gray.size(), std::size_t(picture.width) * picture.height);
        std::size_t differing = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                differing += gray[std::size_t(y) * w + x] != picture.At(x, y)[0];
        EXPECT_EQ(differing, 0u);
    }
}

void AppendToBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// How libpng is asked to store a gray picture: 8-bit or 1-bit gray, or a
// palette of the picture's grays at `depth` bits.
struct LibpngForm {
    int depth;
    bool palette;
};

// libpng at zlib level 6 with one filter strategy and one zlib strategy, of rows packed already.
std::size_t LibpngSize(const std::vector<Bytes>& rows, const Picture& picture, LibpngForm form,
                       const std::vector<png_color>& colours, int filters, int strategy) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, AppendToBytes, nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, form.depth,
                 form.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (form.palette) png_set_PLTE(png, info, colours.data(), int(colours.size()));
    png_set_compression_level(png, 6);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (const Bytes& row : rows) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// The smallest file libpng writes of the picture in that form under its
// filter strategies, with zlib's default or run-length strategy;
// SIZE_MAX when the form cannot hold the picture's grays.
std::size_t SmallestLibpngSize(const Picture& picture, LibpngForm form) {
    bool present[256] = {};
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) present[picture.At(x, y)[0]] = true;
    std::vector<std::uint8_t> grays;
    for (int v = 0; v < 256; ++v)
        if (present[v]) grays.push_back(std::uint8_t(v));
    if (form.palette && grays.size() > (std::size_t(1) << form.depth)) return SIZE_MAX;
    std::uint8_t sample[256] = {};
    for (int v = 0; v < 256; ++v) {
        const auto at = std::lower_bound(grays.begin(), grays.end(), v);
        sample[v] = form.palette ? std::uint8_t(at - grays.begin())
                                 : std::uint8_t(form.depth == 8 ? v : v >> (8 - form.depth));
    }
    std::vector<png_color> colours;
    for (std::uint8_t g : grays) colours.push_back({g, g, g});
    const unsigned perByte = 8 / unsigned(form.depth);
    std::vector<Bytes> rows(picture.height,
                            Bytes((std::size_t(picture.width) * unsigned(form.depth) + 7) / 8));
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const unsigned shift = unsigned(form.depth) * (perByte - 1 - x % perByte);
            rows[y][x / perByte] |= static_cast<std::uint8_t>(sample[picture.At(x, y)[0]] << shift);
        }
    // zlib's run-length strategy pays on rows left as they are or filtered Up
    // (Average never won, nor run-lengths on the other filters).
    const std::pair<int, int> tries[] = {{PNG_FILTER_NONE, Z_DEFAULT_STRATEGY},
                                         {PNG_FILTER_SUB, Z_DEFAULT_STRATEGY},
                                         {PNG_FILTER_UP, Z_DEFAULT_STRATEGY},
                                         {PNG_FILTER_PAETH, Z_DEFAULT_STRATEGY},
                                         {PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY},
                                         {PNG_FILTER_NONE, Z_RLE},
                                         {PNG_FILTER_UP, Z_RLE}};
    std::size_t smallest = SIZE_MAX;
    for (const auto& [filters, strategy] : tries)
        smallest = std::min(smallest, LibpngSize(rows, picture, form, colours, filters, strategy));
    return smallest;
}

// Two-tone rows that repeat at a distance 8-bit rows can use and packed
// 1-bit rows (shifted by 5 bits at each repeat) cannot: 8-bit is smaller.
Picture TwoToneRepeatingOddly() {
    std::mt19937 rng(21);
    std::vector<std::uint8_t> pattern(997);
    return GrayPicture(3988, 300, [&](std::uint32_t x, std::uint32_t) {
        if (x == 0)
            for (std::uint8_t& v : pattern) v = rng() % 2 ? 255 : 0;
        return pattern[x % pattern.size()];
    });
}

// White with scattered black specks: packed 1-bit rows are the smaller.
Picture Speckles() {
    std::mt19937 rng(4);
    return GrayPicture(2000, 600, [&](std::uint32_t, std::uint32_t) {
        return std::uint8_t(rng() % 16 == 0 ? 0 : 255);
    });
}

// Gray files are within a few percent of the smallest libpng writes at zlib
// level 6 under its filter strategies (SmallestLibpngSize), with zlib's default or
// run-length strategy, in any form that keeps the pixels (8-bit gray, 1-bit
// for two-tone pictures, a palette of the grays): the form, the row filter
// and the deflate are the ones that pay. (Drawings of photos, which
// bench_encode measures, come within 1.01; these small made-up pictures pay
// more for the bands' fresh windows.)
TEST_F(JpegPng, PngGraySizeWithinAFewPercentOfLibpngsBestStrategy) {
    const struct {
        const char* name;
        Picture picture;
        int type, depth;
        double bound;
    } cases[] = {{"smooth gray, best with a filter", SmoothGray(1531, 1900), 0, 8, 1.03},
                 {"six grays, best as a 4-bit palette", DrawingLike(1531, 1900), 3, 4, 1.03},
                 {"speckles, best as 1-bit", Speckles(), 0, 1, 1.05},
                 {"two-tone repeating oddly, best as 8-bit", TwoToneRepeatingOddly(), 0, 8, 1.02}};
    const LibpngForm forms[] = {{8, false}, {1, false}, {1, true}, {2, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 1-bit gray keeps only each pixel's top bit: a form for black and white alone.
        const bool twoTone = std::all_of(c.picture.pixels.begin(), c.picture.pixels.end(),
                                         [](std::uint8_t v) { return v == 0 || v == 255; });
        std::size_t smallest = SIZE_MAX;
        for (LibpngForm form : forms)
            if (form.depth != 1 || form.palette || twoTone)
                smallest = std::min(smallest, SmallestLibpngSize(c.picture, form));
        const Bytes file = Encode(c.picture, u"image/png");
        EXPECT_EQ(ReadIhdr(file).type, c.type);
        EXPECT_EQ(ReadIhdr(file).depth, c.depth);
        EXPECT_LE(double(file.size()), c.bound * double(smallest));
    }
}

// The palette file carries tRNS only as far as the last translucent entry,
// and not at all for an opaque palette.
TEST_F(JpegPng, PngPaletteTransparencyOnlyWhenNeeded) {
    EXPECT_TRUE(HasChunk(Encode(IndexedWithAlpha(), u"image/png"), "tRNS"));
    EXPECT_FALSE(HasChunk(Encode(IndexedOpaque(), u"image/png"), "tRNS"));
}

// Indexes beyond a short palette show black; the file stays valid and shows the same colours.
TEST_F(JpegPng, PngIndexesBeyondThePaletteShowBlack) {
    Picture p = IndexedOpaque();
    p.palette.resize(4);
    const Picture back = DecodeBack(Encode(p, u"image/png"));
    EXPECT_EQ(AsBgr(back), AsBgr(p));
}

// Writing to a full disk fails with WriteFailed, for both encoders.
TEST_F(JpegPng, EncodersReportAFullDisk) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const Picture& picture :
         {RandomPicture(300, 300, PixelFormat24bppRGB, 1), DrawingLike(300, 300)})
        for (const char16_t* mime : {u"image/png", u"image/jpeg"}) {
            BitmapPtr bitmap(MakeBitmap(picture));
            const Gdiplus::CLSID clsid = EncoderFor(mime);
            EXPECT_EQ(TracelSaveImageToFd(bitmap.get(), fd, &clsid), Gdiplus::WriteFailed);
        }
    ::close(fd);
}

// ---- JPEG encoder ----

// A smooth colour picture: gradients and a soft disc.
Picture Smooth(std::uint32_t w, std::uint32_t h, Gdiplus::PixelFormat format) {
    Picture p = MakePicture(w, h, format);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double disc = 80 * std::exp(-(dx * dx + dy * dy) / (w * h / 6.0));
            std::uint8_t* px = p.At(x, y);
            px[0] = std::uint8_t(std::clamp(40 + 150.0 * x / w + disc, 0.0, 255.0));
            px[1] = std::uint8_t(std::clamp(200 - 120.0 * y / h + disc / 2, 0.0, 255.0));
            px[2] = std::uint8_t(std::clamp(90 + 100.0 * (x + y) / (w + h), 0.0, 255.0));
            if (format == PixelFormat32bppARGB) px[3] = std::uint8_t(x * 7);
        }
    return p;
}

struct Error {
    int max = 0;
    double mean = 0;
};
Error Compare(const Picture& a, const Picture& b) {
    Error e;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        e.max = std::max(e.max, d);
        sum += d;
    }
    e.mean = sum / double(a.pixels.size());
    return e;
}

// SOF0 (baseline) with the components and the first one's sampling factors.
struct Sof {
    bool baseline = false;
    int components = 0;
    int lumaSampling = 0;
};
Sof ReadSof(const Bytes& jpeg) {
    Sof s;
    for (std::size_t i = 2; i + 12 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            s.baseline = jpeg[i + 1] == 0xC0;
            s.components = jpeg[i + 9];
            s.lumaSampling = jpeg[i + 11];
            return s;
        }
    return s;
}

// Stated tolerance for quality 90, 4:2:0 on a smooth picture: at most 6 in
// any channel, under 1.0 on average.
TEST_F(JpegPng, JpegRoundTripWithinToleranceOnSmoothPicture) {
    const Picture picture = Smooth(203, 157, PixelFormat24bppRGB);
    const Bytes file = Encode(picture, u"image/jpeg");
    const Sof sof = ReadSof(file);
    EXPECT_TRUE(sof.baseline);
    EXPECT_EQ(sof.components, 3);
    EXPECT_EQ(sof.lumaSampling, 0x22);  // 4:2:0
    const Picture back = DecodeBack(file);
    ASSERT_EQ(back.format, PixelFormat24bppRGB);
    const Error e = Compare(back, picture);
    EXPECT_LE(e.max, 6);
    EXPECT_LT(e.mean, 1.0);
}

// A gray picture is stored with one component and comes back gray.
TEST_F(JpegPng, JpegGrayPictureIsStoredAsOneComponent) {
    const Picture picture =
        GrayPicture(120, 90, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(x + y); });
    const Bytes file = Encode(picture, u"image/jpeg");
    EXPECT_EQ(ReadSof(file).components, 1);
    const Picture back = DecodeBack(file);
    const Error e = Compare(back, picture);
    EXPECT_LE(e.max, 3);
    EXPECT_LT(e.mean, 0.75);
}

// ARGB and indexed pictures are stored by their colour (alpha dropped).
TEST_F(JpegPng, JpegStoresArgbAndIndexedByTheirColour) {
    const Picture argb = Smooth(64, 48, PixelFormat32bppARGB);
    Picture indexed = MakePicture(64, 48, PixelFormat8bppIndexed);
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            indexed.At(x, y)[0] = std::uint8_t(y / 16 * 4 + x / 16);
    for (ARGB i = 0; i < 12; ++i)
        indexed.palette[i] = 0x40000000u | (i * 20) << 16 | (200 - i * 15) << 8 | (i * 9);
    indexed.palette.resize(12);
    for (const Picture* p : std::initializer_list<const Picture*>{&argb, &indexed}) {
        const Picture back = DecodeBack(Encode(*p, u"image/jpeg"));
        ASSERT_EQ(back.format, PixelFormat24bppRGB);
        Picture want = AsBgr(*p);
        EXPECT_LE(Compare(back, want).max, p == &argb ? 6 : 40);
        EXPECT_LT(Compare(back, want).mean, p == &argb ? 1.0 : 3.0);
    }
}

}  // namespace
}  // namespace tracel::test
