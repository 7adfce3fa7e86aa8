// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding a 24-megapixel photo and saving a 24-megapixel drawing.
//
//   bench_decode [benchmark flags]   the timings, then the ratios
//                                    (run with taskset -c 0,1 for the 2-core figures;
//                                    --benchmark_repetitions=N makes the ratios medians)
//   bench_decode --peak-memory       peak resident memory of one decode
//
// The photo is the bundled sample tiled and mirrored to 6000 x 4000 and
// encoded once as a baseline quality-90 4:2:0 JPEG with TurboJPEG. Decoding
// it with TurboJPEG into B, G, R is the yardstick for our decode to
// PixelFormat24bppRGB. The drawings are gray pictures made from the same
// photo: a banded one made here (inverted edge strength in a few bands,
// light tones pushed to white), and the program's own drawing sequence in
// both modes; our PNG save of each is compared with libpng's default
// settings writing the same picture as 8-bit gray. The palette decoders are
// timed on the photo as 64 gray levels in an 8-bit indexed picture, saved
// by our own GIF and TIFF (palette) encoders. Detailed photos of 6, 24 and
// 96 megapixels with a restart marker every MCU row, as many cameras write
// them, are decoded in pieces on the cores given and, in turn, whole.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "bench_photo.h"
#include "tracel/drawing_sequence.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/image_objects.h"
#include "tracel/imaging_testing.h"
#include "tracel/pixel_buffer.h"
#include "tracel/utf16.h"

namespace {

// Times JPEG and palette decoding and PNG saving, then prints how the results compare. main starts
// GDI+ and builds the shared Fixture before the benchmarks run, while RestartJpeg and
// TheIndexedFiles make their inputs on first use, ahead of the timed loops. RatioReporter stores
// times and counters under the benchmark's name, and main looks them up by the same strings, so a
// renamed benchmark loses its ratio lines. For peak memory the program starts itself twice as a
// child, once without decoding, and PeakMemory subtracts the two figures.
constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

struct Raster {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgr;  // tightly packed
};

// A file that cannot be opened gives an empty vector; MakePhoto notices when the decode fails.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Being [[noreturn]], it lets EncoderFor end in a call to it without returning a value.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_decode: %s\n", what);
    std::exit(2);
}

Raster LockCopy(Gdiplus::GpBitmap* bitmap) {
    Raster r;
    GdipGetImageWidth(bitmap, &r.width);
    GdipGetImageHeight(bitmap, &r.height);
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(r.width), static_cast<INT>(r.height)};
    if (GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB,
                           &data) != Gdiplus::Ok)
        Die("cannot lock the sample");
    r.bgr.resize(std::size_t(r.width) * r.height * 3);
    // Stride may be larger than width * 3, so each row is copied on its own and the padding is
    // dropped.
    for (std::uint32_t y = 0; y < r.height; ++y)
        std::memcpy(r.bgr.data() + std::size_t(y) * r.width * 3,
                    static_cast<const std::uint8_t*>(data.Scan0) +
                        std::size_t(y) * std::size_t(data.Stride),
                    std::size_t(r.width) * 3);
    // Unlocked before returning, because MakePhoto disposes of the bitmap right after this call.
    GdipBitmapUnlockBits(bitmap, &data);
    return r;
}

// The sample tiled to the full size, every other tile mirrored so no seams show.
Raster MakePhoto() {
    const std::vector<std::uint8_t> file = ReadAll(TRACEL_SAMPLES_DIR "/chelsea.png");
    Gdiplus::GpBitmap* sample = nullptr;
    if (TracelCreateBitmapFromMemory(file.data(), file.size(), &sample) != Gdiplus::Ok)
        Die("cannot decode the sample");
    // LockCopy returns its own copy of the pixels, so the decoded bitmap can go before the tiling
    // starts.
    const Raster small = LockCopy(sample);
    GdipDisposeImage(sample);
    Raster big;
    big.width = kWidth;
    big.height = kHeight;
    big.bgr.resize(std::size_t(kWidth) * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint32_t sy = y % small.height;
        // Odd tiles are read from the far edge. With a sample 300 rows high, y = 299 and y = 300
        // both read row 299, and y = 599 reads row 0.
        if ((y / small.height) % 2 == 1) sy = small.height - 1 - sy;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint32_t sx = x % small.width;
            if ((x / small.width) % 2 == 1) sx = small.width - 1 - sx;
            std::memcpy(&big.bgr[(std::size_t(y) * kWidth + x) * 3],
                        &small.bgr[(std::size_t(sy) * small.width + sx) * 3], 3);
        }
    }
    return big;
}

// Inverted edge strength in six bands, light tones pushed to white.
std::vector<std::uint8_t> MakeDrawing(const Raster& photo) {
    const std::uint32_t w = photo.width, h = photo.height;
    // out starts white, and the loops below skip the outermost pixels, which have no full set of
    // neighbours, so a one-pixel white border remains.
    std::vector<std::uint8_t> gray(std::size_t(w) * h), out(std::size_t(w) * h, 255);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        const std::uint8_t* p = &photo.bgr[i * 3];
        // The weights add up to 256, so the shift by 8 keeps the range: white gives 255 * 256 >> 8
        // = 255. The bytes are in B, G, R order.
        gray[i] = static_cast<std::uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
    }
    // Written as y + 1 < h because h - 1 would wrap around for a height of 0.
    for (std::uint32_t y = 1; y + 1 < h; ++y)
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            auto g = [&](std::uint32_t xx, std::uint32_t yy) {
                return int(gray[std::size_t(yy) * w + xx]);
            };
            // Sobel differences: gx compares the columns right and left of the pixel, gy the rows
            // below and above, with the middle neighbour counted twice.
            const int gx = g(x + 1, y - 1) + 2 * g(x + 1, y) + g(x + 1, y + 1) - g(x - 1, y - 1) -
                           2 * g(x - 1, y) - g(x - 1, y + 1);
            const int gy = g(x - 1, y + 1) + 2 * g(x, y + 1) + g(x + 1, y + 1) - g(x - 1, y - 1) -
                           2 * g(x, y - 1) - g(x + 1, y - 1);
            // The gradient can be far longer than 255, so it is capped before the inversion. Flat
            // areas give 255 and strong edges 0.
            const int v = 255 - std::min(255, int(std::sqrt(double(gx * gx + gy * gy))));
            // Splits 0..255 into six steps of 51, of which 204 and 255 both become white. An edge
            // strength of 84 gives v = 171 and band 204, so white; a strength of 85 gives v = 170
            // and stays at 153.
            const int band = std::min(5, v * 6 / 256) * 51;
            out[std::size_t(y) * w + x] = static_cast<std::uint8_t>(band >= 200 ? 255 : band);
        }
    return out;
}

// A 24-bit gray drawing and the same gray values as 8-bit rows for libpng.
struct Drawing {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    std::vector<std::uint8_t> gray;
};

// The values index Fixture::drawings, so their order must match the order in which TheFixture adds
// the drawings.
enum DrawingKind { kBanded, kPipelineGray, kPipelineMono };

struct Fixture {
    Raster photo;
    std::vector<std::uint8_t> jpeg;
    std::string jpegPath;
    std::vector<Drawing> drawings;
    // Looked up once in TheFixture, so the save benchmark does not time the search for the
    // encoder.
    Gdiplus::CLSID pngClsid{};
};

// The process number keeps runs at the same time apart, as in /tmp/tracel-bench.jpg-1234.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "-" +
           std::to_string(::getpid());
}

std::vector<std::uint8_t> EncodeJpeg(const Raster& photo) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. With out null, TurboJPEG allocates the buffer
    // itself, which is why it is released with tjFree after the bytes are copied.
    if (tjCompress2(tj, photo.bgr.data(), static_cast<int>(photo.width), 0,
                    static_cast<int>(photo.height), TJPF_BGR, &out, &size, TJSAMP_420, 90, 0) != 0)
        Die("tjCompress2 failed");
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

Gdiplus::CLSID EncoderFor(std::u16string_view mime) {
    // GDI+ first tells how many bytes the list takes. That is more than count structures, because
    // the strings they point to lie in the same buffer, so the buffer has to live until the
    // comparison is done.
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<std::uint8_t> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (std::u16string_view(codecs[i].MimeType) == mime) return codecs[i].Clsid;
    Die("no encoder for a format the bench needs");
}

// The size is fixed, so bgr must hold kWidth * kHeight * 3 bytes.
std::unique_ptr<Gdiplus::Bitmap> NewBitmap(const std::vector<std::uint8_t>& bgr) {
    std::unique_ptr<Gdiplus::Bitmap> bitmap(
        new Gdiplus::Bitmap(INT(kWidth), INT(kHeight), Gdiplus::PixelFormat24bppRGB));
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, INT(kWidth), INT(kHeight)};
    // The status is tested first, so a bitmap that could not be made is never locked.
    if (bitmap->GetLastStatus() != Gdiplus::Ok ||
        GdipBitmapLockBits(bitmap->GetNativeImage(), &whole, Gdiplus::ImageLockModeWrite,
                           Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok)
        Die("cannot make a 24-megapixel bitmap");
    for (std::uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(
            static_cast<std::uint8_t*>(data.Scan0) + std::size_t(y) * std::size_t(data.Stride),
            &bgr[std::size_t(y) * kWidth * 3], std::size_t(kWidth) * 3);
    GdipBitmapUnlockBits(bitmap->GetNativeImage(), &data);
    return bitmap;
}

Drawing MakeBandedDrawing(const Raster& photo) {
    Drawing d;
    d.gray = MakeDrawing(photo);
    std::vector<std::uint8_t> bgr(d.gray.size() * 3);
    // Three equal bytes make a gray pixel, so the bitmap and d.gray hold the same picture for the
    // two encoders.
    for (std::size_t i = 0; i < d.gray.size(); ++i) std::memset(&bgr[3 * i], d.gray[i], 3);
    d.bitmap = NewBitmap(bgr);
    return d;
}

// The real thing: the photo through the drawing sequence of the program.
Drawing MakePipelineDrawing(const Raster& photo, tracel::RenderMode mode) {
    Drawing d;
    d.bitmap = NewBitmap(photo.bgr);
    // The steps work on the bitmap in place, so the photo's own pixels in the fixture stay as they
    // were for the next mode.
    if (tracel::ApplyDrawingSteps(*d.bitmap, mode) != Gdiplus::Ok)
        Die("the drawing sequence failed");
    const Raster drawn = LockCopy(d.bitmap->GetNativeImage());
    d.gray.resize(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < d.gray.size(); ++i) {
        const std::uint8_t* p = &drawn.bgr[3 * i];
        // One channel is taken as the gray value, which stands for the pixel only if all three
        // agree. Otherwise libpng would be given a different picture from the one our encoder
        // saves.
        if (p[0] != p[1] || p[1] != p[2]) Die("the drawing is not gray");
        d.gray[i] = p[0];
    }
    return d;
}

Fixture& TheFixture() {
    // Held by a pointer that is never deleted, so no destructor touches the bitmaps at exit, after
    // GDI+ has been shut down. main clears the drawings itself before that.
    static Fixture* f = [] {
        auto* fx = new Fixture;
        fx->photo = MakePhoto();
        fx->jpeg = EncodeJpeg(fx->photo);
        fx->jpegPath = TempPath("tracel-bench.jpg");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anything decodes it.
        std::ofstream(fx->jpegPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(fx->jpeg.data()),
                   static_cast<std::streamsize>(fx->jpeg.size()));
        // Added in the order of DrawingKind.
        fx->drawings.push_back(MakeBandedDrawing(fx->photo));
        fx->drawings.push_back(MakePipelineDrawing(fx->photo, tracel::RenderMode::Grayscale));
        fx->drawings.push_back(MakePipelineDrawing(fx->photo, tracel::RenderMode::Monochrome));
        fx->pngClsid = EncoderFor(u"image/png");
        return fx;
    }();
    return *f;
}

// libpng calls this for each chunk of output; the io pointer is the vector that was handed to
// png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The photo's gray (the top 6 bits) as a palette PNG of 64 grays.
std::vector<std::uint8_t> PalettePng(const Raster& photo) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and setjmp then returns a value other than 0.
    if (setjmp(png_jmpbuf(png)) != 0) Die("cannot write the palette PNG");
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, photo.width, photo.height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color grays[64];
    for (int i = 0; i < 64; ++i) {
        // Spreads the 64 levels over the full range: index 0 gives 0, index 1 gives 4 and index 63
        // gives 255.
        const auto v = static_cast<png_byte>(i * 255 / 63);
        grays[i] = {v, v, v};
    }
    png_set_PLTE(png, info, grays, 64);
    // Level 1 is zlib's fastest. This PNG is decoded once to get an indexed bitmap, and its own
    // size is not measured.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(photo.width);
    for (std::uint32_t y = 0; y < photo.height; ++y) {
        const std::uint8_t* p = &photo.bgr[std::size_t(y) * photo.width * 3];
        // Shifting by 10 instead of 8 makes the gray value and drops its low two bits in one go:
        // white gives 65280 >> 10 = 63, the last palette entry.
        for (std::uint32_t x = 0; x < photo.width; ++x, p += 3)
            row[x] = static_cast<png_byte>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 10);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What our encoder for `mime` writes for the picture.
std::vector<std::uint8_t> Saved(Gdiplus::GpImage* image, std::u16string_view mime) {
    const Gdiplus::CLSID clsid = EncoderFor(mime);
    // A file that lives in memory, so the encoder gets a real descriptor without touching a disk.
    const int fd = ::memfd_create("tracel-indexed", 0);
    if (fd < 0 || TracelSaveImageToFd(image, fd, &clsid) != Gdiplus::Ok)
        Die("cannot save the indexed picture");
    // Seeking to the end gives the file's length. The pread below names its own offset, so there
    // is no need to seek back.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        Die("cannot read the indexed picture back");
    ::close(fd);
    return bytes;
}

struct IndexedFiles {
    std::vector<std::uint8_t> gif, tiff;
};

// Made on first use, apart from the fixture the other benchmarks share.
const IndexedFiles& TheIndexedFiles() {
    static const IndexedFiles files = [] {
        const std::vector<std::uint8_t> png = PalettePng(MakePhoto());
        Gdiplus::GpBitmap* indexed = nullptr;
        if (TracelCreateBitmapFromMemory(png.data(), png.size(), &indexed) != Gdiplus::Ok)
            Die("cannot decode the palette PNG");
        // Both files come from the same indexed bitmap, so the two decoders are timed on the same
        // picture.
        IndexedFiles f{Saved(indexed, u"image/gif"), Saved(indexed, u"image/tiff")};
        GdipDisposeImage(indexed);
        return f;
    }();
    return files;
}

// A palette file decoded from memory; the counter is the file's size.
void BM_TracelDecodeIndexed(benchmark::State& state, bool gif) {
    // Fetched ahead of the loop, so making the files on first use is not timed.
    const std::vector<std::uint8_t>& file = gif ? TheIndexedFiles().gif : TheIndexedFiles().tiff;
    for (auto _ : state) {
        Gdiplus::GpBitmap* bitmap = nullptr;
        if (TracelCreateBitmapFromMemory(file.data(), file.size(), &bitmap) != Gdiplus::Ok)
            state.SkipWithError("decode failed");
        // Inside the loop, so the time covers giving the bitmap back as well as decoding it.
        GdipDisposeImage(bitmap);
    }
    state.counters["bytes"] = double(file.size());
}

void BM_TurboJpegDecodeBgr(benchmark::State& state) {
    Fixture& fx = TheFixture();
    tjhandle tj = tjInitDecompress();
    // Allocated once, outside the loop: TurboJPEG is timed writing into a ready buffer, while our
    // decoder has to hand out a new bitmap object in every iteration.
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        if (tjDecompress2(tj, fx.jpeg.data(), fx.jpeg.size(), out.data(), int(kWidth), 0,
                          int(kHeight), TJPF_BGR, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        // Makes the buffer count as used, so the compiler cannot drop work on it.
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
    state.counters["MP"] = double(kWidth) * kHeight / 1e6;
}

void BM_TracelDecodeFile(benchmark::State& state) {
    Fixture& fx = TheFixture();
    // Converted before the loop, so the timing starts at the decoder.
    const std::u16string path = tracel::Utf8ToUtf16(fx.jpegPath);
    for (auto _ : state) {
        Gdiplus::GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok)
            state.SkipWithError("decode failed");
        Gdiplus::PixelFormat format = 0;
        GdipGetImagePixelFormat(bitmap, &format);
        // Another pixel format would be a different amount of work from TurboJPEG's B, G, R
        // output, and the ratio between the two would mean nothing.
        if (format != Gdiplus::PixelFormat24bppRGB) state.SkipWithError("not 24-bit");
        GdipDisposeImage(bitmap);
    }
}

void BM_TracelDecodeMemory(benchmark::State& state) {
    Fixture& fx = TheFixture();
    for (auto _ : state) {
        Gdiplus::GpBitmap* bitmap = nullptr;
        // The same JPEG as in BM_TracelDecodeFile, but without opening and reading a file.
        if (TracelCreateBitmapFromMemory(fx.jpeg.data(), fx.jpeg.size(), &bitmap) != Gdiplus::Ok)
            state.SkipWithError("decode failed");
        GdipDisposeImage(bitmap);
    }
}

// Both decodes in turn, so that a busy machine slows both alike; the
// counter is the ratio of the summed times, ours over TurboJPEG's.
void BM_PairedDecodeRatio(benchmark::State& state) {
    Fixture& fx = TheFixture();
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
    const std::u16string path = tracel::Utf8ToUtf16(fx.jpegPath);
    double tjSeconds = 0, oursSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (tjDecompress2(tj, fx.jpeg.data(), fx.jpeg.size(), out.data(), int(kWidth), 0,
                          int(kHeight), TJPF_BGR, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(out.data());
        // t1 ends one decode and starts the other, so no time between them is lost. Our share
        // includes disposing of the bitmap.
        const auto t1 = Clock::now();
        Gdiplus::GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok)
            state.SkipWithError("decode failed");
        GdipDisposeImage(bitmap);
        const auto t2 = Clock::now();
        tjSeconds += std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += std::chrono::duration<double>(t2 - t1).count();
        // The reported time is that of the pair. The benchmark is registered with UseManualTime,
        // so each iteration has to set it.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    tjDestroy(tj);
    // Dividing the sums gives longer iterations more weight than averaging the single ratios
    // would.
    state.counters["ratio"] = tjSeconds > 0 ? oursSeconds / tjSeconds : 0;
}

// A detailed 3:2 photo of about `megapixels` as a quality-90 4:2:0 JPEG with
// a restart marker every MCU row; made once per size.
const std::vector<std::uint8_t>& RestartJpeg(int megapixels) {
    // References into a std::map stay valid when other sizes are added, so callers may keep the
    // one returned.
    static std::map<int, std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t>& file = files[megapixels];
    if (!file.empty()) return file;
    // For a 3:2 picture the height is the root of pixels / 1.5: 24 megapixels give 4000 and a
    // width of 6000, 6 give 3000 x 2000 and 96 give 12000 x 8000.
    const auto height = static_cast<std::uint32_t>(std::sqrt(megapixels * 1e6 / 1.5));
    const auto width = height * 3 / 2;
    const std::vector<std::uint8_t> bgr = tracel::bench::MakeDetailedPhoto(width, height);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // an error. The standard one prints a message and exits, so the calls below need no checks.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting from null, libjpeg allocates the buffer and replaces it as it grows; out and size
    // are final only after jpeg_finish_compress. The buffer comes from malloc, hence std::free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.in_color_space = JCS_EXT_BGR;
    c.input_components = 3;
    // Picks the JPEG colour space and 4:2:0 sampling from in_color_space, so that must be set
    // before. It also resets quality and restart settings, so those come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < height) {
        // libjpeg's row type is not const, though the compressor only reads the row.
        // jpeg_write_scanlines moves next_scanline on, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(&bgr[std::size_t(c.next_scanline) * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    file.assign(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return file;
}

double DecodeSeconds(const std::vector<std::uint8_t>& file, int pieces, benchmark::State& state) {
    // 0 lets the decoder choose by the cores, 1 keeps the file whole. The setting is not tied to a
    // bitmap, so it is put back to 0 at the end for the decodes that follow.
    TracelSetJpegPieces(pieces);
    const auto t0 = std::chrono::steady_clock::now();
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (TracelCreateBitmapFromMemory(file.data(), file.size(), &bitmap) != Gdiplus::Ok)
        state.SkipWithError("decode failed");
    GdipDisposeImage(bitmap);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    TracelSetJpegPieces(0);
    return seconds;
}

// The file decoded in pieces (as many as the cores allow) and whole, in
// turn; the time is the decode in pieces, the counters its ratio to the
// whole decode's (medians over the pairs) and the pieces cut.
void BM_PiecesAgainstWhole(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = RestartJpeg(static_cast<int>(state.range(0)));
    std::vector<double> ratios;
    double whole = 0;
    // A running total, so the difference after the loop belongs to this benchmark alone.
    const unsigned before = TracelJpegPiecesDecoded();
    for (auto _ : state) {
        const double cut = DecodeSeconds(file, 0, state);
        const double one = DecodeSeconds(file, 1, state);
        // One ratio for each pair, so a slow moment that hits both decodes largely cancels out.
        ratios.push_back(cut / one);
        whole += one;
        // The whole decode is left out of the reported time, so reaching the minimum time takes
        // longer on the clock than the table suggests.
        state.SetIterationTime(cut);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto runs = double(state.iterations());
    // With an even count this is the upper of the middle two: 0.5, 0.6, 0.7, 0.9 gives 0.7.
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["whole_ms"] = runs > 0 ? whole / runs * 1e3 : 0;
    state.counters["pieces"] = runs > 0 ? (TracelJpegPiecesDecoded() - before) / runs : 0;
}

// Our PNG encoder, as the save command runs it (the picture is 24-bit gray).
void BM_TracelPngSave(benchmark::State& state, DrawingKind kind) {
    Fixture& fx = TheFixture();
    Gdiplus::GpImage* image = fx.drawings[kind].bitmap->GetNativeImage();
    const int fd = ::memfd_create("tracel-png", 0);
    off_t size = 0;
    for (auto _ : state) {
        // Both calls are needed: ftruncate empties the file but leaves the position where the last
        // save ended, and the next one would start after a gap.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("memfd");
        if (TracelSaveImageToFd(image, fd, &fx.pngClsid) != Gdiplus::Ok)
            state.SkipWithError("save failed");
        // The size is read from the position the save left behind.
        size = ::lseek(fd, 0, SEEK_CUR);
    }
    ::close(fd);
    state.counters["bytes"] = double(size);
}

// libpng with its defaults (zlib level 6, adaptive filters) writing 8-bit gray.
void BM_LibpngDefaultGray(benchmark::State& state, DrawingKind kind) {
    const std::vector<std::uint8_t>& gray = TheFixture().drawings[kind].gray;
    std::vector<std::uint8_t> out;
    // 64 MiB, more than the 24,000,000 gray bytes of the picture, and clear() keeps the capacity,
    // so growing the vector does not count against libpng.
    out.reserve(64 << 20);
    for (auto _ : state) {
        out.clear();
        // A write struct serves for one picture, so it is made and destroyed in each iteration and
        // its cost is part of the time.
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Errors inside libpng jump back here; the break then ends the measuring loop.
        if (setjmp(png_jmpbuf(png)) != 0) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_write_fn(png, &out, AppendBytes, nullptr);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            png_write_row(png, &gray[std::size_t(y) * kWidth]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    }
    state.counters["bytes"] = double(out.size());
}

// Wall time, not the CPU time of the calling thread, so work on other threads is neither hidden
// nor counted twice.
BENCHMARK(BM_TurboJpegDecodeBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TracelDecodeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TracelDecodeMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PairedDecodeRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);
// The arguments are megapixels, passed on to RestartJpeg.
BENCHMARK(BM_PiecesAgainstWhole)
    ->Arg(6)
    ->Arg(24)
    ->Arg(96)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);
// The second argument becomes part of the name, here BM_TracelDecodeIndexed/gif.
BENCHMARK_CAPTURE(BM_TracelDecodeIndexed, gif, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_TracelDecodeIndexed, palette_tiff, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
// banded, pipeline_gray and pipeline_mono also appear as strings in main, which builds the lookup
// names from them; the two lists must agree.
BENCHMARK_CAPTURE(BM_TracelPngSave, banded, kBanded)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibpngDefaultGray, banded, kBanded)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_TracelPngSave, pipeline_gray, kPipelineGray)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibpngDefaultGray, pipeline_gray, kPipelineGray)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_TracelPngSave, pipeline_mono, kPipelineMono)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibpngDefaultGray, pipeline_mono, kPipelineMono)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Keeps each benchmark's time per iteration and its counters for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With --benchmark_repetitions the medians are used, otherwise the single run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Means, deviations and other aggregates are passed over here but still reach the
            // console table below.
            if (!median && run.run_type != Run::RT_Iteration) continue;
            // function_name leaves out suffixes such as the minimum time, so main can look up
            // plain names. The sizes of BM_PiecesAgainstWhole therefore share one entry, which
            // main does not read.
            const std::string& name = run.run_name.function_name;
            // Once a median is stored, a single run of the same name can no longer overwrite it.
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            // In the benchmark's own unit. main prints these as milliseconds and divides them by
            // each other, so the benchmarks it looks up must all use kMillisecond.
            seconds_[name] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters)
                counters_[name + "/" + counter] = value.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const { return Find(seconds_, name); }
    double Counter(const std::string& name) const { return Find(counters_, name); }

  private:
    // A benchmark that did not run, for instance because of a filter, gives 0, which PrintRatio
    // takes as a reason to print nothing.
    static double Find(const std::map<std::string, double>& m, const std::string& name) {
        const auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds_, counters_;
    std::set<std::string> medians_;
};

void PrintRatio(const char* label, double top, double bottom, const char* target) {
    if (top > 0 && bottom > 0)
        std::printf("%-44s %6.3f   (target %s)\n", label, top / bottom, target);
}

// ---- peak memory ----

// Peak resident set of this process image (VmHWM), in KiB. Unlike ru_maxrss
// it starts afresh at exec, so a child shows nothing of its parent's pages.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with position 0 tests whether the line starts with the label. strtol skips the blanks
    // after it and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs this program again in decode-only mode so the figure holds nothing of
// the set-up; the child reports its own peak through a pipe.
long ChildPeak(const std::string& self, const std::string& path, bool decode) {
    // popen passes the command to a shell; the quotes keep paths with spaces in one piece.
    std::string command =
        "'" + self + "' " + (decode ? "--decode-once '" : "--start-only '") + path + "'";
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) Die("popen");
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    // The exit status counts as well as the number: DecodeOnce prints a peak even when the decode
    // failed and then returns 1.
    if (::pclose(child) != 0 || kib < 0) Die("decode run failed");
    return kib;
}

// Without decode it only starts and stops GDI+, which gives the base figure that PeakMemory
// subtracts.
int DecodeOnce(const char* path, bool decode) {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 1;
    int rc = 0;
    if (decode) {
        const std::u16string name = tracel::Utf8ToUtf16(path);
        Gdiplus::GpBitmap* bitmap = nullptr;
        rc = GdipCreateBitmapFromFile(name.c_str(), &bitmap) == Gdiplus::Ok ? 0 : 1;
        GdipDisposeImage(bitmap);
    }
    // The mark never falls when memory is freed, so reading it after the bitmap is gone still
    // shows the peak of the decode.
    std::printf("%ld\n", PeakRssKiB());
    GdiplusShutdown(token);
    return rc;
}

int PeakMemory() {
    Fixture& fx = TheFixture();
    char self[4096];
    // Resolved here because inside the shell /proc/self/exe would name another program. readlink
    // adds no final zero, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) Die("readlink");
    self[n] = 0;
    const long base = ChildPeak(self, fx.jpegPath, false);
    const long peak = ChildPeak(self, fx.jpegPath, true);
    // 6000 * 4000 * 3 bytes are about 68.7 MiB.
    const double pictureMiB = double(kWidth) * kHeight * 3 / 1048576.0;
    std::printf("24 MP JPEG (%zu bytes), decode to PixelFormat24bppRGB\n", fx.jpeg.size());
    std::printf(
        "peak resident memory: %.1f MiB (process without decoding: %.1f MiB; the picture itself: "
        "%.1f MiB; "
        "file: %.1f MiB)\n",
        double(peak) / 1024.0, double(base) / 1024.0, pictureMiB,
        double(fx.jpeg.size()) / 1048576.0);
    // What is left after the process itself, the pixels and the file: a peak of 90 MiB with a base
    // of 5 and a file of 8 leaves about 8.3.
    std::printf("decode overhead beyond picture + file: %.1f MiB\n",
                double(peak - base) / 1024.0 - pictureMiB - double(fx.jpeg.size()) / 1048576.0);
    ::unlink(fx.jpegPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes come before everything else, so neither the fixture nor a second GDI+ start
    // adds to the memory they report.
    if (argc == 3 && std::strcmp(argv[1], "--decode-once") == 0) return DecodeOnce(argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "--start-only") == 0) return DecodeOnce(argv[2], false);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) Die("start-up failed");
    if (argc == 2 && std::strcmp(argv[1], "--peak-memory") == 0) return PeakMemory();
    // Decode after decode, as in tracel-cli's batch: each picture reuses the
    // pixel blocks of the one before.
    const tracel::imaging::PixelBufferReuse reuse;

    // Takes the flags it knows out of argv; whatever is left is reported as unrecognized and ends
    // the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("cores available: %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));
    {
        // May be fewer than the cores online: under taskset -c 0,1 this prints 2.
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            std::printf("cores this process may use: %d\n", CPU_COUNT(&set));
    }
    TheFixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double tj = reporter.Time("BM_TurboJpegDecodeBgr");
    std::printf("\nJPEG file: %zu bytes, 6000 x 4000, baseline q90 4:2:0\n",
                TheFixture().jpeg.size());
    PrintRatio("our decode from file / TurboJPEG decode", reporter.Time("BM_TracelDecodeFile"), tj,
               "<= 1.15");
    // The counter is already a ratio, so it is divided by 1.
    PrintRatio("paired (alternating) decode from file / TurboJPEG",
               reporter.Counter("BM_PairedDecodeRatio/ratio"), 1.0, "<= 1.15");
    PrintRatio("our decode from memory / TurboJPEG decode", reporter.Time("BM_TracelDecodeMemory"),
               tj, "<= 1.15");
    for (const char* kind : {"banded", "pipeline_gray", "pipeline_mono"}) {
        const std::string ours = std::string("BM_TracelPngSave/") + kind;
        const std::string libpng = std::string("BM_LibpngDefaultGray/") + kind;
        std::printf(
            "PNG save of the %s drawing: %.1f ms, %.0f bytes (libpng defaults: %.1f ms, %.0f "
            "bytes)\n",
            kind, reporter.Time(ours), reporter.Counter(ours + "/bytes"), reporter.Time(libpng),
            reporter.Counter(libpng + "/bytes"));
        PrintRatio("  save time / TurboJPEG decode", reporter.Time(ours), tj, "<= 2");
        PrintRatio("  save time / our JPEG decode from file", reporter.Time(ours),
                   reporter.Time("BM_TracelDecodeFile"), "<= 2");
        PrintRatio("  file size / libpng default 8-bit gray", reporter.Counter(ours + "/bytes"),
                   reporter.Counter(libpng + "/bytes"), "<= 1.25");
        PrintRatio("  save time / libpng default time", reporter.Time(ours), reporter.Time(libpng),
                   "-");
    }
    // The bitmaps have to be destroyed while GDI+ is still running, so this comes before the
    // shutdown.
    TheFixture().drawings.clear();
    ::unlink(TheFixture().jpegPath.c_str());
    GdiplusShutdown(token);
    return 0;
}
