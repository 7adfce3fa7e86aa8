#include "bench_photo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tracel/raster_access.h"
#include "tracel/utf16.h"

namespace tracel::bench {
namespace {

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(2);
}

// Column or row c of a picture of `size` mirrored at every tile edge.
std::uint32_t Mirrored(std::uint32_t c, std::uint32_t size) {
    const std::uint32_t tile = c / size, within = c % size;
    return tile % 2 == 0 ? within : size - 1 - within;
}

}  // namespace

void StartImaging() {
    static ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) Die("imaging start-up failed");
}

std::unique_ptr<Gdiplus::Bitmap> MakeBenchPhoto() {
    const std::u16string path = Utf8ToUtf16(TRACEL_SAMPLE_PHOTO);
    Gdiplus::Bitmap sample(path.c_str());
    if (sample.GetLastStatus() != Gdiplus::Ok || !Is24bppRGB(sample))
        Die("cannot decode the sample photo");
    const UINT sw = sample.GetWidth(), sh = sample.GetHeight();
    std::unique_ptr<Gdiplus::Bitmap> photo(
        new Gdiplus::Bitmap(INT(kPhotoWidth), INT(kPhotoHeight), Gdiplus::PixelFormat24bppRGB));
    if (!photo || photo->GetLastStatus() != Gdiplus::Ok)
        Die("cannot make the 24-megapixel picture");
    WholeImageLock24 from(sample, sw, sh);
    WholeImageLock24 to(*photo, kPhotoWidth, kPhotoHeight);
    if (!from.ok() || !to.ok()) Die("cannot lock the pictures");
    for (std::uint32_t y = 0; y < kPhotoHeight; ++y) {
        const std::uint8_t* srcRow =
            from.scan0() + std::size_t(Mirrored(y, sh)) * std::size_t(from.stride());
        std::uint8_t* dstRow = to.scan0() + std::size_t(y) * std::size_t(to.stride());
        for (std::uint32_t x = 0; x < kPhotoWidth; ++x)
            std::memcpy(dstRow + 3 * std::size_t(x), srcRow + 3 * std::size_t(Mirrored(x, sw)), 3);
    }
    return photo;
}

std::vector<std::uint8_t> RasterBytes(Gdiplus::Bitmap& bitmap) {
    const UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
    WholeImageLock24 lock(bitmap, w, h);
    if (!lock.ok()) Die("cannot lock a picture");
    const std::size_t n = std::size_t(lock.stride()) * h;
    return {lock.scan0(), lock.scan0() + n};
}

void SetRasterBytes(Gdiplus::Bitmap& bitmap, const std::vector<std::uint8_t>& bytes) {
    const UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
    WholeImageLock24 lock(bitmap, w, h);
    if (!lock.ok() || std::size_t(lock.stride()) * h != bytes.size())
        Die("cannot refill a picture");
    std::memcpy(lock.scan0(), bytes.data(), bytes.size());
}

}  // namespace tracel::bench
