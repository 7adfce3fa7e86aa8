// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging_support.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

namespace tracel::test {

// The token that startup writes into token_ is what the destructor hands back to shutdown, so it
// must stay unchanged between the two. A failed start is recorded as a test failure, but
// construction still completes, because gtest's fatal assertions cannot be used in a constructor.
LibrarySession::LibrarySession() {
    Gdiplus::GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
}

LibrarySession::~LibrarySession() {
    GdiplusShutdown(token_);
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // of our own.
    std::string pattern = (std::filesystem::temp_directory_path() / "tracel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // A test may have taken rights away from the folder, and its entries cannot be removed without
    // write and search permission, so the owner's bits are put back first. Errors go into a code
    // because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::u16string U16(const std::filesystem::path& path) {
    return Utf8ToUtf16(path.string());
}

std::filesystem::path Fixture(const std::string& relative) {
    return std::filesystem::path(TRACEL_FIXTURES_DIR) / relative;
}

namespace {

// VmHWM or VmRSS from /proc/self/status, in bytes.
std::uint64_t StatusBytes(const std::string& field) {
    // Each line is a name with its colon, then the rest. Reading one word and dropping the
    // remainder of the line keeps the next read on a name.
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == field + ":") {
            std::uint64_t kb = 0;
            status >> kb;
            // The kernel counts in units of 1024 bytes: 2048 becomes 2097152.
            return kb << 10;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

}  // namespace

std::uint64_t PeakResidentGrowth(const std::function<void()>& work) {
    // The temporary stream closes at the end of this statement, so the reset reaches the kernel
    // before the resident size is read and before the work starts.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const std::uint64_t before = StatusBytes("VmRSS");
    work();
    const std::uint64_t peak = StatusBytes("VmHWM");
    // The values are unsigned, so a peak below the starting size would wrap to a huge growth; it
    // counts as none.
    return peak > before ? peak - before : 0;
}

std::uint64_t DecodeMemoryBound(Gdiplus::GpBitmap* decoded, std::uint64_t bytes) {
    constexpr std::uint64_t kFixed = std::uint64_t(16) << 20;
    // With no picture the input size sets the limit: 1000 bytes allow 16777216 + 1032000 =
    // 17809216.
    if (decoded == nullptr) return kFixed + 1032 * bytes;
    UINT width = 0, height = 0;
    EXPECT_EQ(GdipGetImageWidth(decoded, &width), Gdiplus::Ok);
    EXPECT_EQ(GdipGetImageHeight(decoded, &height), Gdiplus::Ok);
    // The width is widened before multiplying, so large pictures do not overflow 32 bits. A 1000
    // by 500 picture adds 2000000 bytes, whatever the file's size.
    return kFixed + std::uint64_t(width) * height * 4;
}

Picture MakePicture(std::uint32_t width, std::uint32_t height, Gdiplus::PixelFormat format) {
    Picture p;
    p.width = width;
    p.height = height;
    p.format = format;
    p.pixels.assign(std::size_t(width) * height * p.BytesPerPixel(), 0);
    // An indexed picture gets an opaque grey ramp, where the index is the grey level: entry 0x80
    // is 0xFF808080.
    if (format == Gdiplus::PixelFormat8bppIndexed)
        for (ARGB i = 0; i < 256; ++i) p.palette.push_back(0xFF000000u | i << 16 | i << 8 | i);
    return p;
}

Picture RandomPicture(std::uint32_t width, std::uint32_t height, Gdiplus::PixelFormat format,
                      std::uint32_t seed) {
    Picture p = MakePicture(width, height, format);
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
    // An indexed picture keeps the grey ramp.
    std::mt19937 rng(seed);
    for (auto& b : p.pixels) b = static_cast<std::uint8_t>(rng());
    return p;
}

Picture ReadPicture(Gdiplus::GpBitmap* bitmap, Gdiplus::PixelFormat as) {
    Picture p;
    if (bitmap == nullptr) return p;
    Gdiplus::PixelFormat own{};
    GdipGetImagePixelFormat(bitmap, &own);
    GdipGetImageWidth(bitmap, &p.width);
    GdipGetImageHeight(bitmap, &p.height);
    p.format = as == Gdiplus::PixelFormatUndefined ? own : as;
    if (p.format == Gdiplus::PixelFormat8bppIndexed) {
        // The first call passes no buffer and only obtains the count, which sizes the palette for
        // the second.
        UINT count = 0;
        TracelGetImagePalette(bitmap, nullptr, 0, &count);
        p.palette.resize(count);
        TracelGetImagePalette(bitmap, p.palette.data(), count, &count);
    }
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(p.width), static_cast<INT>(p.height)};
    if (GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, p.format, &data) !=
        Gdiplus::Ok) {
        ADD_FAILURE() << "lock failed";
        return p;
    }
    // Rows are copied one by one because the stride may exceed the packed row. At 24 bits, 3
    // pixels take 9 bytes; with a stride of 12, the 3 padding bytes are left out and cannot upset
    // a comparison.
    const std::size_t row = std::size_t(p.width) * p.BytesPerPixel();
    p.pixels.resize(row * p.height);
    for (std::uint32_t y = 0; y < p.height; ++y)
        std::memcpy(
            p.pixels.data() + y * row,
            static_cast<std::uint8_t*>(data.Scan0) + std::size_t(y) * std::size_t(data.Stride),
            row);
    GdipBitmapUnlockBits(bitmap, &data);
    return p;
}

Gdiplus::GpBitmap* MakeBitmap(const Picture& picture) {
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (TracelCreateBitmap(static_cast<INT>(picture.width), static_cast<INT>(picture.height),
                           picture.format, &bitmap) != Gdiplus::Ok) {
        ADD_FAILURE() << "could not create a bitmap";
        return nullptr;
    }
    if (picture.format == Gdiplus::PixelFormat8bppIndexed)
        TracelSetImagePalette(bitmap, picture.palette.data(),
                              static_cast<UINT>(picture.palette.size()));
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole{0, 0, static_cast<INT>(picture.width),
                              static_cast<INT>(picture.height)};
    EXPECT_EQ(
        GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeWrite, picture.format, &data),
        Gdiplus::Ok);
    // The reverse of ReadPicture's copy: the source is packed and the target steps by stride. The
    // picture must hold row times height bytes.
    const std::size_t row = std::size_t(picture.width) * picture.BytesPerPixel();
    for (std::uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(
            static_cast<std::uint8_t*>(data.Scan0) + std::size_t(y) * std::size_t(data.Stride),
            picture.pixels.data() + y * row, row);
    GdipBitmapUnlockBits(bitmap, &data);
    return bitmap;
}

Picture AsBgr(const Picture& picture) {
    Picture out = MakePicture(picture.width, picture.height, Gdiplus::PixelFormat24bppRGB);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* s = picture.At(x, y);
            std::uint8_t* d = out.At(x, y);
            if (picture.format == Gdiplus::PixelFormat8bppIndexed) {
                // An index past the palette's end becomes opaque black instead of reading outside
                // it.
                const ARGB c = s[0] < picture.palette.size() ? picture.palette[s[0]] : 0xFF000000u;
                // The low byte of an ARGB value is blue, so 0xFF112233 is stored as 33, 22, 11 in
                // hex.
                d[0] = static_cast<std::uint8_t>(c);
                d[1] = static_cast<std::uint8_t>(c >> 8);
                d[2] = static_cast<std::uint8_t>(c >> 16);
            } else {
                std::memcpy(d, s, 3);
            }
        }
    return out;
}

Gdiplus::Status DecodeFile(const std::filesystem::path& path, BitmapPtr& out) {
    const std::u16string name = U16(path);
    // Pass an empty holder: out() exposes the raw pointer, and a bitmap already held would be
    // overwritten without being disposed.
    return GdipCreateBitmapFromFile(name.c_str(), out.out());
}

Gdiplus::Status DecodeMemory(const std::vector<std::uint8_t>& bytes, BitmapPtr& out) {
    return TracelCreateBitmapFromMemory(bytes.data(), bytes.size(), out.out());
}

std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, int orientation) {
    // clang-format off
    const std::uint8_t tiff[] = {
        'I', 'I', 42, 0, 8, 0, 0, 0,   // header, IFD at 8
        1, 0,                          // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0,  // Orientation, SHORT, 1
        std::uint8_t(orientation), 0, 0, 0,  // its value
        0, 0, 0, 0};                   // no next IFD
    // clang-format on
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), std::begin(tiff), std::end(tiff));
    // The segment length is big-endian and counts itself but not the two marker bytes: 10 + 26
    // bytes make 36, so 0 and 34 are stored.
    app1[2] = std::uint8_t((app1.size() - 2) >> 8);
    app1[3] = std::uint8_t(app1.size() - 2);
    std::vector<std::uint8_t> out = jpeg;
    // The first two bytes are the SOI marker, which must stay in front, so the input needs at
    // least those two.
    out.insert(out.begin() + 2, app1.begin(), app1.end());
    return out;
}

Gdiplus::CLSID EncoderFor(const std::u16string& mime) {
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    // The size is in bytes and covers the strings the entries point to as well as the entries, so
    // it can exceed count times the structure's size. The buffer must outlive the search below.
    std::vector<std::uint8_t> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (std::u16string(codecs[i].MimeType) == mime) return codecs[i].Clsid;
    ADD_FAILURE() << "no encoder for that MIME type";
    return {};
}

std::set<std::string> Listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Subfolders appear by name but are not entered. Directory order is unspecified; the set makes
    // listings comparable.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace tracel::test
