// SPDX-License-Identifier: GPL-3.0-or-later
// libtiff opened with dlopen on the first TIFF read or write, not linked: at
// load time it and the libraries it brings (Lerc, zstd, lzma, jbig) cost
// every process about 1.3 million instructions of the dynamic loader, more
// than the rest of a small picture's drawing. The functions the TIFF codec
// calls are defined here under libtiff's own names (the header's declarations
// check every signature) and forward to the library's. Hidden, so that they
// never stand in for libtiff in other code of a process that links it.
#include "tiff_library.h"

#include <cstdarg>
#include <optional>

#include "late_library.h"

#pragma GCC visibility push(hidden)
#include <tiffio.h>
#pragma GCC visibility pop

namespace tracel::imaging {
namespace {

// The forwarded functions, and the va_list forms the variadic ones call.
#define TRACEL_TIFF_FUNCTIONS(X)            \
    X(TIFFClientOpenExt)                    \
    X(TIFFClose)                            \
    X(TIFFComputeTile)                      \
    X(TIFFGetStrileByteCount)               \
    X(TIFFGetStrileOffset)                  \
    X(TIFFNumberOfStrips)                   \
    X(TIFFNumberOfTiles)                    \
    X(TIFFVGetField)                        \
    X(TIFFVGetFieldDefaulted)               \
    X(TIFFVSetField)                        \
    X(TIFFIsTiled)                          \
    X(TIFFOpenOptionsAlloc)                 \
    X(TIFFOpenOptionsFree)                  \
    X(TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
    X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFRGBAImageBegin)                   \
    X(TIFFRGBAImageEnd)                     \
    X(TIFFRGBAImageGet)                     \
    X(TIFFRGBAImageOK)                      \
    X(TIFFReadEncodedTile)                  \
    X(TIFFReadScanline)                     \
    X(TIFFScanlineSize)                     \
    X(TIFFTileSize)                         \
    X(TIFFTileSize64)                       \
    X(TIFFVStripSize64)                     \
    X(TIFFWriteDirectory)                   \
    X(TIFFWriteRawStrip)

struct TiffApi {
#define TRACEL_TIFF_MEMBER(name) decltype(&::name) name = nullptr;
    TRACEL_TIFF_FUNCTIONS(TRACEL_TIFF_MEMBER)
#undef TRACEL_TIFF_MEMBER
};

bool ResolveTiff(void* library, TiffApi& api) {
    bool complete = true;
#define TRACEL_TIFF_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TRACEL_TIFF_FUNCTIONS(TRACEL_TIFF_RESOLVE)
#undef TRACEL_TIFF_RESOLVE
    return complete;
}

std::optional<TiffApi> LoadTiff(LoadFailure& failure) {
    return LoadWhole(TRACEL_LIBTIFF_SONAME, ResolveTiff, failure);
}

LateLibrary<TiffApi> g_tiff(LoadTiff, Gdiplus::TiffNotInstalled);

// The functions, loaded by the first call that needs them; null without the
// library. (Code that links libtiff itself, as some tests do, calls these too.)
const TiffApi* Tiff() {
    Gdiplus::Status status = Gdiplus::Ok;
    return g_tiff.Get(status);
}

}  // namespace

Gdiplus::Status TiffLibrary() {
    Gdiplus::Status status = Gdiplus::Ok;
    g_tiff.Get(status);
    return status;
}

}  // namespace tracel::imaging

using tracel::imaging::Tiff;

// Without the library no options are made, so no file is opened and nothing
// else is called; the other forms still answer as a failed call would.
extern "C" {

TIFFOpenOptions* TIFFOpenOptionsAlloc(void) {
    return Tiff() ? Tiff()->TIFFOpenOptionsAlloc() : nullptr;
}

void TIFFOpenOptionsFree(TIFFOpenOptions* options) {
    if (Tiff()) Tiff()->TIFFOpenOptionsFree(options);
}

void TIFFOpenOptionsSetMaxSingleMemAlloc(TIFFOpenOptions* options, tmsize_t bytes) {
    if (Tiff()) Tiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(options, bytes);
}

void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* options, TIFFErrorHandlerExtR handler,
                                        void* data) {
    if (Tiff()) Tiff()->TIFFOpenOptionsSetErrorHandlerExtR(options, handler, data);
}

void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* options, TIFFErrorHandlerExtR handler,
                                          void* data) {
    if (Tiff()) Tiff()->TIFFOpenOptionsSetWarningHandlerExtR(options, handler, data);
}

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t client,
                        TIFFReadWriteProc read, TIFFReadWriteProc write, TIFFSeekProc seek,
                        TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                        TIFFUnmapFileProc unmap, TIFFOpenOptions* options) {
    return Tiff() ? Tiff()->TIFFClientOpenExt(name, mode, client, read, write, seek, close, size,
                                              map, unmap, options)
                  : nullptr;
}

void TIFFClose(TIFF* tif) {
    if (Tiff()) Tiff()->TIFFClose(tif);
}

int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    if (!Tiff()) return 0;
    va_list arguments;
    va_start(arguments, tag);
    const int result = Tiff()->TIFFVGetField(tif, tag, arguments);
    va_end(arguments);
    return result;
}

int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    if (!Tiff()) return 0;
    va_list arguments;
    va_start(arguments, tag);
    const int result = Tiff()->TIFFVGetFieldDefaulted(tif, tag, arguments);
    va_end(arguments);
    return result;
}

int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    if (!Tiff()) return 0;
    va_list arguments;
    va_start(arguments, tag);
    const int result = Tiff()->TIFFVSetField(tif, tag, arguments);
    va_end(arguments);
    return result;
}

int TIFFIsTiled(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFIsTiled(tif) : 0;
}

uint32_t TIFFComputeTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t sample) {
    return Tiff() ? Tiff()->TIFFComputeTile(tif, x, y, z, sample) : 0;
}

uint32_t TIFFNumberOfStrips(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFNumberOfStrips(tif) : 0;
}

uint32_t TIFFNumberOfTiles(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFNumberOfTiles(tif) : 0;
}

uint64_t TIFFGetStrileOffset(TIFF* tif, uint32_t strile) {
    return Tiff() ? Tiff()->TIFFGetStrileOffset(tif, strile) : 0;
}

uint64_t TIFFGetStrileByteCount(TIFF* tif, uint32_t strile) {
    return Tiff() ? Tiff()->TIFFGetStrileByteCount(tif, strile) : 0;
}

uint64_t TIFFVStripSize64(TIFF* tif, uint32_t rows) {
    return Tiff() ? Tiff()->TIFFVStripSize64(tif, rows) : 0;
}

uint64_t TIFFTileSize64(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFTileSize64(tif) : 0;
}

tmsize_t TIFFScanlineSize(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFScanlineSize(tif) : 0;
}

tmsize_t TIFFTileSize(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFTileSize(tif) : 0;
}

int TIFFReadScanline(TIFF* tif, void* buffer, uint32_t row, uint16_t sample) {
    return Tiff() ? Tiff()->TIFFReadScanline(tif, buffer, row, sample) : -1;
}

tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buffer, tmsize_t size) {
    return Tiff() ? Tiff()->TIFFReadEncodedTile(tif, tile, buffer, size) : -1;
}

int TIFFRGBAImageOK(TIFF* tif, char message[1024]) {
    return Tiff() ? Tiff()->TIFFRGBAImageOK(tif, message) : 0;
}

int TIFFRGBAImageBegin(TIFFRGBAImage* image, TIFF* tif, int stop, char message[1024]) {
    return Tiff() ? Tiff()->TIFFRGBAImageBegin(image, tif, stop, message) : 0;
}

int TIFFRGBAImageGet(TIFFRGBAImage* image, uint32_t* raster, uint32_t width, uint32_t height) {
    return Tiff() ? Tiff()->TIFFRGBAImageGet(image, raster, width, height) : 0;
}

void TIFFRGBAImageEnd(TIFFRGBAImage* image) {
    if (Tiff()) Tiff()->TIFFRGBAImageEnd(image);
}

int TIFFWriteDirectory(TIFF* tif) {
    return Tiff() ? Tiff()->TIFFWriteDirectory(tif) : 0;
}

tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t size) {
    return Tiff() ? Tiff()->TIFFWriteRawStrip(tif, strip, data, size) : -1;
}

}  // extern "C"
