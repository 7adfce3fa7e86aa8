// SPDX-License-Identifier: GPL-3.0-or-later
// libde265 driven without worker threads: every NAL unit is pushed, the
// stream flushed, and de265_decode called until it has nothing more to do,
// all on the caller's thread. The picture's planes are copied into a libheif
// image as they are, with the colour description of the stream, as
// libheif's own libde265 plugin does, so the pixels are the same.
#include <libde265/de265.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "heif_decoders.h"

namespace tracel::imaging {
namespace {

// One list drives both the member declarations in De265Api and the lookups in ResolveDe265, so a
// function added here is declared and resolved together. A call through g_de265 to a name left out
// of the list does not compile.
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
// decltype takes each pointer's type from libde265's header without using the function itself, so
// the table creates no link-time need for the library.
#define TRACEL_DE265_MEMBER(name) decltype(&::name) name = nullptr;
    TRACEL_DE265_FUNCTIONS(TRACEL_DE265_MEMBER)
#undef TRACEL_DE265_MEMBER
};

// What the plugin's callbacks (plain functions) work with, set once.
const De265Api* g_de265 = nullptr;
const HeifImageCalls* g_heif = nullptr;

bool ResolveDe265(void* library, De265Api& api) {
    bool complete = true;
// Resolve stands to the left of && so that it runs for every name even after one has failed; with
// the operands swapped, the first miss would skip all the lookups after it.
#define TRACEL_DE265_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TRACEL_DE265_FUNCTIONS(TRACEL_DE265_RESOLVE)
#undef TRACEL_DE265_RESOLVE
    return complete;
}

struct Decoder {
    // Owned by this struct: made in NewDecoder and freed in FreeDecoder, and not null once
    // NewDecoder has succeeded.
    de265_decoder_context* context = nullptr;
    bool strict = false;
};

const char* Name() {
    return "libde265 HEVC decoder, on the calling thread";
}

void Init() {
    g_de265->de265_init();
}

int SupportsFormat(heif_compression_format format) {
    return format == heif_compression_HEVC ? 200 : 0;  // libheif's own: 100
}

heif_error NewDecoder(void** out) {
    // nothrow turns a failed allocation into a returned error, as no exception should cross a
    // plugin callback. The out pointer is written only on success, so a failure leaves the caller
    // nothing to free.
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) return kHeifOutOfMemory;
    // de265_start_worker_threads is deliberately absent here and from the function table: a
    // context without workers does its decoding inside de265_decode, on whichever thread calls it.
    decoder->context = g_de265->de265_new_decoder();
    if (decoder->context == nullptr) {
        delete decoder;
        return kHeifOutOfMemory;
    }
    *out = decoder;
    return kHeifOk;
}

void FreeDecoder(void* raw) {
    auto* decoder = static_cast<Decoder*>(raw);
    // The context goes first, because the pointer to it lives in the struct deleted next.
    g_de265->de265_free_decoder(decoder->context);
    delete decoder;
}

void SetStrict(void* raw, int strict) {
    // Only ToHeifImage reads this flag, when it sets the colour description, so it has to be set
    // before DecodeImage to have any effect.
    static_cast<Decoder*>(raw)->strict = strict != 0;
}

// NAL units, each after its 4-byte big-endian length, as libheif hands them.
heif_error PushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t at = 0; at < size;) {
        // `at` never passes `size`, so the unsigned subtraction cannot wrap; written as at + 4 >
        // size, the sum could.
        if (size - at < 4)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "cut NAL length"};
        // The bytes are widened before the shift, since a promoted int shifted by 24 could reach
        // the sign bit. Bytes 00 00 00 05 give n = 5: `at` goes from 0 to 4 for the payload, then
        // to 9 for the next length.
        const std::uint32_t n = std::uint32_t(bytes[at]) << 24 |
                                std::uint32_t(bytes[at + 1]) << 16 |
                                std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        at += 4;
        // The second test guards the cast to int below: a length above 0x7FFFFFFF would turn
        // negative there, even if the buffer really held that many bytes.
        if (n > size - at || n > 0x7FFFFFFFu)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "cut NAL unit"};
        // Only running out of memory stops the loop; after other result codes the next unit is
        // still pushed. The 0 and nullptr are a timestamp and user data, which nothing here reads
        // back.
        if (g_de265->de265_push_NAL(decoder->context, bytes + at, int(n), 0, nullptr) ==
            DE265_ERROR_OUT_OF_MEMORY)
            return kHeifOutOfMemory;
        at += n;
    }
    return kHeifOk;
}

// The decoded picture's planes in a new libheif image, with its colour description.
heif_error ToHeifImage(const Decoder& decoder, const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = g_de265->de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    // The cast works because both libraries number mono, 4:2:0, 4:2:2 and 4:4:4 alike, from 0 to
    // 3. The image takes the size of plane 0, the luma plane.
    heif_error e = g_heif->create(g_de265->de265_get_image_width(picture, 0),
                                  g_de265->de265_get_image_height(picture, 0),
                                  mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                  static_cast<heif_chroma>(chroma), &image);
    if (e.code != heif_error_Ok) return e;
    static constexpr heif_channel kPlanes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    // Luma's depth is the reference: the loop refuses a picture whose chroma planes differ from
    // it, so one `bits` value holds for all the planes copied.
    const int bits = g_de265->de265_get_bits_per_pixel(picture, 0);
    for (int c = 0; c < (mono ? 1 : 3) && e.code == heif_error_Ok; ++c) {
        if (g_de265->de265_get_bits_per_pixel(picture, c) != bits) {
            e = {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                 "planes of different bit depths"};
            break;
        }
        int stride = 0;
        const std::uint8_t* source = g_de265->de265_get_image_plane(picture, c, &stride);
        // Size is asked per plane because subsampled chroma is smaller: a 4000 x 3000 picture in
        // 4:2:0 has chroma planes of 2000 x 1500. The stride is passed on as well, since rows in
        // the decoder's buffer may be longer than the visible width.
        e = AddCopiedPlane(*g_heif, image, kPlanes[c], g_de265->de265_get_image_width(picture, c),
                           g_de265->de265_get_image_height(picture, c), bits, source, stride);
    }
    if (e.code == heif_error_Ok)
        e = SetStreamColour(
            *g_heif, image, std::uint16_t(g_de265->de265_get_image_colour_primaries(picture)),
            std::uint16_t(g_de265->de265_get_image_transfer_characteristics(picture)),
            std::uint16_t(g_de265->de265_get_image_matrix_coefficients(picture)),
            g_de265->de265_get_image_full_range_flag(picture) != 0, decoder.strict);
    // Until this point the new image belongs to this function, so a failed plane or colour step
    // must release it here. The caller's pointer is set only after everything has succeeded.
    if (e.code != heif_error_Ok) {
        g_heif->release(image);
        return e;
    }
    *out = image;
    return kHeifOk;
}

// Decodes what was pushed; the last picture the stream gives is the item's.
heif_error DecodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    // Flushing marks the end of the input. Without it the decoder could keep waiting for more data
    // and hold back the last picture.
    if (g_de265->de265_flush_data(decoder->context) == DE265_ERROR_OUT_OF_MEMORY)
        return kHeifOutOfMemory;
    for (int more = 1; more != 0;) {
        // Cleared before each call, so the loop goes on only if this very call reports more work.
        more = 0;
        const de265_error e = g_de265->de265_decode(decoder->context, &more);
        if (e == DE265_ERROR_OUT_OF_MEMORY) {
            if (*out != nullptr) g_heif->release(*out);
            *out = nullptr;
            return kHeifOutOfMemory;
        }
        // An error other than lack of memory ends the loop but not the result: a picture converted
        // in an earlier round stays in `out`, which is still null if there was none.
        if (e != DE265_OK) break;
        if (const de265_image* picture = g_de265->de265_get_next_picture(decoder->context)) {
            // A later picture replaces the earlier one, which is released first so that it does
            // not leak.
            if (*out != nullptr) g_heif->release(*out);
            *out = nullptr;
            // The planes are copied before de265_release_next_picture, because the decoder may
            // reuse the picture's memory after that. When the conversion fails, `out` is still
            // null from the line above.
            const heif_error converted = ToHeifImage(*decoder, picture, out);
            g_de265->de265_release_next_picture(decoder->context);
            if (converted.code != heif_error_Ok) return converted;
        }
    }
    return kHeifOk;
}

// The plugin as libheif 1.15 takes it (version 3).
constexpr heif_decoder_plugin kPlugin = {.plugin_api_version = 3,
                                         .get_plugin_name = Name,
                                         .init_plugin = Init,
                                         .deinit_plugin = nullptr,
                                         .does_support_format = SupportsFormat,
                                         .new_decoder = NewDecoder,
                                         .free_decoder = FreeDecoder,
                                         .push_data = PushData,
                                         .decode_image = DecodeImage,
                                         .set_strict_decoding = SetStrict,
                                         .id_name = kCallingThreadHevcId};

}  // namespace

const heif_decoder_plugin* CallingThreadHevcDecoder(const HeifImageCalls& calls,
                                                    LoadFailure& failure) {
    // libheif has it loaded already; kept for the life of the process.
    static std::optional<De265Api> api;
    // A failed load leaves `api` empty, so the next call tries again; once loaded, the same table
    // serves all later calls.
    if (!api) api = LoadWhole("libde265.so.0", ResolveDe265, failure);
    if (!api) return nullptr;
    // Both globals are set before the plugin is handed out, which is why its callbacks use them
    // without a null check.
    g_de265 = &*api;
    g_heif = &calls;
    return &kPlugin;
}

}  // namespace tracel::imaging
