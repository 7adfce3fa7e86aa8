// SPDX-License-Identifier: GPL-3.0-or-later
// PNG over libpng.
//
// Decoding: palette files become 8-bit indexed pictures with their palette
// (tRNS gives the palette's alpha; 1, 2 and 4-bit indexes are widened to one
// byte); gray and colour files without tRNS become 24-bit; files with an
// alpha channel or tRNS become 32-bit ARGB. 16-bit samples are reduced with
// libpng's scale_16, which rounds v * 255 / 65535 to nearest (v8 * 257 gives
// v8 back exactly). Interlaced files are supported. Gamma, colour profiles
// and text chunks are ignored: pixels come back as stored. The orientation
// comes from the eXIf chunk. A bad CRC in a critical chunk, missing or cut
// image data, a missing IEND, and a palette index beyond the palette are all
// DamagedImage.
//
// Encoding: 24-bit pictures are stored as 1-bit gray when every pixel is pure
// black or white, as 8-bit gray when every pixel has B = G = R, otherwise as
// RGB; 32-bit ARGB as RGBA; 8-bit indexed as a palette file (with tRNS when
// any entry is not opaque). Every form decodes back to the same pixels.
// Gray and two-tone pictures (every drawing) are written by our own small
// writer, which deflates bands of rows in parallel with libdeflate, in the
// form a sample of the rows deflates smallest in: one row filter for the
// picture, and for a two-tone picture 1-bit or 8-bit rows (see ChooseForm).
// The other forms go through libpng.
#include <libdeflate.h>
#include <png.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs.h"
#include "deflate_join.h"
#include "tracel/gray_rows.h"
#include "tracel/parallel_rows.h"

namespace tracel::imaging {
namespace {

using Gdiplus::DamagedImage;
using Gdiplus::Ok;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

// Ancillary chunks we do not use; libpng skips them unread.
constexpr png_byte kIgnoredChunks[] = {'i', 'C', 'C', 'P', 0, 't', 'E', 'X', 't', 0,
                                       'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                       's', 'P', 'L', 'T', 0, 'h', 'I', 'S', 'T', 0};
// Largest single chunk libpng may allocate (an eXIf block is at most 64 KiB).
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;

struct ErrorState {
    Status status = Ok;
};

Status StatusForMessage(const char* message) {
    if (std::strstr(message, "memory") != nullptr) return Gdiplus::OutOfMemory;
    if (std::strstr(message, "exceeds user limit") != nullptr ||
        std::strstr(message, "too large") != nullptr)
        return Gdiplus::ImageTooLarge;
    return DamagedImage;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    if (state->status == Ok) state->status = StatusForMessage(message);
    png_longjmp(png, 1);
}

// libpng warns about each bad IHDR field before failing with "Invalid IHDR data".
void OnWarning(png_structp png, png_const_charp message) {
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    if (state->status == Ok && std::strncmp(message, "Image ", 6) == 0 &&
        StatusForMessage(message) == Gdiplus::ImageTooLarge)
        state->status = Gdiplus::ImageTooLarge;
}

// ---- decoding ----

struct ReadJob {
    Bytes file;
    std::size_t at = 0;
    ErrorState errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<GpImage> image;
    std::unique_ptr<png_bytep[]> rows;
    int orientation = 1;
    int numPalette = 0;  // palette files: entries in PLTE
    int bitDepth = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
    if (size > job->file.size() - job->at) {
        job->errors.status = DamagedImage;
        png_error(png, "truncated file");
    }
    std::memcpy(out, job->file.data() + job->at, size);
    job->at += size;
}

// Outside the setjmp frame: these own C++ objects.
Status MakePicture(ReadJob& job, std::uint32_t width, std::uint32_t height, PixelFormat format,
                   bool interlaced) {
    // Interlaced passes write into rows the earlier passes began, so start from zero.
    if (Status s =
            NewImage(width, height, format, interlaced ? Fill::Zero : Fill::PaddingOnly, job.image);
        s != Ok)
        return s;
    job.rows.reset(new (std::nothrow) png_bytep[height]);
    if (!job.rows) return Gdiplus::OutOfMemory;
    for (std::uint32_t y = 0; y < height; ++y) job.rows[y] = job.image->Row(y);
    return Ok;
}

Status SetPalette(ReadJob& job, png_colorp colours, int count, png_bytep alpha, int alphaCount) {
    std::vector<ARGB>& palette = job.image->palette;
    palette.assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const ARGB a = i < alphaCount ? alpha[i] : 0xFFu;
        palette[static_cast<std::size_t>(i)] =
            a << 24 | ARGB(colours[i].red) << 16 | ARGB(colours[i].green) << 8 | colours[i].blue;
    }
    return Ok;
}

int OrientationOf(png_structp png, png_infop info) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) return 1;
    return ExifOrientation(Bytes(exif, size));
}

bool IndexesInPalette(const GpImage& image, int count) {
    if (count >= 256) return true;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.Row(y);
        unsigned highest = 0;
        for (std::uint32_t x = 0; x < image.width; ++x)
            highest = highest > row[x] ? highest : row[x];
        if (highest >= unsigned(count)) return false;
    }
    return true;
}

// All libpng calls that may jump back live here; it holds no C++ objects.
Status RunDecode(ReadJob& job) {
    if (setjmp(png_jmpbuf(job.png)) != 0)
        return job.errors.status == Ok ? DamagedImage : job.errors.status;
    png_structp png = job.png;
    png_infop info = job.info;

    const std::uint64_t limit = TracelGetMaxDecodePixels();
    const auto side = static_cast<png_uint_32>(limit < PNG_UINT_31_MAX ? limit : PNG_UINT_31_MAX);
    png_set_user_limits(png, side, side);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                static_cast<int>(sizeof kIgnoredChunks / 5));
    png_set_read_fn(png, &job, ReadBytes);

    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (Status s = CheckPictureSize(width, height); s != Ok) return s;
    job.bitDepth = depth;

    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    PixelFormat format = PixelFormat24bppRGB;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        format = PixelFormat8bppIndexed;
        if (depth < 8) png_set_packing(png);
    } else {
        if (depth == 16) png_set_scale_16(png);
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
        if ((colourType & PNG_COLOR_MASK_ALPHA) != 0) {
            format = PixelFormat32bppARGB;
        } else if (trns) {
            png_set_tRNS_to_alpha(png);
            format = PixelFormat32bppARGB;
        } else if (depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        png_set_bgr(png);
    }
    const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    const std::size_t bpp = BitsPerPixel(format) / 8;
    if (png_get_rowbytes(png, info) != std::size_t(width) * bpp) return DamagedImage;

    if (Status s = MakePicture(job, width, height, format, passes > 1); s != Ok) return s;
    if (format == PixelFormat8bppIndexed) {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0 || count <= 0) return DamagedImage;
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (trns) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
        job.numPalette = count;
        if (Status s = SetPalette(job, colours, count, alpha, alpha != nullptr ? alphaCount : 0);
            s != Ok)
            return s;
    }
    png_read_image(png, job.rows.get());
    png_read_end(png, info);
    job.orientation = OrientationOf(png, info);
    return Ok;
}

// ---- encoding ----

// Colour pictures keep libpng's adaptive filters.
constexpr int kColourLevel = 3;
constexpr int kPaletteLevel = 6;

enum class Layout { Rgb, Rgba, Gray8, Gray1, Palette };

// What a 24-bit picture can be stored as without loss.
Layout LayoutOf24(const GpImage& image) {
    std::atomic<bool> colour{false}, midTone{false};
    ForRowBands(
        image.height, std::size_t(image.width) * 3, [&](std::uint32_t y0, std::uint32_t y1) {
            bool mid = false;
            for (std::uint32_t y = y0; y < y1 && !colour.load(std::memory_order_relaxed); ++y) {
                const std::uint8_t* row = image.Row(y);
                if (!RowIsGray24(row, image.width)) colour.store(true, std::memory_order_relaxed);
                // Once one mid tone is seen, only colour can change the layout.
                mid = mid || RowHasMidTone24(row, image.width);
            }
            if (mid) midTone.store(true, std::memory_order_relaxed);
        });
    if (colour.load()) return Layout::Rgb;
    return midTone.load() ? Layout::Gray8 : Layout::Gray1;
}

// ---- gray pictures: our own writer, deflating row bands in parallel ----
//
// Each band of rows is deflated on its own by libdeflate (raw deflate, fresh
// window) and made to continue into the next (deflate_join.h), the last
// keeping its final block; the pieces follow one another as one zlib stream
// whose Adler-32 is combined from the bands'. A fresh window per band costs
// a fraction of a percent at this band size.
//
// Measured on drawings of detailed photos (bench_encode): rows compress best
// unfiltered (Sub, Up, Average and Paeth make them 1.2 to 2 times the size,
// and take longer); smooth gray pictures favour a filter, which the form
// sample finds. libdeflate level 4 on 8-bit gray
// gives 0.96 to 0.99 times the size of the best of libpng's filter
// strategies at zlib level 6, in about half the time zlib level 4 took.
// Two-tone rows need more: 1-bit level 7 gives 0.98 times (level 6: 0.99 to
// 1.02), and 8-bit level 7 0.97 (level 6: 1.00).

// Bands of 1 MiB of 8-bit rows; smaller pictures are cut into at least
// kMinBands (bands of no less than 256 KiB), so that they too keep many
// cores busy. The cut depends on the picture alone: every machine writes the
// same file.
constexpr std::size_t kBandBytes = std::size_t(1) << 20;
constexpr std::size_t kMinBandBytes = std::size_t(256) << 10;
constexpr std::size_t kMinBands = 16;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x5E};  // 32 KiB window, "fast" level
constexpr int kGrayLevel = 4;
constexpr int kOneBitLevel = 7;
constexpr int kTwoToneGrayLevel = 7;
// Filtered gray rows (smooth pictures, not drawings) deflate much less
// readily; they take zlib's default level.
constexpr int kFilteredGrayLevel = 6;
// The form of the rows (the depth of two-tone pictures, the row filter) is
// chosen once per picture: a slice of kSliceBytes of 8-bit rows from every
// kFormSample-th band is deflated in each form at its own level, and the
// smallest total wins (ties go to no filter and to 1-bit). Gray rows try
// None, Sub, Up and Paeth; two-tone rows None and Up (Average, and the rest
// for two-tone rows, never won on drawings or photos).
constexpr std::size_t kFormSample = 8;
constexpr std::size_t kSliceBytes = std::size_t(64) << 10;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct Band {
    std::uint32_t y0 = 0, y1 = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    std::size_t rawBytes = 0;
    bool ok = false;
};

void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::size_t GrayRowBytes(std::uint32_t width, bool oneBit) {
    return 1 + (oneBit ? (std::size_t(width) + 7) / 8 : std::size_t(width));
}

// The rows of a gray picture: the first bytes of a 24-bit picture's pixels
// (every pixel has B = G = R), or a plane's own bytes.
struct GrayRows {
    std::uint32_t width = 0, height = 0;
    const GpImage* image = nullptr;
    const GrayPicture* plane = nullptr;

    explicit GrayRows(const GpImage& picture)
        : width(picture.width), height(picture.height), image(&picture) {}
    explicit GrayRows(const GrayPicture& gray)
        : width(gray.width), height(gray.height), plane(&gray) {}
    // Row y as 8-bit gray: the plane's row, or `scratch` filled.
    const std::uint8_t* Row(std::uint32_t y, std::uint8_t* scratch) const {
        if (plane != nullptr) return plane->GrayRow(y, scratch);
        FirstBytesOfRow24(image->Row(y), width, scratch);
        return scratch;
    }
};

// Row y as 8-bit gray or 1-bit (white = 1, leftmost pixel in the high bit),
// unfiltered; `gray` holds a row of 8-bit gray for the packing.
void GrayRow(const GrayRows& rows, std::uint32_t y, bool oneBit, std::uint8_t* gray,
             std::uint8_t* out) {
    if (!oneBit) {
        const std::uint8_t* row = rows.Row(y, out);
        if (row != out) std::memcpy(out, row, rows.width);
        return;
    }
    PackBitsOfRow(rows.Row(y, gray), rows.width, out);
}

int Predict(Filter filter, int left, int up, int upLeft) {
    switch (filter) {
        case kSub:
            return left;
        case kUp:
            return up;
        case kAverage:
            return (left + up) / 2;
        case kPaeth: {
            const int p = left + up - upLeft;
            const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
            return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
        }
        case kNone:
            break;
    }
    return 0;
}

// PNG's filters with one byte per pixel: each byte less its prediction from
// the byte to its left, the one above and the one above-left.
void FilterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
               std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int left = i > 0 ? row[i - 1] : 0, upLeft = i > 0 ? above[i - 1] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - Predict(filter, left, above[i], upLeft));
    }
}

// Bytes that are written before they are read: grown without being filled,
// so that the deflate's output room is touched only as far as it is used.
struct UnfilledBytes {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    void Fit(std::size_t n) {
        if (n <= size) return;
        bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        size = n;
    }
    std::uint8_t* data() const { return bytes.get(); }
};

// What each worker thread keeps between bands: a compressor per level and
// the scratch rows and output, so no band touches fresh memory.
struct BandScratch {
    libdeflate_compressor* compressors[13] = {};
    UnfilledBytes raw, out;
    std::vector<std::uint8_t> gray, row, above;
    ~BandScratch() {
        for (libdeflate_compressor* c : compressors)
            if (c != nullptr) libdeflate_free_compressor(c);
    }
    libdeflate_compressor* Compressor(int level) {
        libdeflate_compressor*& c = compressors[level];
        if (c == nullptr) c = libdeflate_alloc_compressor(level);
        return c;
    }
};

// How a picture's rows are stored and deflated.
struct RowForm {
    bool oneBit = false;
    Filter filter = kNone;
    int level = kGrayLevel;
};

// The band's rows, each led by its filter byte.
void FillBand(const GrayRows& image, RowForm form, const Band& band, BandScratch& scratch) {
    const std::size_t rowBytes = GrayRowBytes(image.width, form.oneBit), n = rowBytes - 1;
    if (form.filter == kNone) {
        for (std::uint32_t y = band.y0; y < band.y1; ++y) {
            std::uint8_t* out = scratch.raw.data() + rowBytes * (y - band.y0);
            *out = kNone;
            GrayRow(image, y, form.oneBit, scratch.gray.data(), out + 1);
        }
        return;
    }
    // The row above the band's first is the picture's, or zeros at the top.
    std::fill(scratch.above.begin(), scratch.above.end(), 0);
    if (band.y0 > 0)
        GrayRow(image, band.y0 - 1, form.oneBit, scratch.gray.data(), scratch.above.data());
    for (std::uint32_t y = band.y0; y < band.y1; ++y) {
        std::uint8_t* out = scratch.raw.data() + rowBytes * (y - band.y0);
        *out = form.filter;
        GrayRow(image, y, form.oneBit, scratch.gray.data(), scratch.row.data());
        FilterRow(form.filter, scratch.row.data(), scratch.above.data(), n, out + 1);
        scratch.row.swap(scratch.above);
    }
}

bool DeflateBand(const GrayRows& image, RowForm form, bool last, Band& band) {
    static thread_local BandScratch scratch;
    const std::size_t rowBytes = GrayRowBytes(image.width, form.oneBit);
    band.rawBytes = rowBytes * (band.y1 - band.y0);
    libdeflate_compressor* compressor = scratch.Compressor(form.level);
    if (compressor == nullptr) return false;
    try {
        scratch.raw.Fit(band.rawBytes);
        scratch.out.Fit(libdeflate_deflate_compress_bound(compressor, band.rawBytes));
        scratch.gray.resize(image.width);
        scratch.row.resize(rowBytes);
        scratch.above.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    FillBand(image, form, band, scratch);
    band.adler = adler32_z(adler32_z(0, nullptr, 0), scratch.raw.data(), band.rawBytes);
    const std::size_t size = libdeflate_deflate_compress(
        compressor, scratch.raw.data(), band.rawBytes, scratch.out.data(), scratch.out.size);
    if (size == 0) return false;
    try {
        band.deflated.assign(scratch.out.data(), scratch.out.data() + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return last || MakeDeflateContinue(band.deflated);
}

// The bands of a picture, cut by its 8-bit rows; 1-bit pictures use the
// same rows, so the form sample compares like with like.
std::vector<Band> BandsOf(const GrayRows& image) {
    const std::size_t rowBytes = GrayRowBytes(image.width, false);
    const std::size_t bandBytes =
        std::clamp(rowBytes * image.height / kMinBands, kMinBandBytes, kBandBytes);
    const std::uint32_t rowsPerBand =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(bandBytes / rowBytes, 1, image.height));
    std::vector<Band> bands((std::size_t(image.height) + rowsPerBand - 1) / rowsPerBand);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].y0 = static_cast<std::uint32_t>(i * rowsPerBand);
        bands[i].y1 =
            static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * rowsPerBand, image.height));
    }
    return bands;
}

void DeflateBands(const GrayRows& image, RowForm form, std::vector<Band>& bands) {
    tbb::parallel_for(std::size_t(0), bands.size(), [&](std::size_t i) {
        bands[i].ok = DeflateBand(image, form, i + 1 == bands.size(), bands[i]);
    });
}

RowForm ChooseForm(const GrayRows& image, const std::vector<Band>& bands, bool twoTone) {
    std::vector<RowForm> forms;
    if (twoTone) {
        for (bool oneBit : {true, false})
            for (Filter f : {kNone, kUp})
                forms.push_back({oneBit, f, oneBit ? kOneBitLevel : kTwoToneGrayLevel});
    } else {
        for (Filter f : {kNone, kSub, kUp, kPaeth})
            forms.push_back({false, f, f == kNone ? kGrayLevel : kFilteredGrayLevel});
    }
    const std::uint32_t sliceRows = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kSliceBytes / GrayRowBytes(image.width, false)));
    std::vector<Band> slices;
    for (std::size_t i = 0; i < bands.size(); i += kFormSample) {
        Band slice;
        slice.y0 = bands[i].y0;
        slice.y1 = std::min(bands[i].y1, bands[i].y0 + sliceRows);
        slices.push_back(slice);
    }
    const std::size_t n = slices.size();
    std::vector<std::size_t> sizes(forms.size() * n, SIZE_MAX);
    tbb::parallel_for(std::size_t(0), sizes.size(), [&](std::size_t k) {
        Band slice = slices[k % n];
        if (DeflateBand(image, forms[k / n], true, slice)) sizes[k] = slice.deflated.size();
    });
    std::size_t best = 0, bestSize = SIZE_MAX;
    for (std::size_t f = 0; f < forms.size(); ++f) {
        std::size_t total = 0;
        for (std::size_t j = 0; j < n; ++j)
            total = std::min(SIZE_MAX - 1, total + sizes[f * n + j]);
        if (total < bestSize) {
            best = f;
            bestSize = total;
        }
    }
    return forms[best];
}

class ChunkWriter {
  public:
    explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}
    void Begin(const char* type, std::uint32_t length) {
        std::uint8_t head[8];
        Put32(head, length);
        std::memcpy(head + 4, type, 4);
        sink_.Write(head, 8);
        crc_ = crc32_z(crc32_z(0, nullptr, 0), head + 4, 4);
    }
    void Data(const void* data, std::size_t size) {
        sink_.Write(data, size);
        crc_ = crc32_z(crc_, static_cast<const Bytef*>(data), size);
    }
    void End() {
        std::uint8_t tail[4];
        Put32(tail, static_cast<std::uint32_t>(crc_));
        sink_.Write(tail, 4);
    }

  private:
    ByteSink& sink_;
    uLong crc_ = 0;
};

// Two-tone pictures go as 1-bit or 8-bit rows, whichever deflates smaller.
Status EncodeGray(const GrayRows& image, bool twoTone, ByteSink& sink) {
    std::vector<Band> bands;
    RowForm form;
    try {
        bands = BandsOf(image);
        form = ChooseForm(image, bands, twoTone);
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    }
    const bool oneBit = form.oneBit;
    DeflateBands(image, form, bands);
    uLong adler = adler32_z(0, nullptr, 0);
    for (const Band& b : bands) {
        if (!b.ok) return Gdiplus::OutOfMemory;
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.rawBytes));
    }

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink.Write(kSignature, 8);
    ChunkWriter chunk(sink);
    std::uint8_t ihdr[13];
    Put32(ihdr, image.width);
    Put32(ihdr + 4, image.height);
    ihdr[8] = oneBit ? 1 : 8;            // bit depth
    ihdr[9] = 0;                         // gray
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering method, not interlaced
    chunk.Begin("IHDR", 13);
    chunk.Data(ihdr, 13);
    chunk.End();
    // One IDAT per band: the first starts with the zlib header, the last ends with the checksum.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const bool first = i == 0, last = i + 1 == bands.size();
        const std::size_t size = bands[i].deflated.size() + (first ? 2 : 0) + (last ? 4 : 0);
        chunk.Begin("IDAT", static_cast<std::uint32_t>(size));
        if (first) chunk.Data(kZlibHeader, 2);
        chunk.Data(bands[i].deflated.data(), bands[i].deflated.size());
        if (last) {
            std::uint8_t check[4];
            Put32(check, static_cast<std::uint32_t>(adler));
            chunk.Data(check, 4);
        }
        chunk.End();
        std::vector<std::uint8_t>().swap(bands[i].deflated);
    }
    chunk.Begin("IEND", 0);
    chunk.End();
    return sink.ok() ? Ok : Gdiplus::WriteFailed;
}

struct WriteJob {
    const GpImage* image;
    ByteSink* sink;
    ErrorState errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Layout layout = Layout::Rgb;
    std::vector<png_color> colours;
    std::vector<png_byte> alpha;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
    if (!job->sink->Write(data, size)) {
        job->errors.status = Gdiplus::WriteFailed;
        png_error(png, "write failed");
    }
}

void FlushBytes(png_structp) {}

// Outside the setjmp frame: fills the palette tables and the scratch row.
Status Prepare(WriteJob& job) {
    const GpImage& image = *job.image;
    if (image.format == PixelFormat8bppIndexed) {
        job.layout = Layout::Palette;
        unsigned highest = 0;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = image.Row(y);
            for (std::uint32_t x = 0; x < image.width; ++x)
                highest = highest > row[x] ? highest : row[x];
        }
        // Indexes beyond the palette show black; the file's palette covers them.
        const std::size_t count = std::max<std::size_t>(
            std::max<std::size_t>(image.palette.size(), 1), std::size_t(highest) + 1);
        job.colours.resize(std::min<std::size_t>(count, 256));
        std::size_t lastTranslucent = 0;
        bool anyTranslucent = false;
        std::vector<png_byte> alpha(job.colours.size());
        for (std::size_t i = 0; i < job.colours.size(); ++i) {
            const ARGB c = i < image.palette.size() ? image.palette[i] : 0xFF000000u;
            job.colours[i] = png_color{static_cast<png_byte>(c >> 16),
                                       static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)};
            alpha[i] = static_cast<png_byte>(c >> 24);
            if (alpha[i] != 0xFF) {
                anyTranslucent = true;
                lastTranslucent = i;
            }
        }
        if (anyTranslucent)
            job.alpha.assign(alpha.begin(), alpha.begin() + std::ptrdiff_t(lastTranslucent + 1));
        return Ok;
    }
    if (image.format == PixelFormat32bppARGB) {
        job.layout = Layout::Rgba;
        return Ok;
    }
    job.layout = Layout::Rgb;
    return Ok;
}

Status RunEncode(WriteJob& job) {
    if (setjmp(png_jmpbuf(job.png)) != 0)
        return job.errors.status == Ok ? Gdiplus::GenericError : job.errors.status;
    png_structp png = job.png;
    png_infop info = job.info;
    const GpImage& image = *job.image;
    png_set_write_fn(png, &job, WriteBytes, FlushBytes);

    int colourType = PNG_COLOR_TYPE_RGB, depth = 8;
    switch (job.layout) {
        case Layout::Rgb:
            png_set_compression_level(png, kColourLevel);
            break;
        case Layout::Rgba:
            colourType = PNG_COLOR_TYPE_RGB_ALPHA;
            png_set_compression_level(png, kColourLevel);
            break;
        case Layout::Gray8:
        case Layout::Gray1:
            return Gdiplus::GenericError;  // EncodeGray's
        case Layout::Palette:
            colourType = PNG_COLOR_TYPE_PALETTE;
            png_set_compression_level(png, kPaletteLevel);
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
            break;
    }
    png_set_IHDR(png, info, image.width, image.height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job.layout == Layout::Palette) {
        png_set_PLTE(png, info, job.colours.data(), static_cast<int>(job.colours.size()));
        if (!job.alpha.empty())
            png_set_tRNS(png, info, job.alpha.data(), static_cast<int>(job.alpha.size()), nullptr);
    }
    png_write_info(png, info);
    if (job.layout == Layout::Rgb || job.layout == Layout::Rgba) png_set_bgr(png);

    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.Row(y));
    }
    png_write_end(png, info);
    return Ok;
}

}  // namespace

Status DecodePng(Bytes file, Decoded& out) {
    auto job = std::unique_ptr<ReadJob>(new (std::nothrow) ReadJob);
    if (!job) return Gdiplus::OutOfMemory;
    job->file = file;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->errors, OnError, OnWarning);
    if (job->png == nullptr) return Gdiplus::OutOfMemory;
    job->info = png_create_info_struct(job->png);
    Status s = job->info == nullptr ? Gdiplus::OutOfMemory : RunDecode(*job);
    if (s == Ok && job->image->format == PixelFormat8bppIndexed &&
        !IndexesInPalette(*job->image, job->numPalette))
        s = DamagedImage;
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    if (s != Ok) return s;
    out.image = std::move(job->image);
    out.orientation = job->orientation;
    return Ok;
}

Status EncodePng(const GpImage& image, ByteSink& sink) {
    if (image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX)
        return Gdiplus::UnsupportedFormat;
    auto job = std::unique_ptr<WriteJob>(new (std::nothrow) WriteJob);
    if (!job) return Gdiplus::OutOfMemory;
    if (image.format == PixelFormat24bppRGB) {
        const Layout layout = LayoutOf24(image);
        if (layout != Layout::Rgb)
            return EncodeGray(GrayRows(image), layout == Layout::Gray1, sink);
    }
    job->image = &image;
    job->sink = &sink;
    Status s = Prepare(*job);
    if (s != Ok) return s;
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job->errors, OnError, OnWarning);
    if (job->png == nullptr) return Gdiplus::OutOfMemory;
    job->info = png_create_info_struct(job->png);
    s = job->info == nullptr ? Gdiplus::OutOfMemory : RunEncode(*job);
    png_destroy_write_struct(&job->png, &job->info);
    return s;
}

Status EncodeGrayPng(const GrayPicture& gray, ByteSink& sink) {
    if (gray.width > PNG_UINT_31_MAX || gray.height > PNG_UINT_31_MAX)
        return Gdiplus::UnsupportedFormat;
    // Through a table of no mid tone (a black-and-white finish) no row has one.
    bool midValue[256];
    bool anyMid = false;
    for (int v = 0; v < 256; ++v) {
        const int g = gray.table != nullptr ? gray.table[v] : v;
        midValue[v] = g != 0 && g != 255;
        anyMid = anyMid || midValue[v];
    }
    std::atomic<bool> midTone{false};
    if (anyMid)
        ForRowBands(gray.height, gray.width, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1 && !midTone.load(std::memory_order_relaxed); ++y) {
                const std::uint8_t* row = gray.Row(y);
                const bool mid = gray.table == nullptr
                                     ? RowHasMidTone(row, gray.width)
                                     : std::any_of(row, row + gray.width,
                                                   [&](std::uint8_t v) { return midValue[v]; });
                if (mid) midTone.store(true, std::memory_order_relaxed);
            }
        });
    return EncodeGray(GrayRows(gray), !midTone.load(), sink);
}

}  // namespace tracel::imaging
