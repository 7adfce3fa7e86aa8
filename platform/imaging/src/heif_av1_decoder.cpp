// SPDX-License-Identifier: GPL-3.0-or-later
// dav1d driven on the caller's thread: one thread (n_threads = 1) and one
// frame in flight (max_frame_delay = 1), so dav1d starts none of its own and
// decodes inside dav1d_send_data and dav1d_get_picture. The item's bytes are
// handed over whole and the first picture is the item's. Its planes are
// copied into a libheif image as they are, with the colour description of
// the sequence header, as libheif's own dav1d plugin does, so the pixels are
// the same. Every picture and buffer is released on every path, also when
// the AV1 data is broken.
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "heif_decoders.h"

namespace tracel::imaging {
namespace {

#define TRACEL_DAV1D_FUNCTIONS(X) \
    X(dav1d_default_settings)     \
    X(dav1d_open)                 \
    X(dav1d_close)                \
    X(dav1d_send_data)            \
    X(dav1d_get_picture)          \
    X(dav1d_picture_unref)        \
    X(dav1d_data_wrap)            \
    X(dav1d_data_unref)

struct Dav1dApi {
#define TRACEL_DAV1D_MEMBER(name) decltype(&::name) name = nullptr;
    TRACEL_DAV1D_FUNCTIONS(TRACEL_DAV1D_MEMBER)
#undef TRACEL_DAV1D_MEMBER
};

bool ResolveDav1d(void* library, Dav1dApi& api) {
    bool complete = true;
#define TRACEL_DAV1D_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TRACEL_DAV1D_FUNCTIONS(TRACEL_DAV1D_RESOLVE)
#undef TRACEL_DAV1D_RESOLVE
    return complete;
}

// What the plugin's callbacks (plain functions) work with, set once.
const Dav1dApi* g_dav1d = nullptr;
const HeifImageCalls* g_heif = nullptr;

struct Decoder {
    Dav1dContext* context = nullptr;
    std::vector<std::uint8_t> data;  // everything pushed, kept until the decoder is freed
    bool strict = false;
};

heif_error Damaged(const char* why) {
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, why};
}

// A dav1d error as libheif's: out of memory as such, anything else the data's fault.
heif_error FromDav1d(int result) {
    return result == DAV1D_ERR(ENOMEM) ? kHeifOutOfMemory : Damaged("broken AV1 data");
}

const char* Name() {
    return "dav1d AV1 decoder, on the calling thread";
}

int SupportsFormat(heif_compression_format format) {
    return format == heif_compression_AV1 ? 200 : 0;  // libheif's dav1d: 150, libaom: 100
}

// dav1d reports to standard error by default: a broken file is told by its status.
void Quiet(void*, const char*, va_list) {}

heif_error NewDecoder(void** out) {
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) return kHeifOutOfMemory;
    Dav1dSettings settings;
    g_dav1d->dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.all_layers = 0;  // the item's picture, not every spatial layer
    settings.logger = {nullptr, Quiet};
    // A frame may not claim more pixels than any picture may have.
    settings.frame_size_limit =
        static_cast<unsigned>(std::min<std::uint64_t>(TracelGetMaxDecodePixels(), UINT_MAX));
    const int opened = g_dav1d->dav1d_open(&decoder->context, &settings);
    if (opened < 0) {
        delete decoder;
        return FromDav1d(opened);
    }
    *out = decoder;
    return kHeifOk;
}

void FreeDecoder(void* raw) {
    auto* decoder = static_cast<Decoder*>(raw);
    g_dav1d->dav1d_close(&decoder->context);
    delete decoder;
}

void SetStrict(void* raw, int strict) {
    static_cast<Decoder*>(raw)->strict = strict != 0;
}

heif_error PushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        decoder->data.insert(decoder->data.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return kHeifOutOfMemory;
    }
    return kHeifOk;
}

// The buffer stays the decoder's: dav1d is told there is nothing to free.
void KeepBuffer(const std::uint8_t*, void*) {}

// Sends all the data and takes the first picture it gives.
int DecodeFirstPicture(Decoder& decoder, Dav1dPicture& picture) {
    Dav1dData data{};
    int result = g_dav1d->dav1d_data_wrap(&data, decoder.data.data(), decoder.data.size(),
                                          KeepBuffer, nullptr);
    if (result < 0) return result;
    for (;;) {
        if (data.sz > 0) {
            result = g_dav1d->dav1d_send_data(decoder.context, &data);
            if (result < 0 && result != DAV1D_ERR(EAGAIN)) break;
        }
        result = g_dav1d->dav1d_get_picture(decoder.context, &picture);
        // Wanting more data when all has been sent: there is no picture in it.
        if (result != DAV1D_ERR(EAGAIN) || data.sz == 0) break;
    }
    if (data.sz > 0) g_dav1d->dav1d_data_unref(&data);
    return result;
}

// The picture's planes in a new libheif image, with its colour description.
heif_error ToHeifImage(const Decoder& decoder, const Dav1dPicture& picture, heif_image** out) {
    heif_chroma chroma = heif_chroma_monochrome;
    int planes = 1, shiftX = 0, shiftY = 0;
    switch (picture.p.layout) {
        case DAV1D_PIXEL_LAYOUT_I400:
            break;
        case DAV1D_PIXEL_LAYOUT_I420:
            chroma = heif_chroma_420, planes = 3, shiftX = 1, shiftY = 1;
            break;
        case DAV1D_PIXEL_LAYOUT_I422:
            chroma = heif_chroma_422, planes = 3, shiftX = 1;
            break;
        case DAV1D_PIXEL_LAYOUT_I444:
            chroma = heif_chroma_444, planes = 3;
            break;
        default:
            return Damaged("unknown AV1 pixel layout");
    }
    if (picture.seq_hdr == nullptr) return Damaged("no AV1 sequence header");
    heif_image* image = nullptr;
    heif_error e = g_heif->create(picture.p.w, picture.p.h,
                                  planes == 1 ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                  chroma, &image);
    if (e.code != heif_error_Ok) return e;
    static constexpr heif_channel kPlanes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < planes && e.code == heif_error_Ok; ++c) {
        // Chroma planes are subsampled rounding up, as libheif sizes them.
        const int w = c == 0 ? picture.p.w : (picture.p.w + shiftX) >> shiftX;
        const int h = c == 0 ? picture.p.h : (picture.p.h + shiftY) >> shiftY;
        e = AddCopiedPlane(*g_heif, image, kPlanes[c], w, h, picture.p.bpc,
                           static_cast<const std::uint8_t*>(picture.data[c]),
                           picture.stride[c == 0 ? 0 : 1]);
    }
    const Dav1dSequenceHeader& sequence = *picture.seq_hdr;
    if (e.code == heif_error_Ok)
        e = SetStreamColour(*g_heif, image, std::uint16_t(sequence.pri),
                            std::uint16_t(sequence.trc), std::uint16_t(sequence.mtrx),
                            sequence.color_range != 0, decoder.strict);
    if (e.code != heif_error_Ok) {
        g_heif->release(image);
        return e;
    }
    *out = image;
    return kHeifOk;
}

heif_error DecodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    if (decoder->data.empty()) return Damaged("no AV1 data");
    Dav1dPicture picture{};
    const int result = DecodeFirstPicture(*decoder, picture);
    if (result < 0) return FromDav1d(result);
    const heif_error e = ToHeifImage(*decoder, picture, out);
    g_dav1d->dav1d_picture_unref(&picture);
    return e;
}

// The plugin as libheif 1.15 takes it (version 3).
constexpr heif_decoder_plugin kPlugin = {.plugin_api_version = 3,
                                         .get_plugin_name = Name,
                                         .init_plugin = nullptr,
                                         .deinit_plugin = nullptr,
                                         .does_support_format = SupportsFormat,
                                         .new_decoder = NewDecoder,
                                         .free_decoder = FreeDecoder,
                                         .push_data = PushData,
                                         .decode_image = DecodeImage,
                                         .set_strict_decoding = SetStrict,
                                         .id_name = kCallingThreadAv1Id};

}  // namespace

const heif_decoder_plugin* CallingThreadAv1Decoder(const HeifImageCalls& calls,
                                                   LoadFailure& failure) {
    // libheif has it loaded already; kept for the life of the process.
    static std::optional<Dav1dApi> api;
    if (!api) api = LoadWhole(TRACEL_LIBDAV1D_SONAME, ResolveDav1d, failure);
    if (!api) return nullptr;
    g_dav1d = &*api;
    g_heif = &calls;
    return &kPlugin;
}

}  // namespace tracel::imaging
