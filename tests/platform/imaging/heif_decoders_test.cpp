// SPDX-License-Identifier: GPL-3.0-or-later
// Our HEVC and AV1 decoders for libheif (which decode on the calling thread)
// give the very pictures libheif's own decoders give, for every HEIC and AVIF
// fixture that is drawn. The references are decoded through libheif itself
// first, before the imaging library registers its decoders in this process
// (CTest runs each test in a process of its own); alpha planes then go
// through libheif's own decoder too, whichever decoder was asked for.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

// The fixtures drawn; every other one of the folder must be refused.
const std::set<std::string> kDrawn = {
    "alpha-q90.avif",
    "alpha-q90.heic",
    "opaque-q90.avif",
    "opaque-q90.heic",
    "irot-90-before-ispe.avif",
    "irot-90-before-ispe.heic",
    "irot-270-imir-before-ispe.avif",
    "hvc1-tile-as-primary.heic",
    "main-brand-mif2.heic",
    "lhv1-enhancement-of-hvc1-primary.heic",
    "sps-72x56-in-64x48.heic",
};

// The primary picture as libheif decodes it with the named decoder, in the
// imaging library's layout (B, G, R and straight alpha).
Picture LibheifPicture(const std::vector<std::uint8_t>& file, const char* decoder) {
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                         heif_context_free);
    Picture picture;
    if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)
            .code != heif_error_Ok)
        return picture;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return picture;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 1;
    options->decoder_id = decoder;
    heif_image* image = nullptr;
    const heif_error e = heif_decode_image(
        handle, &image, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    heif_image_handle_release(handle);
    if (e.code != heif_error_Ok) return picture;
    EXPECT_EQ(heif_image_is_premultiplied_alpha(image), 0) << "a fixture to add a reading for";
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    picture.width = std::uint32_t(heif_image_get_width(image, heif_channel_interleaved));
    picture.height = std::uint32_t(heif_image_get_height(image, heif_channel_interleaved));
    picture.format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    const std::size_t n = alpha ? 4 : 3;
    picture.pixels.resize(std::size_t(picture.width) * picture.height * n);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* s = plane + std::size_t(y) * std::size_t(stride) + x * n;
            std::uint8_t* d = picture.At(x, y);
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            if (alpha) d[3] = s[3];
        }
    heif_image_release(image);
    return picture;
}

class HeifDecoders : public ImagingTest {};

TEST_F(HeifDecoders, DrawTheSamePicturesAsLibheifsOwn) {
    struct File {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::vector<Picture> references;  // one per libheif decoder of its format
    };
    std::vector<File> files;
    for (const auto& entry : std::filesystem::directory_iterator(Fixture("heif"))) {
        const std::string name = entry.path().filename();
        const bool avif = entry.path().extension() == ".avif";
        if (!avif && entry.path().extension() != ".heic") continue;
        File file{name, ReadFileBytes(entry.path()), {}};
        // Only files that are drawn: libheif's own dav1d decoder leaks on broken AV1 data.
        if (kDrawn.count(name) != 0) {
            for (const char* decoder : avif ? std::vector<const char*>{"dav1d", "aom"}
                                            : std::vector<const char*>{"libde265"})
                file.references.push_back(LibheifPicture(file.bytes, decoder));
        }
        files.push_back(std::move(file));
    }
    std::size_t compared = 0, expected = 0;
    for (const std::string& name : kDrawn) expected += name.ends_with(".avif") ? 2u : 1u;
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        BitmapPtr bitmap;
        const Status status = DecodeMemory(file.bytes, bitmap);
        if (kDrawn.count(file.name) == 0) {
            EXPECT_NE(status, Ok) << "drawn: add it to kDrawn";
            continue;
        }
        ASSERT_EQ(status, Ok);
        const Picture got = ReadPicture(bitmap.get());
        for (const Picture& reference : file.references) {
            ASSERT_NE(reference.width, 0u) << "libheif's own decoder failed";
            EXPECT_TRUE(got == reference);
            ++compared;
        }
    }
    EXPECT_EQ(compared, expected);  // AVIF through libheif's dav1d and libaom, HEIC its libde265
}

}  // namespace
