// SPDX-License-Identifier: GPL-3.0-or-later
// WebP over libwebp: still pictures decode straight into the picture's rows;
// an animation gives its first frame on the full canvas. The EXIF chunk's
// orientation is handed on to the caller. Encoding is lossless and exact,
// or lossy at a quality the caller asks for; a lossless encode that cannot
// have the memory libwebp needs is refused before it starts.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs.h"
#include "memory_room.h"
#include "tracel/parallel_rows.h"

using namespace Gdiplus;

namespace tracel::imaging {
namespace {

// Lets unique_ptr own the demuxer, so every early return frees it; AnimDeleter does the same for
// the animation decoder.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Orientation 1 means upright in EXIF and is the answer whenever there is nothing to read: no
// demuxer, no EXIF flag or no chunk. A null demuxer is expected here, because a still picture is
// decoded even when demuxing failed.
int OrientationOf(const WebPDemuxer* demux) {
    if (demux == nullptr || (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) == 0) return 1;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) return 1;
    Bytes exif(chunk.chunk.bytes, chunk.chunk.size);
    // Some writers keep JPEG's "Exif\0\0" prefix in the chunk.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    // Parsed before the iterator is released, while the chunk it describes is still held.
    const int orientation = ExifOrientation(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

// Truncated and malformed streams both fall to the default and count as damage; only lack of
// memory and unsupported features are told apart.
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
    // BGRA is the byte order of the 32-bit rows, so with alpha a canvas row can be copied whole.
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return DamagedImage;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return DamagedImage;
    // The canvas size reported by the decoder sizes both the new image and the copy below, so it
    // is checked here as well as in the caller.
    if (Status s = CheckPictureSize(info.canvas_width, info.canvas_height); s != Ok) return s;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The canvas belongs to the decoder and lasts only until its next call or deletion, so the
    // pixels are copied out before this function returns.
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr)
        return DamagedImage;
    const bool alpha = features.has_alpha != 0;
    if (Status s =
            NewImage(info.canvas_width, info.canvas_height,
                     alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    // Canvas rows are packed at four bytes a pixel, while image rows follow their own stride, so
    // the copy goes row by row. At width 5 a canvas row is 20 bytes, and a 24-bit row takes 15
    // bytes of pixels.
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

// libwebp's writer callback: zero stops the encoder with VP8_ENC_ERROR_BAD_WRITE, which
// FromEncodeError turns into WriteFailed. custom_ptr must hold the ByteSink before encoding
// starts.
int WriteToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    return static_cast<ByteSink*>(picture->custom_ptr)->Write(data, size) ? 1 : 0;
}

// Frees the picture's pixel memory on every exit. The ready flag stays false until WebPPictureInit
// has succeeded, so an uninitialised struct is never passed to WebPPictureFree.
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

// Lossless and exact by default, or lossy at the caller's quality.
Status ConfigFor(const EncoderParameters& parameters, WebPConfig& config) {
    if (parameters.quality) {
        if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(*parameters.quality)))
            return GenericError;
    } else {
        if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 2)) return GenericError;
        // Level 2's effort but quality 24: from 25 on libwebp also traces the
        // cheapest path through its backward references, 2.6 bytes a pixel more
        // at the peak (a 67 MP drawing: 1,020 MB then, 851 MB now) for files no
        // smaller (that drawing's the same bytes, the sample's 1% smaller).
        config.quality = 24;
    }
    config.exact = 1;
    config.thread_level = 1;
    return WebPValidateConfig(&config) ? Ok : GenericError;
}

// libwebp's own memory for a lossless encode, beside the ARGB picture it
// reads, at the least: a fixed part for each pixel, and a part for each
// pixel of the image it codes, which packs 2, 4 or 8 pixels into one when
// the picture has at most 16, 4 or 2 colours. Measured at the peak: a 67 MP
// drawing of a few hundred grays takes 9.3 bytes a pixel, its two-tone
// drawing 2.4, a photo about 25.
constexpr std::uint64_t kLibwebpFixed = 1;
constexpr std::uint64_t kLibwebpPerCodedPixel = 8;

// Distinct colours, counted as far as libwebp's packing cares (17 = more).
class ColourCount {
  public:
    void Add(std::uint32_t colour) {
        if (full() || (count_ > 0 && colour == last_)) return;
        last_ = colour;
        for (unsigned i = 0; i < count_; ++i)
            if (seen_[i] == colour) return;
        if (count_ < 16) seen_[count_] = colour;
        ++count_;
    }
    bool full() const { return count_ > 16; }
    unsigned count() const { return count_; }

  private:
    std::uint32_t seen_[16] = {};
    std::uint32_t last_ = 0;
    unsigned count_ = 0;
};

unsigned ColoursOf(const GpImage& image) {
    ColourCount colours;
    for (std::uint32_t y = 0; y < image.height && !colours.full(); ++y) {
        const std::uint8_t* p = image.Row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.format == PixelFormat24bppRGB) {
                colours.Add(std::uint32_t(p[3 * x]) | std::uint32_t(p[3 * x + 1]) << 8 |
                            std::uint32_t(p[3 * x + 2]) << 16);
            } else if (image.format == PixelFormat32bppARGB) {
                std::uint32_t c = 0;
                std::memcpy(&c, p + 4 * std::size_t(x), 4);
                colours.Add(c);
            } else {
                colours.Add(p[x] < image.palette.size() ? image.palette[p[x]] : 0xFF000000u);
            }
        }
    }
    return colours.count();
}

unsigned ColoursOf(const GrayPicture& gray) {
    bool used[256] = {};
    if (gray.counts != nullptr) {
        for (int v = 0; v < 256; ++v) used[v] = gray.counts[v] != 0;
    } else {
        for (std::uint32_t y = 0; y < gray.height; ++y) {
            const std::uint8_t* row = gray.Row(y);
            for (std::uint32_t x = 0; x < gray.width; ++x) used[row[x]] = true;
        }
    }
    ColourCount colours;
    for (int v = 0; v < 256; ++v)
        if (used[v]) colours.Add(gray.table != nullptr ? gray.table[v] : std::uint8_t(v));
    return colours.count();
}

// Whether a lossless encode can have the memory it needs: `own` bytes a pixel
// of ours (the ARGB picture, when one is made) beside libwebp's. One that
// cannot is refused before it starts, rather than running out halfway or
// being killed for it. The colours are counted only when the most the
// picture could need does not fit.
template <class Pixels>
bool RoomFor(const WebPConfig& config, const Pixels& picture, std::uint64_t own) {
    if (!config.lossless) return true;
    const std::uint64_t pixels = std::uint64_t(picture.width) * picture.height;
    const std::uint64_t room = MemoryRoom();
    auto need = [&](unsigned packed) {
        return pixels * (own + kLibwebpFixed) +
               (pixels + packed - 1) / packed * kLibwebpPerCodedPixel;
    };
    if (need(1) <= room) return true;
    const unsigned colours = ColoursOf(picture);
    return need(colours <= 2 ? 8 : colours <= 4 ? 4 : colours <= 16 ? 2 : 1) <= room;
}

// The picture encoded into the sink with libwebp's status.
Status EncodePicture(WebPPicture& picture, const WebPConfig& config, ByteSink& sink) {
    picture.writer = WriteToSink;
    picture.custom_ptr = &sink;
    if (!WebPEncode(&config, &picture)) return FromEncodeError(picture.error_code);
    return sink.ok() ? Ok : WriteFailed;
}

Status StartPicture(PictureGuard& guard, std::uint32_t width, std::uint32_t height) {
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) return UnsupportedFormat;
    if (!WebPPictureInit(&guard.picture)) return GenericError;
    guard.picture.use_argb = 1;
    guard.picture.width = static_cast<int>(width);
    guard.picture.height = static_cast<int>(height);
    guard.ready = true;
    return Ok;
}

}  // namespace

// Lossless with exact colour under transparent pixels, so decoding gives the
// picture back; with a quality, lossy (alpha still lossless). A 32-bit
// picture is read in place: its B, G, R, A bytes are libwebp's ARGB words.
// An 8-bit indexed picture is written as its colours (BGRA when the palette
// has alpha, else BGR). A 32-bit picture whose pixels are all opaque carries
// no alpha in the file and so decodes as 24-bit.
Status EncodeWebp(const GpImage& image, const EncoderParameters& parameters, ByteSink& sink) {
    static_assert(std::endian::native == std::endian::little, "ARGB words read as B, G, R, A");
    PictureGuard guard;
    if (Status s = StartPicture(guard, image.width, image.height); s != Ok) return s;
    WebPConfig config;
    if (Status s = ConfigFor(parameters, config); s != Ok) return s;
    WebPPicture& picture = guard.picture;
    const bool inPlace = image.format == PixelFormat32bppARGB && image.stride % 4 == 0;
    if (!RoomFor(config, image, inPlace ? 0 : 4)) return OutOfMemory;

    if (inPlace) {
        // libwebp reads a lossless picture (exact: transparent pixels kept)
        // and converts a lossy one into a store of its own.
        picture.argb =
            reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(image.pixels.data()));
        picture.argb_stride = static_cast<int>(image.stride / 4);
    } else if (image.format == PixelFormat24bppRGB) {
        if (!WebPPictureImportBGR(&picture, image.pixels.data(), image.stride))
            return FromEncodeError(picture.error_code);
    } else if (image.format == PixelFormat32bppARGB) {
        if (!WebPPictureImportBGRA(&picture, image.pixels.data(), image.stride))
            return FromEncodeError(picture.error_code);
    } else {
        // The picture's own ARGB store takes the palette colours directly.
        if (!WebPPictureAlloc(&picture)) return FromEncodeError(picture.error_code);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* src = image.Row(y);
            std::uint32_t* d = picture.argb + std::size_t(y) * std::size_t(picture.argb_stride);
            for (std::uint32_t x = 0; x < image.width; ++x)
                d[x] = src[x] < image.palette.size() ? image.palette[src[x]] : 0xFF000000u;
        }
    }
    return EncodePicture(picture, config, sink);
}

// The bytes EncodeWebp writes for the 24-bit picture a gray one stands for:
// the ARGB picture is filled from the plane, with no 24-bit picture between.
Status EncodeGrayWebp(const GrayPicture& gray, ByteSink& sink) {
    PictureGuard guard;
    if (Status s = StartPicture(guard, gray.width, gray.height); s != Ok) return s;
    WebPConfig config;
    if (Status s = ConfigFor(EncoderParameters{}, config); s != Ok) return s;
    if (!RoomFor(config, gray, 4)) return OutOfMemory;
    WebPPicture& picture = guard.picture;
    if (!WebPPictureAlloc(&picture)) return FromEncodeError(picture.error_code);
    std::atomic<bool> filled{true};
    ForRowBands(gray.height, std::size_t(gray.width) * 4, [&](std::uint32_t y0, std::uint32_t y1) {
        std::unique_ptr<std::uint8_t[]> scratch;
        if (gray.table != nullptr) {
            scratch.reset(new (std::nothrow) std::uint8_t[gray.width]);
            if (!scratch) {
                filled = false;
                return;
            }
        }
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* g = gray.GrayRow(y, scratch.get());
            std::uint32_t* d = picture.argb + std::size_t(y) * std::size_t(picture.argb_stride);
            for (std::uint32_t x = 0; x < gray.width; ++x) d[x] = 0xFF000000u | g[x] * 0x010101u;
        }
    });
    if (!filled) return OutOfMemory;
    return EncodePicture(picture, config, sink);
}

}  // namespace tracel::imaging
