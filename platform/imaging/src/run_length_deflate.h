// SPDX-License-Identifier: GPL-3.0-or-later
// Our own raw deflate (RFC 1951) encoder for rows that repeat byte by byte,
// as a drawing's packed rows do: every match is a run of the byte before
// (distance 1), found 64 bytes at a time (AVX2 where the processor has it,
// the same bytes without), and each block is stored in the smallest of a
// dynamic Huffman code (length-limited by package-merge), the fixed code,
// or as stored bytes. Input may come in pieces of any size: the output
// depends on the stream's bytes alone. A stream ends with a final block, or
// with an empty stored block on a byte boundary (as a zlib sync flush ends)
// so that another stream can follow it as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tracel::imaging {

class RunLengthDeflate {
  public:
    // Blocks end after this many symbols (literals and runs).
    static constexpr std::size_t kBlockSymbols = std::size_t(1) << 16;

    // `allowAvx2` false keeps to the portable run finder (the tests compare
    // both).
    explicit RunLengthDeflate(bool allowAvx2 = true);
    RunLengthDeflate(const RunLengthDeflate&) = delete;
    RunLengthDeflate& operator=(const RunLengthDeflate&) = delete;

    // A new stream: no bytes before, nothing written (the output's memory is kept).
    void Reset();
    // The stream's next n bytes.
    void Write(const std::uint8_t* data, std::size_t n);
    // Ends the stream: `final` with a final block; otherwise with an empty
    // stored block, byte-aligned, that the next stream's blocks may follow.
    // Reset before writing again.
    void Finish(bool final);
    // The stream's bytes so far (whole once finished).
    std::span<const std::uint8_t> Output() const { return {out_.get(), outSize_}; }

  private:
    void Parse(const std::uint8_t* data, std::size_t n);
    void ParseUnchecked(const std::uint8_t* p, std::uint64_t mask, unsigned count);
    void AddRun(std::size_t n);
    void EndRun();
    void PutLiteral(std::uint8_t b);
    void PutMatch(unsigned length);
    void EndBlock(bool final);
    void WriteStored(bool final);
    void Reserve(std::size_t bytes);

    bool avx2_ = false;
    // The parse: the last byte, and how many bytes after it repeat it not
    // yet written as matches.
    bool started_ = false;
    std::uint8_t last_ = 0;
    std::size_t run_ = 0;
    // The block in the making: symbols (a literal byte, or 256 + a match's
    // length), the bytes they stand for (once the block ends), and the byte
    // before the block's first (what a leading match repeats).
    std::unique_ptr<std::uint16_t[]> symbols_;
    std::size_t symbolCount_ = 0;
    std::size_t blockBytes_ = 0;
    std::uint8_t beforeBlock_ = 0;
    // Written bytes, and the bits (fewer than 8) not yet a whole byte.
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t outSize_ = 0, outRoom_ = 0;
    std::uint64_t bits_ = 0;
    unsigned bitCount_ = 0;
    std::vector<std::uint8_t> stored_;  // a stored block's bytes, rebuilt from its symbols
};

// Code lengths for the n symbols of `freq` (n >= 2, 2^limit >= n) that
// minimise the coded size with no length above `limit` (package-merge):
// 0 for unused symbols; at least two symbols always get a code, so the
// code is complete.
void LimitedCodeLengths(const std::uint32_t* freq, std::size_t n, unsigned limit,
                        std::uint8_t* lengths);

}  // namespace tracel::imaging
