// SPDX-License-Identifier: GPL-3.0-or-later
#include "deflate_join.h"

#include <array>
#include <cstring>

namespace tracel::imaging {
namespace {

// Bits are taken from the low end of each byte first, as deflate packs them.
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next 16 bits without taking them (zeros past the end).
    unsigned Peek16() {
        Fill();
        return static_cast<unsigned>(buffer_ & 0xFFFF);
    }
    // Takes n <= 16 bits; false past the end of the data.
    bool Skip(unsigned n) {
        Fill();
        if (n > count_) return false;
        buffer_ >>= n;
        count_ -= n;
        return true;
    }
    bool Read(unsigned n, unsigned& value) {
        value = Peek16() & ((1u << n) - 1);
        return Skip(n);
    }
    void AlignToByte() { Skip(count_ % 8); }
    std::size_t BitPosition() const { return next_ * 8 - count_; }
    // Skips whole bytes after AlignToByte.
    bool SkipBytes(std::size_t n) {
        const std::size_t at = BitPosition() / 8;
        if (n > size_ - at) return false;
        next_ = at + n;
        buffer_ = 0;
        count_ = 0;
        return true;
    }

  private:
    void Fill() {
        if (count_ > 16) return;
        if (size_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data_ + next_, 8);  // little-endian machines only (x86-64)
            buffer_ |= word << count_;
            next_ += (63 - count_) / 8;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && next_ < size_) {
            buffer_ |= std::uint64_t(data_[next_++]) << count_;
            count_ += 8;
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;  // next byte to load
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;  // bits held in buffer_
};

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 9;

// A canonical Huffman code: a table for codes of up to kFastBits bits and
// the counts per length for the rare longer ones.
class Huffman {
  public:
    // False when the lengths over-subscribe the code (incomplete codes are
    // allowed, as deflate allows a lone distance code).
    bool Build(const std::uint8_t* lengths, unsigned n) {
        count_.fill(0);
        for (unsigned s = 0; s < n; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - count_[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (unsigned len = 1; len <= kMaxBits; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count_[len]);
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) symbol_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        fast_.fill(0);
        // Codes in canonical order; each short one fills every entry it prefixes.
        unsigned code = 0, index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned i = 0; i < count_[len]; ++i, ++code, ++index) {
                const unsigned reversed = Reverse(code, len);
                for (unsigned fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                    fast_[fill] = static_cast<std::uint16_t>(unsigned(symbol_[index]) << 4 | len);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code not in the set or data that ends.
    int Decode(BitReader& bits) const {
        const unsigned peek = bits.Peek16();
        const unsigned entry = fast_[peek & ((1u << kFastBits) - 1)];
        if (entry != 0) return bits.Skip(entry & 15) ? int(entry >> 4) : -1;
        // Longer codes, one bit at a time (they are the rare symbols).
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            code |= int(peek >> (len - 1) & 1);
            const int count = count_[len];
            if (code - first < count)
                return bits.Skip(len) ? symbol_[std::size_t(index + code - first)] : -1;
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

  private:
    static unsigned Reverse(unsigned code, unsigned len) {
        unsigned r = 0;
        for (unsigned i = 0; i < len; ++i) r |= (code >> i & 1) << (len - 1 - i);
        return r;
    }

    std::array<std::uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0 = longer
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    std::array<std::uint16_t, 288> symbol_{};
};

// Extra bits after length symbols 257..285 and distance symbols 0..29.
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks the symbols of one Huffman-coded block up to its end-of-block code.
bool SkipCodedBlock(BitReader& bits, const Huffman& literals, const Huffman& distances) {
    for (;;) {
        const int symbol = literals.Decode(bits);
        if (symbol < 0 || symbol > 285) return false;
        if (symbol < 256) continue;
        if (symbol == 256) return true;
        if (!bits.Skip(kLengthExtra[symbol - 257])) return false;
        const int distance = distances.Decode(bits);
        if (distance < 0 || distance > 29 || !bits.Skip(kDistanceExtra[distance])) return false;
    }
}

bool ReadDynamicCodes(BitReader& bits, Huffman& literals, Huffman& distances) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned hlit = 0, hdist = 0, hclen = 0;
    if (!bits.Read(5, hlit) || !bits.Read(5, hdist) || !bits.Read(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) return false;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        unsigned v = 0;
        if (!bits.Read(3, v)) return false;
        codeLengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman lengthCode;
    if (!lengthCode.Build(codeLengths, 19)) return false;
    std::uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < hlit + hdist;) {
        const int symbol = lengthCode.Decode(bits);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0 || !bits.Read(2, repeat)) return false;
            value = lengths[i - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!bits.Read(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!bits.Read(7, repeat)) return false;
            repeat += 11;
        }
        if (i + repeat > hlit + hdist) return false;
        while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    return literals.Build(lengths, hlit) && distances.Build(lengths + hlit, hdist);
}

void FixedCodes(Huffman& literals, Huffman& distances) {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    literals.Build(lengths, 288);
    std::memset(lengths, 5, 30);
    distances.Build(lengths, 30);
}

}  // namespace

bool FindDeflateEnd(const std::uint8_t* data, std::size_t size, DeflateEnd& end) {
    BitReader bits(data, size);
    Huffman literals, distances;
    for (;;) {
        const std::size_t start = bits.BitPosition();
        unsigned final = 0, type = 0;
        if (!bits.Read(1, final) || !bits.Read(2, type)) return false;
        if (type == 0) {
            bits.AlignToByte();
            unsigned length = 0, check = 0;
            if (!bits.Read(16, length) || !bits.Read(16, check) || (length ^ check) != 0xFFFF ||
                !bits.SkipBytes(length))
                return false;
        } else if (type == 1) {
            FixedCodes(literals, distances);
            if (!SkipCodedBlock(bits, literals, distances)) return false;
        } else if (type == 2) {
            if (!ReadDynamicCodes(bits, literals, distances) ||
                !SkipCodedBlock(bits, literals, distances))
                return false;
        } else {
            return false;
        }
        if (final != 0) {
            end.finalBlockBit = start;
            end.endBit = bits.BitPosition();
            return end.endBit <= size * 8;
        }
    }
}

bool MakeDeflateContinue(std::vector<std::uint8_t>& stream) {
    DeflateEnd end;
    if (!FindDeflateEnd(stream.data(), stream.size(), end)) return false;
    stream[end.finalBlockBit / 8] &= static_cast<std::uint8_t>(~(1u << (end.finalBlockBit % 8)));
    // Then a stored block's header (not final, type 0: three zero bits), zeros to the
    // byte boundary, and its lengths: 0 and its complement.
    std::size_t bit = end.endBit + 3;
    stream.resize((bit + 7) / 8);
    const std::size_t used = end.endBit % 8;
    if (end.endBit / 8 < stream.size() && used != 0)
        stream[end.endBit / 8] &= static_cast<std::uint8_t>((1u << used) - 1);
    for (std::size_t i = (end.endBit + 7) / 8; i < stream.size(); ++i) stream[i] = 0;
    static constexpr std::uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), kEmptyStored, kEmptyStored + 4);
    return true;
}

}  // namespace tracel::imaging
