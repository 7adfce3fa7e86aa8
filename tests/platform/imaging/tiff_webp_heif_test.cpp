// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF, WebP and HEIF/AVIF: decode policy, orientation, files that must fail
// cleanly, and lossless encoder round trips. Valid TIFF and WebP pictures are
// written here with libtiff and libwebp from known values, so every decoded
// pixel is checked against the value it was made from.
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging_support.h"

using namespace Gdiplus;
using namespace tracel::test;

namespace {

using Byteses = std::vector<std::uint8_t>;

// Deterministic noise per position and channel.
std::uint8_t Noise(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t seed) {
    // Each argument is multiplied by its own odd constant before the XOR, so swapping x and y
    // gives a different start value. The arithmetic is unsigned 32-bit and wraps, which keeps the
    // result the same on each run and platform.
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du ^ seed * 0x27D4EB2Fu;
    // A multiplication carries influence only towards the higher bits, so the shifts bring the
    // high bits down again. Without them the low byte returned at the end would depend on the low
    // bytes of the inputs alone.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<std::uint8_t>(h);
}

// The fixtures' smooth pattern (see tests/fixtures/*/make_fixtures.py).
void PatternPixel(std::uint32_t x, std::uint32_t y, std::uint8_t bgra[4]) {
    // At the 64x48 size used for the lossy checks the colour bytes do not wrap: the largest are 2
    // * (63 + 47) = 220, 5 * 47 = 235 and 4 * 63 = 252. A wrap would put a hard edge into the
    // smooth pattern and upset the lossy tolerances.
    bgra[0] = static_cast<std::uint8_t>(2 * (x + y));
    bgra[1] = static_cast<std::uint8_t>(5 * y);
    bgra[2] = static_cast<std::uint8_t>(4 * x);
    // Alpha runs from 40 at (0,0) up to the clamp at 255; at (63,47) the sum is 40 + 189 + 94 =
    // 323. No pixel is fully transparent, so each one carries a colour that can be compared.
    bgra[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, 40 + 3 * x + 2 * y));
}

// Builds the source picture that the lossy WebP, animation and HEIF tests compare against.
Picture Pattern(std::uint32_t w, std::uint32_t h, PixelFormat format) {
    Picture p = MakePicture(w, h, format);
    // With 3 bytes per pixel the copy below stops before the alpha byte, so the 24-bit pattern has
    // the same colours as the 32-bit one.
    const std::size_t n = p.BytesPerPixel();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t bgra[4];
            PatternPixel(x, y, bgra);
            std::memcpy(p.At(x, y), bgra, n);
        }
    return p;
}

// Reference rounding of straight colour from premultiplied: nearest, in doubles.
std::uint8_t UnpremultiplyReference(std::uint8_t c, std::uint8_t a) {
    // Zero alpha would divide by zero and has no colour to recover, so black is the agreed answer.
    // Otherwise c = 100 with a = 200 gives 127.5 + 0.5, floored to 128. The clamp matters when c
    // is greater than a.
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(c * 255.0 / a + 0.5)));
}

// The upright picture for an orientation tag, from the tag's own definition:
// where stored row 0 and stored column 0 end up.
Picture Upright(const Picture& stored, int orientation) {
    // Walks the stored pixels and computes where each one lands. For orientations 1 to 8 each
    // mapping is one to one, so each output pixel is written exactly once.
    const std::uint32_t W = stored.width, H = stored.height;
    // Orientations 5 to 8 turn rows into columns, so a stored 19x7 picture becomes 7x19.
    const bool swaps = orientation >= 5;
    Picture out = MakePicture(swaps ? H : W, swaps ? W : H, stored.format);
    // Indexed pixels are moved as plain index bytes, so they keep their meaning only with the same
    // palette beside them.
    out.palette = stored.palette;
    for (std::uint32_t sy = 0; sy < H; ++sy)
        for (std::uint32_t sx = 0; sx < W; ++sx) {
            std::uint32_t dx = sx, dy = sy;
            switch (orientation) {
                case 1:
                    break;  // row 0 top, column 0 left
                case 2:
                    dx = W - 1 - sx;
                    break;  // row 0 top, column 0 right
                case 3:
                    dx = W - 1 - sx, dy = H - 1 - sy;
                    break;  // bottom, right
                case 4:
                    dy = H - 1 - sy;
                    break;  // bottom, left
                case 5:
                    dx = sy, dy = sx;
                    break;  // row 0 left, column 0 top
                case 6:
                    // With W = 19 and H = 7, stored (0,0) goes to (6,0), the top right corner, and
                    // stored (18,0) goes to (6,18), the bottom right: a clockwise quarter turn.
                    dx = H - 1 - sy, dy = sx;
                    break;  // row 0 right, column 0 top
                case 7:
                    dx = H - 1 - sy, dy = W - 1 - sx;
                    break;  // right, bottom
                case 8:
                    // The opposite turn: with W = 19, stored (0,0) goes to (0,18), the bottom left
                    // corner, and stored (18,0) goes to (0,0).
                    dx = sy, dy = W - 1 - sx;
                    break;  // row 0 left, column 0 bottom
            }
            std::memcpy(out.At(dx, dy), stored.At(sx, sy), stored.BytesPerPixel());
        }
    return out;
}

// First differing pixel, for readable failures.
std::string Difference(const Picture& got, const Picture& want) {
    // Returns an empty string when the pictures agree, so tests compare the result with "". Size
    // and format are settled first because the pixel loop uses one set of bounds and one pixel
    // size for both pictures. Palettes are not looked at; tests that care about them compare them
    // separately.
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " vs " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    if (got.format != want.format) return "format differs";
    const std::size_t n = got.BytesPerPixel();
    for (std::uint32_t y = 0; y < got.height; ++y)
        for (std::uint32_t x = 0; x < got.width; ++x)
            for (std::size_t c = 0; c < n; ++c)
                if (got.At(x, y)[c] != want.At(x, y)[c])
                    return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") byte " +
                           std::to_string(c) + ": " + std::to_string(got.At(x, y)[c]) + " vs " +
                           std::to_string(want.At(x, y)[c]);
    return "";
}

// Largest and mean absolute difference per byte of two pictures of one size.
struct Error {
    // Both values are in steps of a 0 to 255 channel. The maximum catches a single bad pixel, the
    // mean a slight shift over the whole picture.
    int max = 0;
    double mean = 0;
};
// The loop bounds come from want, so got must be at least as large; the caller asserts equal sizes
// first. Only the first channels bytes of each pixel count, so 3 compares blue, green and red and
// leaves alpha out.
Error Compare(const Picture& got, const Picture& want, std::size_t channels) {
    Error e;
    double sum = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < want.height; ++y)
        for (std::uint32_t x = 0; x < want.width; ++x)
            for (std::size_t c = 0; c < channels; ++c) {
                const int d = std::abs(int(got.At(x, y)[c]) - int(want.At(x, y)[c]));
                e.max = std::max(e.max, d);
                sum += d;
                ++count;
            }
    // A picture without pixels, or a channel count of 0, gives a mean of 0 and not a division by
    // zero.
    e.mean = count != 0 ? sum / double(count) : 0;
    return e;
}

// Decodes a file held in memory into a plain Picture. Without a status pointer a failed decode is
// recorded as a test failure right here and an empty picture is returned, so the test goes on to
// its own checks. A caller that passes a pointer gets the status and must judge it.
Picture Decode(const Byteses& bytes, Status* status = nullptr) {
    BitmapPtr bitmap;
    const Status s = DecodeMemory(bytes, bitmap);
    if (status != nullptr) *status = s;
    if (s != Ok) {
        if (status == nullptr) ADD_FAILURE() << "decode failed with status " << int(s);
        return {};
    }
    return ReadPicture(bitmap.get());
}

// A test name from a file name or label.
std::string TestName(std::string name) {
    // GoogleTest accepts only letters, digits and underscores in parameter names. The extension is
    // kept as part of the name, so opaque-q90.heic and opaque-q90.avif become two distinct names.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

// ---------------------------------------------------------------- TIFF writing

enum class Alpha { None, Unassociated, Associated, Unspecified };

// One TIFF layout to write and the pixel format it must decode to. The defaults describe
// uncompressed, interleaved 8-bit RGB in strips without alpha, so a test case states only what
// differs from that.
struct TiffCase {
    const char* name;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    Alpha alpha = Alpha::None;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    bool eightBitColormap = false;  // colour map entries below 256, as some old writers store
    PixelFormat expected = PixelFormat24bppRGB;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

// Counts colour samples only; MakeTiffSource adds one more for an alpha or extra sample. The
// default covers both gray kinds and palette indexes.
std::uint16_t ColourSamples(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_RGB:
            return 3;
        case PHOTOMETRIC_SEPARATED:
            return 4;
        default:
            return 1;
    }
}

// Stored sample values (at most 8 significant bits each) and the picture
// they must decode to.
struct TiffSource {
    std::uint32_t width = 0, height = 0;
    // Samples per pixel including the extra one, so RGB with alpha has 4 and gray with alpha has
    // 2.
    std::uint16_t samples = 0;
    // The samples lie interleaved here even for a case with separate planes; PackRow picks a
    // single plane out when the file is written.
    std::vector<std::uint8_t> values;     // width * height * samples
    // All reds come first, then all greens, then all blues. It stays empty for other photometric
    // kinds, and WriteTiff writes the colour map tag only when it is not empty.
    std::vector<std::uint16_t> colormap;  // 3 * 2^bits for palette
    Picture expected;
};

// Makes the stored samples and the picture they must decode to in one pass, so the two cannot
// drift apart. The content follows from the arguments alone: the same case, size and seed give the
// same source again.
TiffSource MakeTiffSource(const TiffCase& tc, std::uint32_t w, std::uint32_t h,
                          std::uint32_t seed) {
    TiffSource src;
    src.width = w, src.height = h;
    // This count is also the position of the alpha sample, which follows the colour samples in
    // each pixel.
    const std::uint16_t colour = ColourSamples(tc.photometric);
    src.samples = static_cast<std::uint16_t>(colour + (tc.alpha == Alpha::None ? 0 : 1));
    src.expected = MakePicture(w, h, tc.expected);
    // False for an unspecified extra sample, whose value must be dropped on decoding. The expected
    // picture then has 3 bytes per pixel, and a fourth byte would land on the next pixel.
    const bool alphaOut = tc.expected == PixelFormat32bppARGB;
    // The number of different sample values: 2, 4 or 16 below 8 bits, otherwise 256. A 16-bit case
    // also uses 256, because PackRow widens each 8-bit value when writing.
    const std::uint32_t levels = tc.bits >= 8 ? 256 : 1u << tc.bits;
    if (tc.photometric == PHOTOMETRIC_PALETTE) {
        // Zero-filled with room for three runs of levels entries; entry i of channel c sits at c *
        // levels + i.
        src.colormap.assign(3 * std::size_t(levels), 0);
        // A value of 0xAB is stored as 0xABAB when multiplied by 257, and as 0x00AB in the
        // eight-bit style. Row 999 lies outside the small pictures made here, so the palette noise
        // is not drawn from the same positions as the pixels.
        for (std::uint32_t i = 0; i < levels; ++i)
            for (std::uint32_t c = 0; c < 3; ++c)
                src.colormap[c * levels + i] = static_cast<std::uint16_t>(
                    Noise(i, 999, c, seed) * (tc.eightBitColormap ? 1 : 257));
        // The colour of each entry: the high byte of a 16-bit entry, an 8-bit one as it is.
        const unsigned shift = tc.eightBitColormap ? 0 : 8;
        // The expected palette must have exactly as many entries as the colour map, such as 16 for
        // a 4-bit case, so whatever MakePicture put there is dropped first. The entries are
        // opaque, since a TIFF colour map holds no alpha.
        src.expected.palette.clear();
        for (std::uint32_t i = 0; i < levels; ++i)
            src.expected.palette.push_back(0xFF000000u | ARGB(src.colormap[i] >> shift) << 16 |
                                           ARGB(src.colormap[levels + i] >> shift) << 8 |
                                           ARGB(src.colormap[2 * levels + i] >> shift));
    }
    src.values.resize(std::size_t(w) * h * src.samples);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* v = &src.values[(std::size_t(y) * w + x) * src.samples];
            // The modulo keeps each sample inside its bit depth. In a 4-bit case a value above 15
            // would spill into the neighbouring sample when PackRow joins them into a byte.
            for (std::uint16_t s = 0; s < src.samples; ++s)
                v[s] = static_cast<std::uint8_t>(Noise(x, y, s, seed) % levels);
            std::uint8_t a = 255;
            if (tc.alpha != Alpha::None) {
                a = v[colour];
                // Premultiplied colour never exceeds its alpha.
                if (tc.alpha == Alpha::Associated)
                    for (std::uint16_t s = 0; s < colour; ++s)
                        v[s] = static_cast<std::uint8_t>(a == 0 ? 0 : v[s] % (a + 1));
            }
            std::uint8_t r = 0, g = 0, b = 0;
            switch (tc.photometric) {
                case PHOTOMETRIC_RGB:
                    r = v[0], g = v[1], b = v[2];
                    break;
                case PHOTOMETRIC_MINISBLACK:
                    // Stretches the sample range to 0 to 255: a 4-bit 7 becomes 7 * 255 / 15 = 119
                    // and a 1-bit 1 becomes 255. The division is exact at 1, 2, 4 and 8 bits,
                    // because 255 is a multiple of 1, 3, 15 and 255.
                    r = g = b = static_cast<std::uint8_t>(v[0] * 255u / (levels - 1));
                    break;
                case PHOTOMETRIC_MINISWHITE:
                    // The same stretch turned round, so a stored 0 is white and the largest value
                    // is black.
                    r = g = b = static_cast<std::uint8_t>(255 - v[0] * 255u / (levels - 1));
                    break;
                case PHOTOMETRIC_PALETTE:
                    break;  // the index itself, below
                case PHOTOMETRIC_SEPARATED: {
                    // Plain CMYK: each channel scaled by the remaining black, truncated.
                    const unsigned k = 255u - v[3];
                    // With C = 55, M = 0, Y = 255 and K = 55, k is 200 and the result is r = 200 *
                    // 200 / 255 = 156, g = 200 and b = 0. Multiplying before dividing matters, as
                    // the division truncates.
                    r = static_cast<std::uint8_t>(k * (255u - v[0]) / 255u);
                    g = static_cast<std::uint8_t>(k * (255u - v[1]) / 255u);
                    b = static_cast<std::uint8_t>(k * (255u - v[2]) / 255u);
                    break;
                }
            }
            if (tc.alpha == Alpha::Associated) {
                // Comes after the conversion to r, g and b, so gray with associated alpha goes
                // through the same step as RGB.
                r = UnpremultiplyReference(r, a);
                g = UnpremultiplyReference(g, a);
                b = UnpremultiplyReference(b, a);
            }
            std::uint8_t* d = src.expected.At(x, y);
            // An indexed pixel is a single byte, so the colour writes below must be skipped or
            // they would run into the following pixels. The index is stored unscaled: a 4-bit 13
            // stays 13.
            if (tc.expected == PixelFormat8bppIndexed) {
                d[0] = v[0];
                continue;
            }
            // GDI+ keeps 24-bit and 32-bit pixels in blue, green, red order, the reverse of the
            // samples in the file.
            d[0] = b, d[1] = g, d[2] = r;
            if (alphaOut) d[3] = a;
        }
    return src;
}

// One row (or one sample plane of a row) packed at the case's bit depth.
std::vector<std::uint8_t> PackRow(const TiffCase& tc, const TiffSource& src, std::uint32_t y,
                                  std::uint32_t x0, std::uint32_t count, int plane) {
    // A negative plane means interleaved data with all samples of each pixel. Otherwise the row
    // holds just the one sample numbered by plane.
    const std::uint16_t per = plane < 0 ? src.samples : 1;
    std::vector<std::uint8_t> out;
    // Holds the bits of a byte that is not yet complete; used only for depths below 8.
    std::uint32_t acc = 0, bitsHeld = 0;
    for (std::uint32_t x = x0; x < x0 + count; ++x)
        for (std::uint16_t s = 0; s < per; ++s) {
            // Clamping x keeps the column inside the row for tile columns beyond the right edge.
            // The index is used only if the check on the next line passes for both x and y.
            const std::size_t at =
                (std::size_t(y) * src.width + std::min(x, src.width - 1)) * src.samples +
                (plane < 0 ? s : std::size_t(plane));
            // Positions outside the picture are padded with 0. A 37 pixel wide picture in 16 pixel
            // tiles has its third tile covering columns 32 to 47, of which 37 to 47 are padding.
            const std::uint8_t v = x < src.width && y < src.height ? src.values[at] : 0;
            if (tc.bits == 16) {
                // Multiplying by 257 repeats the byte: 0xAB becomes 0xABAB. It maps 0 to 0 and 255
                // to 65535, and the high byte is the original value.
                const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
                out.push_back(static_cast<std::uint8_t>(wide));  // host order: little-endian
                out.push_back(static_cast<std::uint8_t>(wide >> 8));
            } else if (tc.bits == 8) {
                out.push_back(v);
            } else {
                // The first sample ends up in the highest bits, as TIFF's default fill order
                // wants: 4-bit values 0xA and 0x5 give 0xA5. Depths of 1, 2 and 4 divide 8 evenly,
                // so the count below reaches 8 exactly.
                acc = acc << tc.bits | v;
                bitsHeld += tc.bits;
                if (bitsHeld == 8)
                    out.push_back(static_cast<std::uint8_t>(acc)), acc = 0, bitsHeld = 0;
            }
        }
    // Each row starts on a byte boundary, so leftover bits are moved to the top of a last byte. A
    // row of 37 one-bit samples fills 4 bytes and leaves 5 bits, which are shifted up by 3.
    if (bitsHeld != 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bitsHeld)));
    return out;
}

// Writes the source as a real TIFF file through libtiff and returns its bytes. The orientation
// goes into the tag only; the pixels are stored as they are, and turning them is left to the
// decoder.
Byteses WriteTiff(const TiffCase& tc, const TiffSource& src, std::uint16_t orientation = 1) {
    // Turns off libtiff's warning output. The handler is global to the library, so this lasts
    // beyond the call.
    TIFFSetWarningHandler(nullptr);
    TempDir dir;
    const auto path = dir / "made.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) {
        ADD_FAILURE() << "TIFFOpen";
        return {};
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, src.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, src.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, tc.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, src.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, tc.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, tc.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, tc.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    // libtiff knows the predictor tag only once a codec that supports it is chosen, so this must
    // follow the compression tag.
    if (tc.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, tc.predictor);
    if (tc.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (tc.alpha != Alpha::None) {
        const std::uint16_t type[1] = {
            static_cast<std::uint16_t>(tc.alpha == Alpha::Unassociated ? EXTRASAMPLE_UNASSALPHA
                                       : tc.alpha == Alpha::Associated ? EXTRASAMPLE_ASSOCALPHA
                                                                       : EXTRASAMPLE_UNSPECIFIED)};
        // libtiff refuses more extra samples than there are samples per pixel, so that tag has to
        // be set before this one.
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, type);
    }
    if (!src.colormap.empty()) {
        const std::size_t n = src.colormap.size() / 3;
        // Passes three pointers into the one array, to the reds, greens and blues. libtiff works
        // out the length of each run from the bits per sample, which is why that tag is set
        // earlier.
        TIFFSetField(t, TIFFTAG_COLORMAP, src.colormap.data(), src.colormap.data() + n,
                     src.colormap.data() + 2 * n);
    }
    // In a separate layout each sample, alpha included, is written as a plane of its own. In an
    // interleaved one there is a single pass, and PackRow gets -1 for the plane.
    const int planes = tc.planar == PLANARCONFIG_SEPARATE ? src.samples : 1;
    // Gathers the result of all writes. After the first failure the && skips the remaining ones,
    // and the check after closing reports it.
    bool ok = true;
    if (tc.tiled) {
        // TIFF requires tile sides that are multiples of 16, so this is the smallest size allowed.
        // It also makes small test pictures span several tiles.
        const std::uint32_t tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        // A 37x23 picture takes 3 tiles across and 2 down, 6 for each plane. Tiles at the right
        // and bottom edges are still written at full size.
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t ty = 0; ty < src.height; ty += th)
                for (std::uint32_t tx = 0; tx < src.width; tx += tw) {
                    std::vector<std::uint8_t> tile;
                    for (std::uint32_t r = 0; r < th; ++r) {
                        // Rows below the picture are all passed as src.height, which PackRow
                        // recognises as outside and fills with zeros.
                        const auto row = PackRow(tc, src, std::min(ty + r, src.height), tx, tw,
                                                 planes > 1 ? p : -1);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    ok = ok && TIFFWriteTile(t, tile.data(), tx, ty, 0,
                                             static_cast<std::uint16_t>(p)) >= 0;
                }
    } else {
        // Five rows per strip split 23 rows into strips of 5, 5, 5, 5 and 3, so a short last strip
        // is covered as well.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5u);
        // A compressed strip is written from its first row to its last, so the rows go out in
        // order and one plane is finished before the next begins.
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < src.height; ++y) {
                auto row = PackRow(tc, src, y, 0, src.width, planes > 1 ? p : -1);
                ok = ok && TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(p)) >= 0;
            }
    }
    // Closing flushes the last data and writes the directory, so it must happen before the file is
    // read back.
    TIFFClose(t);
    EXPECT_TRUE(ok) << "libtiff could not write the " << tc.name << " case";
    return ReadFileBytes(path);
}

// ---------------------------------------------------------------- TIFF decode policy

class TiffDecodePolicy : public ImagingTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(TiffDecodePolicy, DecodesToTheSourceValues) {
    const TiffCase& tc = GetParam();
    // Neither 37 nor 23 is a multiple of 5, 8 or 16, so the picture exercises partly filled bytes,
    // cut tiles and a short last strip.
    const TiffSource src = MakeTiffSource(tc, 37, 23, 7);
    const Picture got = Decode(WriteTiff(tc, src));
    // Palettes are checked on their own below because Difference does not compare them. For cases
    // without a palette this checks that the decoder reports none beyond what MakePicture gives.
    EXPECT_EQ(got.format, tc.expected);
    EXPECT_EQ(Difference(got, src.expected), "");
    EXPECT_EQ(got.palette, src.expected.palette);
}

// Starts from the defaults, lets the lambda change what the case is about, then sets the expected
// format for palette pictures. That last step overrides what the lambda chose, so it has to come
// after the edit.
TiffCase Case(const char* name, auto edit) {
    TiffCase tc;
    tc.name = name;
    edit(tc);
    // Palette pictures decode as 8-bit indexed with the colour map, as GIF, PNG and BMP ones.
    if (tc.photometric == PHOTOMETRIC_PALETTE) tc.expected = PixelFormat8bppIndexed;
    return tc;
}

// The first entry must stay the plain RGB case: other tests take kTiffCases[0] as their ordinary
// TIFF. Names must be unique and hold only letters, digits and underscores, because they become
// test names as they stand.
const TiffCase kTiffCases[] = {
    Case("rgb8_none", [](TiffCase&) {}),
    Case("rgb8_lzw_predictor",
         [](TiffCase& c) { c.compression = COMPRESSION_LZW, c.predictor = PREDICTOR_HORIZONTAL; }),
    Case("rgb8_deflate_predictor",
         [](TiffCase& c) {
             c.compression = COMPRESSION_ADOBE_DEFLATE, c.predictor = PREDICTOR_HORIZONTAL;
         }),
    Case("rgb8_packbits", [](TiffCase& c) { c.compression = COMPRESSION_PACKBITS; }),
    Case("rgb8_tiled_deflate",
         [](TiffCase& c) { c.tiled = true, c.compression = COMPRESSION_ADOBE_DEFLATE; }),
    Case("rgb8_separate_planes", [](TiffCase& c) { c.planar = PLANARCONFIG_SEPARATE; }),
    Case("rgb8_unspecified_extra", [](TiffCase& c) { c.alpha = Alpha::Unspecified; }),
    Case("gray8", [](TiffCase& c) { c.photometric = PHOTOMETRIC_MINISBLACK; }),
    Case("gray8_min_is_white", [](TiffCase& c) { c.photometric = PHOTOMETRIC_MINISWHITE; }),
    Case("gray1", [](TiffCase& c) { c.photometric = PHOTOMETRIC_MINISBLACK, c.bits = 1; }),
    Case("gray4_lzw",
         [](TiffCase& c) {
             // At 37 pixels a 4-bit row has 148 bits, so it takes 19 bytes and the last one is
             // half padding.
             c.photometric = PHOTOMETRIC_MINISBLACK, c.bits = 4, c.compression = COMPRESSION_LZW;
         }),
    Case("gray16", [](TiffCase& c) { c.photometric = PHOTOMETRIC_MINISBLACK, c.bits = 16; }),
    Case("rgb16", [](TiffCase& c) { c.bits = 16; }),
    Case("rgb16_tiled_lzw",
         [](TiffCase& c) { c.bits = 16, c.tiled = true, c.compression = COMPRESSION_LZW; }),
    Case("palette8", [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE; }),
    Case("palette4", [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE, c.bits = 4; }),
    Case("palette2_tiled",
         [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE, c.bits = 2, c.tiled = true; }),
    Case("palette1_lzw",
         [](TiffCase& c) {
             // One bit per pixel leaves a palette of two entries, and the decoded indexes must be
             // 0 and 1, not stretched to 255.
             c.photometric = PHOTOMETRIC_PALETTE, c.bits = 1, c.compression = COMPRESSION_LZW;
         }),
    Case("palette4_tiled_deflate",
         [](TiffCase& c) {
             c.photometric = PHOTOMETRIC_PALETTE, c.bits = 4, c.tiled = true,
             c.compression = COMPRESSION_ADOBE_DEFLATE;
         }),
    Case("palette8_eight_bit_colormap",
         [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE, c.eightBitColormap = true; }),
    Case("cmyk8", [](TiffCase& c) { c.photometric = PHOTOMETRIC_SEPARATED; }),
    Case("cmyk8_deflate",
         [](TiffCase& c) {
             c.photometric = PHOTOMETRIC_SEPARATED, c.compression = COMPRESSION_ADOBE_DEFLATE;
         }),
    Case("rgba8_unassociated",
         [](TiffCase& c) { c.alpha = Alpha::Unassociated, c.expected = PixelFormat32bppARGB; }),
    Case("rgba8_associated",
         [](TiffCase& c) { c.alpha = Alpha::Associated, c.expected = PixelFormat32bppARGB; }),
    Case("rgba8_unassociated_tiled_lzw",
         [](TiffCase& c) {
             c.alpha = Alpha::Unassociated, c.expected = PixelFormat32bppARGB, c.tiled = true,
             c.compression = COMPRESSION_LZW;
         }),
    Case("rgba8_associated_separate_planes",
         [](TiffCase& c) {
             // Four planes are written, with alpha as the last. The colours can be divided by
             // alpha only after the planes are brought together again.
             c.alpha = Alpha::Associated, c.expected = PixelFormat32bppARGB,
             c.planar = PLANARCONFIG_SEPARATE;
         }),
    Case("rgba16_associated",
         [](TiffCase& c) {
             // Colour and alpha are widened by the same factor of 257, so their ratio, and with it
             // the expected 8-bit colour, is unchanged.
             c.alpha = Alpha::Associated, c.expected = PixelFormat32bppARGB, c.bits = 16;
         }),
    Case("gray_alpha8_unassociated",
         [](TiffCase& c) {
             // Two samples per pixel in the file become four bytes in the picture: the gray value
             // three times, then alpha.
             c.photometric = PHOTOMETRIC_MINISBLACK, c.alpha = Alpha::Unassociated,
             c.expected = PixelFormat32bppARGB;
         }),
    Case("gray_alpha8_associated_deflate",
         [](TiffCase& c) {
             c.photometric = PHOTOMETRIC_MINISBLACK, c.alpha = Alpha::Associated,
             c.expected = PixelFormat32bppARGB, c.compression = COMPRESSION_ADOBE_DEFLATE;
         }),
};

std::string TiffCaseName(const ::testing::TestParamInfo<TiffCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffDecodePolicy, ::testing::ValuesIn(kTiffCases), TiffCaseName);

// Orientation tag 1..8, through the fast 8-bit path and through the RGBA
// reader (palette), on a picture whose sides differ.
class TiffOrientation : public ImagingTest,
                        public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Runs each orientation with three layouts, numbered 0 for plain RGB strips, 1 for palette and 2
// for tiles.
TEST_P(TiffOrientation, EndsUpright) {
    const auto [orientation, layout] = GetParam();
    const TiffCase tc =
        layout == 0   ? kTiffCases[0]
        : layout == 1 ? Case("palette", [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE; })
                      : Case("tiled", [](TiffCase& c) { c.tiled = true; });
    // Sides of 19 and 7 make a missing swap of width and height show up as a size difference. In
    // the tiled layout both sides also end inside a tile.
    const TiffSource src = MakeTiffSource(tc, 19, 7, 11);
    const Picture got = Decode(WriteTiff(tc, src, static_cast<std::uint16_t>(orientation)));
    // The source picture is turned by the test's own mapping, which shares no code with the
    // decoder.
    const Picture want = Upright(src.expected, orientation);
    EXPECT_EQ(Difference(got, want), "");
    EXPECT_EQ(got.palette, want.palette);
}

std::string TiffOrientationName(const ::testing::TestParamInfo<std::tuple<int, int>>& p) {
    // The order must match the layout numbers used in EndsUpright, or the test names would
    // describe the wrong layout.
    static const char* const kLayouts[] = {"rgb8", "palette", "tiled"};
    return "orientation" + std::to_string(std::get<0>(p.param)) + "_" +
           kLayouts[std::get<1>(p.param)];
}

// The end of Range is exclusive, so this gives orientations 1 to 8, and with three layouts 24
// tests.
INSTANTIATE_TEST_SUITE_P(Tiff, TiffOrientation,
                         ::testing::Combine(::testing::Range(1, 9), ::testing::Values(0, 1, 2)),
                         TiffOrientationName);

// ---------------------------------------------------------------- WebP writing

Byteses WebpLossless(const Picture& p) {
    WebPConfig config;
    // Fills in the defaults, so it must come before the fields are set.
    WebPConfigInit(&config);
    config.lossless = 1;
    // Keeps the colour of fully transparent pixels. Without it libwebp is free to change such
    // colours to compress better, and the exact comparison of a cleared row would fail.
    config.exact = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Selects the ARGB buffer rather than YUV planes; going through YUV would already lose colour
    // precision.
    pic.use_argb = 1;
    pic.width = int(p.width);
    pic.height = int(p.height);
    // The rows in a Picture follow each other without padding, so 37 pixels of 3 bytes give a
    // stride of 111.
    const int stride = int(p.width * p.BytesPerPixel());
    // The import allocates the buffer inside pic from the width and height set above, and
    // WebPPictureFree releases it at the end.
    if (p.format == PixelFormat32bppARGB)
        WebPPictureImportBGRA(&pic, p.pixels.data(), stride);
    else
        WebPPictureImportBGR(&pic, p.pixels.data(), stride);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &pic));
    // The bytes are copied out first, because clearing the writer frees its memory.
    Byteses out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
    return out;
}

Byteses WebpLossy(const Picture& p, float quality) {
    std::uint8_t* mem = nullptr;
    const int stride = int(p.width * p.BytesPerPixel());
    // The size is 0 if encoding fails, which yields an empty result. On success libwebp has
    // allocated the buffer behind mem, and it must go back through WebPFree.
    const std::size_t n =
        p.format == PixelFormat32bppARGB
            ? WebPEncodeBGRA(p.pixels.data(), int(p.width), int(p.height), stride, quality, &mem)
            : WebPEncodeBGR(p.pixels.data(), int(p.width), int(p.height), stride, quality, &mem);
    Byteses out(mem, mem + n);
    WebPFree(mem);
    return out;
}

// libwebp's own decode of the same file, as the reference.
Picture WebpReference(const Byteses& file, bool alpha) {
    int w = 0, h = 0;
    std::uint8_t* px = alpha ? WebPDecodeBGRA(file.data(), file.size(), &w, &h)
                             : WebPDecodeBGR(file.data(), file.size(), &w, &h);
    Picture p = MakePicture(std::uint32_t(w), std::uint32_t(h),
                            alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    // libwebp returns rows without padding, the same layout as in Picture, so one copy covers the
    // whole image.
    if (px != nullptr) std::memcpy(p.pixels.data(), px, p.pixels.size());
    WebPFree(px);
    return p;
}

// Writes the lowest byte first, whatever the host's byte order. With three bytes, 12 becomes 0C 00
// 00, the form of the canvas sizes in VP8X.
void PutLe(Byteses& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutChunk(Byteses& out, const char* fourcc, const Byteses& data) {
    out.insert(out.end(), fourcc, fourcc + 4);
    // The size field counts the data alone. The padding byte that follows data of odd length, so
    // that the next chunk starts at an even offset, is not included.
    PutLe(out, std::uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
}

// An EXIF block holding one Orientation entry.
Byteses ExifBlock(int orientation, bool bigEndian, bool jpegPrefix) {
    Byteses b;
    // This is the marker that precedes EXIF data in JPEG files. The WebP tests use blocks with and
    // without it, and both must be understood.
    if (jpegPrefix) b = {'E', 'x', 'i', 'f', 0, 0};
    // Writes a number in the byte order of the block: 0x0112 becomes 01 12 in a big-endian block
    // and 12 01 in a little-endian one.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    // The two letters announce the byte order for all that follows, and are the same in either
    // order themselves.
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // Offset of the first directory, counted from the byte order letters and not from the optional
    // prefix. The letters, the 42 and this field together take 8 bytes.
    put(8, 4);
    put(1, 2);                             // one entry
    put(0x0112, 2), put(3, 2), put(1, 4);  // Orientation, SHORT, one value
    // A SHORT sits in the first two bytes of the four-byte value field, with the rest zero.
    // Writing it as one four-byte number would put it in the last two bytes of a big-endian block,
    // and a reader would see 0.
    put(std::uint32_t(orientation), 2), put(0, 2);
    put(0, 4);  // no next directory
    return b;
}

// An extended-format file: VP8X with the EXIF flag, the image chunk of a
// simple lossless file, then the EXIF chunk.
Byteses WithExif(const Byteses& simple, std::uint32_t w, std::uint32_t h, const Byteses& exif) {
    // The arguments w and h must be those of the picture inside simple, since the canvas size is
    // written separately from the image chunk.
    Byteses vp8x;
    vp8x.push_back(0x08);  // EXIF flag
    // Three reserved bytes complete the four-byte flags field.
    PutLe(vp8x, 0, 3);
    // The canvas sides are stored less one in 24 bits, so a width of 13 is written as 12.
    PutLe(vp8x, w - 1, 3);
    PutLe(vp8x, h - 1, 3);
    Byteses body = {'W', 'E', 'B', 'P'};
    PutChunk(body, "VP8X", vp8x);
    body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk as it is
    PutChunk(body, "EXIF", exif);
    Byteses file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows this field, the four letters WEBP included, but not the
    // eight bytes before it.
    PutLe(file, std::uint32_t(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// ---------------------------------------------------------------- WebP decode policy

class WebpDecode : public ImagingTest {};

TEST_F(WebpDecode, LosslessIsExactAndOpaqueIs24Bit) {
    // Noise has no smooth areas to hide behind, so one wrong or shifted pixel shows in the exact
    // comparison.
    const Picture src = RandomPicture(37, 23, PixelFormat24bppRGB, 3);
    const Picture got = Decode(WebpLossless(src));
    EXPECT_EQ(got.format, PixelFormat24bppRGB);
    EXPECT_EQ(Difference(got, src), "");
}

TEST_F(WebpDecode, LosslessAlphaIsExact32BitIncludingColourUnderTransparency) {
    Picture src = RandomPicture(37, 23, PixelFormat32bppARGB, 4);
    // The colours of this row stay random while its alpha becomes 0, so the test notices a decoder
    // that blanks colour under transparency.
    for (std::uint32_t x = 0; x < src.width; ++x) src.At(x, 5)[3] = 0;  // a fully clear row
    const Picture got = Decode(WebpLossless(src));
    EXPECT_EQ(got.format, PixelFormat32bppARGB);
    EXPECT_EQ(Difference(got, src), "");
}

// Lossy files: identical to libwebp's own decode, and close to the source.
// Tolerance on the smooth pattern at quality 90: at most 12 per channel, mean 2.
TEST_F(WebpDecode, LossyMatchesLibwebpAndStaysNearTheSource) {
    for (const PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
        SCOPED_TRACE(format == PixelFormat24bppRGB ? "opaque" : "alpha");
        const Picture src = Pattern(64, 48, format);
        // The file is kept because two decoders read it: the library under test and libwebp
        // directly.
        const Byteses file = WebpLossy(src, 90);
        const Picture got = Decode(file);
        EXPECT_EQ(got.format, format);
        EXPECT_EQ(Difference(got, WebpReference(file, format == PixelFormat32bppARGB)), "");
        // These must stop the test when they fail, since Compare and the alpha loop read as many
        // pixels as the source has.
        ASSERT_EQ(got.width, src.width);
        ASSERT_EQ(got.height, src.height);
        // Alpha is left out here and checked separately below, without tolerance.
        const Error colour = Compare(got, src, 3);
        EXPECT_LE(colour.max, 12);
        EXPECT_LE(colour.mean, 2.0);
        if (format == PixelFormat32bppARGB) {
            // Alpha is coded losslessly even in lossy files.
            for (std::uint32_t y = 0; y < src.height; ++y)
                for (std::uint32_t x = 0; x < src.width; ++x)
                    ASSERT_EQ(got.At(x, y)[3], src.At(x, y)[3]) << x << "," << y;
        }
    }
}

TEST_F(WebpDecode, AnimationGivesItsFirstFrame) {
    const Picture got = Decode(ReadFileBytes(Fixture("webp/animated-3-frames.webp")));
    EXPECT_EQ(got.format, PixelFormat24bppRGB);
    // There is no tolerance: the frame must equal the pattern byte for byte.
    EXPECT_EQ(Difference(got, Pattern(64, 48, PixelFormat24bppRGB)), "");
}

class WebpOrientation : public ImagingTest, public ::testing::WithParamInterface<int> {};

TEST_P(WebpOrientation, ExifChunkStandsThePictureUpright) {
    const int orientation = GetParam();
    // Unequal sides make a quarter turn visible in the size as well as in the pixels.
    const Picture src = RandomPicture(13, 6, PixelFormat24bppRGB, 21);
    // The picture is encoded once and wrapped four times, so the runs differ only in the form of
    // the EXIF block.
    const Byteses simple = WebpLossless(src);
    const Picture want = Upright(src, orientation);
    for (const bool bigEndian : {false, true})
        for (const bool prefix : {false, true}) {
            SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") +
                         (prefix ? " with Exif prefix" : ""));
            const Picture got =
                Decode(WithExif(simple, 13, 6, ExifBlock(orientation, bigEndian, prefix)));
            EXPECT_EQ(Difference(got, want), "");
        }
}

INSTANTIATE_TEST_SUITE_P(Webp, WebpOrientation, ::testing::Range(1, 9));

// ---------------------------------------------------------------- HEIC and AVIF

struct HeifCase {
    // Given relative to the heif folder of the fixtures; the test puts the folder in front.
    const char* file;
    PixelFormat expected;
};

std::string HeifCaseName(const ::testing::TestParamInfo<HeifCase>& p) {
    return TestName(p.param.file);
}

void PrintTo(const HeifCase& c, std::ostream* os) {
    *os << c.file;
}

class HeifDecode : public ImagingTest, public ::testing::WithParamInterface<HeifCase> {};

// Lossy at quality 90 with 4:2:0 chroma on the smooth pattern: at most 16 per
// colour channel and a mean of 3; alpha at most 8. Colour is compared only
// where alpha is at least 64, since little of it survives under thin alpha.
class HeifDecodeSizes : public ImagingTest {};

// Does its own comparison rather than calling Compare, because pixels with thin alpha must be left
// out of the colour figures.
TEST_P(HeifDecode, DecodesNearTheSource) {
    const HeifCase& hc = GetParam();
    const Picture got = Decode(ReadFileBytes(Fixture(std::string("heif/") + hc.file)));
    EXPECT_EQ(got.format, hc.expected);
    // A wrong size ends the test here, before the loop reads 64x48 pixels from the decoded
    // picture.
    ASSERT_EQ(got.width, 64u);
    ASSERT_EQ(got.height, 48u);
    const Picture src = Pattern(64, 48, hc.expected);
    int maxColour = 0, maxAlpha = 0;
    double sum = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t* g = got.At(x, y);
            const std::uint8_t* s = src.At(x, y);
            if (hc.expected == PixelFormat32bppARGB) {
                // Alpha is measured before the skip, so it is checked for all pixels, thin ones
                // too.
                maxAlpha = std::max(maxAlpha, std::abs(int(g[3]) - int(s[3])));
                // At (0,0) the pattern's alpha is 40 and the colour is skipped; at (8,0) it
                // reaches 40 + 24 = 64 and the colour counts.
                if (s[3] < 64) continue;
            }
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(g[c]) - int(s[c]));
                maxColour = std::max(maxColour, d);
                sum += d;
                ++count;
            }
        }
    EXPECT_LE(maxColour, 16);
    // The count cannot be 0: the pattern reaches full alpha well inside the picture, so both
    // formats leave pixels to average.
    EXPECT_LE(sum / double(count), 3.0);
    EXPECT_LE(maxAlpha, 8);
}

INSTANTIATE_TEST_SUITE_P(Heif, HeifDecode,
                         ::testing::Values(HeifCase{"opaque-q90.heic", PixelFormat24bppRGB},
                                           HeifCase{"alpha-q90.heic", PixelFormat32bppARGB},
                                           HeifCase{"opaque-q90.avif", PixelFormat24bppRGB},
                                           HeifCase{"alpha-q90.avif", PixelFormat32bppARGB}),
                         HeifCaseName);

// A coded size within one CTB of the ispe is how encoders pad: not refused,
// and the picture comes out at the ispe size.
TEST_F(HeifDecodeSizes, CodedSizePaddedWithinACtbStillDecodes) {
    const Picture got = Decode(ReadFileBytes(Fixture("heif/sps-72x56-in-64x48.heic")));
    EXPECT_EQ(got.width, 64u);
    EXPECT_EQ(got.height, 48u);
}

// Files other decoders read, each made from one of the files above by
// changing its boxes alone: the coded picture is the same, so the decode is
// the plain file's, turned as the file says.
struct HeifVariant {
    // Both names are relative to the heif folder: file is the one under test, plain the one it
    // must match.
    const char* file;
    const char* plain;
    int orientation;  // the EXIF orientation of the same turn and mirror
};

void PrintTo(const HeifVariant& v, std::ostream* os) {
    *os << v.file;
}

class HeifVariants : public ImagingTest, public ::testing::WithParamInterface<HeifVariant> {};

TEST_P(HeifVariants, DecodeAsThePlainFileTurned) {
    const HeifVariant& v = GetParam();
    // Both files go through the same decoder, so the loss from encoding is equal on both sides and
    // the comparison can be exact.
    const Picture plain = Decode(ReadFileBytes(Fixture(std::string("heif/") + v.plain)));
    const Picture got = Decode(ReadFileBytes(Fixture(std::string("heif/") + v.file)));
    EXPECT_EQ(Difference(got, Upright(plain, v.orientation)), "");
}

// The orientation of the second file follows from Upright. 270 degrees anticlockwise is 90
// clockwise, orientation 6, where dx = H - 1 - sy and dy = sx. Mirroring top to bottom turns dy
// into W - 1 - sx, which is orientation 7.
INSTANTIATE_TEST_SUITE_P(
    Heif, HeifVariants,
    ::testing::Values(
        // A quarter turn (irot) listed before the ispe: 90 and 270 degrees
        // anticlockwise, the second then mirrored top to bottom (imir 0).
        HeifVariant{"irot-90-before-ispe.avif", "opaque-q90.avif", 8},
        HeifVariant{"irot-270-imir-before-ispe.avif", "opaque-q90.avif", 7},
        HeifVariant{"irot-90-before-ispe.heic", "opaque-q90.heic", 8},
        // The main brand mif2, with the HEIF brands among the compatible ones.
        HeifVariant{"main-brand-mif2.heic", "opaque-q90.heic", 1},
        // A layered HEVC file: the primary item is the base layer, whose
        // configuration also holds the enhancement layer's SPS (a form
        // that has no size of its own), and an lhv1 item refers to it.
        HeifVariant{"lhv1-enhancement-of-hvc1-primary.heic", "hvc1-tile-as-primary.heic", 1}),
    [](const ::testing::TestParamInfo<HeifVariant>& p) { return TestName(p.param.file); });

// ---------------------------------------------------------------- must fail cleanly

struct BadFile {
    // Relative to the fixtures' root, so unlike the HEIF tables it includes the folder.
    const char* file;
    Status expected;
};

std::string BadFileName(const ::testing::TestParamInfo<BadFile>& p) {
    return TestName(p.param.file);
}

void PrintTo(const BadFile& b, std::ostream* os) {
    *os << b.file;
}

class MustFailCleanly : public ImagingTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MustFailCleanly, GivesTheStatusAndNoBitmap) {
    const BadFile& bad = GetParam();
    BitmapPtr bitmap;
    // Starts at a value that the table below never expects, so a status left unset cannot pass for
    // a correct answer.
    Status status = GenericError;
    // Only this first decode, from the file, is measured. The bound further down is 128 MiB, while
    // a 60000x60000 picture at 3 bytes per pixel would need about 10.8 GB.
    const std::uint64_t growth =
        PeakResidentGrowth([&] { status = DecodeFile(Fixture(bad.file), bitmap); });
    EXPECT_EQ(status, bad.expected);
    EXPECT_EQ(bitmap.get(), nullptr);
    // From memory too, the same answer.
    BitmapPtr again;
    // Uses a fresh pointer, so the null check after it speaks for this decode alone.
    EXPECT_EQ(DecodeMemory(ReadFileBytes(Fixture(bad.file)), again), bad.expected);
    EXPECT_EQ(again.get(), nullptr);
    // Refused before anything the file claims is allocated: a bomb costs nothing.
    EXPECT_LT(growth, std::uint64_t(128) << 20);
}

// The file name becomes the test name, so each file may appear only once. ImageTooLarge and
// DamagedImage are kept apart on purpose: a change that refuses a file for the other reason fails
// the test.
INSTANTIATE_TEST_SUITE_P(
    Files, MustFailCleanly,
    ::testing::Values(BadFile{"tiff/truncated-in-strip.tif", DamagedImage},
                      BadFile{"tiff/strip-cut-short.tif", DamagedImage},
                      BadFile{"tiff/deflate-damaged.tif", DamagedImage},
                      BadFile{"tiff/lzw-damaged.tif", DamagedImage},
                      BadFile{"tiff/strip-offset-outside-file.tif", DamagedImage},
                      BadFile{"tiff/bomb-100000x100000.tif", ImageTooLarge},
                      BadFile{"tiff/missing-image-length.tif", DamagedImage},
                      BadFile{"tiff/not-really-tiff.tif", DamagedImage},
                      BadFile{"tiff/bad-ifd-offset.tif", DamagedImage},
                      BadFile{"webp/truncated-lossy.webp", DamagedImage},
                      BadFile{"webp/truncated-lossless.webp", DamagedImage},
                      BadFile{"webp/lossless-bad-huffman.webp", DamagedImage},
                      BadFile{"webp/chunk-size-beyond-file.webp", DamagedImage},
                      BadFile{"webp/bomb-canvas-60000x60000.webp", ImageTooLarge},
                      BadFile{"webp/not-really-webp.webp", DamagedImage},
                      BadFile{"webp/animated-truncated.webp", DamagedImage},
                      BadFile{"heif/truncated-in-mdat.heic", DamagedImage},
                      BadFile{"heif/truncated-in-mdat.avif", DamagedImage},
                      BadFile{"heif/truncated-in-meta.heic", DamagedImage},
                      BadFile{"heif/bomb-ispe-60000x60000.heic", ImageTooLarge},
                      BadFile{"heif/bomb-ispe-60000x60000.avif", ImageTooLarge},
                      BadFile{"heif/not-really-heif.heic", DamagedImage},
                      BadFile{"heif/mdat-noise.avif", DamagedImage},
                      // An ftyp box without a HEIF brand is no HEIF file, whatever follows.
                      BadFile{"heif/mp4-brands-only.heic", UnknownImageFormat},
                      // Found by fuzzing: a strip buffer sized by 64769 samples per pixel.
                      BadFile{"tiff/fuzz-64769-samples-per-pixel.tif", DamagedImage},
                      // Found by fuzzing: broken AV1 data that libheif's dav1d path leaks on.
                      BadFile{"heif/fuzz-dav1d-leak-on-bad-av1.avif", DamagedImage},
                      // Found by fuzzing: the alpha item's extent has length 0, which
                      // libheif reads as empty and hands to dav1d, leaking the buffer.
                      BadFile{"heif/fuzz-alpha-extent-length-0.avif", DamagedImage},
                      // Found by fuzzing: the primary item is derived from an item of an
                      // unknown type, on which libheif asserts and ends the process.
                      BadFile{"heif/fuzz-dimg-from-unknown-item-type.heic", DamagedImage},
                      // Found by fuzzing: two files joined; libheif reads the second meta
                      // box, whose overlay canvas took 2.3 GB before failing.
                      BadFile{"heif/fuzz-second-meta-overlay-bomb.avif", DamagedImage},
                      // Found by fuzzing: the grid descriptor's extent runs past idat into
                      // the next box, whose bytes give a 24681x27759 grid (2 GB allocated).
                      BadFile{"heif/fuzz-grid-extent-past-idat.heic", DamagedImage},
                      // The coded stream or grid claims more than the ispe and the limit.
                      BadFile{"heif/sps-bomb-20000x20000.heic", ImageTooLarge},
                      BadFile{"heif/sps-in-data-bomb-20000x20000.heic", ImageTooLarge},
                      BadFile{"heif/sps-4096x4096-in-64x48.heic", DamagedImage},
                      BadFile{"heif/grid-bomb-20000x20000.heic", ImageTooLarge},
                      BadFile{"heif/grid-4000x48-in-64x48.heic", DamagedImage}),
    BadFileName);

// Valid files over a lowered pixel limit are refused before decoding.
class PixelLimit : public ImagingTest {
  protected:
    // The limit outlives a test, so it is put back here even when one fails. Otherwise later tests
    // would run under a limit of 64 * 48 = 3072 pixels, and pictures such as the 1001x203 one
    // would be refused.
    void TearDown() override {
        TracelSetMaxDecodePixels(kTracelDefaultMaxPixels);
        ImagingTest::TearDown();
    }
};

TEST_F(PixelLimit, EveryFormatRefusesAPictureOverTheLimit) {
    const TiffSource tiff = MakeTiffSource(kTiffCases[0], 37, 23, 1);
    const TiffCase palette =
        Case("palette", [](TiffCase& c) { c.photometric = PHOTOMETRIC_PALETTE; });
    // The pictures are either 37x23 or 64x48, and the two limits below are chosen from these
    // sizes.
    const Byteses files[] = {
        WriteTiff(kTiffCases[0], tiff),
        WriteTiff(palette, MakeTiffSource(palette, 37, 23, 1)),
        WebpLossless(RandomPicture(37, 23, PixelFormat24bppRGB, 1)),
        WebpLossy(Pattern(37, 23, PixelFormat32bppARGB), 80),
        ReadFileBytes(Fixture("webp/animated-3-frames.webp")),
        ReadFileBytes(Fixture("heif/opaque-q90.heic")),
        ReadFileBytes(Fixture("heif/alpha-q90.avif")),
    };
    for (const Byteses& file : files) {
        // One pixel less than the smallest picture, 850 against 851, so all of the files are over
        // the limit. It is set anew in each round because the round before leaves the higher limit
        // behind.
        TracelSetMaxDecodePixels(37 * 23 - 1);
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeMemory(file, bitmap), ImageTooLarge);
        EXPECT_EQ(bitmap.get(), nullptr);
        // Under a limit the picture fits in, it decodes.
        TracelSetMaxDecodePixels(64 * 48);
        BitmapPtr fine;
        EXPECT_EQ(DecodeMemory(file, fine), Ok);
    }
}

// Every cut of a valid file fails with a status: none gives a half picture.
class TruncatedFiles : public ImagingTest {};

TEST_F(TruncatedFiles, EveryPrefixFailsWithAStatus) {
    // The made pictures are only 9x7 because each one is decoded once for nearly every byte of its
    // length. The TIFF may use the source of the uncompressed case, since compression does not
    // change the sample values.
    const Byteses files[] = {
        WriteTiff(Case("lzw", [](TiffCase& c) { c.compression = COMPRESSION_LZW; }),
                  MakeTiffSource(kTiffCases[0], 9, 7, 2)),
        WebpLossy(Pattern(9, 7, PixelFormat32bppARGB), 80),
        ReadFileBytes(Fixture("heif/alpha-q90.avif")),
    };
    for (const Byteses& file : files) {
        // Runs from one byte up to one byte short of the whole file; the empty input and the
        // complete file are left out.
        for (std::size_t n = 1; n < file.size(); ++n) {
            // Copied into a vector of its own, so the decoder is given n bytes and not a view into
            // the longer file.
            const Byteses cut(file.begin(), file.begin() + std::ptrdiff_t(n));
            BitmapPtr bitmap;
            const Status s = DecodeMemory(cut, bitmap);
            ASSERT_NE(s, Ok) << "a file cut to " << n << " of " << file.size() << " bytes decoded";
            EXPECT_EQ(bitmap.get(), nullptr);
        }
    }
}

// ---------------------------------------------------------------- encoder round trips

Byteses Encode(const Picture& picture, const std::u16string& mime, Status* status = nullptr) {
    // Saves the picture through the flat GDI+ call and returns the bytes of the file. As in
    // Decode, a failure is recorded here unless the caller passes a status pointer. The directory
    // object must live until the file has been read.
    TempDir dir;
    const auto path = dir / "out.img";
    BitmapPtr bitmap(MakeBitmap(picture));
    const CLSID clsid = EncoderFor(mime);
    const Status s = GdipSaveImageToFile(bitmap.get(), U16(path).c_str(), &clsid, nullptr);
    if (status != nullptr)
        *status = s;
    else
        EXPECT_EQ(s, Ok);
    // There may be no file, or only part of one, after a failed save, so nothing is read back.
    if (s != Ok) return {};
    return ReadFileBytes(path);
}

// The result is still a 24-bit picture, with the blue byte copied into green and red. That tests
// whether the encoder itself notices that the colours are gray.
Picture GrayPicture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Picture p = RandomPicture(w, h, PixelFormat24bppRGB, seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p.At(x, y)[1] = p.At(x, y)[2] = p.At(x, y)[0];
    return p;
}

// Makes an indexed picture with a palette of the given number of colours, which must be from 1 to
// 256. With alpha set, each entry gets an alpha value from noise; otherwise all are opaque.
Picture IndexedPicture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool alpha,
                       std::size_t colours) {
    Picture p = RandomPicture(w, h, PixelFormat8bppIndexed, seed);
    // Entries are appended below, so the palette has to start empty to end with exactly the
    // requested number.
    p.palette.clear();
    for (std::size_t i = 0; i < colours; ++i) {
        const ARGB a = alpha ? Noise(std::uint32_t(i), 1, 3, seed) : 0xFF;
        p.palette.push_back(a << 24 | ARGB(Noise(std::uint32_t(i), 1, 0, seed)) << 16 |
                            ARGB(Noise(std::uint32_t(i), 1, 1, seed)) << 8 |
                            Noise(std::uint32_t(i), 1, 2, seed));
    }
    // Brings the random indexes below the palette size, as AsArgb looks them up without a check.
    // With 5 colours an index of 252 becomes 2.
    for (auto& index : p.pixels) index = static_cast<std::uint8_t>(index % colours);
    return p;
}

// The colour of every pixel as 32-bit ARGB (opaque for 24-bit pictures).
Picture AsArgb(const Picture& p) {
    // Gives pictures of different formats a common form, so that a palette picture can be compared
    // with the 24-bit one a WebP file returns.
    Picture out = MakePicture(p.width, p.height, PixelFormat32bppARGB);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            std::uint8_t* d = out.At(x, y);
            const std::uint8_t* s = p.At(x, y);
            if (p.format == PixelFormat8bppIndexed) {
                // The palette holds 0xAARRGGBB while pixels are stored blue first: 0xFF102030
                // becomes the bytes 30 20 10 FF.
                const ARGB c = p.palette[s[0]];
                d[0] = std::uint8_t(c), d[1] = std::uint8_t(c >> 8), d[2] = std::uint8_t(c >> 16),
                d[3] = std::uint8_t(c >> 24);
            } else {
                std::memcpy(d, s, 3);
                // A 24-bit source has no fourth byte; reading one would take the first byte of the
                // next pixel.
                d[3] = p.format == PixelFormat32bppARGB ? s[3] : 255;
            }
        }
    return out;
}

struct RoundTrip {
    const char* name;
    // A function rather than a finished picture, so the pixels are made when the test runs and not
    // while the table is set up.
    std::function<Picture()> make;
    PixelFormat tiffFormat;  // what each format decodes back as
    PixelFormat webpFormat;
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
    *os << r.name;
}

class EncoderRoundTrip : public ImagingTest,
                         public ::testing::WithParamInterface<std::tuple<RoundTrip, int>> {};

TEST_P(EncoderRoundTrip, DecodesBackToTheSameColours) {
    // The second parameter chooses the encoder: 0 for TIFF, 1 for WebP. RoundTripName uses the
    // same numbers.
    const auto& [rt, which] = GetParam();
    const std::u16string mime = which == 0 ? u"image/tiff" : u"image/webp";
    const PixelFormat expected = which == 0 ? rt.tiffFormat : rt.webpFormat;
    const Picture src = rt.make();
    const Picture got = Decode(Encode(src, mime));
    EXPECT_EQ(got.format, expected);
    // Same colour per pixel, through whichever format it came back as; the
    // same bytes too (indexes for a palette picture) when the format is kept.
    EXPECT_EQ(Difference(AsArgb(got), AsArgb(src)), "");
    // Raw bytes can be compared only in the same format. An indexed picture saved as WebP comes
    // back as colours, so for it the check above has to be enough.
    if (src.format == expected) {
        EXPECT_EQ(Difference(got, src), "");
    }
}

// The two formats in each entry are those expected from TIFF and WebP, in that order. WebP has no
// palette form to return, so indexed pictures come back as 24-bit or 32-bit. A TIFF colour map has
// no alpha, so a palette with alpha comes back from TIFF as 32-bit.
const RoundTrip kRoundTrips[] = {
    {"rgb24_random", [] { return RandomPicture(29, 17, PixelFormat24bppRGB, 5); },
     PixelFormat24bppRGB, PixelFormat24bppRGB},
    {"rgb24_many_strips", [] { return RandomPicture(1001, 203, PixelFormat24bppRGB, 6); },
     PixelFormat24bppRGB, PixelFormat24bppRGB},
    {"gray24_random", [] { return GrayPicture(31, 13, 7); }, PixelFormat24bppRGB,
     PixelFormat24bppRGB},
    {"argb32_random", [] { return RandomPicture(29, 17, PixelFormat32bppARGB, 8); },
     PixelFormat32bppARGB, PixelFormat32bppARGB},
    {"argb32_clear_and_opaque",
     [] {
         Picture p = RandomPicture(23, 11, PixelFormat32bppARGB, 9);
         // Row 0 is fully transparent and row 1 fully opaque, with random colours in both. The
         // comparison includes the colour under the clear pixels, so the encoders have to keep it.
         for (std::uint32_t x = 0; x < p.width; ++x) p.At(x, 0)[3] = 0, p.At(x, 1)[3] = 255;
         return p;
     },
     PixelFormat32bppARGB, PixelFormat32bppARGB},
    // WebP stores no alpha when every pixel is opaque, so it comes back 24-bit.
    {"argb32_all_opaque",
     [] {
         Picture p = RandomPicture(23, 11, PixelFormat32bppARGB, 10);
         // The format still says 32-bit with alpha; only the pixel values show that alpha is not
         // needed.
         for (std::uint32_t y = 0; y < p.height; ++y)
             for (std::uint32_t x = 0; x < p.width; ++x) p.At(x, y)[3] = 255;
         return p;
     },
     PixelFormat32bppARGB, PixelFormat24bppRGB},
    {"indexed8_opaque_palette", [] { return IndexedPicture(27, 19, 11, false, 256); },
     PixelFormat8bppIndexed, PixelFormat24bppRGB},
    {"indexed8_few_colours", [] { return IndexedPicture(27, 19, 12, false, 5); },
     PixelFormat8bppIndexed, PixelFormat24bppRGB},
    {"indexed8_palette_with_alpha", [] { return IndexedPicture(27, 19, 13, true, 40); },
     PixelFormat32bppARGB, PixelFormat32bppARGB},
};

std::string RoundTripName(const ::testing::TestParamInfo<std::tuple<RoundTrip, int>>& p) {
    // Each picture is saved by both encoders, so the suffix is needed to keep the test names
    // unique.
    return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) == 0 ? "_tiff" : "_webp");
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips),
                                            ::testing::Values(0, 1)),
                         RoundTripName);

class PaletteFormats : public ImagingTest {};

// One palette picture saved as GIF, PNG, BMP and TIFF comes back alike from
// each: 8-bit indexed, the same indexes, the same 256-colour palette.
TEST_F(PaletteFormats, ThePictureDecodesAlikeFromEachEncoder) {
    // With all 256 entries in use, the palettes can be compared directly, with no allowance for a
    // shorter one being filled up when saved.
    const Picture src = IndexedPicture(27, 19, 14, false, 256);
    for (const std::u16string mime : {u"image/gif", u"image/png", u"image/bmp", u"image/tiff"}) {
        // The MIME names are plain ASCII, so narrowing them character by character loses nothing.
        SCOPED_TRACE(std::string(mime.begin(), mime.end()));
        const Picture got = Decode(Encode(src, mime));
        EXPECT_EQ(got.format, PixelFormat8bppIndexed);
        EXPECT_EQ(Difference(got, src), "");
        EXPECT_EQ(got.palette, src.palette);
    }
}

class EncoderLimits : public ImagingTest {};

// Reads a tag of the first directory of a TIFF held in memory.
std::uint16_t TiffTag(const Byteses& file, ttag_t tag) {
    TempDir dir;
    // TIFFOpen takes a path, so the bytes go through a temporary file.
    WriteFileBytes(dir / "t.tif", file);
    TIFF* t = TIFFOpen((dir / "t.tif").c_str(), "r");
    // The result for a file that libtiff cannot open is 0, which matches none of the values the
    // tests expect.
    if (t == nullptr) return 0;
    // Fits only tags that hold a single 16-bit number, as libtiff writes through this pointer
    // according to the tag's type. If the tag is absent, the TIFF default is returned where there
    // is one.
    std::uint16_t value = 0;
    TIFFGetFieldDefaulted(t, tag, &value);
    TIFFClose(t);
    return value;
}

TEST_F(EncoderLimits, TiffStoresGrayAsOneSampleAndColourAsThree) {
    // The gray source has three equal bytes per pixel, so a result of 1 shows that the encoder
    // looked at the pixels and not just at the format.
    EXPECT_EQ(TiffTag(Encode(GrayPicture(31, 13, 7), u"image/tiff"), TIFFTAG_SAMPLESPERPIXEL), 1);
    EXPECT_EQ(TiffTag(Encode(RandomPicture(31, 13, PixelFormat24bppRGB, 7), u"image/tiff"),
                      TIFFTAG_SAMPLESPERPIXEL),
              3);
    const Byteses argb = Encode(RandomPicture(31, 13, PixelFormat32bppARGB, 7), u"image/tiff");
    EXPECT_EQ(TiffTag(argb, TIFFTAG_SAMPLESPERPIXEL), 4);
    EXPECT_EQ(
        TiffTag(Encode(IndexedPicture(8, 8, 1, false, 9), u"image/tiff"), TIFFTAG_PHOTOMETRIC),
        PHOTOMETRIC_PALETTE);
}

TEST_F(EncoderLimits, WebpRefusesPicturesBeyondItsSideLimit) {
    Status s = Ok;
    // The status pointer is needed here: without it Encode would record the expected refusal as a
    // test failure. One row is enough to test the limit and keeps the picture small.
    Encode(MakePicture(16384, 1, PixelFormat24bppRGB), u"image/webp", &s);
    EXPECT_EQ(s, UnsupportedFormat);
    // A WebP side is limited to 16383 pixels, so this is the largest width that must still be
    // accepted, one below the refused one.
    Encode(MakePicture(16383, 1, PixelFormat24bppRGB), u"image/webp", &s);
    EXPECT_EQ(s, Ok);
}

}  // namespace
