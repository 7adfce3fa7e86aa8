// SPDX-License-Identifier: GPL-3.0-or-later
// With a libheif that lacks its functions first on the search path (CTest sets
// LD_LIBRARY_PATH to the stand-in's folder), HEIC and AVIF fail with the status
// that names libheif's package, again on every try, and every other format
// still decodes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

class IncompleteLibheif : public ImagingTest {
  protected:
    void SetUp() override {
        void* library = dlopen(TRACEL_LIBHEIF_SONAME, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const bool standIn = dlsym(library, "tracel_incomplete_libheif") != nullptr;
        dlclose(library);
        ASSERT_TRUE(standIn) << TRACEL_LIBHEIF_SONAME
                             << " is the real libheif: run through CTest, which puts the "
                                "stand-in first on LD_LIBRARY_PATH";
    }
};

TEST_F(IncompleteLibheif, HeifAndAvifSayLibheifIsNotInstalledOnEveryTry) {
    for (const char* file : {"heif/opaque-q90.heic", "heif/alpha-q90.avif", "heif/alpha-q90.heic",
                             "heif/opaque-q90.avif"}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            BitmapPtr fromMemory;
            EXPECT_EQ(DecodeMemory(ReadFileBytes(Fixture(file)), fromMemory), HeifNotInstalled)
                << file;
            EXPECT_EQ(fromMemory.get(), nullptr);
            BitmapPtr fromFile;
            EXPECT_EQ(DecodeFile(Fixture(file), fromFile), HeifNotInstalled) << file;
            EXPECT_EQ(fromFile.get(), nullptr);
        }
    }
}

TEST_F(IncompleteLibheif, EveryOtherFormatStillDecodes) {
    // Refused first, so the failed load has happened before the others decode.
    BitmapPtr heic;
    ASSERT_EQ(DecodeFile(Fixture("heif/opaque-q90.heic"), heic), HeifNotInstalled);

    struct Format {
        const char16_t* mime;
        const char* name;
    };
    const Picture source = RandomPicture(13, 9, PixelFormat24bppRGB, 7);
    BitmapPtr bitmap(MakeBitmap(source));
    TempDir dir;
    for (const Format format :
         {Format{u"image/bmp", "picture.bmp"}, Format{u"image/jpeg", "picture.jpg"},
          Format{u"image/gif", "picture.gif"}, Format{u"image/tiff", "picture.tif"},
          Format{u"image/png", "picture.png"}, Format{u"image/webp", "picture.webp"}}) {
        const CLSID clsid = EncoderFor(format.mime);
        ASSERT_EQ(
            GdipSaveImageToFile(bitmap.get(), U16(dir / format.name).c_str(), &clsid, nullptr), Ok)
            << format.name;
        BitmapPtr decoded;
        ASSERT_EQ(DecodeFile(dir / format.name, decoded), Ok) << format.name;
        const Picture got = ReadPicture(decoded.get(), PixelFormat24bppRGB);
        EXPECT_EQ(got.width, source.width) << format.name;
        EXPECT_EQ(got.height, source.height) << format.name;
    }
}

}  // namespace
