#include "byte_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tracel::imaging {
namespace {
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
}  // namespace

bool ByteSink::Write(const void* data, std::size_t size) {
    if (!ok_) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    written_ += size;
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }
    if (!Flush()) return false;
    if (size >= kBufferSize) {
        ok_ = WriteAll(fd_, p, size);
        return ok_;
    }
    buffer_.insert(buffer_.end(), p, p + size);
    return true;
}

bool ByteSink::Flush() {
    if (!ok_) return false;
    if (!buffer_.empty()) {
        ok_ = WriteAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    return ok_;
}

}  // namespace tracel::imaging
