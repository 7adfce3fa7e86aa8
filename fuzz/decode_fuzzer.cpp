// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: decodes one input from memory and, when that
// succeeds, reads every pixel back through a 24-bit lock. A JPEG is also
// drawn while it decodes, as tracel-cli does, and that drawing must be the
// one made from the whole decoded picture; and decoded in pieces cut at its
// restart markers, which must give the whole decode's outcome and pixels, and
// drawn from those pieces as they decode, which must give the drawing of its
// rows in order. A JPEG or PNG is also decoded from a pipe as it arrives, and
// must give what memory gave. And the input's bytes, as they are and read as
// runs of a drawing's rows, go through our run-length deflate, which zlib
// must inflate back to exactly those bytes.
#include <fcntl.h>
#include <tbb/global_control.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "run_length_deflate.h"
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
// The runs an input stands for, at most (an input of over 64 KiB of bytes
// that do not repeat ends a block of 65536 symbols).
constexpr std::size_t kFuzzMaxRuns = 1u << 16;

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

// The bytes deflated as two streams joined as the PNG's bands are (the first
// ended open, the second final), written in pieces of a size the first byte
// picks; zlib must inflate them to the bytes, and the portable run finder
// must give the same stream as the vector one.
std::vector<std::uint8_t> RunLengthDeflated(const std::uint8_t* data, std::size_t size,
                                            bool allowAvx2) {
    const std::size_t piece = size == 0 ? 1 : std::size_t(data[0] % 67) * 997 + 1;
    const std::size_t split = size / 3;
    // Kept between inputs, as the PNG encoder keeps one a thread: Reset keeps its memory.
    static tracel::imaging::RunLengthDeflate vector(true), portable(false);
    tracel::imaging::RunLengthDeflate& deflate = allowAvx2 ? vector : portable;
    std::vector<std::uint8_t> joined;
    for (const bool last : {false, true}) {
        const std::size_t begin = last ? split : 0, end = last ? size : split;
        deflate.Reset();
        for (std::size_t at = begin; at < end; at += piece)
            deflate.Write(data + at, std::min(piece, end - at));
        deflate.Finish(last);
        const auto out = deflate.Output();
        joined.insert(joined.end(), out.begin(), out.end());
    }
    return joined;
}

void CompareRunLengthDeflate(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> deflated = RunLengthDeflated(data, size, true);
    if (deflated != RunLengthDeflated(data, size, false)) __builtin_trap();
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return;
    std::vector<std::uint8_t> back(size + 1);
    z.next_in = const_cast<Bytef*>(deflated.data());  // zlib does not write its input
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int result = inflate(&z, Z_FINISH);
    const std::size_t got = z.total_out;
    const bool whole = z.avail_in == 0;
    inflateEnd(&z);
    if (result != Z_STREAM_END || !whole || got != size ||
        (size != 0 && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
}

// The input read as runs, as a drawing's rows are: each pair of bytes a run
// of one of four values, 1 to 256 bytes long (64 times that when the value
// byte's top bit is set), so that every run length and every way a run meets
// a piece's end turns up.
std::vector<std::uint8_t> RunsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> runs;
    for (std::size_t i = 0; i + 1 < size && runs.size() < kFuzzMaxRuns; i += 2) {
        const std::size_t length = (std::size_t(data[i + 1]) + 1) * (data[i] & 0x80 ? 64 : 1);
        runs.insert(runs.end(), length, static_cast<std::uint8_t>(data[i] & 3));
    }
    return runs;
}

// What a fuzzing process checks: TRACEL_FUZZ_ONLY=decode the decoders alone,
// =deflate the run-length deflate alone (scripts/fuzz gives each its own
// process, so neither slows the other), unset both (the corpus replay).
struct Checks {
    bool decode = true, deflate = true;
};

Checks ChecksAsked() {
    const char* only = std::getenv("TRACEL_FUZZ_ONLY");
    if (only == nullptr) return {};
    return {std::strcmp(only, "decode") == 0, std::strcmp(only, "deflate") == 0};
}

void CheckDecoders(const std::uint8_t* data, std::size_t size) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || !StartOnce()) return 0;
    static const Checks checks = ChecksAsked();
    if (checks.decode) CheckDecoders(data, size);
    if (checks.deflate) {
        CompareRunLengthDeflate(data, size);
        const std::vector<std::uint8_t> runs = RunsOf(data, size);
        CompareRunLengthDeflate(runs.data(), runs.size());
    }
    return 0;
}
