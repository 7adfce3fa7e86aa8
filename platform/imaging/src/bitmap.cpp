// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures: creation, queries, palette, locks, area clones, disposal.
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "convert.h"
#include "fault_injection.h"
#include "image.h"
#include "tracel/parallel_rows.h"

using namespace Gdiplus;

namespace tracel::imaging {

// Row length in bytes, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, (120 + 31)
// / 32 = 4 words, so 16 bytes, one of them padding. The sum runs in 64 bits so that a huge width
// can't wrap, and 0 stands for a stride that doesn't fit a signed 32-bit number.
std::int32_t StrideFor(std::uint32_t width, PixelFormat format) {
    const std::uint64_t bits = std::uint64_t(width) * BitsPerPixel(format);
    const std::uint64_t stride = (bits + 31) / 32 * 4;
    return stride > 0x7FFFFFFFu ? 0 : static_cast<std::int32_t>(stride);
}

// A zero side is told apart from an excessive one, and NewImage relies on that difference. Capping
// each side at 0x7FFFFFFF comes before the product, which then stays below 2^62 and can't wrap,
// and it lets later code cast the sides to INT.
Status CheckPictureSize(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return DamagedImage;
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return ImageTooLarge;
    if (width * height > TracelGetMaxDecodePixels()) return ImageTooLarge;
    // Every format must be lockable as 24-bit with a 32-bit stride.
    if (StrideFor(static_cast<std::uint32_t>(width), PixelFormat32bppARGB) == 0)
        return ImageTooLarge;
    return Ok;
}

// The first comparison keeps the unsigned subtraction from wrapping when the data could fill more
// than the picture. A shortfall of exactly kFreeFillPixels still passes; one pixel more is
// DamagedImage.
Status CheckDataFillsPicture(std::uint64_t pixels, std::uint64_t fillable) {
    return pixels > fillable && pixels - fillable > kFreeFillPixels ? DamagedImage : Ok;
}

// Builds the picture under a local owner and moves it to `out` only as the last step, so `out` is
// empty after every failure. Any fill but Zero leaves the pixel bytes as the allocation gave them,
// possibly those of a recycled block, so such a caller must write every pixel itself.
Status NewImage(std::uint32_t width, std::uint32_t height, PixelFormat format, Fill fill,
                std::unique_ptr<GpImage>& out) {
    out.reset();
    if (BitsPerPixel(format) == 0) return InvalidParameter;
    // DamagedImage can only mean a zero side here, and the size comes from a caller rather than
    // from a file, so it is reported as a bad argument.
    if (Status s = CheckPictureSize(width, height); s != Ok)
        return s == DamagedImage ? InvalidParameter : s;
    const std::int32_t stride = StrideFor(width, format);
    auto image = std::unique_ptr<GpImage>(new (std::nothrow) GpImage);
    if (!image) return OutOfMemory;
    image->width = width;
    image->height = height;
    image->format = format;
    image->stride = stride;
    image->pixels = PixelBuffer::Allocate(std::size_t(stride) * height);
    if (!image->pixels) return OutOfMemory;
    const std::size_t rowBytes = std::size_t(width) * (BitsPerPixel(format) / 8);
    const std::size_t pad = std::size_t(stride) - rowBytes;
    GpImage* raw = image.get();
    ForRowBands(height, std::size_t(stride), [&](std::uint32_t y0, std::uint32_t y1) {
        if (fill == Fill::Zero) {
            // Rows lie one stride apart without gaps, so a band is cleared as one block, padding
            // included.
            std::memset(raw->Row(y0), 0, std::size_t(y1 - y0) * std::size_t(stride));
        } else if (pad != 0) {
            // Without this the padding would keep whatever the block held before; the row
            // conversions write pixels only.
            for (std::uint32_t y = y0; y < y1; ++y) std::memset(raw->Row(y) + rowBytes, 0, pad);
        }
    });
    // A new indexed picture starts with a gray ramp, each index its own brightness: entry 128 is
    // 0xFF808080, opaque mid gray.
    if (format == PixelFormat8bppIndexed) {
        image->palette.resize(256);
        for (ARGB i = 0; i < 256; ++i) image->palette[i] = 0xFF000000u | i << 16 | i << 8 | i;
    }
    out = std::move(image);
    return Ok;
}

}  // namespace tracel::imaging

using tracel::imaging::LibraryStarted;

Status TracelCreateBitmap(INT width, INT height, PixelFormat format, GpBitmap** bitmap) {
    if (bitmap == nullptr) return InvalidParameter;
    *bitmap = nullptr;
    if (!LibraryStarted()) return WrongState;
    // Tested while still signed: a negative side cast to unsigned would look like a very large
    // one.
    if (width <= 0 || height <= 0) return InvalidParameter;
    std::unique_ptr<GpImage> image;
    const Status s = tracel::imaging::NewImage(static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), format,
                                               tracel::imaging::Fill::Zero, image);
    if (s != Ok) return s;
    *bitmap = image.release();
    return Ok;
}

// As in the other queries, null arguments are refused before the library's state is looked at, and
// the output is written only on success.
Status GdipGetImageWidth(GpImage* image, UINT* width) {
    if (image == nullptr || width == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    *width = image->width;
    return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
    if (image == nullptr || height == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    *height = image->height;
    return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    if (image == nullptr || format == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    *format = image->format;
    return Ok;
}

// Meant to be called twice: with null `entries` it only reports the count, then it copies. The
// count is set before the capacity test, so a caller that gets InsufficientBuffer knows how much
// room to bring.
Status TracelGetImagePalette(GpImage* image, ARGB* entries, UINT capacity, UINT* count) {
    if (image == nullptr || count == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    const UINT n = static_cast<UINT>(image->palette.size());
    *count = n;
    if (entries == nullptr) return Ok;
    if (capacity < n) return InsufficientBuffer;
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (n != 0) std::memcpy(entries, image->palette.data(), n * sizeof(ARGB));
    return Ok;
}

// Replaces the whole palette with a copy of the entries and leaves the pixels' indexes alone, so
// their colours change at once. Null entries with a count of 0 empty the palette; 256 is the most
// a one-byte index can reach.
Status TracelSetImagePalette(GpImage* image, const ARGB* entries, UINT count) {
    if (image == nullptr || (entries == nullptr && count != 0) || count > 256)
        return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    if (image->format != PixelFormat8bppIndexed) return InvalidParameter;
    image->palette.assign(entries, entries + count);
    return Ok;
}

namespace {

// The sign tests come first so that the casts keep their values, and the sums are made in 64 bits
// because X + Width could overflow an INT. Touching the edge is inside: in a picture 10 wide, X =
// 6 passes with Width 4 and fails with 5. Empty rectangles are refused.
bool RectInside(const Rect& r, const GpImage& image) {
    return r.X >= 0 && r.Y >= 0 && r.Width > 0 && r.Height > 0 &&
           std::uint64_t(r.X) + std::uint64_t(r.Width) <= image.width &&
           std::uint64_t(r.Y) + std::uint64_t(r.Height) <= image.height;
}

std::size_t BytesPerPixel(PixelFormat f) {
    return BitsPerPixel(f) / 8;
}

// The palette an indexed view of a colour picture is made with: 256 grays,
// as a new indexed picture has.
const std::vector<ARGB>& GrayPalette() {
    // Built once, on first use. The language makes that initialisation thread-safe, which matters
    // because unlocking asks for the palette from inside its parallel row bands.
    static const std::vector<ARGB> grays = [] {
        std::vector<ARGB> p(256);
        for (ARGB i = 0; i < 256; ++i) p[i] = 0xFF000000u | i << 16 | i << 8 | i;
        return p;
    }();
    return grays;
}

// The palette that serves a conversion between a picture and another format.
std::span<const ARGB> PaletteFor(const GpImage& image, PixelFormat other) {
    // An indexed picture serves with its own palette in either direction; the grays step in only
    // where a colour picture is seen as indexed. The result is a view, so the picture's palette
    // must not be changed while it is in use.
    if (image.format != PixelFormat8bppIndexed && other == PixelFormat8bppIndexed)
        return GrayPalette();
    return image.palette;
}

// Copies or converts rect of src into dst rows (dstStride apart), in parallel.
void CopyArea(const GpImage& src, const Rect& r, std::uint8_t* dst, std::int32_t dstStride,
              PixelFormat to, std::span<const ARGB> palette) {
    // Only the source is shifted to the rectangle: `dst` already points at the rectangle's first
    // pixel, so row y of `dst` matches row r.Y + y of the source.
    const std::size_t srcOffset = std::size_t(r.X) * BytesPerPixel(src.format);
    const std::uint32_t w = static_cast<std::uint32_t>(r.Width);
    const std::uint32_t h = static_cast<std::uint32_t>(r.Height);
    // A whole-width copy in the same format is one block, padding included.
    if (src.format == to && r.X == 0 && w == src.width && dstStride == src.stride) {
        tracel::imaging::ForRowBands(h, std::size_t(dstStride),
                                     [&](std::uint32_t y0, std::uint32_t y1) {
                                         std::memcpy(dst + std::size_t(y0) * std::size_t(dstStride),
                                                     src.Row(static_cast<std::uint32_t>(r.Y) + y0),
                                                     std::size_t(y1 - y0) * std::size_t(dstStride));
                                     });
        return;
    }
    // Taken for a part of the width even when the formats agree. Each band writes only its own
    // destination rows, so the threads need no lock between them.
    tracel::imaging::ForRowBands(
        h, std::size_t(dstStride), [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y)
                tracel::imaging::ConvertRow(
                    src.Row(static_cast<std::uint32_t>(r.Y) + y) + srcOffset, src.format,
                    dst + std::size_t(y) * std::size_t(dstStride), to, w, palette);
        });
}

}  // namespace

// Gives either a direct view of the picture's rows (same format) or a converted copy in
// lockBuffer, which unlocking writes back. Every check and the allocation come before the lock is
// recorded, so a failed call leaves the picture unlocked.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                          BitmapData* lockedData) {
    if (bitmap == nullptr || lockedData == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    // At least one of read and write must be asked for, and any other flag is refused.
    if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0 ||
        (flags & ~UINT(ImageLockModeRead | ImageLockModeWrite)) != 0)
        return InvalidParameter;
    if (BitsPerPixel(format) == 0) return InvalidParameter;
    const Rect whole{0, 0, static_cast<INT>(bitmap->width), static_cast<INT>(bitmap->height)};
    const Rect r = rect != nullptr ? *rect : whole;
    if (!RectInside(r, *bitmap)) return InvalidParameter;
    // The picture has a single set of lock fields, so a second lock would overwrite what the first
    // needs to be undone.
    if (bitmap->locked) return ObjectBusy;
    if (tracel::imaging::ShouldFail(TracelFault::Lock)) return OutOfMemory;

    const std::uint32_t w = static_cast<std::uint32_t>(r.Width);
    const std::uint32_t h = static_cast<std::uint32_t>(r.Height);
    if (format == bitmap->format) {
        // Same format: the caller works on the picture's own rows.
        bitmap->lockScan0 =
            bitmap->Row(static_cast<std::uint32_t>(r.Y)) + std::size_t(r.X) * BytesPerPixel(format);
        // The picture's full stride even for a narrow rectangle, since the next row lies that far
        // on. lockBuffer stays empty here, which is how unlocking knows there is nothing to write
        // back.
        lockedData->Stride = bitmap->stride;
    } else {
        // The copy covers only the rectangle, so its stride follows from the rectangle's width and
        // not from the picture's.
        const std::int32_t stride = tracel::imaging::StrideFor(w, format);
        auto buffer = tracel::imaging::PixelBuffer::Allocate(std::size_t(stride) * h);
        if (!buffer) return OutOfMemory;
        if ((flags & ImageLockModeRead) != 0) {
            CopyArea(*bitmap, r, buffer.data(), stride, format, PaletteFor(*bitmap, format));
        } else {
            // The old pixels aren't read for a write-only lock. Whatever the caller leaves
            // unwritten goes back as converted zeros, not as the picture's former content.
            std::memset(buffer.data(), 0, buffer.size());
        }
        // The address is taken before the move, after which `buffer` no longer owns the block.
        bitmap->lockScan0 = buffer.data();
        bitmap->lockBuffer = std::move(buffer);
        lockedData->Stride = stride;
    }
    bitmap->locked = true;
    bitmap->lockRect = r;
    bitmap->lockFlags = flags;
    bitmap->lockFormat = format;
    lockedData->Width = w;
    lockedData->Height = h;
    lockedData->PixelFormat = format;
    lockedData->Scan0 = bitmap->lockScan0;
    // Ties the lock data to this picture; unlocking compares it along with Scan0.
    lockedData->Reserved = reinterpret_cast<ULONG_PTR>(bitmap);
    return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
    if (bitmap == nullptr || lockedData == nullptr) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    if (!bitmap->locked) return WrongState;
    // Data from another lock is refused with this picture's lock still in place, so the right data
    // can still end it.
    if (lockedData->Scan0 != bitmap->lockScan0 ||
        lockedData->Reserved != reinterpret_cast<ULONG_PTR>(bitmap))
        return InvalidParameter;
    // A failed write-back still ends the lock, so the picture stays usable.
    const bool writeBackFails = tracel::imaging::ShouldFail(TracelFault::Unlock);
    // Only a converted copy opened for writing goes back; changes to a read-only copy are dropped
    // with the buffer.
    if (!writeBackFails && bitmap->lockBuffer && (bitmap->lockFlags & ImageLockModeWrite) != 0) {
        const Rect& r = bitmap->lockRect;
        const std::uint8_t* src = bitmap->lockBuffer.data();
        const std::int32_t srcStride = lockedData->Stride;
        const std::size_t dstOffset = std::size_t(r.X) * BytesPerPixel(bitmap->format);
        const PixelFormat from = bitmap->lockFormat;
        GpImage* b = bitmap;
        tracel::imaging::ForRowBands(
            static_cast<std::uint32_t>(r.Height), std::size_t(srcStride),
            [&](std::uint32_t y0, std::uint32_t y1) {
                for (std::uint32_t y = y0; y < y1; ++y) {
                    const std::uint8_t* in = src + std::size_t(y) * std::size_t(srcStride);
                    std::uint8_t* out = b->Row(static_cast<std::uint32_t>(r.Y) + y) + dstOffset;
                    // Pixel 2, for example, copies in[6..8] to out[8..10] and leaves out[11], the
                    // alpha byte, untouched.
                    if (from == PixelFormat24bppRGB && b->format == PixelFormat32bppARGB) {
                        // A 24-bit view has no alpha to give back: keep the picture's own.
                        for (INT x = 0; x < r.Width; ++x) std::memcpy(out + 4 * x, in + 3 * x, 3);
                    } else {
                        tracel::imaging::ConvertRow(in, from, out, b->format,
                                                    static_cast<std::uint32_t>(r.Width),
                                                    PaletteFor(*b, from));
                    }
                }
            });
    }
    // Must be empty before the next lock: a leftover buffer would make a direct view look like a
    // converted one when it is unlocked.
    bitmap->lockBuffer.reset();
    bitmap->lockScan0 = nullptr;
    bitmap->locked = false;
    lockedData->Scan0 = nullptr;
    return writeBackFails ? GenericError : Ok;
}

// The clone owns its pixels and palette, and it reaches `*result` only once filled; on a failure
// past the argument check `*result` is null.
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format,
                            GpBitmap* source, GpBitmap** result) {
    if (source == nullptr || result == nullptr) return InvalidParameter;
    *result = nullptr;
    if (!LibraryStarted()) return WrongState;
    const Rect r{x, y, width, height};
    if (BitsPerPixel(format) == 0 || !RectInside(r, *source)) return InvalidParameter;
    // Whoever holds the lock may be writing to these rows while they would be copied.
    if (source->locked) return ObjectBusy;
    if (tracel::imaging::ShouldFail(TracelFault::Clone)) return OutOfMemory;
    std::unique_ptr<GpImage> clone;
    // Clearing the pixels would be wasted work, as CopyArea writes every one of them.
    const Status s = tracel::imaging::NewImage(static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), format,
                                               tracel::imaging::Fill::PaddingOnly, clone);
    if (s != Ok) return s;
    // Between indexed pictures the indexes must keep their meaning, so the source's palette
    // replaces the gray ramp NewImage put there.
    if (format == PixelFormat8bppIndexed && source->format == PixelFormat8bppIndexed)
        clone->palette = source->palette;
    // Colours become indexes of the clone's own palette.
    const std::span<const ARGB> palette = source->format == PixelFormat8bppIndexed
                                              ? std::span<const ARGB>(source->palette)
                                              : clone->palette;
    CopyArea(*source, r, clone->pixels.data(), clone->stride, format, palette);
    *result = clone.release();
    return Ok;
}

// A clone of the whole area in the picture's own format; a null `clone`, a locked source and a
// stopped library are refused by the call it makes.
Status GdipCloneImage(GpImage* image, GpImage** clone) {
    if (image == nullptr) return InvalidParameter;
    return GdipCloneBitmapAreaI(0, 0, static_cast<INT>(image->width),
                                static_cast<INT>(image->height), image->format, image, clone);
}

Status GdipDisposeImage(GpImage* image) {
    if (image == nullptr) return InvalidParameter;
    // Memory is given back even when the call comes too late, so nothing leaks.
    delete image;
    return LibraryStarted() ? Ok : WrongState;
}

void* GdipAlloc(std::size_t size) {
    if (tracel::imaging::ShouldFail(TracelFault::ObjectAllocation)) return nullptr;
    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is asked for.
    return std::malloc(size == 0 ? 1 : size);
}

// Takes blocks from GdipAlloc; null is allowed, as for free.
void GdipFree(void* block) {
    std::free(block);
}
