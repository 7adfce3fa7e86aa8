// SPDX-License-Identifier: GPL-3.0-or-later
// Where a decoder reads a pipe from: its bytes once, forward, as they arrive.
// The bytes a decoder looks at ahead of its reading wait in a buffer until
// it reads them; nothing read is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tracel/gdiplus_flat.h"

namespace tracel::imaging {

class ByteSource {
  public:
    explicit ByteSource(int fd) : fd_(fd) {}
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Up to `n` bytes into `into`, waiting for at least one: 0 only at the
    // end of the data or once a read failed (failure()).
    std::size_t Read(std::uint8_t* into, std::size_t n);
    // Exactly `n` bytes, or false at the end or a failure.
    bool ReadExactly(std::uint8_t* into, std::size_t n);
    // The next `n` bytes, not yet read (fewer where the data ends or a read failed).
    std::span<const std::uint8_t> Ahead(std::size_t n);
    // Everything left, held at once: Ok, or InputTooLarge past `cap` bytes,
    // or the read's failure.
    Gdiplus::Status ReadAll(std::size_t cap, std::span<const std::uint8_t>& all);
    // Ok, or why a read failed (not the data's end).
    Gdiplus::Status failure() const { return failure_; }

  private:
    std::size_t held() const { return end_ - begin_; }
    // Reads until `n` bytes are held, the data ends, a read fails or memory runs out.
    void Hold(std::size_t n);
    // One read of the descriptor, waiting for data when it does not block.
    std::size_t ReadFd(std::uint8_t* into, std::size_t n);

    int fd_;
    std::uint8_t* buffer_ = nullptr;  // held bytes in [begin_, end_)
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    Gdiplus::Status failure_ = Gdiplus::Ok;
};

}  // namespace tracel::imaging
