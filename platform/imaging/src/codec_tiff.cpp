// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF over libtiff: decoding the first directory from memory, encoding into
// a growable buffer that then goes to the sink (libtiff seeks while writing).
//
// Decode policy: 8-bit contiguous RGB or gray is read strip by strip (or tile
// by tile) straight from libtiff's decoded samples ("fast 8-bit path"), and
// so are palette pictures of 1, 2, 4 or 8-bit indexes, which become 8-bit
// indexed with the colour map as palette, as palette GIF, PNG and BMP files
// do; every other layout (CMYK, YCbCr, 1/2/4/16-bit gray or colour, separate
// planes, ...) goes through libtiff's RGBA reader in bands. Pictures with
// an alpha extra sample become 32-bit ARGB, the others 24-bit. Associated
// (premultiplied) alpha is un-premultiplied with rounding to nearest:
// c = (c*255 + a/2) / a, clamped to 255; c = 0 where a = 0. 16-bit samples
// become v/257 rounded to nearest (libtiff's own reduction). The Orientation
// tag is handed on to the caller, which stands the picture upright.
#include <libdeflate.h>
#include <tbb/parallel_for.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "codecs.h"
#include "compression_bounds.h"
#include "tiff_library.h"
#include "tracel/gray_rows.h"
#include "tracel/work_offers.h"

using namespace Gdiplus;

namespace tracel::imaging {
namespace {

// libtiff's messages go nowhere; an error anywhere marks the decode failed,
// and one that says memory could not be had marks it out of memory (not the
// refusal of an allocation over the cap we set, which names that limit).
struct Diagnostics {
    int errors = 0;
    bool outOfMemory = false;
    Status Failure(Status otherwise) const { return outOfMemory ? OutOfMemory : otherwise; }
};

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    if (user == nullptr) return 1;
    auto* diag = static_cast<Diagnostics*>(user);
    ++diag->errors;
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    if ((std::strstr(message, "memory") != nullptr ||
         std::strstr(message, "No space") != nullptr) &&
        std::strstr(message, "limit") == nullptr)
        diag->outOfMemory = true;
    return 1;  // handled: keeps libtiff's global handler quiet
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffDeleter>;

// A seekable byte store: the file being read, or the file being written.
struct Memory {
    const std::uint8_t* readData = nullptr;          // reading
    std::vector<std::uint8_t>* writeData = nullptr;  // writing
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    bool outOfMemory = false;
};

Memory& M(thandle_t h) {
    return *static_cast<Memory*>(h);
}

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
    Memory& m = M(h);
    if (n < 0) return -1;
    const std::uint64_t avail = m.pos < m.size ? m.size - m.pos : 0;
    const std::uint64_t count = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(n));
    const std::uint8_t* base = m.readData != nullptr ? m.readData : m.writeData->data();
    if (count != 0) std::memcpy(buffer, base + m.pos, static_cast<std::size_t>(count));
    m.pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t n) {
    Memory& m = M(h);
    if (m.writeData == nullptr || n < 0) return -1;
    const std::uint64_t end = m.pos + static_cast<std::uint64_t>(n);
    if (end > std::numeric_limits<std::size_t>::max() / 2) return -1;
    try {
        if (end > m.writeData->size()) {
            if (end > m.writeData->capacity())
                m.writeData->reserve(std::max<std::size_t>(static_cast<std::size_t>(end),
                                                           m.writeData->capacity() * 2));
            m.writeData->resize(static_cast<std::size_t>(end));
        }
    } catch (const std::bad_alloc&) {
        m.outOfMemory = true;
        return -1;
    }
    if (n != 0) std::memcpy(m.writeData->data() + m.pos, buffer, static_cast<std::size_t>(n));
    m.pos = end;
    m.size = std::max(m.size, end);
    return n;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    Memory& m = M(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = m.pos;
    else if (whence == SEEK_END)
        base = m.size;
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // Offsets come from the file: refuse wrap-around rather than trust them.
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    const std::uint64_t target = base + offset;
    if (m.writeData == nullptr && target > m.size) return static_cast<toff_t>(-1);
    if (m.writeData != nullptr && target > (std::uint64_t(1) << 40)) return static_cast<toff_t>(-1);
    m.pos = target;
    return target;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return M(h).size;
}
// The file being read is "mapped" as it is: libtiff 4.5.0 refuses uncompressed
// tiles read through its own buffer (which it rounds up), but not mapped ones.
// libtiff only reads through the mapping.
int MapProc(thandle_t h, void** base, toff_t* size) {
    Memory& m = M(h);
    if (m.readData == nullptr) return 0;
    *base = const_cast<std::uint8_t*>(m.readData);
    *size = m.size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

TiffPtr Open(Memory& memory, const char* mode, Diagnostics& diag, tmsize_t maxAlloc) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &diag);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, nullptr);
    if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxAlloc);
    return TiffPtr(TIFFClientOpenExt("memory", mode, &memory, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
}

inline std::uint8_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

constexpr std::uint16_t kMaxSamples = 16;

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extraCount = 0;
    std::uint16_t alphaType = EXTRASAMPLE_UNSPECIFIED;  // of the first extra sample
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;

    bool HasAlpha() const {
        return extraCount > 0 &&
               (alphaType == EXTRASAMPLE_ASSOCALPHA || alphaType == EXTRASAMPLE_UNASSALPHA);
    }
    // Samples before the extra ones.
    std::uint16_t ColourSamples() const { return static_cast<std::uint16_t>(samples - extraCount); }
};

Status ReadLayout(TIFF* tif, Layout& l) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return DamagedImage;
    if (Status s = CheckPictureSize(l.width, l.height); s != Ok) return s;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) return DamagedImage;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &types);
    // Colour plus a few extra channels; thousands of samples per pixel is a lie.
    if (l.samples == 0 || l.samples > kMaxSamples || l.extraCount > l.samples) return DamagedImage;
    if (l.extraCount > 0 && types != nullptr) l.alphaType = types[0];
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth) ||
            !TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileHeight) || l.tileWidth == 0 ||
            l.tileHeight == 0)
            return DamagedImage;
        // A tile may overhang the picture, but not claim a bomb's worth of pixels.
        const std::uint64_t tilePixels = std::uint64_t(l.tileWidth) * l.tileHeight;
        const std::uint64_t bound =
            std::uint64_t(2) * l.width * l.height + (std::uint64_t(1) << 22);
        if (tilePixels > bound) return ImageTooLarge;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
        l.rowsPerStrip = std::clamp<std::uint32_t>(l.rowsPerStrip, 1, l.height);
    }
    if (l.orientation < 1 || l.orientation > 8) l.orientation = ORIENTATION_TOPLEFT;
    return Ok;
}

// libtiff's LZW table holds at most 5119 entries (1024 beyond 4095, for old
// files), none longer than that; codes start 9 bits wide.
constexpr std::uint64_t kLzwLongest = 5119;

// The most bytes `coded` bytes of a strip or tile can give, or nothing for a
// compression without a bound we know (JPEG, CCITT, zstd, ...: not checked).
std::optional<std::uint64_t> MaxDecodedBytes(std::uint16_t compression, std::uint64_t coded) {
    switch (compression) {
        case COMPRESSION_NONE:
            return coded;
        case COMPRESSION_PACKBITS:
            return coded * 64;  // a run of 128 bytes in 2
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return coded * kMaxInflateRatio;
        case COMPRESSION_LZW:
            return MaxLzwOutput(coded, 9, kLzwLongest);
        default:
            return std::nullopt;
    }
}

// Refuses, before the picture is allocated, a picture one of whose strips or
// tiles cannot give the bytes it must (libtiff fails it when it is read, but
// only once the picture's memory has been taken). The coded bytes count as
// far as the file holds them. Of separate planes only the first is checked:
// libtiff's RGBA reader may leave further ones unread.
Status CheckDataCanFill(TIFF* tif, const Layout& l, std::uint64_t fileSize) {
    if (!MaxDecodedBytes(l.compression, 0)) return Ok;
    std::uint32_t count = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (l.planar == PLANARCONFIG_SEPARATE) count /= l.samples;
    // Strips laid out otherwise than the rows per strip say: libtiff's to judge.
    if (!l.tiled && count != (std::uint64_t(l.height) + l.rowsPerStrip - 1) / l.rowsPerStrip)
        return Ok;
    const std::uint64_t tileBytes = l.tiled ? TIFFTileSize64(tif) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t needed = tileBytes;
        if (!l.tiled) {
            const std::uint64_t first = std::uint64_t(i) * l.rowsPerStrip;
            needed = TIFFVStripSize64(tif, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                               l.rowsPerStrip, l.height - first)));
        }
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::uint64_t held =
            offset < fileSize ? std::min(TIFFGetStrileByteCount(tif, i), fileSize - offset) : 0;
        if (*MaxDecodedBytes(l.compression, held) < needed) return DamagedImage;
    }
    return Ok;
}

// Palette pictures whose indexes the picture can hold as they are.
bool IsIndexed(const Layout& l) {
    return l.photometric == PHOTOMETRIC_PALETTE && l.samples == 1 && l.extraCount == 0 &&
           (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8) &&
           l.sampleFormat == SAMPLEFORMAT_UINT && l.compression != COMPRESSION_OJPEG;
}

// The fast 8-bit path takes what it can copy sample for sample, and indexes.
bool FitsFastPath(const Layout& l) {
    if (IsIndexed(l)) return true;
    if (l.bits != 8 || l.planar != PLANARCONFIG_CONTIG || l.sampleFormat != SAMPLEFORMAT_UINT ||
        l.compression == COMPRESSION_OJPEG)
        return false;
    const std::uint16_t colour = l.ColourSamples();
    if (l.photometric == PHOTOMETRIC_RGB) return colour == 3;
    if (l.photometric == PHOTOMETRIC_MINISBLACK) return colour == 1;
    return false;
}

// Copies `rows` rows of decoded samples (each `srcRowBytes` apart) into the
// picture at (x0, y0), `count` pixels per row.
void PutSamples(const Layout& l, GpImage& image, const std::uint8_t* src, std::size_t srcRowBytes,
                std::uint32_t x0, std::uint32_t y0, std::uint32_t count, std::uint32_t rows) {
    const std::size_t n = l.samples;
    const bool gray = l.ColourSamples() == 1;
    const std::size_t alphaAt = l.ColourSamples();
    const bool alpha = l.HasAlpha();
    const bool associated = alpha && l.alphaType == EXTRASAMPLE_ASSOCALPHA;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = src + r * srcRowBytes;
        std::uint8_t* d = image.Row(y0 + r) + std::size_t(x0) * (alpha ? 4 : 3);
        for (std::uint32_t x = 0; x < count; ++x, s += n) {
            std::uint8_t red = s[0], green = gray ? s[0] : s[1], blue = gray ? s[0] : s[2];
            if (alpha) {
                const std::uint8_t a = s[alphaAt];
                if (associated) {
                    red = Unpremultiply(red, a);
                    green = Unpremultiply(green, a);
                    blue = Unpremultiply(blue, a);
                }
                d[0] = blue, d[1] = green, d[2] = red, d[3] = a;
                d += 4;
            } else {
                d[0] = blue, d[1] = green, d[2] = red;
                d += 3;
            }
        }
    }
}

// Unpacks `rows` rows of 1, 2, 4 or 8-bit indexes, the first pixel of each
// row in its first byte's high bits, into the picture at (x0, y0).
void PutIndexes(const Layout& l, GpImage& image, const std::uint8_t* src, std::size_t srcRowBytes,
                std::uint32_t x0, std::uint32_t y0, std::uint32_t count, std::uint32_t rows) {
    const unsigned bits = l.bits, perByte = 8 / bits, mask = (1u << bits) - 1;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = src + r * srcRowBytes;
        std::uint8_t* d = image.Row(y0 + r) + x0;
        if (bits == 8) {
            std::memcpy(d, s, count);
            continue;
        }
        for (std::uint32_t x = 0; x < count; ++x) {
            const unsigned shift = 8 - bits * (x % perByte + 1);
            d[x] = static_cast<std::uint8_t>((unsigned(s[x / perByte]) >> shift) & mask);
        }
    }
}

// The colour map as a palette of 2^bits opaque colours. Like libtiff's RGBA
// reader, a map whose entries all lie below 256 is taken as 8-bit (as some
// old writers store it); otherwise each entry's high byte is the colour.
Status ReadPalette(TIFF* tif, const Layout& l, GpImage& image) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr ||
        green == nullptr || blue == nullptr)
        return DamagedImage;
    const std::size_t n = std::size_t(1) << l.bits;
    bool wide = false;
    for (std::size_t i = 0; i < n; ++i)
        wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
    const unsigned shift = wide ? 8 : 0;
    image.palette.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        image.palette[i] = 0xFF000000u | ARGB(red[i] >> shift) << 16 |
                           ARGB(green[i] >> shift) << 8 | ARGB(blue[i] >> shift);
    return Ok;
}

Status ReadFast(TIFF* tif, const Layout& l, GpImage& image) {
    const auto put = IsIndexed(l) ? PutIndexes : PutSamples;
    // Bytes of n pixels' samples in a decoded row.
    auto packed = [&](std::uint32_t n) { return (std::size_t(n) * l.samples * l.bits + 7) / 8; };
    if (l.tiled) {
        const tmsize_t tileSize = TIFFTileSize(tif);
        const std::size_t tileRowBytes = packed(l.tileWidth);
        if (tileSize <= 0 || std::size_t(tileSize) < tileRowBytes * l.tileHeight)
            return DamagedImage;
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (std::uint32_t ty = 0; ty < l.height; ty += l.tileHeight) {
            for (std::uint32_t tx = 0; tx < l.width; tx += l.tileWidth) {
                const ttile_t index = TIFFComputeTile(tif, tx, ty, 0, 0);
                if (TIFFReadEncodedTile(tif, index, tile.data(), tileSize) != tileSize)
                    return DamagedImage;
                put(l, image, tile.data(), tileRowBytes, tx, ty,
                    std::min(l.tileWidth, l.width - tx), std::min(l.tileHeight, l.height - ty));
            }
        }
        return Ok;
    }
    // Row by row: libtiff keeps one strip of coded data, we keep one row.
    const std::size_t rowBytes = packed(l.width);
    if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(rowBytes)) return DamagedImage;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) return DamagedImage;
        put(l, image, row.data(), rowBytes, 0, y, l.width, 1);
    }
    return Ok;
}

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

// Everything else: libtiff's RGBA reader, band by band, in stored row order.
Status ReadRgba(TIFF* tif, const Layout& l, GpImage& image) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return UnknownImageFormat;
    RgbaImage rgba;
    if (!TIFFRGBAImageBegin(&rgba.img, tif, 1 /* stop on error */, message)) return DamagedImage;
    rgba.begun = true;
    // Rows as stored: the caller applies the Orientation tag, all eight of them.
    rgba.img.req_orientation = ORIENTATION_TOPLEFT;
    rgba.img.orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t unit = l.tiled ? l.tileHeight : l.rowsPerStrip;
    const std::uint32_t wanted = std::max<std::uint32_t>(1, (4u << 20) / (l.width * 4u + 1));
    std::uint32_t band = std::max(unit, wanted / unit * unit);
    band = std::min(band, l.height);
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(l.width) * band);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const bool alpha = l.HasAlpha();
    for (std::uint32_t y = 0; y < l.height; y += band) {
        const std::uint32_t rows = std::min(band, l.height - y);
        rgba.img.row_offset = static_cast<int>(y);
        rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.img, raster.data(), l.width, rows)) return DamagedImage;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* s = raster.data() + std::size_t(r) * l.width;
            std::uint8_t* d = image.Row(y + r);
            for (std::uint32_t x = 0; x < l.width; ++x) {
                const std::uint32_t p = s[x];
                const std::uint32_t red = TIFFGetR(p), green = TIFFGetG(p), blue = TIFFGetB(p);
                if (alpha) {
                    // libtiff hands out premultiplied colour for both kinds of alpha.
                    const std::uint32_t a = TIFFGetA(p);
                    d[0] = Unpremultiply(blue, a), d[1] = Unpremultiply(green, a);
                    d[2] = Unpremultiply(red, a), d[3] = static_cast<std::uint8_t>(a);
                    d += 4;
                } else {
                    d[0] = static_cast<std::uint8_t>(blue), d[1] = static_cast<std::uint8_t>(green);
                    d[2] = static_cast<std::uint8_t>(red);
                    d += 3;
                }
            }
        }
    }
    return Ok;
}

// Bigger single allocations than this inside libtiff mean a lying header.
tmsize_t MaxLibraryAllocation(std::size_t fileSize) {
    const std::uint64_t floor = std::uint64_t(256) << 20;
    return static_cast<tmsize_t>(std::max<std::uint64_t>(floor, std::uint64_t(fileSize) * 4));
}

Status DecodeTiffInto(Bytes file, Decoded& out) {
    Memory memory;
    memory.readData = file.data();
    memory.size = file.size();
    Diagnostics diag;
    TiffPtr tif = Open(memory, "r", diag, MaxLibraryAllocation(file.size()));
    if (!tif) return diag.Failure(DamagedImage);
    Layout layout;
    if (Status s = ReadLayout(tif.get(), layout); s != Ok) return diag.Failure(s);
    if (diag.errors != 0) return diag.Failure(DamagedImage);
    if (Status s = CheckDataCanFill(tif.get(), layout, file.size()); s != Ok) return s;
    if (diag.errors != 0) return diag.Failure(DamagedImage);
    std::unique_ptr<GpImage> image;
    const PixelFormat format = IsIndexed(layout)   ? PixelFormat8bppIndexed
                               : layout.HasAlpha() ? PixelFormat32bppARGB
                                                   : PixelFormat24bppRGB;
    if (Status s = NewImage(layout.width, layout.height, format, Fill::PaddingOnly, image); s != Ok)
        return s;
    if (IsIndexed(layout))
        if (Status s = ReadPalette(tif.get(), layout, *image); s != Ok) return s;
    const Status s = FitsFastPath(layout) ? ReadFast(tif.get(), layout, *image)
                                          : ReadRgba(tif.get(), layout, *image);
    if (s != Ok) return diag.Failure(s);
    if (diag.errors != 0) return diag.Failure(DamagedImage);
    out.image = std::move(image);
    out.orientation = layout.orientation;
    return Ok;
}

bool AllGray(const GpImage& image) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        if (!RowIsGray24(image.Row(y), image.width)) return false;
    return true;
}

bool PaletteHasAlpha(const GpImage& image) {
    return std::any_of(image.palette.begin(), image.palette.end(),
                       [](ARGB c) { return (c >> 24) != 0xFF; });
}

enum class Stored { Gray, Rgb, Rgba, Palette };

// libdeflate levels: gray pictures (every drawing) take the level of our
// gray PNG rows, which gives about the PNG's size in about its time; the
// others keep zlib's default.
constexpr int kGrayZipLevel = 4;
constexpr int kZipLevel = 6;

// One row as the file stores it.
void StoredRow(const GpImage& image, Stored stored, std::uint32_t y, std::uint8_t* d) {
    const std::uint8_t* src = image.Row(y);
    switch (stored) {
        case Stored::Gray:
            FirstBytesOfRow24(src, image.width, d);
            break;
        case Stored::Rgb:
            for (std::uint32_t x = 0; x < image.width; ++x, d += 3, src += 3)
                d[0] = src[2], d[1] = src[1], d[2] = src[0];
            break;
        case Stored::Rgba:
            if (image.format == PixelFormat32bppARGB) {
                for (std::uint32_t x = 0; x < image.width; ++x, d += 4, src += 4)
                    d[0] = src[2], d[1] = src[1], d[2] = src[0], d[3] = src[3];
            } else {
                for (std::uint32_t x = 0; x < image.width; ++x, d += 4) {
                    const ARGB c =
                        src[x] < image.palette.size() ? image.palette[src[x]] : 0xFF000000u;
                    d[0] = static_cast<std::uint8_t>(c >> 16);
                    d[1] = static_cast<std::uint8_t>(c >> 8);
                    d[2] = static_cast<std::uint8_t>(c);
                    d[3] = static_cast<std::uint8_t>(c >> 24);
                }
            }
            break;
        case Stored::Palette:
            std::memcpy(d, src, image.width);
            break;
    }
}

// The TIFF horizontal predictor: each sample less the same sample of the pixel to its left.
void Difference(std::uint8_t* row, std::size_t bytes, std::size_t samples) {
    for (std::size_t i = bytes; i-- > samples;)
        row[i] = static_cast<std::uint8_t>(row[i] - row[i - samples]);
}

struct Strip {
    std::vector<std::uint8_t> data;  // one zlib stream
    bool ok = false;
};

// What each worker keeps between strips: a compressor per level and the raw rows.
struct StripScratch {
    libdeflate_compressor* compressors[13] = {};
    std::vector<std::uint8_t> raw, out;
    ~StripScratch() {
        for (libdeflate_compressor* c : compressors)
            if (c != nullptr) libdeflate_free_compressor(c);
    }
};

bool CompressStrip(const GpImage& image, Stored stored, bool predict, std::size_t samples,
                   int level, std::uint32_t y0, std::uint32_t y1, std::vector<std::uint8_t>& data) {
    static thread_local StripScratch scratch;
    libdeflate_compressor*& compressor = scratch.compressors[level];
    if (compressor == nullptr) compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) return false;
    const std::size_t rowBytes = std::size_t(image.width) * samples;
    const std::size_t rawBytes = rowBytes * (y1 - y0);
    try {
        scratch.raw.resize(rawBytes);
        scratch.out.resize(libdeflate_zlib_compress_bound(compressor, rawBytes));
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = scratch.raw.data() + rowBytes * (y - y0);
            StoredRow(image, stored, y, row);
            if (predict) Difference(row, rowBytes, samples);
        }
        const std::size_t size = libdeflate_zlib_compress(compressor, scratch.raw.data(), rawBytes,
                                                          scratch.out.data(), scratch.out.size());
        if (size == 0) return false;
        data.assign(scratch.out.begin(), scratch.out.begin() + std::ptrdiff_t(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Whether horizontal differencing makes the picture smaller: every
// kPredictorSample-th strip compressed both ways at the fast level 1 (the
// order of the two sizes holds across levels). Drawings (flat tones, thin
// lines) come out smaller and quicker without it, photographs with it.
constexpr std::size_t kPredictorSample = 8;

bool DifferencingPays(const GpImage& image, Stored stored, std::size_t samples,
                      std::uint32_t rowsPerStrip, std::size_t stripCount) {
    const std::size_t n = (stripCount + kPredictorSample - 1) / kPredictorSample;
    std::vector<std::size_t> sizes(2 * n, 0);
    const OfferedWork offer(HelpersFor(2 * n));
    tbb::parallel_for(std::size_t(0), 2 * n, [&](std::size_t k) {
        const auto y0 = static_cast<std::uint32_t>(k % n * kPredictorSample * rowsPerStrip);
        const std::uint32_t y1 = std::min(image.height, y0 + rowsPerStrip);
        std::vector<std::uint8_t> data;
        if (CompressStrip(image, stored, k < n, samples, 1, y0, y1, data)) sizes[k] = data.size();
    });
    std::size_t differenced = 0, plain = 0;
    for (std::size_t k = 0; k < 2 * n; ++k) (k < n ? differenced : plain) += sizes[k];
    return differenced < plain;
}

// The tags that say how the stored samples read as colour: gray, RGB, RGB
// with unassociated alpha, or a palette, whose colour map is kept in `map`.
void SetPhotometric(TIFF* t, Stored stored, const GpImage& image, std::vector<std::uint16_t>& map) {
    switch (stored) {
        case Stored::Gray:
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            break;
        case Stored::Rgb:
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            break;
        case Stored::Rgba: {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
            break;
        }
        case Stored::Palette: {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            map.assign(3 * 256, 0);
            for (std::size_t i = 0; i < std::min<std::size_t>(256, image.palette.size()); ++i) {
                const ARGB c = image.palette[i];
                // 16-bit entries v*257: libtiff's reader takes the high byte back.
                map[i] = static_cast<std::uint16_t>(((c >> 16) & 0xFF) * 257);
                map[256 + i] = static_cast<std::uint16_t>(((c >> 8) & 0xFF) * 257);
                map[512 + i] = static_cast<std::uint16_t>((c & 0xFF) * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
            break;
        }
    }
}

// 24-bit → 8-bit gray when every pixel is gray, else RGB; 32-bit ARGB → RGBA
// with unassociated alpha; 8-bit indexed → a palette TIFF (which decodes as
// the same indexes and palette), or RGBA when the palette carries
// alpha (a TIFF colour map cannot). Deflate, with horizontal differencing
// where it makes the file smaller, the strips compressed in parallel by
// libdeflate.
Status EncodeTiffInto(const GpImage& image, ByteSink& sink) {
    Stored stored;
    if (image.format == PixelFormat24bppRGB)
        stored = AllGray(image) ? Stored::Gray : Stored::Rgb;
    else if (image.format == PixelFormat32bppARGB)
        stored = Stored::Rgba;
    else if (image.format == PixelFormat8bppIndexed)
        stored = PaletteHasAlpha(image) ? Stored::Rgba : Stored::Palette;
    else
        return UnsupportedFormat;
    if (image.width == 0 || image.height == 0) return UnsupportedFormat;
    const std::uint16_t samples = stored == Stored::Rgba ? 4 : stored == Stored::Rgb ? 3 : 1;
    const std::size_t rowBytes = std::size_t(image.width) * samples;
    const std::uint64_t rawBytes = std::uint64_t(rowBytes) * image.height;

    std::vector<std::uint8_t> buffer;
    Memory memory;
    memory.writeData = &buffer;
    Diagnostics diag;
    // Classic TIFF offsets are 32-bit; big pictures need BigTIFF.
    TiffPtr tif = Open(memory, rawBytes > (std::uint64_t(3) << 30) ? "w8" : "w", diag, 0);
    if (!tif) return memory.outOfMemory ? OutOfMemory : GenericError;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    const int level = stored == Stored::Gray ? kGrayZipLevel : kZipLevel;
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, level);
    std::vector<std::uint16_t> map;
    SetPhotometric(t, stored, image, map);
    // Strips of about 256 KiB: small enough to stream, big enough to compress well.
    const auto rowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::size_t>((std::size_t(256) << 10) / rowBytes, 1, image.height));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::size_t stripCount = (image.height + rowsPerStrip - 1) / rowsPerStrip;
    // Differencing helps photographs; palette indexes have no order to exploit.
    const bool predict = stored != Stored::Palette &&
                         DifferencingPays(image, stored, samples, rowsPerStrip, stripCount);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predict ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    if (diag.errors != 0) return GenericError;

    // Strips are independent zlib streams: they are compressed in parallel
    // and handed to libtiff as they are.
    std::vector<Strip> strips(stripCount);
    const OfferedWork offer(HelpersFor(strips.size()));
    tbb::parallel_for(std::size_t(0), strips.size(), [&](std::size_t i) {
        const auto y0 = static_cast<std::uint32_t>(i * rowsPerStrip);
        const std::uint32_t y1 = std::min(image.height, y0 + rowsPerStrip);
        strips[i].ok =
            CompressStrip(image, stored, predict, samples, level, y0, y1, strips[i].data);
    });
    for (std::size_t i = 0; i < strips.size(); ++i) {
        if (!strips[i].ok) return OutOfMemory;
        if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(i), strips[i].data.data(),
                              static_cast<tmsize_t>(strips[i].data.size())) < 0)
            return memory.outOfMemory ? OutOfMemory : WriteFailed;
        std::vector<std::uint8_t>().swap(strips[i].data);
    }
    if (!TIFFWriteDirectory(t)) return memory.outOfMemory ? OutOfMemory : WriteFailed;
    tif.reset();  // flushes and closes
    if (memory.outOfMemory) return OutOfMemory;
    if (diag.errors != 0) return WriteFailed;
    if (!sink.Write(buffer.data(), buffer.size())) return WriteFailed;
    return Ok;
}

}  // namespace

Status DecodeTiff(Bytes file, Decoded& out) {
    out = Decoded{};
    if (Status s = TiffLibrary(); s != Ok) return s;
    try {
        return DecodeTiffInto(file, out);
    } catch (const std::bad_alloc&) {
        out = Decoded{};
        return OutOfMemory;
    }
}

Status EncodeTiff(const GpImage& image, ByteSink& sink) {
    if (Status s = TiffLibrary(); s != Ok) return s;
    try {
        return EncodeTiffInto(image, sink);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

}  // namespace tracel::imaging
