// SPDX-License-Identifier: GPL-3.0-or-later
// Many distinct photos of one size for the batch benchmarks: windows of the
// tiled 24-megapixel bench photo, each at its own offset and mirrored its
// own way, saved as JPEGs by the imaging library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tracel::bench {

// folder/photo-000.jpg ... photo-<count - 1>.jpg of width x height (at most
// the bench photo's size), made on the first call and kept: a file "complete"
// marks a finished set. The paths in order, or none when they cannot be made.
std::vector<std::string> WindowPhotos(const std::filesystem::path& folder, int count,
                                      std::uint32_t width, std::uint32_t height);

}  // namespace tracel::bench
