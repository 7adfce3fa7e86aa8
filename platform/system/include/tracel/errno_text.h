// SPDX-License-Identifier: GPL-3.0-or-later
// The system's text for an errno, in every message that quotes one.
#pragma once

#include <string>
#include <system_error>

namespace tracel {

// strerror's text without its shared buffer: jobs run in parallel.
inline std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

}  // namespace tracel
