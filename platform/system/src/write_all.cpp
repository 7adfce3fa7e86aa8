// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tracel {

// Repeats write() from where a short write stopped, retries on EINTR, and returns 0 or the errno
// of the first other failure.
int WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tracel
