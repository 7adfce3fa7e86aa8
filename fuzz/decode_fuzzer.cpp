// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: decodes one input from memory and, when that
// succeeds, reads every pixel back through a 24-bit lock. A JPEG is also
// drawn while it decodes, as tracel-cli does, and that drawing must be the
// one made from the whole decoded picture; and decoded in pieces cut at its
// restart markers, which must give the whole decode's outcome and pixels, and
// drawn from those pieces as they decode, which must give the drawing of its
// rows in order. A JPEG or PNG is also decoded from a pipe as it arrives, and
// must give what memory gave.
#include <fcntl.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tracel/drawing_sequence.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/image_objects.h"
#include "tracel/imaging_testing.h"
#include "tracel/raster_access.h"
#include "tracel/row_stream.h"
#include "tracel/streamed_drawing.h"

namespace {

// Small enough that a claimed size bomb is refused instead of exhausting
// memory, and that a picture costs milliseconds, not seconds, under ASan.
constexpr std::uint64_t kFuzzMaxPixels = 4u << 20;
constexpr std::size_t kFuzzMaxInput = 1u << 20;

bool StartOnce() {
    // One thread: reproducible runs, and no threads fighting over coverage counters.
    static tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    static const bool started = [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
        TracelSetMaxDecodePixels(kFuzzMaxPixels);
        return true;  // never shut down: the process ends with the fuzzer
    }();
    return started;
}

// Touches every byte of the raster so a sanitizer sees any bad read.
void ReadAll(Gdiplus::GpBitmap* bitmap) {
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    if (width == 0 || height == 0) __builtin_trap();  // a decoded picture always has pixels
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    Gdiplus::BitmapData data;
    if (GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB,
                           &data) != Gdiplus::Ok)
        return;
    // One copy per row: the sanitizer checks the whole row at once.
    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> copy(rowBytes);
    unsigned sum = 0;
    const auto* scan = static_cast<const std::uint8_t*>(data.Scan0);
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(copy.data(), scan + std::size_t(y) * std::size_t(data.Stride), rowBytes);
        sum += copy[y % rowBytes];
    }
    volatile unsigned sink = sum;
    (void)sink;
    GdipBitmapUnlockBits(bitmap, &data);
}

// The streamed drawing of the input against the drawing of its whole decode
// (`whole`, owned here; null when that decode failed): an upright JPEG is
// drawn by both or refused by both, and drawn alike.
void CompareStreamedDrawing(const std::uint8_t* data, std::size_t size, Gdiplus::GpBitmap* whole) {
    std::unique_ptr<Gdiplus::Bitmap> decoded(whole != nullptr ? new Gdiplus::Bitmap(whole)
                                                              : nullptr);
    tracel::StreamedDrawing streamed(tracel::RenderMode::Grayscale);
    bool isJpeg = false;
    const Gdiplus::Status read =
        tracel::imaging::StreamJpegFromMemory(data, size, streamed, isJpeg);
    if (!isJpeg || streamed.Turned()) return;
    const bool drawable = decoded && decoded->GetPixelFormat() == Gdiplus::PixelFormat24bppRGB;
    if ((read == Gdiplus::Ok) != drawable) __builtin_trap();
    if (!drawable || streamed.Finish() != Gdiplus::Ok)
        return;  // short of memory: nothing to compare
    if (tracel::ApplyDrawingSteps(*decoded, tracel::RenderMode::Grayscale) != Gdiplus::Ok) return;
    const tracel::imaging::GrayPicture gray = streamed.Gray();
    if (gray.width != decoded->GetWidth() || gray.height != decoded->GetHeight()) __builtin_trap();
    tracel::WholeImageLock24 lock(*decoded, gray.width, gray.height);
    if (!lock.ok()) return;
    for (std::uint32_t y = 0; y < gray.height; ++y) {
        const std::uint8_t* drawn = lock.scan0() + std::ptrdiff_t(y) * lock.stride();
        for (std::uint32_t x = 0; x < gray.width; ++x)
            if (gray.table[gray.Row(y)[x]] != drawn[std::size_t(x) * 3]) __builtin_trap();
    }
}

// A streamed drawing as it ends: its decode, and the finished grays.
struct StreamedOutcome {
    Gdiplus::Status read = Gdiplus::GenericError, finished = Gdiplus::GenericError;
    bool turned = false;
    std::vector<std::uint8_t> grays;
};

StreamedOutcome DrawStreamed(const std::uint8_t* data, std::size_t size, int pieces) {
    TracelSetJpegPieces(pieces);
    StreamedOutcome out;
    tracel::StreamedDrawing streamed(tracel::RenderMode::Grayscale);
    bool isJpeg = false;
    out.read = tracel::imaging::StreamJpegFromMemory(data, size, streamed, isJpeg);
    TracelSetJpegPieces(1);
    out.turned = streamed.Turned();
    if (out.read != Gdiplus::Ok) return out;
    out.finished = streamed.Finish();
    if (out.finished != Gdiplus::Ok) return out;
    const tracel::imaging::GrayPicture gray = streamed.Gray();
    for (std::uint32_t y = 0; y < gray.height; ++y)
        for (std::uint32_t x = 0; x < gray.width; ++x)
            out.grays.push_back(gray.table[gray.Row(y)[x]]);
    return out;
}

// The streamed drawing with its decode cut into pieces, each piece drawing
// its own rows, against the drawing of its rows in order: the same outcome
// and the same grays, whatever the damage.
void CompareStreamedPieces(const std::uint8_t* data, std::size_t size) {
    const StreamedOutcome inOrder = DrawStreamed(data, size, 1);
    const StreamedOutcome cut = DrawStreamed(data, size, 3);
    if (cut.read != inOrder.read || cut.turned != inOrder.turned ||
        cut.finished != inOrder.finished || cut.grays != inOrder.grays)
        __builtin_trap();
}

// Every pixel of a decoded picture, through a 24-bit lock (empty if it fails).
std::vector<std::uint8_t> Pixels(Gdiplus::GpBitmap* bitmap) {
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    Gdiplus::BitmapData data;
    if (GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB,
                           &data) != Gdiplus::Ok)
        return {};
    std::vector<std::uint8_t> pixels;
    const std::size_t rowBytes = std::size_t(width) * 3;
    const auto* scan = static_cast<const std::uint8_t*>(data.Scan0);
    for (UINT y = 0; y < height; ++y) {
        const std::uint8_t* row = scan + std::size_t(y) * std::size_t(data.Stride);
        pixels.insert(pixels.end(), row, row + rowBytes);
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return pixels;
}

// The input decoded in pieces against its whole decode (`whole`, null when
// that failed with `status`).
void ComparePieces(const std::uint8_t* data, std::size_t size, Gdiplus::Status status,
                   Gdiplus::GpBitmap* whole) {
    TracelSetJpegPieces(3);
    Gdiplus::GpBitmap* cut = nullptr;
    const Gdiplus::Status s = TracelCreateBitmapFromMemory(data, size, &cut);
    TracelSetJpegPieces(1);
    if (s != status) __builtin_trap();
    if (cut == nullptr) return;
    UINT w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    GdipGetImageWidth(whole, &w1);
    GdipGetImageHeight(whole, &h1);
    GdipGetImageWidth(cut, &w2);
    GdipGetImageHeight(cut, &h2);
    if (w1 != w2 || h1 != h2 || Pixels(whole) != Pixels(cut)) __builtin_trap();
    GdipDisposeImage(cut);
}

// A JPEG or PNG decoded from a pipe that holds it whole (the write end
// closed) against its decode from memory (`fromMemory`, `memoryPicture`).
void ComparePipe(const std::uint8_t* data, std::size_t size, Gdiplus::Status fromMemory,
                 Gdiplus::GpBitmap* memoryPicture) {
    const bool jpeg = size >= 3 && std::memcmp(data, "\xFF\xD8\xFF", 3) == 0;
    const bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0;
    if (!jpeg && !png) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const bool held = ::fcntl(ends[1], F_SETPIPE_SZ, int(kFuzzMaxInput)) >= int(size) &&
                      ::write(ends[1], data, size) == ssize_t(size);
    ::close(ends[1]);
    Gdiplus::GpBitmap* piped = nullptr;
    const Gdiplus::Status s = held ? TracelCreateBitmapFromPipe(ends[0], &piped) : fromMemory;
    ::close(ends[0]);
    if (!held) return;
    if (s != fromMemory || (s == Gdiplus::Ok) != (piped != nullptr)) __builtin_trap();
    if (piped == nullptr) return;
    UINT w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    Gdiplus::PixelFormat f1 = 0, f2 = 0;
    GdipGetImageWidth(memoryPicture, &w1);
    GdipGetImageHeight(memoryPicture, &h1);
    GdipGetImagePixelFormat(memoryPicture, &f1);
    GdipGetImageWidth(piped, &w2);
    GdipGetImageHeight(piped, &h2);
    GdipGetImagePixelFormat(piped, &f2);
    if (w1 != w2 || h1 != h2 || f1 != f2 || Pixels(memoryPicture) != Pixels(piped))
        __builtin_trap();
    GdipDisposeImage(piped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || !StartOnce()) return 0;
    TracelSetJpegPieces(1);
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::Status s = TracelCreateBitmapFromMemory(data, size, &bitmap);
    if (s == Gdiplus::Ok) {
        ReadAll(bitmap);
    } else if (bitmap != nullptr) {
        __builtin_trap();  // a failed decode must leave no picture
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        ComparePieces(data, size, s, bitmap);
        CompareStreamedPieces(data, size);
    }
    ComparePipe(data, size, s, bitmap);
    CompareStreamedDrawing(data, size, s == Gdiplus::Ok ? bitmap : nullptr);
    return 0;
}
