// SPDX-License-Identifier: GPL-3.0-or-later
// libde265 driven without worker threads: every NAL unit is pushed, the
// stream flushed, and de265_decode called until it has nothing more to do,
// all on the caller's thread. The picture's planes are copied into a libheif
// image as they are, with the colour description of the stream, as
// libheif's own libde265 plugin does, so the pixels are the same.
#include "heif_hevc_decoder.h"

#include <libde265/de265.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "late_library.h"

namespace tracel::imaging {
namespace {

#define TRACEL_DE265_FUNCTIONS(X)               \
    X(de265_init)                               \
    X(de265_new_decoder)                        \
    X(de265_free_decoder)                       \
    X(de265_push_NAL)                           \
    X(de265_flush_data)                         \
    X(de265_decode)                             \
    X(de265_get_next_picture)                   \
    X(de265_release_next_picture)               \
    X(de265_get_chroma_format)                  \
    X(de265_get_image_width)                    \
    X(de265_get_image_height)                   \
    X(de265_get_bits_per_pixel)                 \
    X(de265_get_image_plane)                    \
    X(de265_get_image_full_range_flag)          \
    X(de265_get_image_colour_primaries)         \
    X(de265_get_image_transfer_characteristics) \
    X(de265_get_image_matrix_coefficients)

struct De265Api {
#define TRACEL_DE265_MEMBER(name) decltype(&::name) name = nullptr;
    TRACEL_DE265_FUNCTIONS(TRACEL_DE265_MEMBER)
#undef TRACEL_DE265_MEMBER
};

// What the plugin's callbacks (plain functions) work with, set once.
const De265Api* g_de265 = nullptr;
const HeifImageCalls* g_heif = nullptr;

bool ResolveDe265(void* library, De265Api& api) {
    bool complete = true;
#define TRACEL_DE265_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TRACEL_DE265_FUNCTIONS(TRACEL_DE265_RESOLVE)
#undef TRACEL_DE265_RESOLVE
    return complete;
}

constexpr heif_error kOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_error kOutOfMemory = {heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                                     "out of memory"};

struct Decoder {
    de265_decoder_context* context = nullptr;
    bool strict = false;
};

const char* Name() {
    return "libde265 HEVC decoder, on the calling thread";
}

void Init() {
    g_de265->de265_init();
}

void Deinit() {}

int SupportsFormat(heif_compression_format format) {
    return format == heif_compression_HEVC ? 200 : 0;  // libheif's own: 100
}

heif_error NewDecoder(void** out) {
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) return kOutOfMemory;
    decoder->context = g_de265->de265_new_decoder();
    if (decoder->context == nullptr) {
        delete decoder;
        return kOutOfMemory;
    }
    *out = decoder;
    return kOk;
}

void FreeDecoder(void* raw) {
    auto* decoder = static_cast<Decoder*>(raw);
    g_de265->de265_free_decoder(decoder->context);
    delete decoder;
}

void SetStrict(void* raw, int strict) {
    static_cast<Decoder*>(raw)->strict = strict != 0;
}

// NAL units, each after its 4-byte big-endian length, as libheif hands them.
heif_error PushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t at = 0; at < size;) {
        if (size - at < 4)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "cut NAL length"};
        const std::uint32_t n = std::uint32_t(bytes[at]) << 24 |
                                std::uint32_t(bytes[at + 1]) << 16 |
                                std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        at += 4;
        if (n > size - at || n > 0x7FFFFFFFu)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "cut NAL unit"};
        if (g_de265->de265_push_NAL(decoder->context, bytes + at, int(n), 0, nullptr) ==
            DE265_ERROR_OUT_OF_MEMORY)
            return kOutOfMemory;
        at += n;
    }
    return kOk;
}

// The decoded picture's planes in a new libheif image, with its colour description.
heif_error ToHeifImage(const Decoder& decoder, const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = g_de265->de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    heif_error e = g_heif->create(g_de265->de265_get_image_width(picture, 0),
                                  g_de265->de265_get_image_height(picture, 0),
                                  mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                  static_cast<heif_chroma>(chroma), &image);
    if (e.code != heif_error_Ok) return e;
    static constexpr heif_channel kPlanes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bits = g_de265->de265_get_bits_per_pixel(picture, 0);
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        if (g_de265->de265_get_bits_per_pixel(picture, c) != bits) {
            g_heif->release(image);
            return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                    "planes of different bit depths"};
        }
        int sourceStride = 0;
        const std::uint8_t* source = g_de265->de265_get_image_plane(picture, c, &sourceStride);
        const int w = g_de265->de265_get_image_width(picture, c);
        const int h = g_de265->de265_get_image_height(picture, c);
        if (source == nullptr || w <= 0 || h <= 0) {
            g_heif->release(image);
            return {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, "no plane"};
        }
        e = g_heif->addPlane(image, kPlanes[c], w, h, bits);
        if (e.code != heif_error_Ok) {
            g_heif->release(image);
            return e;
        }
        int stride = 0;
        std::uint8_t* plane = g_heif->getPlane(image, kPlanes[c], &stride);
        const std::size_t rowBytes = std::size_t(w) * std::size_t((bits + 7) / 8);
        for (int y = 0; y < h; ++y)
            std::memcpy(plane + std::size_t(y) * std::size_t(stride),
                        source + std::size_t(y) * std::size_t(sourceStride), rowBytes);
    }
    heif_color_profile_nclx* nclx = g_heif->nclxAlloc();
    if (nclx == nullptr) {
        g_heif->release(image);
        return kOutOfMemory;
    }
    const heif_error set[3] = {
        g_heif->setPrimaries(nclx,
                             std::uint16_t(g_de265->de265_get_image_colour_primaries(picture))),
        g_heif->setTransfer(
            nclx, std::uint16_t(g_de265->de265_get_image_transfer_characteristics(picture))),
        g_heif->setMatrix(nclx,
                          std::uint16_t(g_de265->de265_get_image_matrix_coefficients(picture)))};
    for (const heif_error& s : set)
        if (s.code != heif_error_Ok && decoder.strict) {
            g_heif->nclxFree(nclx);
            g_heif->release(image);
            return s;
        }
    nclx->full_range_flag = std::uint8_t(g_de265->de265_get_image_full_range_flag(picture) != 0);
    g_heif->setNclx(image, nclx);
    g_heif->nclxFree(nclx);
    *out = image;
    return kOk;
}

// Decodes what was pushed; the last picture the stream gives is the item's.
heif_error DecodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    if (g_de265->de265_flush_data(decoder->context) == DE265_ERROR_OUT_OF_MEMORY)
        return kOutOfMemory;
    for (int more = 1; more != 0;) {
        more = 0;
        const de265_error e = g_de265->de265_decode(decoder->context, &more);
        if (e == DE265_ERROR_OUT_OF_MEMORY) {
            if (*out != nullptr) g_heif->release(*out);
            *out = nullptr;
            return kOutOfMemory;
        }
        if (e != DE265_OK) break;
        if (const de265_image* picture = g_de265->de265_get_next_picture(decoder->context)) {
            if (*out != nullptr) g_heif->release(*out);
            *out = nullptr;
            const heif_error converted = ToHeifImage(*decoder, picture, out);
            g_de265->de265_release_next_picture(decoder->context);
            if (converted.code != heif_error_Ok) return converted;
        }
    }
    return kOk;
}

heif_decoder_plugin MakePlugin() {
    heif_decoder_plugin plugin{};
    plugin.plugin_api_version = 3;
    plugin.get_plugin_name = Name;
    plugin.init_plugin = Init;
    plugin.deinit_plugin = Deinit;
    plugin.does_support_format = SupportsFormat;
    plugin.new_decoder = NewDecoder;
    plugin.free_decoder = FreeDecoder;
    plugin.push_data = PushData;
    plugin.decode_image = DecodeImage;
    plugin.set_strict_decoding = SetStrict;
    plugin.id_name = kCallingThreadHevcId;
    return plugin;
}

}  // namespace

const heif_decoder_plugin* CallingThreadHevcDecoder(const HeifImageCalls& calls,
                                                    LoadFailure& failure) {
    // libheif has it loaded already; kept for the life of the process.
    static std::optional<De265Api> api;
    static const heif_decoder_plugin plugin = MakePlugin();
    if (!api) api = LoadWhole("libde265.so.0", ResolveDe265, failure);
    if (!api) return nullptr;
    g_de265 = &*api;
    g_heif = &calls;
    return &plugin;
}

}  // namespace tracel::imaging
