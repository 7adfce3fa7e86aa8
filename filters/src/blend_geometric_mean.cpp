#include "row_kernels.h"
#include "tracel/filters.h"

namespace tracel {
namespace {

using Byte = std::uint8_t;

// The integer square root of every product of two bytes, by exact integer
// steps: the largest r with r * r <= a * b.
struct RootTable {
    std::uint8_t root[256 * 256];
    RootTable() {
        for (int a = 0; a < 256; ++a) {
            int r = 0;  // the root only grows with b
            for (int b = 0; b < 256; ++b) {
                while ((r + 1) * (r + 1) <= a * b) ++r;
                root[a * 256 + b] = static_cast<std::uint8_t>(r);
            }
        }
    }
};

const RootTable& Roots() {
    static const RootTable table;
    return table;
}

void BlendRow(const Byte* __restrict a, const Byte* __restrict b, Byte* __restrict out,
              std::size_t n, const std::uint8_t* __restrict root) {
    for (std::size_t i = 0; i < n; ++i) out[i] = root[std::size_t(a[i]) << 8 | b[i]];
}

}  // namespace

// target(x, y) = isqrt(first(x, y) * second(x, y)) channel by channel. The
// sources must have the target's size; otherwise nothing is read or written
// and InvalidParameter is recorded in the target.
bool BlendGeometricMean(Gdiplus::Bitmap& target, Gdiplus::Bitmap& first, Gdiplus::Bitmap& second) {
    if (!Is24bppRGB(target) && !Is24bppRGB(first) && !Is24bppRGB(second)) return true;
    const UINT firstWidth = first.GetWidth(), firstHeight = first.GetHeight();
    const UINT secondWidth = second.GetWidth(), secondHeight = second.GetHeight();
    const UINT width = target.GetWidth(), height = target.GetHeight();
    if (width == 0 || height == 0) return false;  // only a failed query reads 0
    if (firstWidth != width || firstHeight != height || secondWidth != width ||
        secondHeight != height) {
        target.RecordStatus(Gdiplus::InvalidParameter);
        return false;
    }
    WholeImageLock24 lockA(first, firstWidth, firstHeight);
    if (!lockA.ok()) return false;
    WholeImageLock24 lockB(second, secondWidth, secondHeight);
    if (!lockB.ok()) return false;
    WholeImageLock24 lockT(target, width, height);
    if (!lockT.ok()) return false;
    const std::ptrdiff_t stride = lockT.stride();
    if (lockA.stride() != stride || lockB.stride() != stride) {
        target.RecordStatus(Gdiplus::InvalidParameter);
        return false;
    }
    const std::uint8_t* const root = Roots().root;
    const Byte* const a = lockA.scan0();
    const Byte* const b = lockB.scan0();
    Byte* const t = lockT.scan0();
    WalkRowsInBands(width, height, stride, [&](std::size_t offset, UINT) {
        BlendRow(a + offset, b + offset, t + offset, std::size_t(width) * 3, root);
    });
    const bool targetUnlocked = lockT.Unlock();
    const bool firstUnlocked = lockA.Unlock();
    const bool secondUnlocked = lockB.Unlock();
    return targetUnlocked && firstUnlocked && secondUnlocked;
}

}  // namespace tracel
