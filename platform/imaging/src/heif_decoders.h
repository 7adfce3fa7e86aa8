// SPDX-License-Identifier: GPL-3.0-or-later
// Decoders for libheif that decode on the calling thread, for HEVC over
// libde265 and for AV1 over dav1d. libheif's own libde265 plugin always
// starts a worker thread and does not look whether it started: where no
// thread can start (ulimit -u), the decode then waits forever for a worker
// that does not exist; its dav1d plugin starts a thread per core and fails
// where they cannot start. These start none, so a HEIC or AVIF decode needs
// only the thread that asked for it.
#pragma once

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <cstddef>
#include <cstdint>

#include "late_library.h"

namespace tracel::imaging {

// The libheif functions the decoders build their pictures with.
struct HeifImageCalls {
    decltype(&::heif_image_create) create = nullptr;
    decltype(&::heif_image_add_plane) addPlane = nullptr;
    decltype(&::heif_image_get_plane) getPlane = nullptr;
    decltype(&::heif_image_release) release = nullptr;
    decltype(&::heif_nclx_color_profile_alloc) nclxAlloc = nullptr;
    decltype(&::heif_nclx_color_profile_free) nclxFree = nullptr;
    decltype(&::heif_nclx_color_profile_set_color_primaries) setPrimaries = nullptr;
    decltype(&::heif_nclx_color_profile_set_transfer_characteristics) setTransfer = nullptr;
    decltype(&::heif_nclx_color_profile_set_matrix_coefficients) setMatrix = nullptr;
    decltype(&::heif_image_set_nclx_color_profile) setNclx = nullptr;
};

// Their ids, as heif_decoding_options.decoder_id names them.
inline constexpr const char* kCallingThreadHevcId = "tracel-libde265";
inline constexpr const char* kCallingThreadAv1Id = "tracel-dav1d";

// Each plugin ranks above libheif's own for its format; null when its codec
// library or one of its functions cannot be loaded (`failure` says why).
// Made once, called under libheif's load; `calls` must outlive them.
const heif_decoder_plugin* CallingThreadHevcDecoder(const HeifImageCalls& calls,
                                                    LoadFailure& failure);
const heif_decoder_plugin* CallingThreadAv1Decoder(const HeifImageCalls& calls,
                                                   LoadFailure& failure);

// ---- What both decoders do with a decoded picture.

inline constexpr heif_error kHeifOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};
inline constexpr heif_error kHeifOutOfMemory = {heif_error_Memory_allocation_error,
                                                heif_suberror_Unspecified, "out of memory"};

// Adds a plane of w x h samples of `bits` to the image, copied row by row
// from `source` (rows `sourceStride` bytes apart; one byte a sample up to 8
// bits, two above).
heif_error AddCopiedPlane(const HeifImageCalls& calls, heif_image* image, heif_channel channel,
                          int w, int h, int bits, const std::uint8_t* source,
                          std::ptrdiff_t sourceStride);

// Gives the image the colour description its stream carries; a value libheif
// does not know fails the decode only when it is strict.
heif_error SetStreamColour(const HeifImageCalls& calls, heif_image* image, std::uint16_t primaries,
                           std::uint16_t transfer, std::uint16_t matrix, bool fullRange,
                           bool strict);

}  // namespace tracel::imaging
