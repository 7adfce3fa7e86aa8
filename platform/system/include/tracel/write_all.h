// SPDX-License-Identifier: GPL-3.0-or-later
// Writing to a descriptor until every byte is out.
#pragma once

#include <cstddef>

namespace tracel {

// Writes all `size` bytes, through short writes and interruptions. 0 or the errno.
int WriteAll(int fd, const void* data, std::size_t size);

}  // namespace tracel
