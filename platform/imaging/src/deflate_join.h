// SPDX-License-Identifier: GPL-3.0-or-later
// Raw deflate streams, each compressed on its own, joined into one: every
// stream but the last is made to continue (its final-block bit cleared and
// an empty stored block appended, which ends it on a byte boundary), so the
// pieces follow one another as one stream any inflater reads. libdeflate
// compresses whole buffers only and always ends with a final block; this is
// what lets its bands, compressed in parallel, form one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracel::imaging {

// Where the last block of a complete raw deflate stream begins (the bit
// holding its final flag) and where the stream ends, in bits from the
// start; false when the data is not one whole, valid deflate stream.
struct DeflateEnd {
    std::size_t finalBlockBit = 0;
    std::size_t endBit = 0;
};
bool FindDeflateEnd(const std::uint8_t* data, std::size_t size, DeflateEnd& end);

// Turns a complete raw deflate stream into one that another may follow;
// false (the stream untouched) when it is not a valid deflate stream.
bool MakeDeflateContinue(std::vector<std::uint8_t>& stream);

}  // namespace tracel::imaging
