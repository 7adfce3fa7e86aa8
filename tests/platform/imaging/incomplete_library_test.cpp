// SPDX-License-Identifier: GPL-3.0-or-later
// With a stand-in that lacks libheif's or libtiff's functions first on the
// search path (CTest sets LD_LIBRARY_PATH to the stand-in's folder, once for
// each library), that library's formats fail with the status that names its
// package, again on every try, and every other format still reads and writes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

struct Format {
    const char16_t* mime;
    const char* name;
};

// What a library stands for: the files it reads, the format it writes.
struct Library {
    const char* soname;  // as the build opens it
    Status missing;
    std::vector<const char*> files;
    std::vector<Format> writes;
};

const std::vector<Library>& Libraries() {
    static const std::vector<Library> libraries = {
        {"libheif",
         HeifNotInstalled,
         {"heif/opaque-q90.heic", "heif/alpha-q90.avif", "heif/alpha-q90.heic",
          "heif/opaque-q90.avif"},
         {}},
        {"libtiff",
         TiffNotInstalled,
         {"../../fuzz/corpus/tiff/rgb8-lzw.tif", "../../fuzz/corpus/tiff/gray8-deflate.tif"},
         {{u"image/tiff", "picture.tif"}}},
    };
    return libraries;
}

// The formats every build writes and reads back.
const std::vector<Format> kWritten = {
    {u"image/bmp", "picture.bmp"}, {u"image/jpeg", "picture.jpg"},
    {u"image/gif", "picture.gif"}, {u"image/tiff", "picture.tif"},
    {u"image/png", "picture.png"}, {u"image/webp", "picture.webp"}};

class IncompleteLibrary : public ImagingTest {
  protected:
    void SetUp() override {
        void* library = dlopen(TRACEL_STAND_IN_SONAME, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const bool standIn = dlsym(library, "tracel_incomplete_library") != nullptr;
        dlclose(library);
        ASSERT_TRUE(standIn) << TRACEL_STAND_IN_SONAME
                             << " is the real library: run through CTest, which puts the "
                                "stand-in first on LD_LIBRARY_PATH";
        for (const Library& l : Libraries())
            if (std::strncmp(TRACEL_STAND_IN_SONAME, l.soname, std::strlen(l.soname)) == 0)
                missing_ = &l;
        ASSERT_NE(missing_, nullptr) << TRACEL_STAND_IN_SONAME;
    }
    const Library* missing_ = nullptr;
};

TEST_F(IncompleteLibrary, ItsFormatsSayItIsNotInstalledOnEveryTry) {
    const Picture source = RandomPicture(13, 9, PixelFormat24bppRGB, 7);
    BitmapPtr bitmap(MakeBitmap(source));
    TempDir dir;
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const char* file : missing_->files) {
            BitmapPtr fromMemory;
            EXPECT_EQ(DecodeMemory(ReadFileBytes(Fixture(file)), fromMemory), missing_->missing)
                << file;
            EXPECT_EQ(fromMemory.get(), nullptr);
            BitmapPtr fromFile;
            EXPECT_EQ(DecodeFile(Fixture(file), fromFile), missing_->missing) << file;
            EXPECT_EQ(fromFile.get(), nullptr);
        }
        for (const Format format : missing_->writes) {
            const CLSID clsid = EncoderFor(format.mime);
            EXPECT_EQ(
                GdipSaveImageToFile(bitmap.get(), U16(dir / format.name).c_str(), &clsid, nullptr),
                missing_->missing)
                << format.name;
            EXPECT_FALSE(std::filesystem::exists(dir / format.name)) << format.name;
        }
    }
}

TEST_F(IncompleteLibrary, EveryOtherFormatStillReadsAndWrites) {
    // Refused first, so the failed load has happened before the others run.
    BitmapPtr refused;
    ASSERT_EQ(DecodeFile(Fixture(missing_->files.front()), refused), missing_->missing);

    const Picture source = RandomPicture(13, 9, PixelFormat24bppRGB, 7);
    BitmapPtr bitmap(MakeBitmap(source));
    TempDir dir;
    for (const Format format : kWritten) {
        if (std::ranges::any_of(missing_->writes, [&](const Format& f) {
                return std::strcmp(f.name, format.name) == 0;
            }))
            continue;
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
    for (const Library& other : Libraries()) {
        if (&other == missing_) continue;
        for (const char* file : other.files) {
            BitmapPtr decoded;
            EXPECT_EQ(DecodeFile(Fixture(file), decoded), Ok) << file;
        }
    }
}

}  // namespace
