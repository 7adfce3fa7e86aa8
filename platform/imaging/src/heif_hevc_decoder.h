// SPDX-License-Identifier: GPL-3.0-or-later
// An HEVC decoder for libheif over libde265 that decodes on the calling
// thread. libheif's own libde265 plugin always starts a worker thread and
// does not look whether it started: where no thread can start (ulimit -u),
// the decode then waits forever for a worker that does not exist. This one
// starts none, so a HEIC decode needs only the thread that asked for it.
#pragma once

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include "late_library.h"

namespace tracel::imaging {

// The libheif functions the decoder builds its pictures with.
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

// Its id, as heif_decoding_options.decoder_id names it.
inline constexpr const char* kCallingThreadHevcId = "tracel-libde265";

// The plugin, ahead of libheif's libde265 one for HEVC; null when libde265
// or one of its functions cannot be loaded (`failure` says why). Made once,
// called under libheif's load; `calls` must outlive it.
const heif_decoder_plugin* CallingThreadHevcDecoder(const HeifImageCalls& calls,
                                                    LoadFailure& failure);

}  // namespace tracel::imaging
