// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_photos.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "bench_photo.h"
#include "tracel/encoder_lookup.h"
#include "tracel/raster_access.h"
#include "tracel/utf16.h"

namespace tracel::bench {
namespace {

using namespace Gdiplus;

// Photo i: its own window of the mosaic, mirrored its own way.
bool WritePhoto(const std::vector<std::uint8_t>& mosaic, std::size_t mosaicStride, int i,
                UINT width, UINT height, const CLSID& jpeg, const std::filesystem::path& to) {
    Gdiplus::Bitmap photo(INT(width), INT(height), PixelFormat24bppRGB);
    if (photo.GetLastStatus() != Ok) return false;
    {
        // The inner scope ends the lock before the photo is encoded below.
        tracel::WholeImageLock24 lock(photo, width, height);
        if (!lock.ok()) return false;
        // The modulus keeps the window inside the mosaic: with width 100 short of the mosaic's,
        // photo 3 starts at 111 % 100 = 11. At full width the difference is 0, so the floor of 1
        // avoids a division by zero. WindowPhotos has refused larger sizes, which would wrap this
        // unsigned subtraction.
        const UINT offsetX = UINT(i * 37) % std::max<UINT>(1, kPhotoWidth - width);
        const UINT offsetY = UINT(i * 53) % std::max<UINT>(1, kPhotoHeight - height);
        // The flips repeat every four photos: 0 has none, 1 is mirrored left to right, 2 top to
        // bottom, 3 both ways.
        const bool flipX = i % 2 == 1, flipY = i / 2 % 2 == 1;
        for (UINT y = 0; y < height; ++y) {
            std::uint8_t* row = lock.scan0() + std::ptrdiff_t(y) * lock.stride();
            // Mirroring happens within the window, before the offset is added, so a flipped photo
            // covers the same part of the mosaic.
            const UINT my = (flipY ? height - 1 - y : y) + offsetY;
            for (UINT x = 0; x < width; ++x) {
                const UINT mx = (flipX ? width - 1 - x : x) + offsetX;
                std::copy_n(&mosaic[my * mosaicStride + std::size_t(mx) * 3], 3,
                            row + std::size_t(x) * 3);
            }
        }
    }
    return photo.GetLastStatus() == Ok &&
           GdipSaveImageToFile(photo.GetNativeImage(), tracel::Utf8ToUtf16(to.string()).c_str(),
                               &jpeg, nullptr) == Ok;
}

}  // namespace

std::vector<std::string> WindowPhotos(const std::filesystem::path& folder, int count,
                                      std::uint32_t width, std::uint32_t height) {
    if (width > kPhotoWidth || height > kPhotoHeight) return {};
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
        paths.push_back((folder / name).string());
    }
    // Only the stamp's existence is tested, not what it says, so each count and size needs a
    // folder of its own.
    const std::filesystem::path stamp = folder / "complete";
    if (std::filesystem::exists(stamp)) return paths;

    const std::unique_ptr<Gdiplus::Bitmap> mosaic = MakeBenchPhoto();
    const std::vector<std::uint8_t> bytes = RasterBytes(*mosaic);
    const std::size_t stride = bytes.size() / kPhotoHeight;
    CLSID jpeg{};
    bool ok = tracel::FindEncoderByMimeType(u"image/jpeg", &jpeg) >= 0;
    std::filesystem::create_directories(folder);
    // The first failure ends the loop and leaves no stamp, so the next call writes the whole set
    // again.
    for (int i = 0; ok && i < count; ++i)
        ok = WritePhoto(bytes, stride, i, width, height, jpeg, paths[std::size_t(i)]);
    if (!ok) return {};
    // Written last, so a run broken off halfway is not taken for a finished set.
    std::ofstream(stamp) << count << " photos of " << width << "x" << height << "\n";
    return paths;
}

}  // namespace tracel::bench
