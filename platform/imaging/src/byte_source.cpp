// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_source.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errno_status.h"

namespace tracel::imaging {

namespace {

// Reads from the descriptor are at least this large, so small reads (a
// chunk's header, a CRC) cost no system call each.
constexpr std::size_t kReadBlock = std::size_t(1) << 16;

}  // namespace

ByteSource::~ByteSource() {
    std::free(buffer_);
}

std::size_t ByteSource::ReadFd(std::uint8_t* into, std::size_t n) {
    while (!ended_ && failure_ == Gdiplus::Ok) {
        const ssize_t got = ::read(fd_, into, n);
        if (got > 0) return std::size_t(got);
        if (got == 0) {
            ended_ = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Standard input left non-blocking by whoever started us.
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0 && errno != EINTR)
                failure_ = StatusFromErrno(errno, Gdiplus::ReadFailed);
        } else if (errno != EINTR) {
            failure_ = StatusFromErrno(errno, Gdiplus::ReadFailed);
        }
    }
    return 0;
}

void ByteSource::Hold(std::size_t n) {
    if (held() >= n) return;
    if (begin_ != 0) {  // what was read makes room at the front
        std::memmove(buffer_, buffer_ + begin_, held());
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ < n) {
        // realloc moves large blocks by remapping their pages: nothing copied,
        // and pages not yet read into are never touched.
        const std::size_t grown =
            std::max({n, kReadBlock, capacity_ < SIZE_MAX / 2 ? capacity_ * 2 : n});
        auto* bigger = static_cast<std::uint8_t*>(std::realloc(buffer_, grown));
        if (bigger == nullptr) {
            failure_ = Gdiplus::OutOfMemory;
            return;
        }
        buffer_ = bigger;
        capacity_ = grown;
    }
    while (end_ < n) {
        const std::size_t got = ReadFd(buffer_ + end_, capacity_ - end_);
        if (got == 0) return;
        end_ += got;
    }
}

std::size_t ByteSource::Read(std::uint8_t* into, std::size_t n) {
    if (n == 0) return 0;
    if (held() == 0) {
        if (n >= kReadBlock) return ReadFd(into, n);
        Hold(1);
        if (held() == 0) return 0;
    }
    const std::size_t taken = std::min(n, held());
    std::memcpy(into, buffer_ + begin_, taken);
    begin_ += taken;
    if (begin_ == end_) begin_ = end_ = 0;
    return taken;
}

bool ByteSource::ReadExactly(std::uint8_t* into, std::size_t n) {
    while (n > 0) {
        const std::size_t got = Read(into, n);
        if (got == 0) return false;
        into += got;
        n -= got;
    }
    return true;
}

std::span<const std::uint8_t> ByteSource::Ahead(std::size_t n) {
    Hold(n);
    return {buffer_ + begin_, std::min(n, held())};
}

Gdiplus::Status ByteSource::ReadAll(std::size_t cap, std::span<const std::uint8_t>& all) {
    all = {};
    while (!ended_ && failure_ == Gdiplus::Ok) {
        if (held() >= cap) {
            std::uint8_t more = 0;  // whether anything follows the cap
            if (ReadFd(&more, 1) != 0) return Gdiplus::InputTooLarge;
            break;
        }
        Hold(std::min(cap, std::max(held() * 2, kReadBlock)));
    }
    if (failure_ != Gdiplus::Ok) return failure_;
    all = {buffer_ + begin_, held()};
    return Gdiplus::Ok;
}

}  // namespace tracel::imaging
