// SPDX-License-Identifier: GPL-3.0-or-later
// WebP over libwebp: still pictures decode straight into the picture's rows;
// an animation gives its first frame on the full canvas. The EXIF chunk's
// orientation is handed on to the caller. Encoding is lossless and exact,
// or lossy at a quality the caller asks for.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecs.h"

using namespace Gdiplus;

namespace tracel::imaging {
namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

int OrientationOf(const WebPDemuxer* demux) {
    if (demux == nullptr || (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) == 0) return 1;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) return 1;
    Bytes exif(chunk.chunk.bytes, chunk.chunk.size);
    // Some writers keep JPEG's "Exif\0\0" prefix in the chunk.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    const int orientation = ExifOrientation(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

Status FromVp8(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OK:
            return Ok;
        case VP8_STATUS_OUT_OF_MEMORY:
            return OutOfMemory;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return UnknownImageFormat;
        default:
            return DamagedImage;
    }
}

// The first frame of an animation, composed on its canvas.
Status DecodeFirstFrame(Bytes file, const WebPBitstreamFeatures& features,
                        std::unique_ptr<GpImage>& image) {
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return GenericError;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return DamagedImage;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return DamagedImage;
    if (Status s = CheckPictureSize(info.canvas_width, info.canvas_height); s != Ok) return s;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr)
        return DamagedImage;
    const bool alpha = features.has_alpha != 0;
    if (Status s =
            NewImage(info.canvas_width, info.canvas_height,
                     alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    const std::size_t canvasStride = std::size_t(info.canvas_width) * 4;
    for (std::uint32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* s = canvas + y * canvasStride;
        std::uint8_t* d = image->Row(y);
        if (alpha) {
            std::memcpy(d, s, canvasStride);
        } else {
            for (std::uint32_t x = 0; x < image->width; ++x, s += 4, d += 3)
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
    return Ok;
}

}  // namespace

Status DecodeWebp(Bytes file, Decoded& out) {
    out = Decoded{};
    WebPBitstreamFeatures features;
    if (Status s = FromVp8(WebPGetFeatures(file.data(), file.size(), &features)); s != Ok) return s;
    if (Status s = CheckPictureSize(static_cast<std::uint32_t>(features.width),
                                    static_cast<std::uint32_t>(features.height));
        s != Ok)
        return s;
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    std::unique_ptr<GpImage> image;
    if (features.has_animation) {
        if (!demux) return DamagedImage;
        if (Status s = DecodeFirstFrame(file, features, image); s != Ok) return s;
    } else {
        const bool alpha = features.has_alpha != 0;
        if (Status s = NewImage(static_cast<std::uint32_t>(features.width),
                                static_cast<std::uint32_t>(features.height),
                                alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB,
                                Fill::PaddingOnly, image);
            s != Ok)
            return s;
        // Into the picture's rows, with libwebp's status (out of memory among them).
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return GenericError;
        config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image->pixels.data();
        config.output.u.RGBA.stride = image->stride;
        config.output.u.RGBA.size = std::size_t(image->stride) * image->height;
        const Status s = FromVp8(WebPDecode(file.data(), file.size(), &config));
        WebPFreeDecBuffer(&config.output);
        if (s != Ok) return s;
    }
    out.orientation = OrientationOf(demux.get());
    out.image = std::move(image);
    return Ok;
}

namespace {

int WriteToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    return static_cast<ByteSink*>(picture->custom_ptr)->Write(data, size) ? 1 : 0;
}

struct PictureGuard {
    WebPPicture picture;
    bool ready = false;
    ~PictureGuard() {
        if (ready) WebPPictureFree(&picture);
    }
};

Status FromEncodeError(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return OutOfMemory;
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return UnsupportedFormat;
        case VP8_ENC_ERROR_BAD_WRITE:
            return WriteFailed;
        default:
            return GenericError;
    }
}

}  // namespace

// Lossless with exact colour under transparent pixels, so decoding gives the
// picture back; with a quality, lossy (alpha still lossless). An 8-bit
// indexed picture is written as its colours (BGRA when the palette has
// alpha, else BGR). A 32-bit picture whose pixels are all opaque carries no
// alpha in the file and so decodes as 24-bit.
Status EncodeWebp(const GpImage& image, const EncoderParameters& parameters, ByteSink& sink) {
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return UnsupportedFormat;
    WebPConfig config;
    if (parameters.quality) {
        if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(*parameters.quality)))
            return GenericError;
    } else if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 2)) {
        return GenericError;
    }
    config.exact = 1;
    config.thread_level = 1;
    if (!WebPValidateConfig(&config)) return GenericError;

    PictureGuard guard;
    if (!WebPPictureInit(&guard.picture)) return GenericError;
    WebPPicture& picture = guard.picture;
    picture.use_argb = 1;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    guard.ready = true;

    int imported = 0;
    if (image.format == PixelFormat24bppRGB) {
        imported = WebPPictureImportBGR(&picture, image.pixels.data(), image.stride);
    } else if (image.format == PixelFormat32bppARGB) {
        imported = WebPPictureImportBGRA(&picture, image.pixels.data(), image.stride);
    } else {
        // The picture's own ARGB store takes the palette colours directly.
        if (!WebPPictureAlloc(&picture)) return FromEncodeError(picture.error_code);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* src = image.Row(y);
            std::uint32_t* d = picture.argb + std::size_t(y) * std::size_t(picture.argb_stride);
            for (std::uint32_t x = 0; x < image.width; ++x)
                d[x] = src[x] < image.palette.size() ? image.palette[src[x]] : 0xFF000000u;
        }
        imported = 1;
    }
    if (!imported) return FromEncodeError(picture.error_code);
    picture.writer = WriteToSink;
    picture.custom_ptr = &sink;
    if (!WebPEncode(&config, &picture)) return FromEncodeError(picture.error_code);
    return sink.ok() ? Ok : WriteFailed;
}

}  // namespace tracel::imaging
