// SPDX-License-Identifier: GPL-3.0-or-later
// Tracel's imaging library: the flat operations the program calls, over
// libjpeg-turbo, libpng, giflib, libtiff, libwebp, libheif and our own BMP
// code. Every operation returns a Status; 0 (Ok) is success. Nothing here
// throws and nothing here shows anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tracel/surface.h"

using ARGB = std::uint32_t;

namespace Gdiplus {

enum Status : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,  // the bitmap is already locked
    InsufficientBuffer = 5,
    NotImplemented = 6,
    WrongState = 8,  // used before start-up or after shut-down, or unlock without lock
    FileNotFound = 10,
    AccessDenied = 12,
    UnknownImageFormat = 13,  // the bytes are not a picture we can read
    DamagedImage = 14,        // a known format whose data is broken or truncated
    ImageTooLarge = 15,       // over the pixel limit or beyond 32-bit pixel arithmetic
    NotAFile = 16,            // a directory or another non-regular file
    EmptyFile = 17,
    ReadFailed = 18,
    WriteFailed = 19,
    UnsupportedFormat = 20,  // the encoder cannot store this pixel format
    SymbolicLinkLoop = 21,   // the path runs through a loop of symbolic links
    HeifNotInstalled = 22,   // a HEIC or AVIF file, and libheif cannot be loaded
    TooManyScans = 23,       // a progressive JPEG asks for more decoding work than the bound
    InputTooLarge = 24,      // over the bytes a pipe is read whole up to (2 GiB)
    TiffNotInstalled = 25,   // a TIFF file to read or write, and libtiff cannot be loaded
};

// A short English description of a status, for the command line.
const char* StatusText(Status status);

using PixelFormat = std::int32_t;
inline constexpr PixelFormat PixelFormatUndefined = 0;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

// Bits per pixel of a format, 0 for a format we do not store.
UINT BitsPerPixel(PixelFormat format);

enum ImageLockMode : UINT {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
};

struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
};

struct BitmapData {
    UINT Width = 0;
    UINT Height = 0;
    INT Stride = 0;
    Gdiplus::PixelFormat PixelFormat = PixelFormatUndefined;
    void* Scan0 = nullptr;
    ULONG_PTR Reserved = 0;  // belongs to the library
};

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    std::uint32_t Flags;
    std::uint32_t Version;
    std::uint32_t SigCount;
    std::uint32_t SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = 0;
    BOOL SuppressExternalCodecs = 0;
};
struct GdiplusStartupOutput;

// The library's own objects; callers only hold pointers to them.
class GpImage;
using GpBitmap = GpImage;
class GpGraphics;

}  // namespace Gdiplus

// --- start-up and shut-down ------------------------------------------------
Gdiplus::Status GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                               Gdiplus::GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// --- decoding ---------------------------------------------------------------
Gdiplus::Status GdipCreateBitmapFromFile(const WCHAR* filename, Gdiplus::GpBitmap** bitmap);
// Decodes the regular file open on `fd` (which stays open, its offset untouched).
Gdiplus::Status TracelCreateBitmapFromFd(int fd, Gdiplus::GpBitmap** bitmap);
// Decodes the picture arriving through the pipe (or another descriptor read
// forward, once) on `fd`: JPEG and PNG as their bytes arrive, other formats
// read whole first, up to 2 GiB.
Gdiplus::Status TracelCreateBitmapFromPipe(int fd, Gdiplus::GpBitmap** bitmap);
// Decodes a whole file held in memory; the bytes may be freed afterwards.
Gdiplus::Status TracelCreateBitmapFromMemory(const void* data, std::size_t size,
                                             Gdiplus::GpBitmap** bitmap);
// A new picture of the given size and format, every byte 0 (palette: 256 grays).
Gdiplus::Status TracelCreateBitmap(INT width, INT height, Gdiplus::PixelFormat format,
                                   Gdiplus::GpBitmap** bitmap);

// The largest picture a decode accepts, in pixels. Pictures beyond it are
// refused from their header, before any large allocation.
inline constexpr std::uint64_t kTracelDefaultMaxPixels = 268'435'456;  // 256 megapixels
void TracelSetMaxDecodePixels(std::uint64_t pixels);
std::uint64_t TracelGetMaxDecodePixels();

// --- queries ----------------------------------------------------------------
Gdiplus::Status GdipGetImageWidth(Gdiplus::GpImage* image, UINT* width);
Gdiplus::Status GdipGetImageHeight(Gdiplus::GpImage* image, UINT* height);
Gdiplus::Status GdipGetImagePixelFormat(Gdiplus::GpImage* image, Gdiplus::PixelFormat* format);
// Palette of an 8-bit indexed picture: up to 256 ARGB entries.
Gdiplus::Status TracelGetImagePalette(Gdiplus::GpImage* image, ARGB* entries, UINT capacity,
                                      UINT* count);
Gdiplus::Status TracelSetImagePalette(Gdiplus::GpImage* image, const ARGB* entries, UINT count);

// --- pixel access -----------------------------------------------------------
Gdiplus::Status GdipBitmapLockBits(Gdiplus::GpBitmap* bitmap, const Gdiplus::Rect* rect, UINT flags,
                                   Gdiplus::PixelFormat format, Gdiplus::BitmapData* lockedData);
Gdiplus::Status GdipBitmapUnlockBits(Gdiplus::GpBitmap* bitmap, Gdiplus::BitmapData* lockedData);
Gdiplus::Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height,
                                     Gdiplus::PixelFormat format, Gdiplus::GpBitmap* source,
                                     Gdiplus::GpBitmap** result);
Gdiplus::Status GdipCloneImage(Gdiplus::GpImage* image, Gdiplus::GpImage** clone);
Gdiplus::Status GdipDisposeImage(Gdiplus::GpImage* image);

void* GdipAlloc(std::size_t size);
void GdipFree(void* block);

// --- encoding ---------------------------------------------------------------
Gdiplus::Status GdipGetImageEncodersSize(UINT* count, UINT* size);
Gdiplus::Status GdipGetImageEncoders(UINT count, UINT size, Gdiplus::ImageCodecInfo* encoders);
// What an encoder may be asked beyond its defaults. No parameters, or a
// member left unset, writes exactly the bytes the encoder writes by default.
struct EncoderParameters {
    // JPEG: 1..100 (90 by default). WebP: 0..100, and the file is then lossy
    // (lossless and exact by default). A value out of range is
    // InvalidParameter; the other formats store every pixel and ignore it.
    std::optional<int> quality;
};
// The qualities an encoder takes: Ok and the range, or NotImplemented for
// an encoder that stores every pixel and so ignores a quality.
Gdiplus::Status TracelGetEncoderQualityRange(const Gdiplus::CLSID* encoder, INT* low, INT* high);
// Writes atomically: a temporary file beside the target, renamed over it only
// when complete. A failure leaves any existing file untouched.
Gdiplus::Status GdipSaveImageToFile(Gdiplus::GpImage* image, const WCHAR* filename,
                                    const Gdiplus::CLSID* encoder,
                                    const EncoderParameters* parameters);

// --- drawing ----------------------------------------------------------------
Gdiplus::Status GdipCreateFromHDC(HDC hdc, Gdiplus::GpGraphics** graphics);
Gdiplus::Status GdipDrawImageRectI(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, INT x,
                                   INT y, INT width, INT height);
Gdiplus::Status GdipDeleteGraphics(Gdiplus::GpGraphics* graphics);

// Encodes to an open descriptor (standard output, a pipe); not atomic.
Gdiplus::Status TracelSaveImageToFd(Gdiplus::GpImage* image, int fd, const Gdiplus::CLSID* encoder,
                                    const EncoderParameters* parameters = nullptr);
