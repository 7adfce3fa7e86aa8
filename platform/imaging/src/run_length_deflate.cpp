// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_length_deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tracel/gray_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRACEL_RUN_FINDER_AVX2 1
#else
#define TRACEL_RUN_FINDER_AVX2 0
#endif

namespace tracel::imaging {
namespace {

constexpr unsigned kMinMatch = 3, kMaxMatch = 258;
constexpr unsigned kLitLenSymbols = 286, kDistSymbols = 30, kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxBits = 15, kMaxCodeLengthBits = 7;
constexpr std::size_t kMaxStored = 65535;

// Length codes 257..285: the first length of each and its extra bits.
constexpr unsigned short kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned char kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0..28) of each match length; 258 has its own code, not
// 284 with all extra bits set.
struct LengthCodes {
    unsigned char of[kMaxMatch + 1] = {};
};
constexpr LengthCodes MakeLengthCodes() {
    LengthCodes t;
    for (unsigned c = 0; c < 29; ++c) {
        const unsigned end = c == 28 ? kMaxMatch + 1 : kLengthBase[c] + (1u << kLengthExtra[c]);
        for (unsigned l = kLengthBase[c]; l < end && l <= kMaxMatch; ++l)
            t.of[l] = static_cast<unsigned char>(c);
    }
    return t;
}
constexpr LengthCodes kLengthCode = MakeLengthCodes();

// Canonical codes for the lengths, bit-reversed: deflate sends a Huffman
// code from its top bit, our writer from its bottom bit.
void CanonicalCodes(const std::uint8_t* lengths, std::size_t n, std::uint16_t* codes) {
    unsigned count[kMaxBits + 1] = {}, next[kMaxBits + 1] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    for (unsigned bits = 1, code = 0; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned len = lengths[i];
        if (len == 0) {
            codes[i] = 0;
            continue;
        }
        unsigned code = next[len]++, reversed = 0;
        for (unsigned b = 0; b < len; ++b, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[i] = static_cast<std::uint16_t>(reversed);
    }
}

// The fixed code's lengths (RFC 1951, 3.2.6).
struct FixedCode {
    std::uint8_t litLen[288], dist[kDistSymbols];
    std::uint16_t litCode[288], distCode[kDistSymbols];
    FixedCode() {
        for (unsigned s = 0; s < 288; ++s) litLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::fill(dist, dist + kDistSymbols, 5);
        CanonicalCodes(litLen, 288, litCode);
        CanonicalCodes(dist, kDistSymbols, distCode);
    }
};
const FixedCode& Fixed() {
    static const FixedCode code;
    return code;
}

void Store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Bits from the low end of a 64-bit word, whole bytes stored 8 at a time:
// at least 8 bytes of room past `p` at every Flush.
struct BitWriter {
    std::uint8_t* p;
    std::uint64_t bits;
    unsigned count;
    // v < 2^n, and count + n < 64 (after a Flush, up to 56 bits).
    void Put(std::uint64_t v, unsigned n) {
        bits |= v << count;
        count += n;
    }
    void Flush() {
        Store64(p, bits);
        p += count >> 3;
        bits >>= count & ~7u;  // count < 64
        count &= 7;
    }
    void PutFlushed(std::uint64_t v, unsigned n) {
        Put(v, n);
        Flush();
    }
    void AlignToByte() {
        count = (count + 7) & ~7u;
        Flush();
    }
};

// Bit k: p[k] == p[k - 1], for the n <= 64 bytes from p (p[-1] readable).
std::uint64_t RepeatMaskPortable(const std::uint8_t* p, std::size_t n) {
    std::uint64_t mask = 0;
    const std::uint8_t* before = p - 1;  // p[k - 1] with k = 0 would wrap the index around
    for (std::size_t k = 0; k < n; ++k) mask |= std::uint64_t(p[k] == before[k]) << k;
    return mask;
}

void RepeatMasksPortable(const std::uint8_t* p, std::size_t blocks, std::uint64_t* masks) {
    for (std::size_t b = 0; b < blocks; ++b) masks[b] = RepeatMaskPortable(p + 64 * b, 64);
}

#if TRACEL_RUN_FINDER_AVX2
__attribute__((target("avx2"))) void RepeatMasksAvx2(const std::uint8_t* p, std::size_t blocks,
                                                     std::uint64_t* masks) {
    for (std::size_t b = 0; b < blocks; ++b, p += 64) {
        const auto* q = reinterpret_cast<const __m256i*>(p);
        const auto* before = reinterpret_cast<const __m256i*>(p - 1);
        const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(q), _mm256_loadu_si256(before));
        const __m256i high =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), _mm256_loadu_si256(before + 1));
        masks[b] = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(low))) |
                   std::uint64_t(std::uint32_t(_mm256_movemask_epi8(high))) << 32;
    }
}
#else
void RepeatMasksAvx2(const std::uint8_t* p, std::size_t blocks, std::uint64_t* masks) {
    RepeatMasksPortable(p, blocks, masks);
}
#endif

// The code lengths of a block's lengths sequence, run-length coded with
// codes 16 (repeat the last 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros).
struct CodeLengthItems {
    std::uint8_t symbol[kLitLenSymbols + kDistSymbols];
    std::uint8_t extra[kLitLenSymbols + kDistSymbols];
    std::size_t n = 0;
    void Add(unsigned s, unsigned e) {
        symbol[n] = static_cast<std::uint8_t>(s);
        extra[n++] = static_cast<std::uint8_t>(e);
    }
};

void RunLengthCodeLengths(const std::uint8_t* lengths, std::size_t total, CodeLengthItems& items) {
    for (std::size_t i = 0; i < total;) {
        const std::uint8_t len = lengths[i];
        std::size_t run = 1;
        while (i + run < total && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                items.Add(18, unsigned(std::min<std::size_t>(run, 138) - 11));
            if (run >= 3) {
                items.Add(17, unsigned(run - 3));
                run = 0;
            }
        } else {
            items.Add(len, 0);
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                items.Add(16, unsigned(std::min<std::size_t>(run, 6) - 3));
        }
        for (; run > 0; --run) items.Add(len, 0);
    }
}

constexpr unsigned ExtraBitsOfCodeLength(unsigned symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// One symbol's bits, ready to write: the code and what follows it in the
// low bits, their count in the low 6 bits.
using SymbolBits = std::uint64_t;

// Symbols for a run of r bytes repeating `last`, as AddRun and EndRun write
// them; the room is the caller's to ensure.
std::uint16_t* PutRunUnchecked(std::uint16_t* out, std::size_t r, std::uint8_t last) {
    for (; r >= kMaxMatch + kMinMatch; r -= kMaxMatch) *out++ = 256 + kMaxMatch;
    if (r > kMaxMatch) {
        *out++ = static_cast<std::uint16_t>(256 + r - kMinMatch);
        r = kMinMatch;
    }
    if (r >= kMinMatch) {
        *out++ = static_cast<std::uint16_t>(256 + r);
        return out;
    }
    for (; r > 0; --r) *out++ = last;
    return out;
}

// Huffman's code lengths in place of the m >= 2 weights, lightest first
// (Moffat and Katajainen's in-place construction): w[k] becomes the length
// of the k-th lightest symbol's code, so w[0] is the longest.
void HuffmanDepths(std::uint64_t* w, std::size_t m) {
    // Joining: each internal node, in the order made, takes the place of a
    // weight used up, and then holds the index of its parent.
    w[0] += w[1];
    std::size_t root = 0, leaf = 2;
    for (std::size_t next = 1; next + 1 < m; ++next) {
        if (leaf >= m || w[root] < w[leaf]) {
            w[next] = w[root];
            w[root++] = next;
        } else {
            w[next] = w[leaf++];
        }
        if (leaf >= m || (root < next && w[root] < w[leaf])) {
            w[next] += w[root];
            w[root++] = next;
        } else {
            w[next] += w[leaf++];
        }
    }
    // Depths of the internal nodes, from the root down.
    w[m - 2] = 0;
    for (std::size_t next = m - 2; next-- > 0;) w[next] = w[w[next]] + 1;
    // Leaf depths from the number of internal nodes at each depth.
    std::size_t available = 1, used = 0, depth = 0, next = m;
    std::ptrdiff_t node = std::ptrdiff_t(m) - 2;
    while (available > 0) {
        while (node >= 0 && w[node] == depth) {
            ++used;
            --node;
        }
        for (; available > used; --available) w[--next] = depth;
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

}  // namespace

void LimitedCodeLengths(const std::uint32_t* freq, std::size_t n, unsigned limit,
                        std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, 0);
    std::vector<std::uint16_t> leaves;
    for (std::size_t s = 0; s < n; ++s)
        if (freq[s] != 0) leaves.push_back(static_cast<std::uint16_t>(s));
    if (leaves.size() < 2) {
        // Every decoder takes a complete code: one symbol alone gets a partner.
        const std::size_t used = leaves.empty() ? 0 : leaves[0];
        lengths[used] = 1;
        lengths[used == 0 ? 1 : 0] = 1;
        return;
    }
    // Lightest first, ties by symbol.
    std::vector<std::uint64_t> keys(leaves.size());
    for (std::size_t k = 0; k < leaves.size(); ++k)
        keys[k] = std::uint64_t(freq[leaves[k]]) << 16 | leaves[k];
    std::sort(keys.begin(), keys.end());
    for (std::size_t k = 0; k < leaves.size(); ++k) leaves[k] = std::uint16_t(keys[k] & 0xFFFF);
    const std::size_t m = leaves.size();
    // Huffman's code where it is no deeper than the limit (usually), else
    // package-merge.
    for (std::size_t k = 0; k < m; ++k) keys[k] >>= 16;
    HuffmanDepths(keys.data(), m);
    if (keys[0] <= limit) {
        for (std::size_t k = 0; k < m; ++k) lengths[leaves[k]] = std::uint8_t(keys[k]);
        return;
    }
    // Level `limit - 1` holds the leaves; each level above merges the leaves
    // with the pairs of the level below (leaves first among equal weights).
    // A level holds at most 2m - 1 items.
    const std::size_t width = 2 * m;
    std::unique_ptr<std::uint8_t[]> isPair(new std::uint8_t[limit * width]);
    std::unique_ptr<std::uint64_t[]> weights(new std::uint64_t[2 * width]);
    std::uint64_t* below = weights.get();
    std::uint64_t* merged = below + width;
    std::size_t belowCount = m;
    for (std::size_t k = 0; k < m; ++k) {
        below[k] = freq[leaves[k]];
        isPair[(limit - 1) * width + k] = 0;
    }
    for (unsigned level = limit - 1; level-- > 0;) {
        const std::size_t pairs = belowCount / 2;
        std::uint8_t* pairFlags = isPair.get() + level * width;
        std::size_t count = 0;
        for (std::size_t i = 0, j = 0; i < m || j < pairs; ++count) {
            const std::uint64_t pair = j < pairs ? below[2 * j] + below[2 * j + 1] : UINT64_MAX;
            const bool leaf = i < m && freq[leaves[i]] <= pair;
            merged[count] = leaf ? freq[leaves[i]] : pair;
            pairFlags[count] = leaf ? 0 : 1;
            i += leaf;
            j += !leaf;
        }
        std::swap(below, merged);
        belowCount = count;
    }
    // The first 2m - 2 items of the top level are taken; each leaf among the
    // taken items of a level adds a bit to its symbol's code, each pair takes
    // two items of the level below.
    std::size_t taken = 2 * m - 2;
    for (unsigned level = 0; level < limit && taken > 0; ++level) {
        std::size_t leafCount = 0;
        for (std::size_t k = 0; k < taken; ++k) leafCount += isPair[level * width + k] == 0;
        for (std::size_t k = 0; k < leafCount; ++k) ++lengths[leaves[k]];
        taken = 2 * (taken - leafCount);
    }
}

RunLengthDeflate::RunLengthDeflate(bool allowAvx2)
    : avx2_(allowAvx2 && CpuHasAvx2()), symbols_(new std::uint16_t[kBlockSymbols]) {}

void RunLengthDeflate::Reset() {
    started_ = false;
    last_ = 0;
    run_ = 0;
    symbolCount_ = 0;
    beforeBlock_ = 0;
    outSize_ = 0;
    bits_ = 0;
    bitCount_ = 0;
}

void RunLengthDeflate::Write(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (!started_) {
        started_ = true;
        last_ = data[0];
        PutLiteral(data[0]);
        ++data;
        --n;
    }
    Parse(data, n);
}

void RunLengthDeflate::Parse(const std::uint8_t* data, std::size_t n) {
    // The first byte against the last of the piece before; then 64 bytes at a
    // time against the byte before each.
    std::size_t i = 0;
    if (n > 0) {
        if (data[0] == last_) {
            AddRun(1);
        } else {
            EndRun();
            last_ = data[0];
            PutLiteral(data[0]);
        }
        i = 1;
    }
    std::uint64_t masks[64];
    while (i < n) {
        const std::size_t left = n - i;
        const std::size_t blocks = std::min<std::size_t>(left / 64, 64);
        if (blocks == 0) {
            masks[0] = RepeatMaskPortable(data + i, left);
        } else if (avx2_) {
            RepeatMasksAvx2(data + i, blocks, masks);
        } else {
            RepeatMasksPortable(data + i, blocks, masks);
        }
        for (std::size_t b = 0; b < std::max<std::size_t>(blocks, 1); ++b) {
            const std::uint8_t* p = data + i + 64 * b;
            const unsigned count = blocks == 0 ? unsigned(left) : 64;
            const std::uint64_t mask = masks[b];
            // Room for every symbol these bytes can end: one a byte, and the
            // waiting run's.
            if (symbolCount_ + count + 4 + (run_ + count) / kMaxMatch <= kBlockSymbols) {
                ParseUnchecked(p, mask, count);
                continue;
            }
            for (unsigned k = 0; k < count;) {
                const std::uint64_t rest = mask >> k;
                if ((rest & 1) != 0) {
                    const unsigned r = std::min(unsigned(std::countr_one(rest)), count - k);
                    AddRun(r);
                    k += r;
                } else {
                    const unsigned z = rest == 0
                                           ? count - k
                                           : std::min(unsigned(std::countr_zero(rest)), count - k);
                    EndRun();
                    for (unsigned j = k; j < k + z; ++j) {
                        last_ = p[j];
                        PutLiteral(p[j]);
                    }
                    k += z;
                }
            }
        }
        i += blocks == 0 ? left : 64 * blocks;
    }
}

// The symbols of `count` bytes from p (bit k of mask: p[k] repeats the byte
// before it) where the block has room for them all: each byte that does not
// repeat ends the waiting run and is a literal.
void RunLengthDeflate::ParseUnchecked(const std::uint8_t* p, std::uint64_t mask, unsigned count) {
    std::uint64_t literals = ~mask;
    if (count < 64) literals &= (std::uint64_t(1) << count) - 1;
    if (literals == 0) {
        run_ += count;
        return;
    }
    std::uint16_t* out = symbols_.get() + symbolCount_;
    std::size_t run = run_;
    std::uint8_t last = last_;
    unsigned at = 0;
    do {
        const unsigned j = unsigned(std::countr_zero(literals));
        literals &= literals - 1;
        run += j - at;
        if (run <= kMaxMatch) {
            // Without a branch on the run's length: a match, or 0-2 literals.
            out[0] = run >= kMinMatch ? static_cast<std::uint16_t>(256 + run) : last;
            out[1] = last;
            out += run >= kMinMatch ? 1 : run;
        } else {
            out = PutRunUnchecked(out, run, last);
        }
        run = 0;
        last = p[j];
        *out++ = last;
        at = j + 1;
    } while (literals != 0);
    run_ = count - at;
    last_ = last;
    symbolCount_ = std::size_t(out - symbols_.get());
}

// A run is written as matches of 258 while more than 260 bytes are waiting,
// so its end is the same however the input was cut.
void RunLengthDeflate::AddRun(std::size_t n) {
    run_ += n;
    while (run_ >= kMaxMatch + kMinMatch) {
        PutMatch(kMaxMatch);
        run_ -= kMaxMatch;
    }
}

// The waiting run as matches, its last 3 kept together (259 is 256 + 3, not
// 258 and a literal); fewer than 3 bytes go as literals.
void RunLengthDeflate::EndRun() {
    std::size_t r = run_;
    run_ = 0;
    for (; r >= kMaxMatch + kMinMatch; r -= kMaxMatch) PutMatch(kMaxMatch);
    if (r > kMaxMatch) {
        PutMatch(unsigned(r - kMinMatch));
        r = kMinMatch;
    }
    if (r >= kMinMatch) {
        PutMatch(unsigned(r));
        return;
    }
    for (; r > 0; --r) PutLiteral(last_);
}

void RunLengthDeflate::PutLiteral(std::uint8_t b) {
    symbols_[symbolCount_++] = b;
    if (symbolCount_ == kBlockSymbols) EndBlock(false);
}

void RunLengthDeflate::PutMatch(unsigned length) {
    symbols_[symbolCount_++] = static_cast<std::uint16_t>(256 + length);
    if (symbolCount_ == kBlockSymbols) EndBlock(false);
}

void RunLengthDeflate::Reserve(std::size_t bytes) {
    const std::size_t need = outSize_ + bytes;
    if (need <= outRoom_) return;
    const std::size_t room = std::max({need, 2 * outRoom_, std::size_t(64) << 10});
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[room]);
    if (outSize_ > 0) std::memcpy(grown.get(), out_.get(), outSize_);
    out_ = std::move(grown);
    outRoom_ = room;
}

// The block's symbols in the smallest of the three forms, then a new block.
void RunLengthDeflate::EndBlock(bool final) {
    // How often each symbol occurs, counted in four tables so that repeats
    // of one symbol do not wait on each other.
    std::uint32_t tables[4][256 + kMaxMatch + 1] = {};
    const std::uint16_t* symbols = symbols_.get();
    std::size_t at = 0;
    for (; at + 4 <= symbolCount_; at += 4) {
        ++tables[0][symbols[at]];
        ++tables[1][symbols[at + 1]];
        ++tables[2][symbols[at + 2]];
        ++tables[3][symbols[at + 3]];
    }
    for (; at < symbolCount_; ++at) ++tables[0][symbols[at]];
    std::uint32_t counts[256 + kMaxMatch + 1];
    for (unsigned s = 0; s <= 256 + kMaxMatch; ++s)
        counts[s] = tables[0][s] + tables[1][s] + tables[2][s] + tables[3][s];
    blockBytes_ = 0;
    for (unsigned s = 0; s < 256; ++s) blockBytes_ += counts[s];
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length)
        blockBytes_ += std::size_t(counts[256 + length]) * length;
    std::uint32_t litFreq[kLitLenSymbols] = {}, distFreq[kDistSymbols] = {};
    std::copy(counts, counts + 256, litFreq);
    litFreq[kEndOfBlock] = 1;
    std::uint64_t extraBits = 0;
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length) {
        const std::uint32_t c = counts[256 + length];
        if (c == 0) continue;
        const unsigned code = kLengthCode.of[length];
        litFreq[257 + code] += c;
        distFreq[0] += c;
        extraBits += std::uint64_t(c) * kLengthExtra[code];
    }
    std::uint8_t litLen[kLitLenSymbols], distLen[kDistSymbols];
    LimitedCodeLengths(litFreq, kLitLenSymbols, kMaxBits, litLen);
    LimitedCodeLengths(distFreq, kDistSymbols, kMaxBits, distLen);

    unsigned hlit = kLitLenSymbols, hdist = kDistSymbols;
    while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
    while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;
    std::uint8_t allLengths[kLitLenSymbols + kDistSymbols];
    std::copy(litLen, litLen + hlit, allLengths);
    std::copy(distLen, distLen + hdist, allLengths + hlit);
    CodeLengthItems items;
    RunLengthCodeLengths(allLengths, hlit + hdist, items);
    std::uint32_t clFreq[kCodeLengthSymbols] = {};
    for (std::size_t k = 0; k < items.n; ++k) ++clFreq[items.symbol[k]];
    std::uint8_t clLen[kCodeLengthSymbols];
    LimitedCodeLengths(clFreq, kCodeLengthSymbols, kMaxCodeLengthBits, clLen);
    unsigned hclen = kCodeLengthSymbols;
    while (hclen > 4 && clLen[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * hclen + extraBits;
    for (unsigned s = 0; s < kCodeLengthSymbols; ++s)
        dynamicBits += std::uint64_t(clFreq[s]) * (clLen[s] + ExtraBitsOfCodeLength(s));
    std::uint64_t fixedBits = 3 + extraBits;
    const FixedCode& fixed = Fixed();
    for (unsigned s = 0; s < kLitLenSymbols; ++s) {
        dynamicBits += std::uint64_t(litFreq[s]) * litLen[s];
        fixedBits += std::uint64_t(litFreq[s]) * fixed.litLen[s];
    }
    for (unsigned s = 0; s < kDistSymbols; ++s) {
        dynamicBits += std::uint64_t(distFreq[s]) * distLen[s];
        fixedBits += std::uint64_t(distFreq[s]) * fixed.dist[s];
    }
    const std::uint64_t pieces =
        std::max<std::uint64_t>(1, (blockBytes_ + kMaxStored - 1) / kMaxStored);
    const std::uint64_t storedBits = pieces * (3 + 32) + (8 - (bitCount_ + 3) % 8) % 8 +
                                     (pieces - 1) * 5 + 8 * std::uint64_t(blockBytes_);

    if (storedBits < dynamicBits && storedBits < fixedBits) {
        WriteStored(final);
    } else {
        const bool useFixed = fixedBits < dynamicBits;
        Reserve(std::size_t((useFixed ? fixedBits : dynamicBits) / 8) + 16);
        BitWriter w{out_.get() + outSize_, bits_, bitCount_};
        w.PutFlushed((final ? 1u : 0u) | (useFixed ? 1u : 2u) << 1, 3);
        const std::uint8_t* ll = litLen;
        const std::uint8_t* dl = distLen;
        std::uint16_t litCode[kLitLenSymbols], distCode[kDistSymbols];
        const std::uint16_t* lc = litCode;
        const std::uint16_t* dc = distCode;
        if (useFixed) {
            ll = fixed.litLen;
            dl = fixed.dist;
            lc = fixed.litCode;
            dc = fixed.distCode;
        } else {
            CanonicalCodes(litLen, kLitLenSymbols, litCode);
            CanonicalCodes(distLen, kDistSymbols, distCode);
            std::uint16_t clCode[kCodeLengthSymbols];
            CanonicalCodes(clLen, kCodeLengthSymbols, clCode);
            w.PutFlushed((hlit - 257) | (hdist - 1) << 5 | (hclen - 4) << 10, 14);
            for (unsigned k = 0; k < hclen; ++k) w.PutFlushed(clLen[kCodeLengthOrder[k]], 3);
            for (std::size_t k = 0; k < items.n; ++k) {
                const unsigned s = items.symbol[k];
                w.Put(clCode[s], clLen[s]);
                w.PutFlushed(items.extra[k], ExtraBitsOfCodeLength(s));
            }
        }
        // Every symbol one table entry: a literal's code, or a match's length
        // code, extra bits and distance code together (at most 35 bits).
        SymbolBits table[256 + kMaxMatch + 1];
        for (unsigned b = 0; b < 256; ++b) table[b] = SymbolBits(lc[b]) << 6 | ll[b];
        for (unsigned length = kMinMatch; length <= kMaxMatch; ++length) {
            const unsigned code = kLengthCode.of[length], s = 257 + code;
            const unsigned extra = kLengthExtra[code];
            const SymbolBits bits = SymbolBits(lc[s]) |
                                    SymbolBits(length - kLengthBase[code]) << ll[s] |
                                    SymbolBits(dc[0]) << (ll[s] + extra);
            table[256 + length] = bits << 6 | (ll[s] + extra + dl[0]);
        }
        // Two symbols a store where any two fit the 56 bits a Flush leaves
        // (with one distance, always: at most 15 + 5 + 1 bits a symbol).
        unsigned longest = 0;
        for (unsigned sym = 0; sym <= 256 + kMaxMatch; ++sym)
            if (counts[sym] != 0) longest = std::max(longest, unsigned(table[sym] & 63));
        std::size_t k = 0;
        if (2 * longest <= 56)
            for (; k + 2 <= symbolCount_; k += 2) {
                const SymbolBits a = table[symbols[k]], b = table[symbols[k + 1]];
                w.Put(a >> 6, unsigned(a & 63));
                w.PutFlushed(b >> 6, unsigned(b & 63));
            }
        for (; k < symbolCount_; ++k) {
            const SymbolBits e = table[symbols[k]];
            w.PutFlushed(e >> 6, unsigned(e & 63));
        }
        w.PutFlushed(lc[kEndOfBlock], ll[kEndOfBlock]);
        outSize_ = std::size_t(w.p - out_.get());
        bits_ = w.bits;
        bitCount_ = w.count;
    }
    beforeBlock_ = last_;
    symbolCount_ = 0;
}

// The block's bytes, rebuilt from its symbols, in stored blocks of at most
// 65535 bytes.
void RunLengthDeflate::WriteStored(bool final) {
    stored_.resize(blockBytes_);
    std::uint8_t before = beforeBlock_;
    std::size_t at = 0;
    for (std::size_t k = 0; k < symbolCount_; ++k) {
        const unsigned s = symbols_[k];
        if (s < 256) {
            before = static_cast<std::uint8_t>(s);
            stored_[at++] = before;
        } else {
            std::memset(stored_.data() + at, before, s - 256);
            at += s - 256;
        }
    }
    const std::size_t pieces =
        std::max<std::size_t>(1, (blockBytes_ + kMaxStored - 1) / kMaxStored);
    Reserve(blockBytes_ + 6 * pieces + 16);
    BitWriter w{out_.get() + outSize_, bits_, bitCount_};
    for (std::size_t piece = 0, from = 0; piece < pieces; ++piece) {
        const std::size_t size = std::min(kMaxStored, blockBytes_ - from);
        w.Put(final && piece + 1 == pieces ? 1 : 0, 3);
        w.AlignToByte();
        const std::uint8_t head[4] = {std::uint8_t(size), std::uint8_t(size >> 8),
                                      std::uint8_t(~size), std::uint8_t(~size >> 8)};
        std::memcpy(w.p, head, 4);
        if (size > 0) std::memcpy(w.p + 4, stored_.data() + from, size);
        w.p += 4 + size;
        from += size;
    }
    outSize_ = std::size_t(w.p - out_.get());
    bits_ = 0;
    bitCount_ = 0;
}

void RunLengthDeflate::Finish(bool final) {
    EndRun();
    if (final) {
        EndBlock(true);
    } else {
        if (symbolCount_ > 0) EndBlock(false);
        // An empty stored block: the stream ends on a byte boundary, open.
        Reserve(16);
        BitWriter w{out_.get() + outSize_, bits_, bitCount_};
        w.Put(0, 3);
        w.AlignToByte();
        const std::uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(w.p, empty, 4);
        outSize_ = std::size_t(w.p - out_.get()) + 4;
        bits_ = 0;
        bitCount_ = 0;
        return;
    }
    Reserve(8);
    if (bitCount_ > 0) out_[outSize_++] = static_cast<std::uint8_t>(bits_);
    bits_ = 0;
    bitCount_ = 0;
}

}  // namespace tracel::imaging
