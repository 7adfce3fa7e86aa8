// SPDX-License-Identifier: GPL-3.0-or-later
// Saving drawings: our PNG against libpng at zlib level 6 with each of its
// filter strategies (for size), our other encoders against our PNG (for
// time and size), and our run-length deflate against zlib's run-length
// strategy on the drawings' packed rows, on the drawings of a detailed photo
// in both modes and of the bundled sample photo.
//
//   bench_encode [--megapixels=N] [benchmark flags]   N: the detailed photo's size, default 24
//
// Run with taskset -c 0,1 for the 2-core figures. The summary gives each
// ratio against its bound; --benchmark_repetitions=N makes the times medians.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "run_length_deflate.h"
#include "tracel/drawing_sequence.h"
#include "tracel/encoder_lookup.h"
#include "tracel/raster_access.h"
#include "tracel/utf16.h"

namespace {

using Gdiplus::Bitmap;

// Exits with status 2, so a failed setup can be told from the status 1 that main returns for
// unknown arguments. It never returns, so callers go on without an error path of their own.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_encode: %s\n", what);
    std::exit(2);
}

// A drawing, and its gray values one byte a pixel for libpng.
struct Drawing {
    // Also the part after the slash in each benchmark's name. The summary looks its figures up by
    // that same text, so a renamed drawing must be renamed in main's lookups too.
    std::string name;
    std::unique_ptr<Bitmap> bitmap;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> gray;
    // Set for the Monochrome mode. It fixes the palette order in PackRows and adds the 1-bit
    // libpng runs in main.
    bool twoTone = false;
    // Its rows as the PNG encoder packs them for the run-length deflate: a
    // filter byte, then palette indices (1-bit gray for black and white) in
    // the fewest bits that hold its grays.
    std::vector<std::uint8_t> packed;
    // Counts the filter byte too, so row y starts at y * packedRowBytes and its pixels one byte
    // later.
    std::size_t packedRowBytes = 0;
};

// Needs gray, width, height and twoTone already set. A first pass marks the grays in use with 0
// and counts them; a second numbers them in ascending order. Grays 0, 128 and 255 become 0, 1 and
// 2, which need 2 bits each.
void PackRows(Drawing& d) {
    std::array<int, 256> index;
    index.fill(-1);
    int grays = 0;
    for (std::uint8_t v : d.gray)
        if (index[v] < 0) index[v] = 0, ++grays;
    int next = 0;
    for (int& i : index)
        if (i == 0) i = next++;
    // In 1-bit gray, white has to be 1. A drawing that is white all over holds one gray, which the
    // numbering above would have made 0, the value for black.
    if (d.twoTone) index[255] = 1;
    const unsigned depth = grays <= 2 ? 1 : grays <= 4 ? 2 : grays <= 16 ? 4 : 8;
    // Pixel bits rounded up to whole bytes, plus the filter byte: 6000 pixels at 1 bit give 1 +
    // 750 = 751.
    d.packedRowBytes = 1 + (std::size_t(d.width) * depth + 7) / 8;
    // Zero filling matters twice: the filter bytes stay 0, PNG's filter type None, and the pixels
    // below are ORed in.
    d.packed.assign(d.packedRowBytes * d.height, 0);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        std::uint8_t* row = &d.packed[y * d.packedRowBytes + 1];
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const unsigned v = unsigned(index[d.gray[std::size_t(y) * d.width + x]]);
            const std::size_t bit = std::size_t(x) * depth;
            // The leftmost pixel takes the highest bits. At depth 2, pixel 5 starts at bit 10, so
            // it lands in byte 1 shifted left by 8 - 2 - 2 = 4. Depths 1, 2, 4 and 8 all divide 8,
            // so no pixel straddles two bytes.
            row[bit / 8] = std::uint8_t(row[bit / 8] | v << (8 - depth - bit % 8));
        }
    }
}

// Takes the photo over and turns it into the drawing in place, so each mode needs a bitmap of its
// own.
Drawing Draw(std::string name, std::unique_ptr<Bitmap> photo, tracel::RenderMode mode) {
    Drawing d;
    d.name = std::move(name);
    d.width = photo->GetWidth();
    d.height = photo->GetHeight();
    if (tracel::ApplyDrawingSteps(*photo, mode) != Gdiplus::Ok) Die("the drawing sequence failed");
    d.bitmap = std::move(photo);
    const std::vector<std::uint8_t> bgr = tracel::bench::RasterBytes(*d.bitmap);
    // The bytes per row are worked out from the total, so any padding at the row ends is stepped
    // over.
    const std::size_t stride = bgr.size() / d.height;
    d.gray.resize(std::size_t(d.width) * d.height);
    // One byte of each three-byte pixel is enough, as a gray pixel has the same value in all its
    // channels.
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x)
            d.gray[std::size_t(y) * d.width + x] = bgr[y * stride + 3 * std::size_t(x)];
    d.twoTone = mode == tracel::RenderMode::Monochrome;
    // Comes last because it reads gray and twoTone.
    PackRows(d);
    return d;
}

// Converts to 24 bits per pixel, the three-byte layout that Draw steps through. The clone is
// returned because the decoded bitmap ends with this function.
std::unique_ptr<Bitmap> SamplePhoto() {
    Bitmap sample(tracel::Utf8ToUtf16(TRACEL_SAMPLE_PHOTO).c_str());
    const UINT w = sample.GetWidth(), h = sample.GetHeight();
    std::unique_ptr<Bitmap> copy(
        tracel::CloneArea(sample, 0, 0, INT(w), INT(h), Gdiplus::PixelFormat24bppRGB));
    if (!copy) Die("cannot decode the sample photo");
    return copy;
}

// The benchmarks hold pointers to the elements, so nothing may be added once main starts
// registering them; growth could move them.
std::vector<Drawing>& Drawings() {
    static std::vector<Drawing> drawings;
    return drawings;
}

void MakeDrawings(double megapixels) {
    // Gives a 3:2 picture: 24 megapixels make sqrt(36,000,000) = 6000 wide and 4000 high.
    const auto width = static_cast<std::uint32_t>(std::lround(std::sqrt(megapixels * 1.5e6)));
    const auto height = static_cast<std::uint32_t>(std::lround(width / 1.5));
    // Made once for both modes; each Draw call then gets a fresh bitmap built from these bytes.
    const std::vector<std::uint8_t> photo = tracel::bench::MakeDetailedPhoto(width, height);
    for (tracel::RenderMode mode : {tracel::RenderMode::Grayscale, tracel::RenderMode::Monochrome})
        Drawings().push_back(
            Draw(mode == tracel::RenderMode::Grayscale ? "detailed_gray" : "detailed_mono",
                 tracel::bench::BitmapFromBgr(photo, width, height), mode));
    Drawings().push_back(Draw("sample_gray", SamplePhoto(), tracel::RenderMode::Grayscale));
    Drawings().push_back(Draw("sample_mono", SamplePhoto(), tracel::RenderMode::Monochrome));
}

// ---- our encoders ----

void BM_Save(benchmark::State& state, const Drawing* d, const char16_t* mime) {
    Gdiplus::CLSID clsid{};
    if (tracel::FindEncoderByMimeType(mime, &clsid) < 0) Die("no encoder for a format");
    const int fd = ::memfd_create("tracel-encode", 0);
    off_t size = 0;
    for (auto _ : state) {
        // Empties the file and rewinds it, so that every save starts at offset 0 and leftovers of
        // a longer one cannot remain.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("memfd");
        if (TracelSaveImageToFd(d->bitmap->GetNativeImage(), fd, &clsid) != Gdiplus::Ok)
            state.SkipWithError("save failed");
        // The save leaves the file position after its last byte, so the position is the encoded
        // size.
        size = ::lseek(fd, 0, SEEK_CUR);
    }
    ::close(fd);
    state.counters["bytes"] = double(size);
}

// ---- libpng at zlib level 6, each filter strategy, 8-bit or 1-bit gray ----

struct Strategy {
    const char* name;
    int filters;
};
// With a single filter given, libpng uses it throughout; with all of them allowed, it chooses one
// for each row by its own heuristic.
constexpr Strategy kStrategies[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                                    {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
                                    {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};

void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Encodes the drawing into memory and returns the size of the whole PNG stream, signature and
// chunks included, so it compares directly with the size of a saved file. Depth is 8 or 1; at 1,
// any nonzero gray counts as white.
std::size_t LibpngSize(const Drawing& d, int filters, int depth) {
    std::vector<std::uint8_t> out;
    std::vector<png_byte> row((std::size_t(d.width) * unsigned(depth) + 7) / 8);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here, so an error in any of the calls below ends
    // the program.
    if (setjmp(png_jmpbuf(png)) != 0) Die("libpng failed");
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, d.width, d.height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* gray = &d.gray[std::size_t(y) * d.width];
        if (depth == 8) {
            std::memcpy(row.data(), gray, d.width);
        } else {
            // The row buffer is reused and the loop only sets bits, so the last row's bits must go
            // first.
            std::fill(row.begin(), row.end(), 0);
            // Pixel 0 is the top bit of byte 0; pixel 9 goes to byte 1 as 0x80 >> 1 = 0x40.
            for (std::uint32_t x = 0; x < d.width; ++x)
                if (gray[x] != 0) row[x / 8] |= static_cast<png_byte>(0x80u >> (x % 8));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_Libpng(benchmark::State& state, const Drawing* d, Strategy strategy, int depth) {
    std::size_t size = 0;
    for (auto _ : state) size = LibpngSize(*d, strategy.filters, depth);
    state.counters["bytes"] = double(size);
}

// ---- run-length deflate of the packed rows: ours against zlib's Z_RLE ----

// The bands the PNG encoder cuts (1 MiB of 8-bit rows, at least 16 bands of
// no less than 256 KiB), fed 64 KiB at a time, the last band ended final.
template <class Deflate>
std::size_t DeflateBands(const Drawing& d, Deflate&& deflate) {
    // Bands are measured in 8-bit rows whatever the packed depth, so a drawing's gray and
    // monochrome versions are cut at the same rows.
    const std::size_t wide = d.width + 1;
    const std::size_t bandBytes =
        std::clamp(wide * d.height / 16, std::size_t(256) << 10, std::size_t(1) << 20);
    // At 6000 x 4000 a wide row is 6001 bytes and the band size is capped at 1,048,576, which
    // gives 174 rows and 23 bands, the last of 172 rows. The lower limit of 1 keeps the loop
    // moving when one row exceeds a band.
    const std::size_t bandRows = std::clamp<std::size_t>(bandBytes / wide, 1, d.height);
    // Whole rows, never more than a band. With 751-byte packed rows, 65536 / 751 gives 87, so a
    // 174-row band takes two writes.
    const std::size_t chunkRows =
        std::clamp<std::size_t>((std::size_t(64) << 10) / d.packedRowBytes, 1, bandRows);
    std::size_t total = 0;
    for (std::size_t y0 = 0; y0 < d.height; y0 += bandRows) {
        const std::size_t y1 = std::min<std::size_t>(d.height, y0 + bandRows);
        // The callback gets a band's start, its length, the chunk size and whether it is the last
        // band, and returns its compressed size.
        total += deflate(&d.packed[y0 * d.packedRowBytes], (y1 - y0) * d.packedRowBytes,
                         chunkRows * d.packedRowBytes, y1 == d.height);
    }
    return total;
}

void BM_OurRunLength(benchmark::State& state, const Drawing* d) {
    tracel::imaging::RunLengthDeflate ours;
    std::size_t size = 0;
    for (auto _ : state)
        size = DeflateBands(
            *d, [&](const std::uint8_t* p, std::size_t n, std::size_t chunk, bool last) {
                // Each band starts from a clean state, as in the zlib run, and one object serves
                // them all.
                ours.Reset();
                for (std::size_t at = 0; at < n; at += chunk)
                    ours.Write(p + at, std::min(chunk, n - at));
                ours.Finish(last);
                return ours.Output().size();
            });
    state.counters["bytes"] = double(size);
    // Counts the packed input, not the compressed output, so both deflates report their speed on
    // the same basis.
    state.SetBytesProcessed(state.iterations() * std::int64_t(d->packed.size()));
}

void BM_ZlibRunLength(benchmark::State& state, const Drawing* d) {
    z_stream z{};
    // Negative window bits mean raw deflate with no zlib header or checksum, so the sizes hold the
    // compressed data alone.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) Die("zlib");
    // Sized for the whole drawing, so one buffer is enough for any band; the extra bytes leave
    // room for flush markers.
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(d->packed.size())) + 64);
    std::size_t size = 0;
    for (auto _ : state)
        size = DeflateBands(
            *d, [&](const std::uint8_t* p, std::size_t n, std::size_t chunk, bool last) {
                // Also sets total_out back to zero, which makes it the size of this band alone
                // when it is returned below.
                deflateReset(&z);
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                for (std::size_t at = 0; at < n; at += chunk) {
                    z.next_in = const_cast<Bytef*>(p + at);
                    z.avail_in = uInt(std::min(chunk, n - at));
                    const bool end = at + chunk >= n;
                    // Only a band's last chunk is flushed. Z_SYNC_FLUSH ends a band on a byte
                    // boundary without closing the stream, so another could follow it; the last
                    // band is closed with Z_FINISH.
                    deflate(&z, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
                }
                return std::size_t(z.total_out);
            });
    deflateEnd(&z);
    state.counters["bytes"] = double(size);
    state.SetBytesProcessed(state.iterations() * std::int64_t(d->packed.size()));
}

// ---- the summary ----

class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Leaves out failed runs and the aggregates other than the median, such as the mean
            // and standard deviation.
            if (run.error_occurred || (!median && run.run_type != Run::RT_Iteration)) continue;
            // The name as registered, without suffixes such as the minimum time, so that main can
            // look it up by the same string.
            const std::string name = run.run_name.function_name;
            // A median replaces the figures of single repetitions and is not overwritten by them
            // afterwards. Without repetitions, the one run stands.
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            // In the benchmark's own unit, which is milliseconds for all those registered in main,
            // despite the map's name.
            seconds_[name] = run.GetAdjustedRealTime();
            const auto bytes = run.counters.find("bytes");
            if (bytes != run.counters.end()) bytes_[name] = bytes->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Seconds(const std::string& name) const { return Find(seconds_, name); }
    double Bytes(const std::string& name) const { return Find(bytes_, name); }

  private:
    // Zero stands for a benchmark that did not run, for instance one left out by a filter; the
    // summary tests for it before dividing.
    static double Find(const std::map<std::string, double>& m, const std::string& name) {
        const auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds_, bytes_;
    std::set<std::string> medians_;
};

// A ratio of zero means a figure was not measured, so nothing is printed and no bound is judged.
void Line(const char* label, double ratio, double bound) {
    if (ratio <= 0) return;
    std::printf("  %-44s %6.3f  (at most %.2f: %s)\n", label, ratio, bound,
                ratio <= bound ? "met" : "NOT met");
}

const char* const kOtherFormats[][2] = {
    {"webp", "image/webp"}, {"tiff", "image/tiff"}, {"jpeg", "image/jpeg"}, {"bmp", "image/bmp"}};
// Runs parallel to kOtherFormats: webp may take twice the PNG time, the others no longer than it.
// The summary's loop has the count of 4 written out, so a new format means changing all three.
constexpr double kOtherTimeBound[] = {2.0, 1.0, 1.0, 1.0};

}  // namespace

int main(int argc, char** argv) {
    double megapixels = 24;
    // Our own flag is taken out of argv before the library sees it, as it would be reported as
    // unrecognized. 13 is the length of the prefix.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--megapixels=", 13) == 0) {
            megapixels = std::strtod(argv[i] + 13, nullptr);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    // Written as a negation so that NaN is refused too. Text that is not a number parses as 0 and
    // is refused as well.
    if (!(megapixels > 0 && megapixels <= 400)) Die("--megapixels must be above 0, at most 400");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tracel::bench::StartImaging();
    MakeDrawings(megapixels);

    for (const Drawing& d : Drawings()) {
        const bool detailed = d.name.rfind("detailed", 0) == 0;
        // Wall time is used because the CPU time of the calling thread would miss work done on
        // other threads, and it is what Reporter stores.
        benchmark::RegisterBenchmark(("rle_ours/" + d.name).c_str(), BM_OurRunLength, &d)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(detailed ? 0.5 : 0.1);
        benchmark::RegisterBenchmark(("rle_zlib/" + d.name).c_str(), BM_ZlibRunLength, &d)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(detailed ? 0.5 : 0.1);
        benchmark::RegisterBenchmark(("png/" + d.name).c_str(), BM_Save, &d, u"image/png")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(detailed ? 1.0 : 0.1);
        // The other formats are compared on this drawing alone, which is also the only one the end
        // of the summary looks up.
        if (d.name == "detailed_gray")
            for (const auto& format : kOtherFormats) {
                const std::u16string mime = tracel::Utf8ToUtf16(format[1]);
                static std::vector<std::u16string> mimes;  // outlive the registration
                mimes.push_back(mime);
                benchmark::RegisterBenchmark((std::string(format[0]) + "/" + d.name).c_str(),
                                             BM_Save, &d, mimes.back().c_str())
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(1.0);
            }
        for (int depth : {8, 1}) {
            if (depth == 1 && !d.twoTone) continue;
            // Only the size is read from these runs, and it is the same every time, so one
            // iteration is enough.
            for (const Strategy& s : kStrategies)
                benchmark::RegisterBenchmark(
                    ("libpng6_" + std::to_string(depth) + "bit_" + s.name + "/" + d.name).c_str(),
                    BM_Libpng, &d, s, depth)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(1);
        }
    }
    Reporter reporter;
    // Returns when all the selected benchmarks have finished, so the reporter is complete before
    // the summary reads it.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nDetailed photo: %.1f megapixels (%u x %u)\n", megapixels, Drawings()[0].width,
                Drawings()[0].height);
    for (const Drawing& d : Drawings()) {
        // Zero means no libpng result yet. If none ran, it stays zero and the ratio line below is
        // not printed.
        double smallest = 0;
        std::string which;
        for (int depth : {8, 1}) {
            if (depth == 1 && !d.twoTone) continue;
            for (const Strategy& s : kStrategies) {
                const std::string name =
                    "libpng6_" + std::to_string(depth) + "bit_" + s.name + "/" + d.name;
                const double bytes = reporter.Bytes(name);
                if (bytes > 0 && (smallest == 0 || bytes < smallest)) {
                    smallest = bytes;
                    which = std::to_string(depth) + "-bit " + s.name;
                }
            }
        }
        const double ours = reporter.Bytes("png/" + d.name);
        std::printf("%s: our PNG %.0f bytes in %.1f ms; libpng level 6 at best %.0f bytes (%s)\n",
                    d.name.c_str(), ours, reporter.Seconds("png/" + d.name), smallest,
                    which.c_str());
        // The bound lets our file be up to 2 percent larger than the best of libpng's.
        Line("PNG size / the smallest libpng level 6", smallest > 0 ? ours / smallest : 0, 1.02);
    }
    std::printf("Run-length deflate of the packed rows, ours against zlib's Z_RLE:\n");
    for (const Drawing& d : Drawings()) {
        const double ours = reporter.Seconds("rle_ours/" + d.name);
        const double zlib = reporter.Seconds("rle_zlib/" + d.name);
        const double oursBytes = reporter.Bytes("rle_ours/" + d.name);
        const double zlibBytes = reporter.Bytes("rle_zlib/" + d.name);
        if (ours <= 0 || zlib <= 0 || zlibBytes <= 0) continue;
        const double mb = double(d.packed.size()) / 1e6;
        // The times are in milliseconds, so they are divided by 1000 to give megabytes of packed
        // input per second.
        std::printf("  %s: %.0f MB/s against %.0f MB/s, %.2fx; %.0f bytes against %.0f\n",
                    d.name.c_str(), mb / (ours / 1e3), mb / (zlib / 1e3), zlib / ours, oursBytes,
                    zlibBytes);
        Line("size / zlib's", oursBytes / zlibBytes, 1.0);
        // Met when ours takes at most a third of zlib's time: 10 ms against 40 ms gives 0.25.
        Line("time / zlib's", ours / zlib, 1.0 / 3);
    }
    const double pngTime = reporter.Seconds("png/detailed_gray");
    const double pngBytes = reporter.Bytes("png/detailed_gray");
    std::printf("Other encoders on detailed_gray against our PNG (%.1f ms, %.0f bytes):\n", pngTime,
                pngBytes);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string name = std::string(kOtherFormats[i][0]) + "/detailed_gray";
        const double t = reporter.Seconds(name), b = reporter.Bytes(name);
        std::printf("  %s: %.1f ms, %.0f bytes\n", kOtherFormats[i][0], t, b);
        Line((std::string(kOtherFormats[i][0]) + " time / PNG time").c_str(),
             pngTime > 0 ? t / pngTime : 0, kOtherTimeBound[i]);
        // Index 0 is webp, the one format whose size also has a bound: no larger than our PNG.
        if (i == 0) Line("webp size / PNG size", pngBytes > 0 ? b / pngBytes : 0, 1.0);
    }
    return 0;
}
