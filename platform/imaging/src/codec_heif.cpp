// HEIC and AVIF over libheif, reading only: the primary image, as 24-bit, or
// 32-bit ARGB when it has an alpha plane. libheif applies the file's own
// rotation, mirroring and cropping, so the picture arrives upright.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs.h"

using namespace Gdiplus;

namespace tracel::imaging {
namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

Status FromHeif(const heif_error& e) {
    switch (e.code) {
        case heif_error_Ok:
            return Ok;
        case heif_error_Memory_allocation_error:
            return e.subcode == heif_suberror_Security_limit_exceeded ? ImageTooLarge : OutOfMemory;
        // No decoder for this compression, or a feature libheif cannot show.
        case heif_error_Unsupported_feature:
            return UnknownImageFormat;
        default:
            return DamagedImage;
    }
}

inline std::uint8_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

}  // namespace

Status DecodeHeif(Bytes file, Decoded& out) {
    out = Decoded{};
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return OutOfMemory;
    // libheif's own per-side limit, never looser than its default.
    const std::uint64_t side = std::min<std::uint64_t>(TracelGetMaxDecodePixels(), 32768);
    heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(side));
    if (Status s = FromHeif(heif_context_read_from_memory_without_copy(context.get(), file.data(),
                                                                       file.size(), nullptr));
        s != Ok)
        return s;
    heif_image_handle* rawHandle = nullptr;
    if (Status s = FromHeif(heif_context_get_primary_image_handle(context.get(), &rawHandle));
        s != Ok)
        return s;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return DamagedImage;
    if (Status s = CheckPictureSize(std::uint32_t(width), std::uint32_t(height)); s != Ok) return s;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return OutOfMemory;
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 1;
    // AV1 through libaom: libheif 1.15's dav1d path leaks on broken AV1 data.
    // HEVC pictures still go to libde265 (libheif picks by format first).
    options->decoder_id = "aom";
    const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    heif_image* rawImage = nullptr;
    heif_error e =
        heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    if (e.code == heif_error_Unsupported_feature && rawImage == nullptr) {
        // No libaom decoder in this libheif: take whichever it has.
        options->decoder_id = nullptr;
        e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    }
    if (Status s = FromHeif(e); s != Ok) {
        if (rawImage != nullptr) heif_image_release(rawImage);
        return s;
    }
    std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    if (!decoded) return DamagedImage;
    const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (w <= 0 || h <= 0 || w > width || h > height) return DamagedImage;
    int planeStride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &planeStride);
    const std::size_t n = alpha ? 4 : 3;
    if (plane == nullptr || planeStride <= 0 || std::size_t(planeStride) < std::size_t(w) * n)
        return DamagedImage;
    const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(decoded.get()) != 0;

    std::unique_ptr<GpImage> image;
    if (Status s =
            NewImage(std::uint32_t(w), std::uint32_t(h),
                     alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    for (std::uint32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* s = plane + std::size_t(y) * std::size_t(planeStride);
        std::uint8_t* d = image->Row(y);
        for (std::uint32_t x = 0; x < image->width; ++x, s += n, d += n) {
            if (!alpha) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else if (!premultiplied) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            } else {
                d[0] = Unpremultiply(s[2], s[3]), d[1] = Unpremultiply(s[1], s[3]);
                d[2] = Unpremultiply(s[0], s[3]), d[3] = s[3];
            }
        }
    }
    out.image = std::move(image);
    out.orientation = 1;
    return Ok;
}

}  // namespace tracel::imaging
