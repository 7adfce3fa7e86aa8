// SPDX-License-Identifier: GPL-3.0-or-later
// Reads forward through a file held in memory. A read past the end fails and
// returns nothing (or 0), and every read after it fails too, so a parser can
// read a whole structure and check ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tracel::imaging {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return data_.size() - pos_; }
    std::span<const std::uint8_t> Take(std::size_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return {};
        }
        std::span<const std::uint8_t> b = data_.subspan(pos_, n);
        pos_ += n;
        return b;
    }
    // Big-endian, as in ISO boxes.
    std::uint64_t Uint(std::size_t bytes) {
        std::uint64_t v = 0;
        for (const std::uint8_t b : Take(bytes)) v = v << 8 | b;
        return v;
    }
    std::uint32_t U8() { return std::uint32_t(Uint(1)); }
    std::uint32_t U16() { return std::uint32_t(Uint(2)); }
    std::uint32_t U32() { return std::uint32_t(Uint(4)); }
    // Little-endian, as in GIF.
    std::uint32_t U16Le() {
        const std::span<const std::uint8_t> b = Take(2);
        return b.empty() ? 0 : std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace tracel::imaging
