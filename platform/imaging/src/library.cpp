// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up by token, status texts, the pixel limit.
#include <atomic>
#include <mutex>
#include <new>
#include <set>

#include "image.h"

namespace {
// The tokens handed out and not yet shut down; a token ends its own session only.
std::mutex g_tokensMutex;
std::set<ULONG_PTR>* g_liveTokens = new std::set<ULONG_PTR>;  // never destroyed: used until exit
std::atomic<int> g_startups{0};
ULONG_PTR g_nextToken = 1;
std::atomic<std::uint64_t> g_maxPixels{kTracelDefaultMaxPixels};
}  // namespace

namespace tracel::imaging {
bool LibraryStarted() {
    return g_startups.load(std::memory_order_acquire) > 0;
}
}  // namespace tracel::imaging

Gdiplus::Status GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                               Gdiplus::GdiplusStartupOutput* output) {
    if (token == nullptr || input == nullptr) return Gdiplus::InvalidParameter;
    if (input->GdiplusVersion != 1) return Gdiplus::InvalidParameter;
    // We run no background thread, so there are no hooks to hand out.
    if (output != nullptr || input->SuppressBackgroundThread != 0) return Gdiplus::NotImplemented;
    std::lock_guard lock(g_tokensMutex);
    try {
        g_liveTokens->insert(g_nextToken);
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    }
    *token = g_nextToken++;
    g_startups.store(static_cast<int>(g_liveTokens->size()), std::memory_order_release);
    return Gdiplus::Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    {
        // A token never handed out, or already shut down, changes nothing.
        std::lock_guard lock(g_tokensMutex);
        if (g_liveTokens->erase(token) == 0) return;
        g_startups.store(static_cast<int>(g_liveTokens->size()), std::memory_order_release);
        if (!g_liveTokens->empty()) return;
    }
    // The last session's end: no pixel block outlives it in the pool.
    tracel::imaging::TrimPixelBufferPool();
}

void TracelSetMaxDecodePixels(std::uint64_t pixels) {
    // The filters count pixels in signed 32 bits; nothing larger can be drawn.
    constexpr std::uint64_t kCeiling = 0x7FFFFFFFu;
    g_maxPixels.store(pixels == 0 || pixels > kCeiling ? kCeiling : pixels);
}

std::uint64_t TracelGetMaxDecodePixels() {
    return g_maxPixels.load();
}

namespace Gdiplus {

const char* StatusText(Status status) {
    switch (status) {
        case Ok:
            return "success";
        case GenericError:
            return "unexpected error";
        case InvalidParameter:
            return "invalid argument";
        case OutOfMemory:
            return "out of memory";
        case ObjectBusy:
            return "picture is in use";
        case InsufficientBuffer:
            return "buffer too small";
        case NotImplemented:
            return "not supported";
        case WrongState:
            return "imaging library not started";
        case FileNotFound:
            return "no such file";
        case AccessDenied:
            return "permission denied";
        case UnknownImageFormat:
            return "not a picture in a known format";
        case DamagedImage:
            return "damaged or truncated picture";
        case ImageTooLarge:
            return "picture too large";
        case NotAFile:
            return "not a regular file";
        case EmptyFile:
            return "empty file";
        case ReadFailed:
            return "read error";
        case WriteFailed:
            return "could not write the file";
        case UnsupportedFormat:
            return "the format cannot store this picture";
        case SymbolicLinkLoop:
            return "too many levels of symbolic links";
        case HeifNotInstalled:
            return "HEIF support is not installed (package " TRACEL_LIBHEIF_PACKAGE ")";
        case TiffNotInstalled:
            return "TIFF support is not installed (package " TRACEL_LIBTIFF_PACKAGE ")";
        case TooManyScans:
            return "too many progressive scans (at most 500, and 32 passes over the picture)";
        case InputTooLarge:
            return "over 2 GiB through a pipe; give the file by name instead";
    }
    return "unknown error";
}

UINT BitsPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat8bppIndexed:
            return 8;
        case PixelFormat24bppRGB:
            return 24;
        case PixelFormat32bppARGB:
            return 32;
        default:
            return 0;
    }
}

}  // namespace Gdiplus
