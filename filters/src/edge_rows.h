// The row kernels of the two edge filters. Each writes the three edge values
// of every pixel of a row into out; above and below are the neighbouring rows
// of the source, the row itself where that row lies outside the picture.
// scratch holds EdgeScratchSize(width) 16-bit values for the vector forms;
// the portable forms use none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tracel::filters {

using EdgeRow = void (*)(const std::uint8_t* above, const std::uint8_t* row,
                         const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                         std::int16_t* scratch);

constexpr std::size_t EdgeScratchSize(std::uint32_t width) {
    return std::size_t(width) * 6;
}

void SobelRowPortable(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                      std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
void SobelRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                  std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);
void LaplacianRowPortable(const std::uint8_t* above, const std::uint8_t* row,
                          const std::uint8_t* below, std::uint8_t* out, std::uint32_t width,
                          std::int16_t* scratch);
void LaplacianRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                      std::uint8_t* out, std::uint32_t width, std::int16_t* scratch);

}  // namespace tracel::filters
