// SPDX-License-Identifier: GPL-3.0-or-later
// A gray picture is saved as 1-bit gray, a palette of its grays at 1, 2 or
// 4 bits, or 8-bit gray; every decoder a user may open the file with must
// give back exactly its grays: libpng's own reader, Qt's, Pillow's and
// ImageMagick's (the last two through their command lines, installed by
// scripts/setup).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging_support.h"

#ifdef TRACEL_WITH_QT
#include <QImage>
#endif

namespace tracel::test {
namespace {

using Grays = std::vector<std::uint8_t>;

struct Form {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> grays;  // the grays the picture is made of
    int type, depth;                  // what the encoder stores it as
};

// Runs of 8 to 40 pixels of the form's grays, from each row's start.
Grays GraysOf(const Form& form) {
    std::mt19937 rng(form.width * 31 + form.height);
    Grays out(std::size_t(form.width) * form.height);
    unsigned left = 0;
    std::uint8_t gray = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (left == 0 || i % form.width == 0) {
            left = 8 * (1 + unsigned(rng() % 5));
            gray = form.grays[rng() % form.grays.size()];
        }
        --left;
        out[i] = gray;
    }
    return out;
}

std::vector<std::uint8_t> SavedPng(const Form& form, const Grays& grays, const TempDir& dir) {
    Picture picture = MakePicture(form.width, form.height, Gdiplus::PixelFormat24bppRGB);
    for (std::uint32_t y = 0; y < form.height; ++y)
        for (std::uint32_t x = 0; x < form.width; ++x)
            std::memset(picture.At(x, y), grays[std::size_t(y) * form.width + x], 3);
    BitmapPtr bitmap(MakeBitmap(picture));
    const std::u16string name = U16(dir / "drawing.png");
    const Gdiplus::CLSID clsid = EncoderFor(u"image/png");
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), name.c_str(), &clsid, nullptr), Gdiplus::Ok);
    return ReadFileBytes(dir / "drawing.png");
}

Grays WithLibpng(const std::vector<std::uint8_t>& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return {};
    image.format = PNG_FORMAT_GRAY;
    Grays out(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
    return out;
}

// What a command prints on its standard output; empty when it fails.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : std::string();
}

Grays FromString(const std::string& bytes) {
    return Grays(bytes.begin(), bytes.end());
}

class PngForms : public ImagingTest {};

TEST_F(PngForms, EveryDecoderGivesBackTheGrays) {
    const Form forms[] = {
        {"black and white, 1-bit gray", 1001, 67, {0, 255}, 0, 1},
        {"two grays, 1-bit palette", 1003, 67, {144, 255}, 3, 1},
        {"four grays, 2-bit palette", 1005, 67, {0, 91, 200, 255}, 3, 2},
        {"seven grays, 4-bit palette", 1007, 67, {0, 144, 169, 183, 192, 199, 255}, 3, 4},
        {"many grays, 8-bit gray", 1009, 67, {}, 0, 8},
    };
    const bool havePillow = !Output("/usr/bin/python3 -c 'import PIL' && echo yes").empty();
    const bool haveMagick = !Output("command -v convert").empty();
    for (Form form : forms) {
        SCOPED_TRACE(form.name);
        if (form.grays.empty())
            for (int v = 0; v < 256; v += 3) form.grays.push_back(std::uint8_t(v));
        TempDir dir;
        const Grays grays = GraysOf(form);
        const std::vector<std::uint8_t> file = SavedPng(form, grays, dir);
        ASSERT_GE(file.size(), 29u);
        EXPECT_EQ(file[25], form.type);
        EXPECT_EQ(file[24], form.depth);
        EXPECT_EQ(WithLibpng(file), grays);
#ifdef TRACEL_WITH_QT
        QImage qt;
        ASSERT_TRUE(qt.loadFromData(file.data(), int(file.size()), "PNG"));
        qt = qt.convertToFormat(QImage::Format_Grayscale8);
        Grays fromQt;
        for (int y = 0; y < qt.height(); ++y)
            fromQt.insert(fromQt.end(), qt.constScanLine(y), qt.constScanLine(y) + qt.width());
        EXPECT_EQ(fromQt, grays);
#endif
        const std::string path = (dir / "drawing.png").string();
        if (havePillow) {
            const std::string pillow =
                "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"L\").tobytes())' ";
            EXPECT_EQ(FromString(Output(pillow + path)), grays);
        }
        if (haveMagick) {
            EXPECT_EQ(FromString(Output("convert " + path + " -depth 8 GRAY:-")), grays);
        }
    }
    if (!havePillow || !haveMagick)
        GTEST_SKIP() << "Pillow (python3-pil) or ImageMagick (imagemagick) is missing";
}

}  // namespace
}  // namespace tracel::test
