// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_sink.h"

#include "tracel/write_all.h"

namespace tracel::imaging {

// Gathers small writes in memory and passes them to the descriptor in larger blocks; the caller
// must end with Flush, since destruction drops what is still held.
bool ByteSink::Write(const void* data, std::size_t size) {
    if (!ok_) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    written_ += size;
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }
    // Held bytes go out first, so the descriptor receives everything in call order.
    if (!Flush()) return false;
    if (size >= kBufferSize) {
        ok_ = tracel::WriteAll(fd_, p, size) == 0;
        return ok_;
    }
    buffer_.insert(buffer_.end(), p, p + size);
    return true;
}

bool ByteSink::Flush() {
    if (!ok_) return false;
    if (!buffer_.empty()) {
        ok_ = tracel::WriteAll(fd_, buffer_.data(), buffer_.size()) == 0;
        buffer_.clear();
    }
    return ok_;
}

}  // namespace tracel::imaging
