// SPDX-License-Identifier: GPL-3.0-or-later
// Where the processor family has no AVX2 (the WebAssembly build), the AVX2
// names are the portable forms: UseAvx2 is false there and never picks them,
// but the dispatchers still name both.
#include "gray_rule.h"

#if !TRACEL_AVX2_FORMS

#include "edge_rows.h"
#include "row_kernels.h"

namespace tracel::filters {

void GrayRowAvx2(std::uint8_t* row, std::uint32_t width) {
    GrayRowPortable(row, width);
}

void GrayRowIntoAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    for (std::size_t i = 0; i < std::size_t(width) * 3; i += 3) {
        const std::uint8_t v = GrayByIntegers(src[i + 2], src[i + 1], src[i]);
        dst[i] = v;
        dst[i + 1] = v;
        dst[i + 2] = v;
    }
}

void GrayRowPackedAvx2(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    GrayRowPackedPortable(src, dst, width);
}

void MapChannel0RowAvx2(std::uint8_t* row, std::uint32_t width, const std::uint8_t* table) {
    MapChannel0RowPortable(row, width, table);
}

void MapValuesRowAvx2(const std::uint8_t* values, const std::uint8_t* table, std::uint8_t* row,
                      std::uint32_t width) {
    MapValuesRowPortable(values, table, row, width);
}

void SobelRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                  std::uint8_t* out, std::uint32_t width, std::int16_t* scratch) {
    SobelRowPortable(above, row, below, out, width, scratch);
}

void LaplacianRowAvx2(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                      std::uint8_t* out, std::uint32_t width, std::int16_t* scratch) {
    LaplacianRowPortable(above, row, below, out, width, scratch);
}

}  // namespace tracel::filters

#endif  // !TRACEL_AVX2_FORMS
