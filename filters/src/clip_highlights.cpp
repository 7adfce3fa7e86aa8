#include "finish_tables.h"
#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {

void filters::ClipTable(int threshold, std::uint8_t* table) {
    for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v >= threshold ? 255 : v);
}

// Channel 0 at or above the threshold becomes 255, below it stays; the value
// goes into all three channels. No format gate: the lock gives 24-bit rows.
bool ClipHighlights(Gdiplus::Bitmap& image, int threshold) {
    const UINT height = image.GetHeight();
    const UINT width = image.GetWidth();
    if (width == 0 || height == 0) return false;  // only a failed query reads 0
    WholeImageLock24 lock(image, width, height);
    if (!lock.ok()) return false;
    std::uint8_t table[256];
    filters::ClipTable(threshold, table);
    filters::MapChannel0(lock.scan0(), lock.stride(), width, height, table);
    return lock.Unlock();
}

}  // namespace tracel
