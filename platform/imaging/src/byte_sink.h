// SPDX-License-Identifier: GPL-3.0-or-later
// Where an encoder writes: a file descriptor with a buffer, remembering the
// first failure so encoders can check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracel::imaging {

class ByteSink {
  public:
    explicit ByteSink(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // False once any write has failed; later writes are dropped.
    bool Write(const void* data, std::size_t size);
    bool Flush();
    bool ok() const { return ok_; }
    std::uint64_t written() const { return written_; }

  private:
    static constexpr std::size_t kBufferSize = 1 << 18;
    int fd_;
    bool ok_ = true;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace tracel::imaging
