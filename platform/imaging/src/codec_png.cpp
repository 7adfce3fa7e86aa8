// SPDX-License-Identifier: GPL-3.0-or-later
// PNG over libpng.
//
// Decoding: palette files become 8-bit indexed pictures with their palette
// (tRNS gives the palette's alpha; 1, 2 and 4-bit indexes are widened to one
// byte), but for palettes of opaque grays only, which become 24-bit; gray and colour files without
// tRNS become 24-bit; files with an alpha channel or tRNS become 32-bit ARGB. 16-bit samples are
// reduced with libpng's scale_16, which rounds v * 255 / 65535 to nearest (v8 * 257 gives v8 back
// exactly). Interlaced files are supported. Gamma, colour profiles and text chunks are ignored:
// pixels come back as stored. The orientation comes from the eXIf chunk. A bad CRC in a critical
// chunk, missing or cut image data, a missing IEND, and a palette index beyond the palette are all
// DamagedImage.
//
// Encoding: 24-bit pictures whose every pixel has B = G = R are stored as
// 1-bit gray when every pixel is pure black or white, as a palette of their
// grays at 1, 2 or 4 bits when they hold at most 16, and as 8-bit gray
// otherwise; other 24-bit pictures as RGB; 32-bit ARGB as RGBA; 8-bit
// indexed as a palette file (with tRNS when any entry is not opaque). Every
// form decodes back to the same pixels. Gray pictures (every drawing) are
// written by our own small writer, which deflates bands of rows in
// parallel, in the form a sample of the rows deflates smallest in (see
// ChooseForm). The other forms go through libpng.
#include <libdeflate.h>
#include <png.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "byte_source.h"
#include "codecs.h"
#include "compression_bounds.h"
#include "deflate_join.h"
#include "fault_injection.h"
#include "run_length_deflate.h"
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
    ByteSource* pipe = nullptr;       // or else the file
    std::uint8_t lastHeader[8] = {};  // the last chunk length and type read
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
    if (job->pipe != nullptr) {
        if (!job->pipe->ReadExactly(out, size)) {
            job->errors.status = job->pipe->failure() != Ok ? job->pipe->failure() : DamagedImage;
            png_error(png, "truncated file");
        }
    } else {
        if (size > job->file.size() - job->at) {
            job->errors.status = DamagedImage;
            png_error(png, "truncated file");
        }
        std::memcpy(out, job->file.data() + job->at, size);
        job->at += size;
    }
    // libpng reads each chunk's length and type in one read of 8 bytes.
    if (size == 8) std::memcpy(job->lastHeader, out, 8);
}

// The next `n` bytes not yet read (fewer where the file ends).
Bytes Ahead(ReadJob& job, std::size_t n) {
    if (job.pipe != nullptr) return job.pipe->Ahead(n);
    return job.file.subspan(job.at, std::min(n, job.file.size() - job.at));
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

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The bytes of the IDAT chunks that follow one another from the one whose
// header libpng has just read, as far as the file holds them, counted only
// until they reach `enough`: a pipe is read ahead no further than that.
std::uint64_t IdatBytes(ReadJob& job, std::uint64_t enough) {
    if (std::memcmp(job.lastHeader + 4, "IDAT", 4) != 0) return 0;
    std::uint64_t length = Big32(job.lastHeader);
    std::uint64_t total = 0;
    std::size_t at = 0;  // where the chunk's data begins, from the bytes not yet read
    for (;;) {
        const auto wanted = static_cast<std::size_t>(std::min(length, enough - total));
        const std::size_t held = std::min(wanted, Ahead(job, at + wanted).size() - at);
        total += held;
        if (total >= enough || held < length) return total;
        at += std::size_t(length) + 4;  // the data and its CRC
        const Bytes next = Ahead(job, at + 8);
        if (next.size() < at + 8 || std::memcmp(next.data() + at + 4, "IDAT", 4) != 0) return total;
        length = Big32(next.data() + at);
        at += 8;
    }
}

// The bytes a picture's rows take before deflate, one filter byte leading
// each row of each interlace pass.
std::uint64_t FilteredBytes(std::uint32_t width, std::uint32_t height, std::uint64_t bitsPerPixel,
                            bool interlaced) {
    auto rows = [&](std::uint64_t w, std::uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
    };
    if (!interlaced) return rows(width, height);
    static constexpr std::uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr std::uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t w =
            width > kX0[pass] ? (width - kX0[pass] + kDx[pass] - 1) / kDx[pass] : 0;
        const std::uint64_t h =
            height > kY0[pass] ? (height - kY0[pass] + kDy[pass] - 1) / kDy[pass] : 0;
        total += rows(w, h);
    }
    return total;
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
    // Image data that cannot inflate to the rows is refused before the
    // picture is allocated: libpng reads to the first IDAT's data.
    const std::uint64_t bitsPerPixel = std::uint64_t(depth) * png_get_channels(png, info);
    const std::uint64_t enough =
        (FilteredBytes(width, height, bitsPerPixel, interlace != PNG_INTERLACE_NONE) +
         kMaxInflateRatio - 1) /
        kMaxInflateRatio;
    if (IdatBytes(job, enough) < enough) return DamagedImage;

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

// A palette of opaque grays only holds a gray picture (it is how the
// encoder stores a drawing's few grays, and how optimisers store gray
// photos): such a file decodes as the 24-bit picture its pixels are.
bool IsOpaqueGrayPalette(const std::vector<ARGB>& palette) {
    return std::all_of(palette.begin(), palette.end(), [](ARGB c) {
        const ARGB r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
        return c >> 24 == 0xFF && r == g && g == b;
    });
}

Status GrayPaletteTo24(std::unique_ptr<GpImage>& image) {
    std::unique_ptr<GpImage> gray;
    if (Status s =
            NewImage(image->width, image->height, PixelFormat24bppRGB, Fill::PaddingOnly, gray);
        s != Ok)
        return s;
    std::uint8_t level[256] = {};
    for (std::size_t i = 0; i < image->palette.size(); ++i)
        level[i] = static_cast<std::uint8_t>(image->palette[i]);
    ForRowBands(image->height, image->width, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* in = image->Row(y);
            std::uint8_t* out = gray->Row(y);
            for (std::uint32_t x = 0; x < image->width; ++x, out += 3)
                out[0] = out[1] = out[2] = level[in[x]];
        }
    });
    image = std::move(gray);
    return Ok;
}

// ---- encoding ----

// Colour pictures keep libpng's adaptive filters.
constexpr int kColourLevel = 3;
constexpr int kPaletteLevel = 6;

// Gray 24-bit pictures are EncodeGray's.
enum class Layout { Rgb, Rgba, Palette };

// ---- gray pictures: our own writer, deflating row bands in parallel ----
//
// A drawing holds few grays (a handful of bands, or black and white), so its
// rows are stored in the fewest bits that keep every pixel: 1-bit gray for
// black and white, a palette of its grays at 1, 2 or 4 bits for up to 16
// grays, 8-bit gray otherwise (PixelFormOf). Each band of rows is deflated
// on its own (raw deflate, fresh window), the pieces following one another
// as one zlib stream whose Adler-32 is combined from the bands'. Our
// run-length deflate (run_length_deflate.h) ends a band as a sync flush
// does, so the next simply follows; a libdeflate band ends with a final block, which deflate_join.h
// turns into one that continues. A fresh window per band costs a fraction of
// a percent at this band size.
//
// Measured on drawings of detailed photos (24 MP, bench_encode): packed rows
// deflate smallest unfiltered by runs of the byte before (a 7-gray
// drawing: 4-bit palette 2.69 MB against 3.28 MB as 8-bit gray at
// libdeflate level 4, in half the time; optipng -o2 finds 2.67 MB), and so
// do black-and-white rows at 1 bit. Smooth gray pictures favour a row
// filter and a stronger deflate, which the form sample finds.

// Bands of 1 MiB of 8-bit rows; smaller pictures are cut into at least
// kMinBands (bands of no less than 256 KiB), so that they too keep many
// cores busy. The cut depends on the picture alone: every machine writes the
// same file.
constexpr std::size_t kBandBytes = std::size_t(1) << 20;
constexpr std::size_t kMinBandBytes = std::size_t(256) << 10;
constexpr std::size_t kMinBands = 16;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x5E};  // 32 KiB window, "fast" level
constexpr int kGrayLevel = 4;
// Packed rows that repeat at a distance (patterns, not drawings) deflate
// smaller by matches than by runs.
constexpr int kPackedLevel = 7;
// Filtered gray rows (smooth pictures, not drawings) deflate much less
// readily; they take zlib's default level.
constexpr int kFilteredGrayLevel = 6;
// The form of the rows (the row filter and the deflate) is chosen once per
// picture: a slice of kSliceBytes of 8-bit rows from every kFormSample-th
// band is deflated in each form, and the smallest total wins (ties go to the
// first form of the list, the fastest).
constexpr std::size_t kFormSample = 8;
constexpr std::size_t kSliceBytes = std::size_t(64) << 10;
// Palettes of up to this many grays store rows in fewer than 8 bits.
constexpr std::size_t kMostPackedGrays = 16;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct Band {
    std::uint32_t y0 = 0, y1 = 0;
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
    bool ok = false;
    bool done = false;  // deflated, or failed: its turn to be written may come
};

void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The rows of a gray picture: the first bytes of a 24-bit picture's pixels
// (every pixel has B = G = R), or a plane's own bytes, which its table (when
// it has one) maps to grays.
struct GrayRows {
    std::uint32_t width = 0, height = 0;
    const GpImage* image = nullptr;
    const GrayPicture* plane = nullptr;

    explicit GrayRows(const GpImage& picture)
        : width(picture.width), height(picture.height), image(&picture) {}
    explicit GrayRows(const GrayPicture& gray)
        : width(gray.width), height(gray.height), plane(&gray) {}
    // Row y's bytes before the table: the plane's row, or `scratch` filled.
    const std::uint8_t* Raw(std::uint32_t y, std::uint8_t* scratch) const {
        if (plane != nullptr) return plane->Row(y);
        FirstBytesOfRow24(image->Row(y), width, scratch);
        return scratch;
    }
    const std::uint8_t* Table() const { return plane != nullptr ? plane->table : nullptr; }
};

// Which of the 256 grays the picture holds.
using Grays = std::array<bool, 256>;

// Which grays the rows hold, given which of their bytes occur.
Grays GraysOfBytes(const GrayRows& rows, const Grays& bytes) {
    Grays grays{};
    const std::uint8_t* table = rows.Table();
    for (std::size_t v = 0; v < 256; ++v)
        if (bytes[v]) grays[table != nullptr ? table[v] : v] = true;
    return grays;
}

// The grays of a plane: from its counts when its maker counted them, else
// by looking at every pixel.
Grays GraysOf(const GrayPicture& gray) {
    const GrayRows rows(gray);
    Grays bytes{};
    if (gray.counts != nullptr) {
        for (std::size_t v = 0; v < 256; ++v) bytes[v] = gray.counts[v] != 0;
        return GraysOfBytes(rows, bytes);
    }
    std::array<std::atomic<bool>, 256> seen{};
    ForRowBands(gray.height, gray.width, [&](std::uint32_t y0, std::uint32_t y1) {
        Grays local{};
        for (std::uint32_t y = y0; y < y1; ++y)
            MarkBytesOfRow(gray.Row(y), gray.width, local.data());
        for (std::size_t v = 0; v < 256; ++v)
            if (local[v]) seen[v].store(true, std::memory_order_relaxed);
    });
    for (std::size_t v = 0; v < 256; ++v) bytes[v] = seen[v].load();
    return GraysOfBytes(rows, bytes);
}

// Whether every pixel of a 24-bit picture has B = G = R, and then its grays,
// in one pass: a colour row ends the look.
bool GraysOf24(const GpImage& image, Grays& grays) {
    std::atomic<bool> colour{false};
    std::array<std::atomic<bool>, 256> seen{};
    ForRowBands(
        image.height, std::size_t(image.width) * 3, [&](std::uint32_t y0, std::uint32_t y1) {
            Grays local{};
            std::vector<std::uint8_t> firsts(image.width);
            for (std::uint32_t y = y0; y < y1 && !colour.load(std::memory_order_relaxed); ++y) {
                if (!RowIsGray24(image.Row(y), image.width)) {
                    colour.store(true, std::memory_order_relaxed);
                    return;
                }
                FirstBytesOfRow24(image.Row(y), image.width, firsts.data());
                MarkBytesOfRow(firsts.data(), image.width, local.data());
            }
            for (std::size_t v = 0; v < 256; ++v)
                if (local[v]) seen[v].store(true, std::memory_order_relaxed);
        });
    if (colour.load()) return false;
    for (std::size_t v = 0; v < 256; ++v) grays[v] = seen[v].load();
    return true;
}

// How a picture's pixels are stored: samples of `depth` bits, gray values
// or indexes into a palette of its grays.
struct PixelForm {
    int depth = 8;
    bool palette = false;
    std::vector<std::uint8_t> grays;  // the palette, darkest first
    bool identity = true;             // every sample is the plane's own byte
    SampleTable samples;              // of each byte of the plane or picture
};

// The fewest bits that hold the picture's grays.
PixelForm PackedForm(const GrayRows& rows, const Grays& present) {
    PixelForm form;
    std::vector<std::uint8_t> grays;
    for (std::size_t v = 0; v < 256; ++v)
        if (present[v]) grays.push_back(static_cast<std::uint8_t>(v));
    std::array<std::uint8_t, 256> sampleOfGray{};
    const bool twoTone =
        std::all_of(grays.begin(), grays.end(), [](std::uint8_t g) { return g == 0 || g == 255; });
    if (twoTone) {
        form.depth = 1;
        sampleOfGray[255] = 1;
    } else if (grays.size() <= kMostPackedGrays) {
        form.palette = true;
        form.depth = grays.size() <= 2 ? 1 : grays.size() <= 4 ? 2 : 4;
        // A gray the picture lacks takes the sample below it: never used,
        // it keeps the table from falling, which packs faster.
        std::size_t below = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            if (below + 1 < grays.size() && grays[below + 1] == v) ++below;
            sampleOfGray[v] = static_cast<std::uint8_t>(below);
        }
        form.grays = std::move(grays);
    } else {
        for (std::size_t v = 0; v < 256; ++v) sampleOfGray[v] = static_cast<std::uint8_t>(v);
    }
    const std::uint8_t* table = rows.Table();
    form.identity = form.depth == 8 && table == nullptr;
    std::uint8_t sampleOf[256];
    for (std::size_t v = 0; v < 256; ++v)
        sampleOf[v] = sampleOfGray[table != nullptr ? table[v] : v];
    form.samples = SampleTable::Of(sampleOf);
    return form;
}

// One byte of gray per pixel, whatever the picture holds.
PixelForm WideForm(const GrayRows& rows) {
    Grays all;
    all.fill(true);
    return PackedForm(rows, all);
}

std::size_t RowBytes(std::uint32_t width, int depth) {
    return 1 + (std::size_t(width) * std::size_t(depth) + 7) / 8;
}

// Row y's samples, packed leftmost first in the high bits, unfiltered.
void PackRow(const GrayRows& rows, const PixelForm& form, std::uint32_t y, std::uint8_t* scratch,
             std::uint8_t* out) {
    const std::uint8_t* raw = rows.Raw(y, scratch);
    if (form.identity)
        std::memcpy(out, raw, rows.width);
    else
        PackSamplesOfRow(raw, rows.width, form.samples, form.depth, out);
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

// PNG's filters on rows of at most one byte per pixel: each byte less its
// prediction from the byte to its left, the one above and the one above-left.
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

// How a band's rows are deflated: libdeflate at a level, or by runs
// (run_length_deflate.h).
enum class Deflater : std::uint8_t { kRunLength, kLibdeflate };

// How a picture's rows are stored, filtered and deflated.
struct RowForm {
    const PixelForm* pixels = nullptr;
    Filter filter = kNone;
    Deflater deflater = Deflater::kRunLength;
    int level = 0;  // libdeflate's
    // Tried only when the other forms leave the sample's packed rows at more
    // than half their bytes: a form for patterns, which the runs of a
    // drawing never need.
    bool forPatterns = false;
};

// What each worker thread keeps between bands: its deflaters and the
// scratch rows and output, so no band touches fresh memory.
struct BandScratch {
    libdeflate_compressor* compressors[13] = {};
    RunLengthDeflate runLength;
    UnfilledBytes raw, out;
    std::vector<std::uint8_t> gray, row, above;
    BandScratch() = default;
    BandScratch(const BandScratch&) = delete;
    BandScratch& operator=(const BandScratch&) = delete;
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

// Rows [y0, y1) of the band that starts at row `bandY0`, each led by its
// filter byte, into `out`; a band's rows are filled in order.
void FillRows(const GrayRows& image, RowForm form, std::uint32_t bandY0, std::uint32_t y0,
              std::uint32_t y1, std::uint8_t* out, BandScratch& scratch) {
    const PixelForm& pixels = *form.pixels;
    const std::size_t rowBytes = RowBytes(image.width, pixels.depth), n = rowBytes - 1;
    if (form.filter == kNone) {
        for (std::uint32_t y = y0; y < y1; ++y, out += rowBytes) {
            *out = kNone;
            PackRow(image, pixels, y, scratch.gray.data(), out + 1);
        }
        return;
    }
    // The row above the band's first is the picture's, or zeros at the top.
    if (y0 == bandY0) {
        std::fill(scratch.above.begin(), scratch.above.end(), 0);
        if (bandY0 > 0)
            PackRow(image, pixels, bandY0 - 1, scratch.gray.data(), scratch.above.data());
    }
    for (std::uint32_t y = y0; y < y1; ++y, out += rowBytes) {
        *out = form.filter;
        PackRow(image, pixels, y, scratch.gray.data(), scratch.row.data());
        FilterRow(form.filter, scratch.row.data(), scratch.above.data(), n, out + 1);
        scratch.row.swap(scratch.above);
    }
}

// Run-length rows reach the encoder this many bytes at a time (at least a
// row): its output is the same however its input is cut, and the band's rows
// are never held whole.
constexpr std::size_t kRunLengthChunk = std::size_t(64) << 10;

// The band deflated into scratch.out by libdeflate, its rows filled whole
// into scratch.raw; the deflated bytes, none on failure.
std::span<const std::uint8_t> DeflateWhole(const GrayRows& image, RowForm form, Band& band,
                                           BandScratch& scratch) {
    FillRows(image, form, band.y0, band.y0, band.y1, scratch.raw.data(), scratch);
    band.adler = libdeflate_adler32(1, scratch.raw.data(), band.rawBytes);
    libdeflate_compressor* compressor = scratch.Compressor(form.level);
    if (compressor == nullptr) return {};
    scratch.out.Fit(libdeflate_deflate_compress_bound(compressor, band.rawBytes));
    return {scratch.out.data(),
            libdeflate_deflate_compress(compressor, scratch.raw.data(), band.rawBytes,
                                        scratch.out.data(), scratch.out.size)};
}

// The band run-length deflated (run_length_deflate.h), `chunkRows` rows at a
// time through scratch.raw; the deflated bytes, held by the encoder until
// its next band. Unless `last`, the stream is left open for the next band to
// follow.
std::span<const std::uint8_t> DeflateRunLength(const GrayRows& image, RowForm form, bool last,
                                               std::uint32_t chunkRows, Band& band,
                                               BandScratch& scratch) {
    RunLengthDeflate& deflate = scratch.runLength;
    deflate.Reset();
    const std::size_t rowBytes = RowBytes(image.width, form.pixels->depth);
    std::uint32_t adler = 1;
    for (std::uint32_t y = band.y0; y < band.y1;) {
        const std::uint32_t end = std::min(band.y1, y + chunkRows);
        FillRows(image, form, band.y0, y, end, scratch.raw.data(), scratch);
        const std::size_t size = rowBytes * (end - y);
        adler = libdeflate_adler32(adler, scratch.raw.data(), size);
        deflate.Write(scratch.raw.data(), size);
        y = end;
    }
    deflate.Finish(last);
    band.adler = adler;
    return deflate.Output();
}

bool DeflateBand(const GrayRows& image, RowForm form, bool last, Band& band) {
    static thread_local BandScratch scratch;
    const std::size_t rowBytes = RowBytes(image.width, form.pixels->depth);
    const std::uint32_t rows = band.y1 - band.y0;
    const bool runLength = form.deflater == Deflater::kRunLength;
    const std::uint32_t chunkRows =
        runLength ? std::uint32_t(std::clamp<std::size_t>(kRunLengthChunk / rowBytes, 1, rows))
                  : rows;
    band.rawBytes = rowBytes * rows;
    try {
        scratch.raw.Fit(rowBytes * chunkRows);
        scratch.gray.resize(image.width);
        scratch.row.resize(rowBytes);
        scratch.above.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        const std::span<const std::uint8_t> deflated =
            runLength ? DeflateRunLength(image, form, last, chunkRows, band, scratch)
                      : DeflateWhole(image, form, band, scratch);
        if (deflated.empty()) return false;
        band.deflated.assign(deflated.begin(), deflated.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A run-length band already ends open; libdeflate's ends with a final block.
    return last || runLength || MakeDeflateContinue(band.deflated);
}

// The bands of a picture, cut by its 8-bit rows, whatever its depth: the
// form sample compares like with like, and every depth cuts alike.
std::vector<Band> BandsOf(const GrayRows& image) {
    const std::size_t rowBytes = RowBytes(image.width, 8);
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

// The forms a picture's rows are tried in, the fastest first: packed rows
// (drawings) run-length deflated, plain or Up-filtered, or by libdeflate's
// matches; then 8-bit gray rows (which repeat at distances packed rows
// cannot use), run-length deflated or by matches; and, for pictures of more
// grays than a palette holds, filtered and deflated harder, as smooth
// pictures want them. The rows of a picture of few grays are runs, which
// packed rows keep as well without a filter (on drawings the filtered forms
// came out 1.4 to 2 times the smallest), and those forms are the slowest to
// try.
std::vector<RowForm> FormsToTry(const PixelForm& packed, const PixelForm& wide) {
    std::vector<RowForm> forms;
    if (packed.depth < 8) {
        for (Filter f : {kNone, kUp}) forms.push_back({&packed, f, Deflater::kRunLength, 0});
        // Palette rows by matches are for patterns too (on the gray drawings
        // 1.05-1.1 times the smallest); 1-bit rows are cheap to try, and on
        // small black-and-white drawings they win.
        forms.push_back({&packed, kNone, Deflater::kLibdeflate, kPackedLevel, packed.palette});
    }
    for (Filter f : {kNone, kUp}) forms.push_back({&wide, f, Deflater::kRunLength, 0});
    // 8-bit rows by matches: for a picture of few grays only where its rows
    // are patterns (on drawings 1.2-1.45 times the smallest, and the slowest
    // form but the filtered ones), and two-tone patterns repay a stronger
    // search.
    const bool twoTone = packed.depth == 1 && !packed.palette;
    forms.push_back({&wide, kNone, Deflater::kLibdeflate, twoTone ? kPackedLevel : kGrayLevel,
                     packed.depth < 8});
    if (packed.depth == 8)
        for (Filter f : {kSub, kUp, kPaeth})
            forms.push_back({&wide, f, Deflater::kLibdeflate, kFilteredGrayLevel});
    return forms;
}

// A picture of one band is sampled whole: the winning form's sample is that
// band, deflated as it would be again, and is kept in `bands`.
RowForm ChooseForm(const GrayRows& image, const std::vector<RowForm>& forms,
                   std::vector<Band>& bands) {
    const std::uint32_t sliceRows = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kSliceBytes / RowBytes(image.width, 8)));
    std::vector<Band> slices;
    for (std::size_t i = 0; i < bands.size(); i += kFormSample) {
        Band slice;
        slice.y0 = bands[i].y0;
        slice.y1 = std::min(bands[i].y1, bands[i].y0 + sliceRows);
        slices.push_back(slice);
    }
    const std::size_t n = slices.size();
    const bool sampledWhole = bands.size() == 1 && slices[0].y1 == bands[0].y1;
    std::vector<Band> wholeSamples(sampledWhole ? forms.size() : 0);
    std::vector<std::size_t> sizes(forms.size() * n, SIZE_MAX);
    // The sample of the forms with forPatterns as given, on the arena's threads.
    auto sample = [&](bool patterns) {
        std::vector<std::size_t> tries;
        for (std::size_t k = 0; k < sizes.size(); ++k)
            if (forms[k / n].forPatterns == patterns) tries.push_back(k);
        const OfferedWork offer(HelpersFor(tries.size()));
        tbb::parallel_for(std::size_t(0), tries.size(), [&](std::size_t i) {
            const std::size_t k = tries[i];
            Band slice = slices[k % n];
            if (!DeflateBand(image, forms[k / n], true, slice)) return;
            sizes[k] = slice.deflated.size();
            if (sampledWhole) {
                slice.ok = true;
                wholeSamples[k] = std::move(slice);
            }
        });
    };
    auto totalOf = [&](std::size_t f) {
        std::size_t total = 0;
        for (std::size_t j = 0; j < n; ++j)
            total = std::min(SIZE_MAX - 1, total + sizes[f * n + j]);
        return total;
    };
    sample(false);
    std::size_t best = 0, bestSize = SIZE_MAX;
    for (std::size_t f = 0; f < forms.size(); ++f)
        if (!forms[f].forPatterns && totalOf(f) < bestSize) {
            best = f;
            bestSize = totalOf(f);
        }
    // The sample's rows as packed as the picture's grays allow.
    std::size_t packedBytes = 0;
    int depth = 8;
    for (const RowForm& form : forms) depth = std::min(depth, form.pixels->depth);
    for (const Band& slice : slices)
        packedBytes += RowBytes(image.width, depth) * (slice.y1 - slice.y0);
    if (bestSize > packedBytes / 2 &&
        std::any_of(forms.begin(), forms.end(), [](const RowForm& f) { return f.forPatterns; })) {
        sample(true);
        best = 0;
        bestSize = SIZE_MAX;
        for (std::size_t f = 0; f < forms.size(); ++f)
            if (totalOf(f) < bestSize) {
                best = f;
                bestSize = totalOf(f);
            }
    }
    if (sampledWhole && wholeSamples[best].ok) bands[0] = std::move(wholeSamples[best]);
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
        crc_ = libdeflate_crc32(0, head + 4, 4);
    }
    void Data(const void* data, std::size_t size) {
        sink_.Write(data, size);
        crc_ = libdeflate_crc32(crc_, data, size);
    }
    void End() {
        std::uint8_t tail[4];
        Put32(tail, crc_);
        sink_.Write(tail, 4);
    }

  private:
    ByteSink& sink_;
    std::uint32_t crc_ = 0;
};

// Writes the picture's IDAT chunks, one per band, in order as the bands are
// deflated, so that only bands done ahead of an earlier one are held. The
// first starts with the zlib header, the last ends with the checksum.
class BandWriter {
  public:
    BandWriter(const GrayRows& image, RowForm form, std::vector<Band>& bands, ChunkWriter& chunk)
        : image_(image), form_(form), bands_(bands), chunk_(chunk) {}

    // Band i is deflated (or failed for memory): it and the bands after it
    // that are done are written.
    void Done(std::size_t i) {
        std::lock_guard lock(mutex_);
        bands_[i].done = true;
        for (; next_ < bands_.size() && bands_[next_].done && !failed_; ++next_) Write(next_);
    }
    bool Failed() const { return failed_ || next_ != bands_.size(); }

  private:
    void Write(std::size_t i) {
        Band& band = bands_[i];
        const bool first = i == 0, last = i + 1 == bands_.size();
        // Short of memory among the others: deflated again, alone, in its turn.
        if (!band.ok)
            band.ok = !ShouldFail(Fault::PngBand) && DeflateBand(image_, form_, last, band);
        if (!band.ok) {
            failed_ = true;
            return;
        }
        adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.rawBytes));
        const std::size_t size = band.deflated.size() + (first ? 2 : 0) + (last ? 4 : 0);
        chunk_.Begin("IDAT", static_cast<std::uint32_t>(size));
        if (first) chunk_.Data(kZlibHeader, 2);
        chunk_.Data(band.deflated.data(), band.deflated.size());
        if (last) {
            std::uint8_t check[4];
            Put32(check, static_cast<std::uint32_t>(adler_));
            chunk_.Data(check, 4);
        }
        chunk_.End();
        std::vector<std::uint8_t>().swap(band.deflated);
    }

    const GrayRows& image_;
    RowForm form_;
    std::vector<Band>& bands_;
    ChunkWriter& chunk_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    uLong adler_ = adler32_z(0, nullptr, 0);
    bool failed_ = false;
};

// Deflates the bands on the arena's threads, each taking the next band in
// order (those the form sample deflated are kept), and writes them.
void DeflateAndWriteBands(const GrayRows& image, RowForm form, std::vector<Band>& bands,
                          BandWriter& writer) {
    const auto threads =
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t crews = std::min(threads, bands.size());
    std::atomic<std::size_t> next{0};
    const OfferedWork offer(HelpersFor(crews));
    tbb::parallel_for(std::size_t(0), crews, [&](std::size_t) {
        for (std::size_t i; (i = next.fetch_add(1)) < bands.size();) {
            if (!bands[i].ok)
                bands[i].ok = !ShouldFail(Fault::PngBand) &&
                              DeflateBand(image, form, i + 1 == bands.size(), bands[i]);
            writer.Done(i);
        }
    });
}

Status EncodeGray(const GrayRows& image, const Grays& grays, ByteSink& sink) {
    std::vector<Band> bands;
    PixelForm packed, wide;
    RowForm form;
    try {
        packed = PackedForm(image, grays);
        wide = WideForm(image);
        bands = BandsOf(image);
        form = ChooseForm(image, FormsToTry(packed, wide), bands);
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    }
    const PixelForm& pixels = *form.pixels;

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink.Write(kSignature, 8);
    ChunkWriter chunk(sink);
    std::uint8_t ihdr[13];
    Put32(ihdr, image.width);
    Put32(ihdr + 4, image.height);
    ihdr[8] = static_cast<std::uint8_t>(pixels.depth);
    ihdr[9] = pixels.palette ? 3 : 0;    // palette or gray
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering method, not interlaced
    chunk.Begin("IHDR", 13);
    chunk.Data(ihdr, 13);
    chunk.End();
    if (pixels.palette) {
        std::vector<std::uint8_t> plte;
        try {
            for (std::uint8_t g : pixels.grays) plte.insert(plte.end(), {g, g, g});
        } catch (const std::bad_alloc&) {
            return Gdiplus::OutOfMemory;
        }
        chunk.Begin("PLTE", static_cast<std::uint32_t>(plte.size()));
        chunk.Data(plte.data(), plte.size());
        chunk.End();
    }
    BandWriter writer(image, form, bands, chunk);
    DeflateAndWriteBands(image, form, bands, writer);
    // What was written of a picture short of memory is no PNG: its caller drops it.
    if (writer.Failed()) return Gdiplus::OutOfMemory;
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

namespace {

Status Decode(Bytes file, ByteSource* pipe, Decoded& out) {
    auto job = std::unique_ptr<ReadJob>(new (std::nothrow) ReadJob);
    if (!job) return Gdiplus::OutOfMemory;
    job->file = file;
    job->pipe = pipe;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->errors, OnError, OnWarning);
    if (job->png == nullptr) return Gdiplus::OutOfMemory;
    job->info = png_create_info_struct(job->png);
    Status s = job->info == nullptr ? Gdiplus::OutOfMemory : RunDecode(*job);
    if (s == Ok && job->image->format == PixelFormat8bppIndexed &&
        !IndexesInPalette(*job->image, job->numPalette))
        s = DamagedImage;
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    if (s == Ok && job->image->format == PixelFormat8bppIndexed &&
        IsOpaqueGrayPalette(job->image->palette))
        s = GrayPaletteTo24(job->image);
    if (s != Ok) return s;
    out.image = std::move(job->image);
    out.orientation = job->orientation;
    return Ok;
}

}  // namespace

Status DecodePng(Bytes file, Decoded& out) {
    return Decode(file, nullptr, out);
}

Status DecodePngPipe(ByteSource& pipe, Decoded& out) {
    return Decode({}, &pipe, out);
}

Status EncodePng(const GpImage& image, ByteSink& sink) {
    if (image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX)
        return Gdiplus::UnsupportedFormat;
    auto job = std::unique_ptr<WriteJob>(new (std::nothrow) WriteJob);
    if (!job) return Gdiplus::OutOfMemory;
    if (image.format == PixelFormat24bppRGB) {
        Grays grays{};
        try {
            if (GraysOf24(image, grays)) return EncodeGray(GrayRows(image), grays, sink);
        } catch (const std::bad_alloc&) {
            return Gdiplus::OutOfMemory;
        }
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
    Grays grays{};
    try {
        grays = GraysOf(gray);
    } catch (const std::bad_alloc&) {
        return Gdiplus::OutOfMemory;
    }
    return EncodeGray(GrayRows(gray), grays, sink);
}

}  // namespace tracel::imaging
