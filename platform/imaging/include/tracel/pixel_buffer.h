// SPDX-License-Identifier: GPL-3.0-or-later
// Large pixel blocks. A fresh mapping of tens of megabytes costs a page fault
// per 4 KiB on first touch, so while a run of many pictures is under way
// (while a PixelBufferReuse lives) a freed block is kept for the next picture.
// At any other time a freed block goes straight back to the system, so a
// program between pictures holds only the pictures it keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tracel::imaging {

class PixelBuffer {
  public:
    PixelBuffer() = default;
    // Empty on failure (out of memory or an injected fault).
    static PixelBuffer Allocate(std::size_t bytes);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Gives the block up: kept for reuse or freed, never by allocating.
    void reset() noexcept;

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;      // what the caller asked for
    std::size_t capacity_ = 0;  // what the block holds
};

// Freed blocks are kept for reuse while at least one of these lives, up to a
// bound (64 blocks, 1 GiB); when the last one ends they go back to the
// system. A batch holds one for its whole run; a window between drawings
// holds none.
class PixelBufferReuse {
  public:
    PixelBufferReuse() noexcept;
    ~PixelBufferReuse();
    PixelBufferReuse(const PixelBufferReuse&) = delete;
    PixelBufferReuse& operator=(const PixelBufferReuse&) = delete;
};

// Gives the kept blocks back to the system now (the library's shutdown does).
void TrimPixelBufferPool() noexcept;
// The bytes of the blocks kept for reuse now.
std::size_t PixelBufferPoolBytes() noexcept;

}  // namespace tracel::imaging
