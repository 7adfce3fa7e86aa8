// Large pixel blocks, recycled: a fresh mapping of tens of megabytes costs a
// page fault per 4 KiB on first touch, so freed blocks are kept for reuse.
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
    void reset();

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;      // what the caller asked for
    std::size_t capacity_ = 0;  // what the block holds
};

// Gives the recycled blocks back to the system.
void TrimPixelBufferPool();

}  // namespace tracel::imaging
