// SPDX-License-Identifier: GPL-3.0-or-later
// The shared core of the imaging library: start-up by token, strides, locks
// and conversions, area clones, the encoder list, atomic saving, UTF-16
// paths, file errors, EXIF orientation, drawing onto a surface and the
// failure paths reached by fault injection.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codecs.h"  // ApplyOrientation, ExifOrientation, NewImage
#include "imaging_support.h"
#include "replace_targets.h"

using namespace Gdiplus;
using tracel::test::BitmapPtr;
using tracel::test::ImagingTest;
using tracel::test::Picture;
using tracel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The format tables of the tests come from this array: AllPairs crosses it with itself, and the
// stride, orientation and drawing tests loop over it. A format added here needs its own branch in
// Name and ColourAt as well, because both take whatever is neither 8 nor 24 bit to be 32bppARGB.
const PixelFormat kFormats[] = {PixelFormat8bppIndexed, PixelFormat24bppRGB, PixelFormat32bppARGB};

// The strings also become parts of test names, where GoogleTest accepts letters, digits and
// underscores, and they have to differ from each other or two pairs of formats would get the same
// test name.
const char* Name(PixelFormat f) {
    return f == PixelFormat8bppIndexed ? "8bppIndexed"
           : f == PixelFormat24bppRGB  ? "24bppRGB"
                                       : "32bppARGB";
}

// A palette of 256 different opaque colours.
std::vector<ARGB> DistinctPalette(std::uint32_t seed) {
    // The output of mt19937 for a given seed is fixed by the C++ standard, so a failing comparison
    // can be repeated with the same colours.
    std::mt19937 rng(seed);
    std::set<ARGB> seen;
    std::vector<ARGB> p;
    while (p.size() < 256) {
        const ARGB c = 0xFF000000u | (static_cast<ARGB>(rng()) & 0xFFFFFFu);
        // A repeated colour is thrown away and drawn again, so the loop ends with exactly 256
        // different entries. PutColour relies on this: were entries 7 and 90 equal, a pixel of
        // index 90 would convert to index 7, and an exact round trip would look like an error.
        if (seen.insert(c).second) p.push_back(c);
    }
    return p;
}

// Borrows the palette MakePicture gives an indexed picture; the 1x1 size is only the smallest one
// to ask for. The tests expect this palette wherever a colour picture is seen, cloned or written
// as indexed.
std::vector<ARGB> Grays() {
    return tracel::test::MakePicture(1, 1, PixelFormat8bppIndexed).palette;
}

// For indexed pictures the palette is replaced by one of distinct colours made from the same seed,
// so that a wrong index shows up as a wrong colour. Equal arguments give an equal picture.
Picture Random(std::uint32_t w, std::uint32_t h, PixelFormat f, std::uint32_t seed) {
    Picture p = tracel::test::RandomPicture(w, h, f, seed);
    if (f == PixelFormat8bppIndexed) p.palette = DistinctPalette(seed);
    return p;
}

// Reads one pixel of whatever format as a single ARGB number; the expected values of the
// conversion and drawing tests are built on it. Colour bytes lie in the order blue, green, red,
// alpha, so the 24-bit bytes 10 20 30 (hex) give 0xFF302010. An index past the end of the palette
// reads as opaque black.
ARGB ColourAt(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* s = p.At(x, y);
    if (p.format == PixelFormat8bppIndexed)
        return s[0] < p.palette.size() ? p.palette[s[0]] : 0xFF000000u;
    if (p.format == PixelFormat24bppRGB)
        return 0xFF000000u | ARGB(s[2]) << 16 | ARGB(s[1]) << 8 | s[0];
    // The cast comes before the shift because a byte would otherwise be promoted to int, and 0xFF
    // shifted left by 24 does not fit a signed 32-bit int.
    return ARGB(s[3]) << 24 | ARGB(s[2]) << 16 | ARGB(s[1]) << 8 | s[0];
}

// The slow, literal conversion of one pixel into a format: indexed targets take
// the palette entry nearest in squared distance over all four channels (first wins).
void PutColour(Picture& p, std::uint32_t x, std::uint32_t y, ARGB c) {
    std::uint8_t* d = p.At(x, y);
    if (p.format == PixelFormat8bppIndexed) {
        // Minus one means that no entry has been looked at yet, so entry 0 is accepted whatever
        // its distance. With an empty palette the loop does not run and the pixel keeps its byte.
        long best = -1;
        for (std::size_t i = 0; i < p.palette.size(); ++i) {
            // The largest possible sum is 4 * 255 * 255 = 260,100, far inside the range of long,
            // so no square root or wider type is needed to compare distances.
            long dist = 0;
            for (int s = 0; s < 32; s += 8) {
                const long a = long((c >> s) & 0xFF), b = long((p.palette[i] >> s) & 0xFF);
                dist += (a - b) * (a - b);
            }
            // The strict comparison keeps the lower index on a tie. For the gray 11 and palette
            // entries of gray 10 and gray 12, both distances are 1 + 1 + 1 + 0 = 3, and the entry
            // that comes first stays chosen.
            if (best < 0 || dist < best) {
                best = dist;
                d[0] = static_cast<std::uint8_t>(i);
            }
        }
        return;
    }
    d[0] = static_cast<std::uint8_t>(c);
    d[1] = static_cast<std::uint8_t>(c >> 8);
    d[2] = static_cast<std::uint8_t>(c >> 16);
    // A 24-bit pixel has three bytes, so writing d[3] there would hit the blue byte of the next
    // pixel, or run past the buffer at the last one.
    if (p.format == PixelFormat32bppARGB) d[3] = static_cast<std::uint8_t>(c >> 24);
}

// Builds the expected result of a lock or clone pixel by pixel, through ColourAt and PutColour,
// for comparison with what the library delivers. The palette is used for indexed targets only,
// which is why callers pass {} for colour ones.
Picture Converted(const Picture& src, PixelFormat to, const std::vector<ARGB>& palette,
                  std::uint32_t x0 = 0, std::uint32_t y0 = 0, std::uint32_t w = 0,
                  std::uint32_t h = 0) {
    // Zero stands for the full size of the source, not for what is left after x0 and y0. A caller
    // that gives an offset must therefore give the size too, or ColourAt would be asked for pixels
    // beyond the edge.
    if (w == 0) w = src.width;
    if (h == 0) h = src.height;
    Picture out = tracel::test::MakePicture(w, h, to);
    if (to == PixelFormat8bppIndexed) out.palette = palette;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            ARGB c = ColourAt(src, x0 + x, y0 + y);
            // Alpha is dropped on the way to 24 bits, not blended against a background: 0x80FF0000
            // is stored as the bytes 00 00 FF, the same as opaque red.
            if (to == PixelFormat24bppRGB) c |= 0xFF000000u;
            PutColour(out, x, y, c);
        }
    return out;
}

// Reads a locked area into a tightly packed picture.
Picture FromLock(const BitmapData& data, const std::vector<ARGB>& palette) {
    // The format and size come from the lock, not from the bitmap, so the result has the shape of
    // the view. Call it while the lock is held, since it reads through Scan0.
    Picture p = tracel::test::MakePicture(data.Width, data.Height, data.PixelFormat);
    if (data.PixelFormat == PixelFormat8bppIndexed) p.palette = palette;
    // Only the pixel bytes of a row are copied and the source advances by Stride. A 24-bit row of
    // 9 pixels uses 27 bytes of a 28-byte stride; copying the whole area in one go would shift
    // every later row by the padding.
    const std::size_t row = std::size_t(data.Width) * p.BytesPerPixel();
    for (std::uint32_t y = 0; y < data.Height; ++y)
        std::memcpy(p.At(0, y),
                    static_cast<const std::uint8_t*>(data.Scan0) +
                        std::size_t(y) * std::size_t(data.Stride),
                    row);
    return p;
}

// The reverse of FromLock: fills a locked area from a packed picture and leaves the padding alone.
// Width and height are taken from the lock and the pixel size from p, so p must have the lock's
// format and be at least as large. A converted view reaches the bitmap at unlock.
void ToLock(const Picture& p, BitmapData& data) {
    const std::size_t row = std::size_t(data.Width) * p.BytesPerPixel();
    for (std::uint32_t y = 0; y < data.Height; ++y)
        std::memcpy(
            static_cast<std::uint8_t*>(data.Scan0) + std::size_t(y) * std::size_t(data.Stride),
            p.At(0, y), row);
}

// --- start-up and shut-down -------------------------------------------------------

TEST(LibraryLifetime, CallsBeforeStartUpFailWithWrongState) {
    // The out pointer starts as a value that is neither null nor valid, so the check for null
    // afterwards shows that the failing call itself cleared it. It must not be dereferenced or
    // disposed.
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_EQ(TracelCreateBitmap(4, 4, PixelFormat24bppRGB, &bitmap), WrongState);
    EXPECT_EQ(bitmap, nullptr);
    // Set again because the call before has just cleared it; without this the next null check
    // would pass even if the call left the pointer alone.
    bitmap = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_EQ(GdipCreateBitmapFromFile(u"/nonexistent.bmp", &bitmap), WrongState);
    EXPECT_EQ(bitmap, nullptr);
    const std::uint8_t bytes[] = {'B', 'M', 0, 0};
    EXPECT_EQ(TracelCreateBitmapFromMemory(bytes, sizeof bytes, &bitmap), WrongState);
    UINT count = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), WrongState);
    TracelSurface surface;
    // A surface without a callback is refused with InvalidParameter, so a do-nothing one is
    // supplied to make sure the library's state is what fails the call.
    surface.blit = [](void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      const std::uint8_t*, std::int32_t) {};
    GpGraphics* graphics = nullptr;
    EXPECT_EQ(GdipCreateFromHDC(&surface, &graphics), WrongState);
    EXPECT_EQ(graphics, nullptr);
}

// Written with plain TEST, like the others of this group, because it decides itself when a session
// begins and ends. The bitmap is made inside a session and then used after that session is gone.
TEST(LibraryLifetime, PicturesOutlivingShutDownFailButDoNotCrash) {
    GpBitmap* bitmap = nullptr;
    {
        // The session ends at the closing brace of this block, while the raw handle outlives it. A
        // raw pointer is used so that the disposal, and the status it returns, stay in the test's
        // own hands.
        tracel::test::LibrarySession session;
        ASSERT_EQ(TracelCreateBitmap(3, 2, PixelFormat24bppRGB, &bitmap), Ok);
    }
    UINT width = 77;
    EXPECT_EQ(GdipGetImageWidth(bitmap, &width), WrongState);
    BitmapData data;
    const Rect whole{0, 0, 3, 2};
    EXPECT_EQ(GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead, PixelFormat24bppRGB, &data),
              WrongState);
    GpBitmap* clone = nullptr;
    EXPECT_EQ(GdipCloneBitmapAreaI(0, 0, 1, 1, PixelFormat24bppRGB, bitmap, &clone), WrongState);
    EXPECT_EQ(clone, nullptr);
    // Disposal still frees the memory (a leak check would see it otherwise).
    EXPECT_EQ(GdipDisposeImage(bitmap), WrongState);
}

// Two sessions run side by side, and the library must stay usable until the last of their tokens
// is given back. The bitmap made under b is kept across the full shut-down and queried again under
// c, which shows that a picture is not tied to the session it was made in.
TEST(LibraryLifetime, EachTokenEndsItsOwnSessionOnly) {
    GdiplusStartupInput input;
    ULONG_PTR a = 0, b = 0;
    ASSERT_EQ(GdiplusStartup(&a, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&b, &input, nullptr), Ok);
    // The tokens have to differ, or giving back a twice could not be told from giving back a and
    // then b.
    EXPECT_NE(a, b);
    BitmapPtr bitmap;
    GdiplusShutdown(a);
    GdiplusShutdown(a);  // twice: must not end b's session
    GdiplusShutdown(0);
    GdiplusShutdown(b + 1000);  // never handed out
    // Creating a picture is the probe for a running library: it succeeds here because b is still
    // open after three shut-down calls that should count for nothing, and fails below once b is
    // closed.
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, bitmap.out()), Ok);
    GdiplusShutdown(b);
    GpBitmap* late = nullptr;
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, &late), WrongState);
    // Restarting works after a full shut-down.
    ULONG_PTR c = 0;
    ASSERT_EQ(GdiplusStartup(&c, &input, nullptr), Ok);
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(bitmap.get(), &width), Ok);
    EXPECT_EQ(width, 1u);
    // Disposed by hand while c is still open, then set to null so that the wrapper has nothing
    // left to release when it goes out of scope after the shut-down.
    GdipDisposeImage(bitmap.p);
    bitmap.p = nullptr;
    GdiplusShutdown(c);
}

TEST(LibraryLifetime, StartUpChecksItsInput) {
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
    // The token pointer and the input are valid by now, so the version number is the one thing
    // left to refuse.
    input.GdiplusVersion = 2;
    EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), InvalidParameter);
    // None of the three refused calls may have started the library halfway; creating a picture
    // must still report the wrong state.
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, &bitmap), WrongState);
}

// --- strides, creation, queries ------------------------------------------------------

TEST_F(ImagingTest, StridesAreFourByteAlignedAndPaddingIsZero) {
    struct Row {
        INT width;
        PixelFormat format;
        INT stride;
    };
    // The expected stride is the row's byte count rounded up to a multiple of four: 5 pixels of 24
    // bits are 15 bytes and give 16, while 4 pixels are 12 bytes and stay 12. Both rows that need
    // padding and rows that need none are in the list.
    for (const Row& r : {Row{5, PixelFormat24bppRGB, 16}, Row{1, PixelFormat24bppRGB, 4},
                         Row{4, PixelFormat24bppRGB, 12}, Row{5, PixelFormat32bppARGB, 20},
                         Row{5, PixelFormat8bppIndexed, 8}, Row{8, PixelFormat8bppIndexed, 8},
                         Row{1, PixelFormat8bppIndexed, 4}}) {
        SCOPED_TRACE(std::string(Name(r.format)) + " width " + std::to_string(r.width));
        BitmapPtr bitmap;
        ASSERT_EQ(TracelCreateBitmap(r.width, 3, r.format, bitmap.out()), Ok);
        BitmapData data;
        const Rect whole{0, 0, r.width, 3};
        ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &whole, ImageLockModeRead, r.format, &data), Ok);
        EXPECT_EQ(data.Stride, r.stride);
        // Runs over whole strides, padding included: for the first row of the table that is 3 * 16
        // = 48 bytes, 3 of them padding. A freshly created picture must be zero in all of them.
        for (INT i = 0; i < 3 * r.stride; ++i)
            EXPECT_EQ(static_cast<const std::uint8_t*>(data.Scan0)[i], 0);
        EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    }
    // A 24-bit lock of any format has the stride of a 24-bit picture of that width.
    for (PixelFormat f : kFormats) {
        BitmapPtr bitmap;
        ASSERT_EQ(TracelCreateBitmap(5, 2, f, bitmap.out()), Ok);
        BitmapData data;
        // A null rectangle locks the whole picture, and mode 3 is read and write together. The
        // expected stride follows the lock's format: the pictures' own strides at this width are
        // 8, 16 and 20, but the view has 16 in all three cases.
        ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &data), Ok);
        EXPECT_EQ(data.Stride, 16) << Name(f);
        GdipBitmapUnlockBits(bitmap.get(), &data);
    }
}

TEST_F(ImagingTest, CreationAndQueriesCheckTheirArguments) {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(TracelCreateBitmap(0, 5, PixelFormat24bppRGB, &bitmap), InvalidParameter);
    EXPECT_EQ(TracelCreateBitmap(5, -1, PixelFormat24bppRGB, &bitmap), InvalidParameter);
    EXPECT_EQ(TracelCreateBitmap(5, 5, 0x12345, &bitmap), InvalidParameter);
    EXPECT_EQ(bitmap, nullptr);
    // The pixel limit is set without naming a picture, so it would stay in force for later tests.
    // It is saved here and put back straight after the one call that needs it, with EXPECT rather
    // than ASSERT in between so that the restoring line is reached.
    const std::uint64_t saved = TracelGetMaxDecodePixels();
    TracelSetMaxDecodePixels(1000);
    // The limit counts pixels, so 1001 x 1 is one too many for 1000 although the picture itself
    // would be tiny.
    EXPECT_EQ(TracelCreateBitmap(1001, 1, PixelFormat24bppRGB, &bitmap), ImageTooLarge);
    TracelSetMaxDecodePixels(saved);
    EXPECT_EQ(TracelGetMaxDecodePixels(), saved);
    EXPECT_GE(kTracelDefaultMaxPixels, 250'000'000u);

    BitmapPtr b;
    ASSERT_EQ(TracelCreateBitmap(7, 3, PixelFormat32bppARGB, b.out()), Ok);
    UINT w = 0, h = 0;
    PixelFormat f = 0;
    EXPECT_EQ(GdipGetImageWidth(b.get(), &w), Ok);
    EXPECT_EQ(GdipGetImageHeight(b.get(), &h), Ok);
    EXPECT_EQ(GdipGetImagePixelFormat(b.get(), &f), Ok);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(f, PixelFormat32bppARGB);
    EXPECT_EQ(GdipGetImageWidth(nullptr, &w), InvalidParameter);
    EXPECT_EQ(GdipGetImageWidth(b.get(), nullptr), InvalidParameter);
    // Palettes belong to indexed pictures only.
    const ARGB entries[2] = {0xFF000000u, 0xFFFFFFFFu};
    EXPECT_EQ(TracelSetImagePalette(b.get(), entries, 2), InvalidParameter);
    BitmapPtr indexed;
    ASSERT_EQ(TracelCreateBitmap(2, 2, PixelFormat8bppIndexed, indexed.out()), Ok);
    UINT count = 0;
    // A null buffer of length 0 asks only for the number of entries, which is how a caller learns
    // how much room to provide.
    EXPECT_EQ(TracelGetImagePalette(indexed.get(), nullptr, 0, &count), Ok);
    EXPECT_EQ(count, 256u);
    ARGB small[4];
    // Four entries of room are too few for the 256 a new indexed picture has. Once a palette of
    // two is set the same buffer is enough, so the size follows the palette actually held and not
    // the 256 an index could reach.
    EXPECT_EQ(TracelGetImagePalette(indexed.get(), small, 4, &count), InsufficientBuffer);
    EXPECT_EQ(TracelSetImagePalette(indexed.get(), entries, 2), Ok);
    EXPECT_EQ(TracelGetImagePalette(indexed.get(), small, 4, &count), Ok);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(small[1], 0xFFFFFFFFu);
}

// --- locks --------------------------------------------------------------------------

struct FormatPair {
    // The format the bitmap is created in.
    PixelFormat own;
    // The format asked for: that of the lock in LockConversion, that of the new picture in
    // AreaClone, which shares this struct.
    PixelFormat lock;
};
// GoogleTest finds this overload by the type of its argument and uses it to print the parameter of
// a failing test; without it the struct would be shown as raw bytes.
void PrintTo(const FormatPair& p, std::ostream* os) {
    *os << Name(p.own) << "_as_" << Name(p.lock);
}

// Gives 3 x 3 = 9 pairs, including the three where both formats are equal, so the cases without a
// conversion go through the same tests as the others.
std::vector<FormatPair> AllPairs() {
    std::vector<FormatPair> pairs;
    for (PixelFormat own : kFormats)
        for (PixelFormat lock : kFormats) pairs.push_back({own, lock});
    return pairs;
}

class LockConversion : public ImagingTest, public ::testing::WithParamInterface<FormatPair> {};

TEST_P(LockConversion, ReadConvertsLikeTheLiteralRule) {
    const auto [own, as] = GetParam();
    // Nine pixels a row leave padding in two of the formats: 9 bytes in a stride of 12 and 27 in a
    // stride of 28. Code that mixed up width and stride would therefore fail here.
    const Picture source = Random(9, 5, own, 1);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    // An indexed view of a colour picture uses 256 grays.
    const std::vector<ARGB> palette = own == PixelFormat8bppIndexed ? source.palette : Grays();
    BitmapData data;
    const Rect whole{0, 0, 9, 5};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &whole, ImageLockModeRead, as, &data), Ok);
    EXPECT_EQ(data.PixelFormat, as);
    EXPECT_EQ(data.Width, 9u);
    EXPECT_EQ(data.Height, 5u);
    // Two independent routes to the same pixels: what the library put into the lock, against the
    // slow conversion of the same source. The comparison has to come before the unlock, while
    // Scan0 can still be read.
    EXPECT_EQ(FromLock(data, palette), Converted(source, as, palette));
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
}

TEST_P(LockConversion, WriteAccessConvertsBackOnUnlock) {
    const auto [own, as] = GetParam();
    const Picture source = Random(6, 4, own, 2);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    // New pixels in the lock's format. An indexed picture gets colours of its
    // own palette, so that the way back is exact.
    Picture written;
    if (own == PixelFormat8bppIndexed) {
        Picture viaPalette = Random(6, 4, PixelFormat8bppIndexed, 4);
        // The random indices keep their values but are read through the picture's own palette.
        // With a palette of their own the colours would have to be matched to the nearest entry on
        // the way back, and the expected indices would depend on that choice.
        viaPalette.palette = source.palette;
        written = as == PixelFormat8bppIndexed ? viaPalette : Converted(viaPalette, as, {});
    } else {
        written = Random(6, 4, as, 3);
        if (as == PixelFormat8bppIndexed) written.palette = Grays();
    }
    BitmapData data;
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead | ImageLockModeWrite, as,
                                 &data),
              Ok);
    // The whole area is overwritten, so nothing of the old pixels should remain except what the
    // view cannot show.
    ToLock(written, data);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    // The expected picture is the written one converted back to the bitmap's format. The palette
    // argument matters only if that format is indexed; it is then the palette the bitmap had from
    // the start, since a lock does not change it.
    Picture want = Converted(written, own, source.palette);
    // A 24-bit view of a 32-bit picture shows no alpha, so the picture keeps its own.
    if (own == PixelFormat32bppARGB && as == PixelFormat24bppRGB)
        for (std::uint32_t y = 0; y < want.height; ++y)
            for (std::uint32_t x = 0; x < want.width; ++x) want.At(x, y)[3] = source.At(x, y)[3];
    EXPECT_EQ(tracel::test::ReadPicture(bitmap.get()), want);
}

TEST_P(LockConversion, ReadOnlyLockWritesNothingBack) {
    const auto [own, as] = GetParam();
    const Picture source = Random(7, 3, own, 5);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    BitmapData data;
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, as, &data), Ok);
    if (own != as) {  // a converted copy: scribbling on it must not reach the picture
        for (std::uint32_t y = 0; y < data.Height; ++y)
            std::memset(
                static_cast<std::uint8_t*>(data.Scan0) + std::size_t(y) * std::size_t(data.Stride),
                0x5A, std::size_t(data.Width) * (BitsPerPixel(as) / 8));
    }
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    EXPECT_EQ(tracel::test::ReadPicture(bitmap.get()), source);
}

INSTANTIATE_TEST_SUITE_P(EveryPair, LockConversion, ::testing::ValuesIn(AllPairs()),
                         [](const auto& p) {
                             // The names read like 24bppRGB_as_8bppIndexed, one for each of the
                             // nine pairs, so a failure tells the bitmap's format first and the
                             // lock's second.
                             return std::string(Name(p.param.own)) + "_as_" + Name(p.param.lock);
                         });

TEST_F(ImagingTest, SubRectangleLockTouchesOnlyThatRectangle) {
    const Picture source = Random(8, 6, PixelFormat32bppARGB, 6);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    // Covers columns 2 to 4 and rows 1 to 4 of the 8 x 6 picture, so there are untouched pixels on
    // all four sides to catch a write that strays.
    const Rect r{2, 1, 3, 4};
    BitmapData data;
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &r, ImageLockModeRead | ImageLockModeWrite,
                                 PixelFormat24bppRGB, &data),
              Ok);
    EXPECT_EQ(FromLock(data, {}), Converted(source, PixelFormat24bppRGB, {}, 2, 1, 3, 4));
    const Picture written = Random(3, 4, PixelFormat24bppRGB, 7);
    ToLock(written, data);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    Picture want = source;  // alpha stays the picture's own
    // Carries the written area to its place in the expected picture: its pixel (0,0) goes to (2,1)
    // and its last one, (2,3), to (4,4). Three of the four bytes are copied, which leaves the
    // alpha byte as it was.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            std::memcpy(want.At(x + 2, y + 1), written.At(x, y), 3);
    EXPECT_EQ(tracel::test::ReadPicture(bitmap.get()), want);
}

TEST_F(ImagingTest, LockStateErrors) {
    BitmapPtr bitmap;
    ASSERT_EQ(TracelCreateBitmap(4, 4, PixelFormat24bppRGB, bitmap.out()), Ok);
    BitmapData first, second;
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &first), WrongState);  // never locked
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &first), Ok);
    // A picture takes one lock at a time. Neither the same lock again, nor a read-only one in
    // another format, nor a clone may go ahead while the first is held.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &second),
              ObjectBusy);
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 1, PixelFormat32bppARGB, &second),
              ObjectBusy);
    GpBitmap* clone = nullptr;
    EXPECT_EQ(GdipCloneBitmapAreaI(0, 0, 2, 2, PixelFormat24bppRGB, bitmap.get(), &clone),
              ObjectBusy);
    EXPECT_EQ(clone, nullptr);
    // Looks like the real lock data in everything but the pixel pointer. The unlock must refuse it
    // and leave the true lock standing, which the successful unlock right after it shows.
    BitmapData stranger = first;
    stranger.Scan0 = &stranger;
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &stranger), InvalidParameter);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &first), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &first), WrongState);  // unlocked twice
    // Bad rectangles, flags and formats.
    for (const Rect& r :
         {Rect{-1, 0, 2, 2}, Rect{0, 0, 5, 1}, Rect{3, 3, 2, 1}, Rect{0, 0, 0, 1}}) {
        EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), &r, 1, PixelFormat24bppRGB, &second),
                  InvalidParameter);
    }
    // Mode 0 asks for neither reading nor writing, and 8 is a bit outside the known lock flags;
    // both are errors even though the rectangle and the format are fine.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 0, PixelFormat24bppRGB, &second),
              InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 8, PixelFormat24bppRGB, &second),
              InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 1, 0x777, &second), InvalidParameter);
    // After all of that the picture locks normally.
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 1, PixelFormat24bppRGB, &second), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &second), Ok);
}

// --- area clones --------------------------------------------------------------------

class AreaClone : public ImagingTest, public ::testing::WithParamInterface<FormatPair> {};

TEST_P(AreaClone, SubRectanglesConvertLikeTheLiteralRule) {
    const auto [own, to] = GetParam();
    const Picture source = Random(11, 7, own, 8);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    // For an 11 x 7 picture: the whole of it, a piece from the middle, the last pixel alone at
    // (10,6), and all but the first column. The last two reach exactly to the right and bottom
    // edges, where an off-by-one in the range check would show.
    for (const Rect& r :
         {Rect{0, 0, 11, 7}, Rect{3, 2, 5, 4}, Rect{10, 6, 1, 1}, Rect{1, 0, 10, 7}}) {
        SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y) + " " +
                     std::to_string(r.Width) + "x" + std::to_string(r.Height));
        BitmapPtr clone;
        ASSERT_EQ(GdipCloneBitmapAreaI(r.X, r.Y, r.Width, r.Height, to, bitmap.get(), clone.out()),
                  Ok);
        const Picture got = tracel::test::ReadPicture(clone.get());
        // An indexed clone of an indexed picture keeps its palette; others get the default grays.
        const std::vector<ARGB> palette = own == PixelFormat8bppIndexed ? source.palette : Grays();
        // The pair's second format is the target here. The expected picture is cut from the source
        // by the same rectangle, so a right conversion taken from the wrong place fails too.
        EXPECT_EQ(got, Converted(source, to, palette, std::uint32_t(r.X), std::uint32_t(r.Y),
                                 std::uint32_t(r.Width), std::uint32_t(r.Height)));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPair, AreaClone, ::testing::ValuesIn(AllPairs()), [](const auto& p) {
    return std::string(Name(p.param.own)) + "_to_" + Name(p.param.lock);
});

TEST_F(ImagingTest, CloneIsIndependentAndChecksItsRectangle) {
    const Picture source = Random(5, 5, PixelFormat24bppRGB, 9);
    BitmapPtr bitmap(tracel::test::MakeBitmap(source));
    BitmapPtr clone;
    ASSERT_EQ(GdipCloneBitmapAreaI(0, 0, 5, 5, PixelFormat24bppRGB, bitmap.get(), clone.out()), Ok);
    BitmapData data;
    ASSERT_EQ(GdipBitmapLockBits(clone.get(), nullptr, 3, PixelFormat24bppRGB, &data), Ok);
    // Fifteen bytes are the five 24-bit pixels of the first row. They are changed in the clone,
    // and the original is compared afterwards; if the two shared their pixels, its first row would
    // have changed as well.
    std::memset(data.Scan0, 0xEE, 15);
    GdipBitmapUnlockBits(clone.get(), &data);
    EXPECT_EQ(tracel::test::ReadPicture(bitmap.get()), source);
    // For a 5 x 5 picture: a negative start, a width of 6, a right edge at 4 + 2 = 6, and an empty
    // rectangle. Zero width and height are an error here and do not mean the whole picture. The
    // preset pointer shows that the refusal clears it.
    for (const Rect& r :
         {Rect{-1, 0, 2, 2}, Rect{0, 0, 6, 1}, Rect{4, 4, 2, 1}, Rect{0, 0, 0, 0}}) {
        GpBitmap* bad = reinterpret_cast<GpBitmap*>(0x1);
        EXPECT_EQ(GdipCloneBitmapAreaI(r.X, r.Y, r.Width, r.Height, PixelFormat24bppRGB,
                                       bitmap.get(), &bad),
                  InvalidParameter);
        EXPECT_EQ(bad, nullptr);
    }
    BitmapPtr whole;
    ASSERT_EQ(GdipCloneImage(bitmap.get(), whole.out()), Ok);
    EXPECT_EQ(tracel::test::ReadPicture(whole.get()), source);
}

// --- encoder list --------------------------------------------------------------------

TEST_F(ImagingTest, EncoderListOrderAndDistinctClassIds) {
    // The class ids are compared below as 16 raw bytes, so the struct must have exactly that size
    // for the copy to take in all of it.
    static_assert(sizeof(CLSID) == 16);
    UINT count = 0, size = 0;
    ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    ASSERT_EQ(count, 6u);
    // The size is a lower bound only: the library may ask for more room than the array of structs
    // takes. The buffer is made as large as it says and has to outlive every use of codecs.
    ASSERT_GE(size, count * sizeof(ImageCodecInfo));
    std::vector<std::uint8_t> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
    const std::u16string want[] = {u"image/bmp",  u"image/jpeg", u"image/gif",
                                   u"image/tiff", u"image/png",  u"image/webp"};
    // A set keeps equal ids once, so six entries at the end mean that no two encoders share an id.
    // A shared one would make saving by id ambiguous.
    std::set<std::vector<std::uint8_t>> ids;
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(std::u16string(codecs[i].MimeType), want[i]);
        std::vector<std::uint8_t> id(16);
        std::memcpy(id.data(), &codecs[i].Clsid, 16);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 6u);
    // Both numbers have to be those GdipGetImageEncodersSize gave; one encoder or one byte fewer
    // is refused rather than answered with a shortened list.
    EXPECT_EQ(GdipGetImageEncoders(count - 1, size, codecs), InvalidParameter);
    EXPECT_EQ(GdipGetImageEncoders(count, size - 1, codecs), InvalidParameter);
}

// --- saving ---------------------------------------------------------------------------

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. Hidden files are listed as well, so a temporary file with a leading dot would be
    // noticed.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts a small file where the picture is to go, so that each test can tell a replaced target from
// an untouched one. Tests of a failing save call Save and then ExpectUntouched, which wants the
// old bytes and nothing else in the folder; whatever a test adds to the folder itself must be
// removed before that.
class AtomicSave : public ImagingTest {
  protected:
    void SetUp() override {
        // Plain text that no encoder would write, so even a partly overwritten target differs from
        // it.
        original_ = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
        tracel::test::WriteFileBytes(target(), original_);
    }
    fs::path target() const { return dir_ / "picture.bmp"; }
    void ExpectUntouched() {
        EXPECT_EQ(tracel::test::ReadFileBytes(target()), original_);
        EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"picture.bmp"});
    }
    Status Save(GpBitmap* bitmap, const std::u16string& mime) {
        const CLSID clsid = tracel::test::EncoderFor(mime);
        return GdipSaveImageToFile(bitmap, tracel::test::U16(target()).c_str(), &clsid, nullptr);
    }
    TempDir dir_;
    std::vector<std::uint8_t> original_;
};

TEST_F(AtomicSave, EncoderRefusalLeavesTargetAndNoTemporary) {
    BitmapPtr wide;  // wider than a GIF can say
    // The GIF format stores its width in 16 bits, so 65,535 is the most it can hold. The single
    // row keeps the picture small in memory all the same.
    ASSERT_EQ(TracelCreateBitmap(70000, 1, PixelFormat24bppRGB, wide.out()), Ok);
    EXPECT_EQ(Save(wide.get(), u"image/gif"), UnsupportedFormat);
    ExpectUntouched();
}

TEST_F(AtomicSave, WriteFailureMidFileLeavesTargetAndNoTemporary) {
    // A file size limit makes the write fail part-way, as a full disk would, also for root.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With
    // the signal ignored the write returns an error instead, which is what the saving code has to
    // handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards without special rights.
    struct rlimit small = saved;
    // The picture's pixels alone need 300 * 900 = 270,000 bytes, so the limit of 4096 stops the
    // file after it has been begun.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    BitmapPtr big(
        tracel::test::MakeBitmap(tracel::test::RandomPicture(300, 300, PixelFormat24bppRGB, 1)));
    // The status is kept and checked later, after the limit and the signal handler are back, so
    // that neither affects what follows. The limit is restored first: with the old handler back
    // while the limit still held, a large write could end the process.
    const Status s = Save(big.get(), u"image/bmp");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(s, WriteFailed);
    ExpectUntouched();
}

TEST_F(AtomicSave, LockedPictureIsRefused) {
    BitmapPtr bitmap;
    ASSERT_EQ(TracelCreateBitmap(2, 2, PixelFormat24bppRGB, bitmap.out()), Ok);
    BitmapData data;
    // Mode 1 is a read-only lock, and even that is enough to have the picture refused for saving.
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 1, PixelFormat24bppRGB, &data), Ok);
    EXPECT_EQ(Save(bitmap.get(), u"image/bmp"), ObjectBusy);
    GdipBitmapUnlockBits(bitmap.get(), &data);
    ExpectUntouched();
}

TEST_F(AtomicSave, TargetThatIsADirectoryOrMissingFolder) {
    BitmapPtr bitmap;
    ASSERT_EQ(TracelCreateBitmap(2, 2, PixelFormat24bppRGB, bitmap.out()), Ok);
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");
    fs::create_directory(dir_ / "folder.bmp");
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), tracel::test::U16(dir_ / "folder.bmp").c_str(),
                                  &bmp, nullptr),
              NotAFile);
    // The folder has to stay empty too: nothing may be left inside it by the attempt.
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.bmp"));
    // The parent folder is the missing part here. The save reports it and does not create it.
    EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), tracel::test::U16(dir_ / "no" / "x.bmp").c_str(),
                                  &bmp, nullptr),
              FileNotFound);
    // An id made up for this test that matches no encoder. The target is a good path, so the id
    // alone is to blame for the refusal.
    const CLSID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(
        GdipSaveImageToFile(bitmap.get(), tracel::test::U16(target()).c_str(), &unknown, nullptr),
        InvalidParameter);
    // ExpectUntouched accepts picture.bmp as the only entry, so the folder this test made itself
    // has to go first.
    fs::remove(dir_ / "folder.bmp");
    ExpectUntouched();
}

TEST_F(AtomicSave, SuccessReplacesTargetKeepsItsModeAndLeavesNoTemporary) {
    // Mode 0640 is set on purpose before saving: if the target is replaced by a new file, that
    // file has to be given the old one's permissions, and a default mode would show up as a
    // difference.
    fs::permissions(target(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Picture picture = tracel::test::RandomPicture(5, 3, PixelFormat24bppRGB, 2);
    BitmapPtr bitmap(tracel::test::MakeBitmap(picture));
    ASSERT_EQ(Save(bitmap.get(), u"image/bmp"), Ok);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"picture.bmp"});
    EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Decoding the target and comparing the pixels shows that it really holds the new picture, not
    // merely that the save reported success.
    BitmapPtr back;
    ASSERT_EQ(tracel::test::DecodeFile(target(), back), Ok);
    EXPECT_EQ(tracel::test::ReadPicture(back.get()), picture);
}

// The one check before a file is replaced, through the encoders: a picture
// read from in.png keeps that file, however its name is spelled or linked.
TEST_F(ImagingTest, SaveReplacesWhatTheTableSaysAndNothingElse) {
    TempDir work;
    const fs::path picture = work / "picture.png";
    BitmapPtr made(
        tracel::test::MakeBitmap(tracel::test::RandomPicture(9, 7, PixelFormat24bppRGB, 4)));
    const CLSID png = tracel::test::EncoderFor(u"image/png");
    ASSERT_EQ(GdipSaveImageToFile(made.get(), tracel::test::U16(picture).c_str(), &png, nullptr),
              Ok);
    for (const tracel::test::ReplaceTargetCase& c : tracel::test::ReplaceTargetCases()) {
        SCOPED_TRACE(c.name);
        // Every case gets a folder of its own, so links and files made for one cannot change the
        // outcome of the next. The source picture lies in a separate folder outside all of them.
        TempDir folder;
        // The state is taken before the save and handed to the check after it, so the order of
        // these calls matters.
        const auto before = tracel::test::PrepareReplaceTarget(c, folder.path(), picture);
        BitmapPtr read;
        // The picture saved is the one read from in.png in the same folder, because the rule under
        // test concerns the file a picture came from. A picture created in memory would not
        // exercise it.
        ASSERT_EQ(
            GdipCreateBitmapFromFile(tracel::test::U16(folder / "in.png").c_str(), read.out()), Ok);
        const Status s = GdipSaveImageToFile(
            read.get(), tracel::test::U16(tracel::test::TargetPath(c, folder.path())).c_str(), &png,
            nullptr);
        tracel::test::ExpectReplaceOutcome(c, folder.path(), before, s == Ok);
    }
}

TEST_F(ImagingTest, SaveToDescriptorReportsWriteFailure) {
    BitmapPtr bitmap(
        tracel::test::MakeBitmap(tracel::test::RandomPicture(64, 64, PixelFormat24bppRGB, 3)));
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");
    // On Linux this device accepts being opened but fails every write as if the disk were full.
    // Where it does not exist the test is skipped.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(TracelSaveImageToFd(bitmap.get(), full, &bmp), WriteFailed);
    ::close(full);
}

// --- paths ---------------------------------------------------------------------------

TEST_F(ImagingTest, Utf16PathsEndToEnd) {
    TempDir dir;
    const Picture picture = tracel::test::RandomPicture(3, 2, PixelFormat24bppRGB, 4);
    BitmapPtr bitmap(tracel::test::MakeBitmap(picture));
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");

    std::vector<std::u16string> paths;
    const std::u16string base = tracel::test::U16(dir.path());
    fs::create_directory(dir / "写真 フォルダ");
    paths.push_back(base + u"/写真 フォルダ/鉛筆画 スケッチ.bmp");
    // Longer than 259 characters.
    std::u16string deep = base;
    // Each level adds a slash and 45 characters, so six levels give 276 and pass the mark whatever
    // the length of the base path. One name takes 45 * 3 = 135 bytes in UTF-8, under the 255 bytes
    // that common file systems allow for a single name.
    for (int i = 0; i < 6; ++i) {
        deep += u"/" + std::u16string(45, char16_t(u'あ' + i));
        std::string bytes;
        // The folders are made through the byte form of the path, the form the system itself uses,
        // so every level must already convert without error.
        ASSERT_TRUE(tracel::Utf16ToUtf8(deep, bytes));
        fs::create_directory(bytes);
    }
    deep += u"/長いパスの画像.bmp";
    ASSERT_GT(deep.size(), 259u);
    paths.push_back(deep);
    // A name that is not UTF-8: the stray byte travels as an escape.
    const std::u16string escaped = base + u"/bad" + tracel::Utf8ToUtf16("\xFF\xFE") + u".bmp";
    // A byte that is not valid UTF-8 is carried as the code unit 0xDC00 plus the byte, so 0xFF
    // becomes 0xDCFF. That is a low surrogate standing alone, which well-formed text does not
    // contain, so it cannot be mistaken for a character.
    EXPECT_NE(escaped.find(char16_t(0xDCFF)), std::u16string::npos);
    paths.push_back(escaped);

    for (const std::u16string& path : paths) {
        ASSERT_EQ(GdipSaveImageToFile(bitmap.get(), path.c_str(), &bmp, nullptr), Ok);
        std::string bytes;
        ASSERT_TRUE(tracel::Utf16ToUtf8(path, bytes));
        EXPECT_TRUE(fs::is_regular_file(bytes));
        BitmapPtr back;
        ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), back.out()), Ok);
        EXPECT_EQ(tracel::test::ReadPicture(back.get()), picture);
    }
    // Looks the file up under its raw bytes, without the library's conversion. This catches the
    // case where saving and loading agree with each other but both use a wrong name.
    EXPECT_TRUE(fs::is_regular_file(dir.path().string() + "/bad\xFF\xFE.bmp"));
}

TEST(Utf16, EveryByteStringRoundTripsAndBadUtf16IsRefused) {
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<std::size_t>(rng() % 12), '\0');
        // Gives the values 1 to 255 and leaves out zero, which cannot occur in a path. Most of
        // these strings are not valid UTF-8 and so go through the escapes; lengths run from 0 to
        // 11, so the empty string is covered too.
        for (char& c : bytes) c = static_cast<char>(rng() % 255 + 1);
        std::string back;
        ASSERT_TRUE(tracel::Utf16ToUtf8(tracel::Utf8ToUtf16(bytes), back));
        EXPECT_EQ(back, bytes);
    }
    // One character each of one, two, three and four bytes. The last lies beyond 0xFFFF and has to
    // become a surrogate pair.
    EXPECT_EQ(tracel::Utf8ToUtf16("a\xC3\xA9\xE5\x86\x99\xF0\x9F\x98\x80"), u"aé写😀");
    std::string out;
    EXPECT_FALSE(
        tracel::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), out));  // lone high surrogate
    // Read as an escape this would stand for the byte 0x10, but that is plain ASCII and converts
    // as itself. Accepting it would give one file name two spellings.
    EXPECT_FALSE(tracel::Utf16ToUtf8(std::u16string(1, char16_t(0xDC10)), out));  // not an escape
    BitmapPtr none;
    tracel::test::LibrarySession session;
    const char16_t bad[] = {u'/', 0xD800, u'x', 0};
    EXPECT_EQ(GdipCreateBitmapFromFile(bad, none.out()), InvalidParameter);
}

TEST_F(ImagingTest, FileErrorsHaveTheirOwnStatus) {
    TempDir dir;
    tracel::test::WriteFileBytes(dir / "empty.bmp", {});
    tracel::test::WriteFileBytes(dir / "notes.bmp", {'h', 'e', 'l', 'l', 'o', '\n'});
    fs::create_directory(dir / "folder.png");
    // The two links point at each other, so following either one never arrives at a file. Their
    // targets are relative and are resolved inside the same folder.
    fs::create_symlink("loop-b.png", dir / "loop-a.png");
    fs::create_symlink("loop-a.png", dir / "loop-b.png");
    struct Case {
        fs::path path;
        Status status;
    };
    // The suffix does not decide: notes.bmp is judged by its content and the folder by being a
    // folder, whatever they are called. The device /dev/null gives NotAFile and not EmptyFile,
    // though reading it would yield nothing.
    for (const Case& c :
         {Case{dir / "missing.bmp", FileNotFound}, Case{dir / "no" / "such.bmp", FileNotFound},
          Case{dir / "loop-a.png", SymbolicLinkLoop}, Case{dir / "folder.png", NotAFile},
          Case{dir / "empty.bmp", EmptyFile}, Case{dir / "notes.bmp", UnknownImageFormat},
          Case{"/dev/null", NotAFile}}) {
        SCOPED_TRACE(c.path.string());
        BitmapPtr bitmap;
        EXPECT_EQ(tracel::test::DecodeFile(c.path, bitmap), c.status);
        EXPECT_EQ(bitmap.get(), nullptr);
    }
    BitmapPtr none;
    // No bytes at all count as an empty file, even with a null pointer, and not as a bad argument.
    EXPECT_EQ(TracelCreateBitmapFromMemory(nullptr, 0, none.out()), EmptyFile);
    const std::uint8_t text[] = "plain text";
    EXPECT_EQ(TracelCreateBitmapFromMemory(text, sizeof text, none.out()), UnknownImageFormat);
    EXPECT_EQ(none.get(), nullptr);
}

// A file is read through its descriptor, which stays open where it was.
TEST_F(ImagingTest, DecodesFromADescriptor) {
    TempDir dir;
    const Picture picture = tracel::test::RandomPicture(31, 17, PixelFormat24bppRGB, 5);
    BitmapPtr source(tracel::test::MakeBitmap(picture));
    const fs::path path = dir / "p.bmp";
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");
    ASSERT_EQ(GdipSaveImageToFile(source.get(), tracel::test::U16(path).c_str(), &bmp, nullptr),
              Ok);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The offset is moved away from the start on purpose. The decoder must still read the file
    // from its first byte, and must leave the offset at 5, as checked after the decode.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    BitmapPtr decoded;
    EXPECT_EQ(TracelCreateBitmapFromFd(fd, decoded.out()), Ok);
    EXPECT_EQ(tracel::test::ReadPicture(decoded.get()), picture);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    ::close(fd);
    int pipeFds[2];
    // A pipe is a valid descriptor but not a regular file, so it gets NotAFile, while -1 is no
    // descriptor at all and gets InvalidParameter.
    ASSERT_EQ(::pipe(pipeFds), 0);
    BitmapPtr none;
    EXPECT_EQ(TracelCreateBitmapFromFd(pipeFds[0], none.out()), NotAFile);
    EXPECT_EQ(TracelCreateBitmapFromFd(-1, none.out()), InvalidParameter);
    EXPECT_EQ(none.get(), nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Files are mapped, not read: one cut short while its pages are being read
// must fail as damaged, never bring the process down.
TEST_F(ImagingTest, AFileCutShortWhileDecodedFailsWithoutACrash) {
    TempDir dir;
    // At 2400 * 2400 * 3 = 17,280,000 bytes the decode takes long enough for the cut to fall in
    // the middle of it.
    BitmapPtr source(
        tracel::test::MakeBitmap(tracel::test::RandomPicture(2400, 2400, PixelFormat24bppRGB, 6)));
    const fs::path path = dir / "big.bmp";
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");
    std::set<Status> seen;
    for (int round = 0; round < 12; ++round) {
        // Written anew in every round, because the round before has cut the file down to 1000
        // bytes.
        ASSERT_EQ(GdipSaveImageToFile(source.get(), tracel::test::U16(path).c_str(), &bmp, nullptr),
                  Ok);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Cut at a moment that moves through the decode from round to round.
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
            (void)::truncate(path.c_str(), 1000);
        });
        BitmapPtr decoded;
        const Status s = TracelCreateBitmapFromFd(fd, decoded.out());
        // Joined before the descriptor is closed and before the next round saves, so a late cut
        // cannot hit the following round's file.
        cutter.join();
        ::close(fd);
        // Both results are right, since it depends on timing whether the cut comes before the last
        // page is read. What must hold in every round is that a picture is handed out exactly when
        // the status is Ok.
        EXPECT_TRUE(s == Ok || s == DamagedImage) << s;
        EXPECT_EQ(decoded.get() != nullptr, s == Ok);
        seen.insert(s);
    }
    // Guards the test itself: if no round had been caught by the cut, the case it is meant for
    // would not have been tried. The delays run from 0 to 11 * 500 = 5,500 microseconds, so the
    // earliest cuts come at or near the start of the decode.
    EXPECT_EQ(seen.count(DamagedImage), 1u);
}

// --- EXIF orientation ----------------------------------------------------------------

// Where a stored pixel lands in the upright picture, from the meaning of each value.
void Upright(int orientation, std::uint32_t W, std::uint32_t H, std::uint32_t sx, std::uint32_t sy,
             std::uint32_t& x, std::uint32_t& y) {
    // W and H are the stored size; for the values 5 to 8 the upright picture is H wide and W high.
    // Take 6 with a 5 x 3 picture: the stored pixel (0,0) lands at x = 3 - 1 - 0 = 2, y = 0, the
    // top right corner, and (4,2) lands at (0,4), the bottom left.
    switch (orientation) {
        case 1:
            x = sx, y = sy;
            break;  // as stored
        case 2:
            x = W - 1 - sx, y = sy;
            break;  // mirrored left to right
        case 3:
            x = W - 1 - sx, y = H - 1 - sy;
            break;  // turned half round
        case 4:
            x = sx, y = H - 1 - sy;
            break;  // mirrored top to bottom
        case 5:
            x = sy, y = sx;
            break;  // row 0 is the left side, column 0 the top
        case 6:
            x = H - 1 - sy, y = sx;
            break;  // row 0 is the right side, column 0 the top
        case 7:
            x = H - 1 - sy, y = W - 1 - sx;
            break;  // row 0 is the right side, column 0 the bottom
        // Any value other than 1 to 7 ends up here, so callers must keep to the range 1 to 8.
        default:
            x = sy, y = W - 1 - sx;
            break;  // 8: row 0 is the left side, column 0 the bottom
    }
}

TEST_F(ImagingTest, ApplyOrientationAllEightOnAnAsymmetricPicture) {
    for (PixelFormat f : kFormats) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(Name(f)) + " orientation " + std::to_string(o));
            const std::uint32_t W = 5, H = 3;  // not square, no symmetry
            const Picture stored = Random(W, H, f, 10 + std::uint32_t(o));
            std::unique_ptr<GpImage> image;
            ASSERT_EQ(tracel::imaging::NewImage(W, H, f, tracel::imaging::Fill::Zero, image), Ok);
            const std::size_t bpp = stored.BytesPerPixel();
            // Copied row by row because the image's rows are padded to its stride while the stored
            // picture is packed.
            for (std::uint32_t y = 0; y < H; ++y)
                std::memcpy(image->Row(y), stored.At(0, y), W * bpp);
            if (f == PixelFormat8bppIndexed) image->palette = stored.palette;
            // The image is passed as the owning pointer and may be exchanged for another, so its
            // rows, size and stride are read afresh after this call.
            ASSERT_EQ(tracel::imaging::ApplyOrientation(image, o), Ok);
            // From 5 on, rows become columns, and the 5 x 3 picture has to come out as 3 x 5.
            const bool swaps = o >= 5;
            ASSERT_EQ(image->width, swaps ? H : W);
            ASSERT_EQ(image->height, swaps ? W : H);
            EXPECT_EQ(image->stride, tracel::imaging::StrideFor(image->width, f));
            for (std::uint32_t sy = 0; sy < H; ++sy)
                for (std::uint32_t sx = 0; sx < W; ++sx) {
                    std::uint32_t x = 0, y = 0;
                    Upright(o, W, H, sx, sy, x, y);
                    // Walks the stored pixels and looks each one up at its upright place.
                    // Different stored pixels have different places and the pixel counts are
                    // equal, so this covers the whole result.
                    EXPECT_EQ(0, std::memcmp(image->Row(y) + x * bpp, stored.At(sx, sy), bpp));
                }
            if (f == PixelFormat8bppIndexed) {
                EXPECT_EQ(image->palette, stored.palette);
            }
            // Padding stays zero.
            const std::size_t used = image->width * bpp;
            for (std::uint32_t y = 0; y < image->height; ++y)
                for (std::size_t i = used; i < std::size_t(image->stride); ++i)
                    EXPECT_EQ(image->Row(y)[i], 0);
        }
    }
}

// Puts together a minimal TIFF block in either byte order: an 8-byte header, a 2-byte entry count,
// one or two 12-byte entries and a 4-byte link, so 26 bytes in all or 38 with the extra entry.
// Type, count and value are free so that callers can make faulty entries.
std::vector<std::uint8_t> ExifBlock(bool little, std::uint16_t type, std::uint32_t count,
                                    std::uint16_t value, bool otherTagFirst) {
    std::vector<std::uint8_t> b;
    auto u16 = [&](std::uint32_t v) {
        if (little) {
            b.push_back(std::uint8_t(v));
            b.push_back(std::uint8_t(v >> 8));
        } else {
            b.push_back(std::uint8_t(v >> 8));
            b.push_back(std::uint8_t(v));
        }
    };
    // Written as two halves whose order also depends on the byte order; u16 then orders the bytes
    // within each half.
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    u16(42);
    // The offset of the directory, counted from the start of the block: it follows the 8-byte
    // header directly.
    u32(8);
    u16(otherTagFirst ? 2 : 1);
    // With another entry in front, a reader that looked only at the first one would miss the
    // orientation.
    if (otherTagFirst) {  // ImageWidth, a LONG
        u16(0x0100);
        u16(4);
        u32(1);
        u32(640);
    }
    u16(0x0112);
    u16(type);
    u32(count);
    // A SHORT sits in the first two bytes of the 4-byte value field, in both byte orders. Written
    // as one 32-bit number it would land in the last two bytes of a big-endian block, hence the
    // separate zero after it.
    u16(value);
    u16(0);
    u32(0);
    return b;
}

TEST(ExifOrientation, ReadsTheTagAndIgnoresWhatIsNotIt) {
    using tracel::imaging::ExifOrientation;
    for (bool little : {true, false})
        for (int v = 1; v <= 8; ++v) {
            // Even values get the extra entry in front and odd ones do not, so both layouts are
            // read in both byte orders.
            const auto block = ExifBlock(little, 3, 1, std::uint16_t(v), v % 2 == 0);
            EXPECT_EQ(ExifOrientation(block), v) << little;
        }
    // A value outside 1 to 8 is treated like a missing tag: the answer is 1, leave the picture as
    // stored, and not an error.
    EXPECT_EQ(ExifOrientation(ExifBlock(true, 3, 1, 9, false)), 1);  // out of range
    EXPECT_EQ(ExifOrientation(ExifBlock(true, 3, 1, 0, false)), 1);
    EXPECT_EQ(ExifOrientation(ExifBlock(true, 4, 1, 6, false)), 1);  // not a SHORT
    EXPECT_EQ(ExifOrientation(ExifBlock(true, 3, 2, 6, false)), 1);  // not one value
    auto cut = ExifBlock(false, 3, 1, 6, true);
    // Of the 38 bytes 26 remain: header, count and first entry take 22, and the last 4 hold just
    // the tag and type of the orientation entry. The count still promises two entries, so the
    // reader has to check the length for each one.
    cut.resize(cut.size() - 12);  // the orientation entry is cut off
    EXPECT_EQ(ExifOrientation(cut), 1);
    EXPECT_EQ(ExifOrientation({}), 1);
    const std::vector<std::uint8_t> badMagic = {'I', 'I', 43, 0, 8, 0, 0, 0};
    EXPECT_EQ(ExifOrientation(badMagic), 1);
    // The directory offset is 0xFFFFFFFF, far behind the end of these 8 bytes. Adding even a small
    // number to it in 32 bits would wrap round to a low offset that looks valid.
    const std::vector<std::uint8_t> farIfd = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ExifOrientation(farIfd), 1);
}

// --- drawing ---------------------------------------------------------------------------

struct Canvas {
    std::int32_t width = 40, height = 30;
    // The size repeats the width and height given above and has to be changed along with them. The
    // fill value 0x11 marks pixels that no blit has reached.
    std::vector<std::uint8_t> bgra = std::vector<std::uint8_t>(40 * 30 * 4, 0x11);
    // Collects the rectangle of every call, so a test can tell whether anything was delivered at
    // all.
    std::vector<Rect> blits;
    bool outside = false;
    // The test sets this to the same rectangle as the surface's clip; Blit compares each delivery
    // with it.
    Rect clip;

    // Static because the surface holds a plain function pointer; the canvas itself arrives through
    // the context pointer. It records the call, notes whether it left the clip, and copies the
    // pixels so that the test can compare them afterwards.
    static void Blit(void* context, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     const std::uint8_t* pixels, std::int32_t stride) {
        auto* c = static_cast<Canvas*>(context);
        c->blits.push_back({x, y, w, h});
        if (x < c->clip.X || y < c->clip.Y || x + w > c->clip.X + c->clip.Width ||
            y + h > c->clip.Y + c->clip.Height)
            c->outside = true;
        // Each pixel is checked against the canvas before it is copied, so a delivery in the wrong
        // place ends as a failed expectation through the outside flag and not as a write past the
        // vector.
        for (std::int32_t r = 0; r < h; ++r)
            for (std::int32_t i = 0; i < w; ++i)
                if (x + i >= 0 && y + r >= 0 && x + i < c->width && y + r < c->height)
                    std::memcpy(&c->bgra[std::size_t(((y + r) * c->width + x + i) * 4)],
                                pixels + std::size_t(r) * std::size_t(stride) + std::size_t(i) * 4,
                                4);
    }
};

TEST_F(ImagingTest, DrawingDeliversOnlyTheClippedPartAtTheOrigin) {
    for (PixelFormat f : kFormats) {
        SCOPED_TRACE(Name(f));
        const Picture picture = Random(20, 15, f, 20);
        BitmapPtr bitmap(tracel::test::MakeBitmap(picture));
        Canvas canvas;
        // Columns 7 to 24 and rows 4 to 12. It begins away from the corner, so part of the picture
        // is cut off at the left and the top.
        canvas.clip = {7, 4, 18, 9};
        TracelSurface surface;
        surface.originX = -5;  // scrolled 5 pixels right and 3 down
        surface.originY = -3;
        surface.clipX = canvas.clip.X;
        surface.clipY = canvas.clip.Y;
        surface.clipWidth = canvas.clip.Width;
        surface.clipHeight = canvas.clip.Height;
        surface.context = &canvas;
        surface.blit = Canvas::Blit;
        GpGraphics* graphics = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(&surface, &graphics), Ok);
        ASSERT_EQ(GdipDrawImageRectI(graphics, bitmap.get(), 0, 0, 20, 15), Ok);
        ASSERT_EQ(GdipDeleteGraphics(graphics), Ok);
        EXPECT_FALSE(canvas.outside);
        EXPECT_FALSE(canvas.blits.empty());
        for (std::int32_t y = 0; y < canvas.height; ++y)
            for (std::int32_t x = 0; x < canvas.width; ++x) {
                const std::uint8_t* got = &canvas.bgra[std::size_t((y * canvas.width + x) * 4)];
                // The origin is subtracted: device pixel x shows picture column x + 5. The 20 x 15
                // picture therefore ends at device column 14 and row 11, before the clip does, and
                // the pixels expected are columns 7 to 14 and rows 4 to 11.
                const std::int32_t px = x + 5, py = y + 3;  // picture pixel under this device pixel
                const bool inside = x >= 7 && x < 25 && y >= 4 && y < 13 && px < 20 && py < 15;
                if (!inside) {
                    EXPECT_EQ(got[0], 0x11) << x << "," << y;
                    continue;
                }
                const ARGB c = ColourAt(picture, std::uint32_t(px), std::uint32_t(py));
                const unsigned a = f == PixelFormat24bppRGB ? 255 : c >> 24;
                // The surface receives colours already multiplied by alpha, rounded by adding 127
                // before the division. A channel of 200 with alpha 128 gives (25,600 + 127) / 255
                // = 100; with alpha 255 it stays 200.
                const unsigned want[4] = {((c & 0xFF) * a + 127) / 255,
                                          (((c >> 8) & 0xFF) * a + 127) / 255,
                                          (((c >> 16) & 0xFF) * a + 127) / 255, a};
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(got[k], want[k]) << x << "," << y << " channel " << k;
            }
    }
}

TEST_F(ImagingTest, DrawingChecksItsArguments) {
    TracelSurface surface;  // no blit
    GpGraphics* graphics = nullptr;
    EXPECT_EQ(GdipCreateFromHDC(&surface, &graphics), InvalidParameter);
    EXPECT_EQ(GdipCreateFromHDC(nullptr, &graphics), InvalidParameter);
    Canvas canvas;
    canvas.clip = {0, 0, 40, 30};
    surface.clipWidth = 40;
    surface.clipHeight = 30;
    surface.context = &canvas;
    surface.blit = Canvas::Blit;
    ASSERT_EQ(GdipCreateFromHDC(&surface, &graphics), Ok);
    BitmapPtr bitmap;
    ASSERT_EQ(TracelCreateBitmap(4, 4, PixelFormat24bppRGB, bitmap.out()), Ok);
    BitmapData data;
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 1, PixelFormat24bppRGB, &data), Ok);
    // A locked picture is refused for drawing, as it is for saving and cloning, even if the lock
    // is read-only.
    EXPECT_EQ(GdipDrawImageRectI(graphics, bitmap.get(), 0, 0, 4, 4), ObjectBusy);
    GdipBitmapUnlockBits(bitmap.get(), &data);
    // Entirely outside the clip: nothing is delivered.
    EXPECT_EQ(GdipDrawImageRectI(graphics, bitmap.get(), 50, 50, 4, 4), Ok);
    // The list covers both draws so far, so this also shows that the refused draw of the locked
    // picture delivered nothing.
    EXPECT_TRUE(canvas.blits.empty());
    EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
}

// --- fault injection -------------------------------------------------------------------

TEST_F(ImagingTest, InjectedFailuresReturnAStatusAndLeaveNoPicture) {
    const Picture picture = Random(6, 4, PixelFormat32bppARGB, 30);
    BitmapPtr bitmap(tracel::test::MakeBitmap(picture));

    // A fault armed this way strikes once and is then used up, so it is armed again before each
    // call that should fail. Each out pointer is preset to a non-null value to show that the
    // failing call clears it.
    TracelInjectFault(TracelFault::Clone);
    GpBitmap* clone = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_NE(GdipCloneBitmapAreaI(0, 0, 6, 4, PixelFormat24bppRGB, bitmap.get(), &clone), Ok);
    EXPECT_EQ(clone, nullptr);

    TracelInjectFault(TracelFault::PixelAllocation);
    clone = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_EQ(GdipCloneBitmapAreaI(0, 0, 6, 4, PixelFormat24bppRGB, bitmap.get(), &clone),
              OutOfMemory);
    EXPECT_EQ(clone, nullptr);

    TracelInjectFault(TracelFault::PixelAllocation);
    GpBitmap* created = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_EQ(TracelCreateBitmap(3, 3, PixelFormat24bppRGB, &created), OutOfMemory);
    EXPECT_EQ(created, nullptr);

    BitmapData data;
    TracelInjectFault(TracelFault::Lock);
    EXPECT_NE(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &data), Ok);
    TracelInjectFault(TracelFault::PixelAllocation);  // the converted lock buffer
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &data),
              OutOfMemory);
    // Neither failure left the picture locked.
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &data), Ok);
    // Clears blue, green and red of the first pixel in the 24-bit view. Unlocking would carry this
    // to the picture, and the fault armed next must prevent it.
    std::memset(data.Scan0, 0, 3);
    TracelInjectFault(TracelFault::Unlock);
    EXPECT_NE(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    // A failed write-back still ends the lock: nothing was written and the
    // picture can be locked again.
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), WrongState);
    EXPECT_EQ(tracel::test::ReadPicture(bitmap.get()), picture);
    // The same edit once more, now without a fault. It does reach the picture, which shows that
    // the unchanged pixels above were due to the failed unlock and not to an edit that has no
    // effect.
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, 3, PixelFormat24bppRGB, &data), Ok);
    std::memset(data.Scan0, 0, 3);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    const Picture after = tracel::test::ReadPicture(bitmap.get());
    EXPECT_EQ(after.pixels[0], 0);
    EXPECT_EQ(after.pixels[3], picture.pixels[3]);  // alpha is not in a 24-bit view
    // Everything after the first 4-byte pixel must be as before, though the write-back covers the
    // whole locked area.
    EXPECT_EQ(std::vector<std::uint8_t>(after.pixels.begin() + 4, after.pixels.end()),
              std::vector<std::uint8_t>(picture.pixels.begin() + 4, picture.pixels.end()));

    TracelInjectFault(TracelFault::ObjectAllocation);
    // The first allocation meets the fault and returns null; the second, with the same size,
    // succeeds because the fault is spent.
    EXPECT_EQ(GdipAlloc(16), nullptr);
    void* block = GdipAlloc(16);
    EXPECT_NE(block, nullptr);
    GdipFree(block);

    // The skip count lets that many calls through first.
    TracelInjectFault(TracelFault::PixelAllocation, 2);
    BitmapPtr a, b;
    // With a skip count of 2 these two creations pass and the third one fails, so a fault can be
    // aimed at a later allocation in a longer run of calls.
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, a.out()), Ok);
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, b.out()), Ok);
    EXPECT_EQ(TracelCreateBitmap(1, 1, PixelFormat24bppRGB, &created), OutOfMemory);
    EXPECT_EQ(created, nullptr);
}

TEST_F(ImagingTest, DecodeUnderPixelAllocationFailureLeavesNoPicture) {
    BitmapPtr bitmap(
        tracel::test::MakeBitmap(tracel::test::RandomPicture(5, 5, PixelFormat24bppRGB, 31)));
    TempDir dir;
    const CLSID bmp = tracel::test::EncoderFor(u"image/bmp");
    ASSERT_EQ(
        GdipSaveImageToFile(bitmap.get(), tracel::test::U16(dir / "p.bmp").c_str(), &bmp, nullptr),
        Ok);
    // Armed only after the file has been saved, since any pixel allocation made while preparing it
    // would otherwise use up the fault and the decode would succeed.
    TracelInjectFault(TracelFault::PixelAllocation);
    BitmapPtr decoded;
    EXPECT_EQ(tracel::test::DecodeFile(dir / "p.bmp", decoded), OutOfMemory);
    EXPECT_EQ(decoded.get(), nullptr);
}

}  // namespace
