// SPDX-License-Identifier: GPL-3.0-or-later
// GIF: decoding here, encoding through giflib with colour reduction through
// libimagequant.
//
// Decoding reads records one by one and stops after the first image, so an
// animation costs one frame and no frame is decoded that we do not show. The
// frame is placed on the logical screen (the part of it outside the screen
// is not shown); the rest of the screen takes the frame's transparent index
// when it has one, else the background colour index (index 0 when that is
// not in the colour map). The result is 8-bit indexed with the local colour
// map, or else the global one, as palette; the transparent entry has alpha 0.
// A pixel index beyond the colour map is DamagedImage, as are LZW data that
// end before the last pixel and sub-blocks that run past the file. The LZW
// data are read here rather than by giflib, which refuses minimum code sizes
// above 8; other decoders read up to 11, the most 12-bit codes allow.
//
// Encoding writes GIF89a. Indexed pictures keep their palette (padded to a
// power of two); 24 and 32-bit pictures with at most 256 colours get an exact
// palette; more colours are reduced by libimagequant. Alpha 0 becomes the one
// transparent index; any other alpha is stored opaque (GIF has nothing in
// between).
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "byte_reader.h"
#include "codecs.h"
#include "compression_bounds.h"

namespace tracel::imaging {
namespace {

using Gdiplus::DamagedImage;
using Gdiplus::Ok;
using Gdiplus::OutOfMemory;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

// ---- decoding ----

// The colour table after a descriptor whose flags have bit 7 set: 2 << (flags
// & 7) entries of red, green, blue.
std::vector<ARGB> ReadColourTable(ByteReader& r, std::uint32_t flags) {
    const std::size_t count = std::size_t(2) << (flags & 7);
    const Bytes rgb = r.Take(3 * count);
    std::vector<ARGB> table;
    if (!r.ok()) return table;
    table.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        table[i] =
            0xFF000000u | ARGB(rgb[3 * i]) << 16 | ARGB(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return table;
}

// GIF's LZW: codes of 1 + minimum code size bits, growing to 12 as the table
// fills, least significant bit first, in sub-blocks of up to 255 bytes that
// end with an empty one. A full table is kept until a clear code comes.
class LzwDecoder {
  public:
    static constexpr unsigned kMaxCodeSize = 11;

    // Indexes at or beyond `colours` make the data damaged.
    LzwDecoder(ByteReader& in, unsigned minCodeSize, unsigned colours)
        : in_(in),
          minCodeSize_(minCodeSize),
          clear_(1u << minCodeSize),
          end_(clear_ + 1),
          colours_(colours) {
        Reset();
    }

    // The next n indexes; false when the data end, break or leave the colour map first.
    bool Read(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (pending_ == 0 && !DecodeCode()) return false;
            const std::size_t k = std::min(n, pending_);
            for (std::size_t i = 0; i < k; ++i) out[i] = stack_[--pending_];
            out += k;
            n -= k;
        }
        return true;
    }

    // Steps over the sub-blocks left after the last pixel; false when they
    // run past the end of the file.
    bool SkipRest() {
        if (terminated_) return true;
        in_.Take(blockLeft_);
        for (;;) {
            const std::uint32_t length = in_.U8();
            if (!in_.ok()) return false;
            if (length == 0) return true;
            in_.Take(length);
        }
    }

  private:
    static constexpr unsigned kCodes = 4096;  // 12-bit codes

    void Reset() {
        width_ = minCodeSize_ + 1;
        next_ = end_ + 1;
        previous_ = -1;
    }

    // The first index of a code's string.
    std::uint8_t First(unsigned code) const {
        return code < clear_ ? static_cast<std::uint8_t>(code) : first_[code];
    }

    // The next code, or -1 when the data end.
    int NextCode() {
        while (bitCount_ < width_) {
            if (blockLeft_ == 0) {
                if (terminated_) return -1;
                blockLeft_ = in_.U8();
                if (!in_.ok()) return -1;
                if (blockLeft_ == 0) {
                    terminated_ = true;
                    return -1;
                }
            }
            const std::uint32_t byte = in_.U8();
            if (!in_.ok()) return -1;
            --blockLeft_;
            bits_ |= byte << bitCount_;
            bitCount_ += 8;
        }
        const int code = static_cast<int>(bits_ & ((1u << width_) - 1));
        bits_ >>= width_;
        bitCount_ -= width_;
        return code;
    }

    // Reads codes until one gives indexes, which it stacks last first.
    bool DecodeCode() {
        for (;;) {
            const int read = NextCode();
            if (read < 0 || unsigned(read) == end_) return false;
            const auto code = unsigned(read);
            if (code == clear_) {
                Reset();
                continue;
            }
            unsigned c = code;
            if (code < clear_) {
                if (code >= colours_) return false;
            } else if (code == next_ && previous_ >= 0 && next_ < kCodes) {
                // The entry this code completes: the previous string and its own first index.
                stack_[pending_++] = First(unsigned(previous_));
                c = unsigned(previous_);
            } else if (code <= end_ || code >= next_) {
                return false;
            }
            while (c > end_) {
                stack_[pending_++] = suffix_[c];
                c = prefix_[c];
            }
            stack_[pending_++] = static_cast<std::uint8_t>(c);
            if (previous_ >= 0 && next_ < kCodes) {
                prefix_[next_] = static_cast<std::uint16_t>(previous_);
                suffix_[next_] = static_cast<std::uint8_t>(c);
                first_[next_] = First(unsigned(previous_));
                ++next_;
            }
            if (next_ >= (1u << width_) && width_ < 12) ++width_;
            previous_ = read;
            return true;
        }
    }

    ByteReader& in_;
    const unsigned minCodeSize_, clear_, end_, colours_;
    unsigned width_ = 0;
    unsigned next_ = 0;  // the table entry the next code completes
    int previous_ = -1;  // -1 right after a clear code
    std::uint32_t bits_ = 0;
    unsigned bitCount_ = 0;
    std::size_t blockLeft_ = 0;
    bool terminated_ = false;  // the empty sub-block was read
    std::uint16_t prefix_[kCodes];
    std::uint8_t suffix_[kCodes];
    std::uint8_t first_[kCodes];
    std::uint8_t stack_[kCodes + 1];
    std::size_t pending_ = 0;  // indexes on the stack
};

// The most indexes LZW data of `bytes` bytes in sub-blocks can give: codes
// are at least minCodeSize + 1 bits wide, and the table's 4096 entries
// begin with one for each of the 2^minCodeSize indexes.
std::uint64_t MaxLzwIndexes(std::uint64_t bytes, unsigned minCodeSize) {
    return MaxLzwOutput(bytes, minCodeSize + 1, 4096 - (std::uint64_t(1) << minCodeSize));
}

// The data bytes of the sub-blocks from the reader's place, as far as the file holds them.
std::uint64_t SubBlockBytes(ByteReader r) {
    std::uint64_t total = 0;
    for (;;) {
        const std::uint32_t length = r.U8();
        if (!r.ok() || length == 0) return total;
        total += std::min<std::uint64_t>(length, r.left());
        r.Take(length);
        if (!r.ok()) return total;
    }
}

}  // namespace

Status DecodeGif(Bytes file, Decoded& out) {
    out.image.reset();
    ByteReader r(file);
    r.Take(6);  // GIF87a or GIF89a, as the sniffer saw
    const std::uint32_t screenW = r.U16Le(), screenH = r.U16Le();
    const std::uint32_t screenFlags = r.U8(), background = r.U8();
    r.U8();  // pixel aspect ratio
    std::vector<ARGB> globalMap;
    if ((screenFlags & 0x80) != 0) globalMap = ReadColourTable(r, screenFlags);
    if (!r.ok()) return DamagedImage;
    if (Status s = CheckPictureSize(screenW, screenH); s != Ok) return s;

    // Extensions up to the first image; the last graphic control block before it counts.
    int transparent = -1;
    for (;;) {
        const std::uint32_t type = r.U8();
        if (!r.ok() || type == ';') return DamagedImage;  // no image at all
        if (type == ',') break;
        if (type != '!') return DamagedImage;
        const std::uint32_t label = r.U8();
        for (bool first = true;; first = false) {
            const std::uint32_t length = r.U8();
            const Bytes block = r.Take(length);
            if (!r.ok()) return DamagedImage;
            if (length == 0) break;
            if (label == 0xF9 && first && length == 4)
                transparent = (block[0] & 1) != 0 ? int(block[3]) : -1;
        }
    }
    const std::uint32_t left = r.U16Le(), top = r.U16Le();
    const std::uint32_t frameW = r.U16Le(), frameH = r.U16Le();
    const std::uint32_t frameFlags = r.U8();
    std::vector<ARGB> localMap;
    if ((frameFlags & 0x80) != 0) localMap = ReadColourTable(r, frameFlags);
    const std::uint32_t minCodeSize = r.U8();
    if (!r.ok() || frameW == 0 || frameH == 0) return DamagedImage;
    if (Status s = CheckPictureSize(frameW, frameH); s != Ok) return s;
    const std::vector<ARGB>& map = localMap.empty() ? globalMap : localMap;
    if (map.empty() || minCodeSize > LzwDecoder::kMaxCodeSize) return DamagedImage;
    const auto colours = static_cast<unsigned>(map.size());
    // The frame is all in its data, or the data end first: refused before the
    // screen is allocated, as is a screen its frame leaves mostly to fill.
    const std::uint64_t framePixels = std::uint64_t(frameW) * frameH;
    if (framePixels > MaxLzwIndexes(SubBlockBytes(r), minCodeSize)) return DamagedImage;
    const std::uint64_t shownPixels =
        std::uint64_t(left >= screenW ? 0 : std::min(frameW, screenW - left)) *
        (top >= screenH ? 0 : std::min(frameH, screenH - top));
    if (Status s = CheckDataFillsPicture(std::uint64_t(screenW) * screenH, shownPixels); s != Ok)
        return s;

    std::unique_ptr<GpImage> image;
    if (Status s = NewImage(screenW, screenH, PixelFormat8bppIndexed, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    image->palette = map;
    const bool hasTransparent = transparent >= 0 && unsigned(transparent) < colours;
    if (hasTransparent) image->palette[unsigned(transparent)] &= 0x00FFFFFFu;
    unsigned fill = 0;
    if (hasTransparent) {
        fill = unsigned(transparent);
    } else if (background < colours) {
        fill = background;
    }
    for (std::uint32_t y = 0; y < screenH; ++y) std::memset(image->Row(y), int(fill), screenW);

    std::vector<std::uint8_t> line;
    try {
        line.resize(frameW);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const auto lzw =
        std::unique_ptr<LzwDecoder>(new (std::nothrow) LzwDecoder(r, minCodeSize, colours));
    if (!lzw) return OutOfMemory;
    const std::uint32_t shownW = left >= screenW ? 0 : std::min(frameW, screenW - left);
    // Interlaced frames store rows in four passes.
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
    const bool interlaced = (frameFlags & 0x40) != 0;
    const int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const std::uint32_t start = interlaced ? kStart[pass] : 0;
        const std::uint32_t step = interlaced ? kStep[pass] : 1;
        for (std::uint32_t y = start; y < frameH; y += step) {
            if (!lzw->Read(line.data(), frameW)) return DamagedImage;
            const std::uint64_t row = std::uint64_t(top) + y;
            if (row < screenH && shownW > 0)
                std::memcpy(image->Row(static_cast<std::uint32_t>(row)) + left, line.data(),
                            shownW);
        }
    }
    if (!lzw->SkipRest()) return DamagedImage;
    out.image = std::move(image);
    out.orientation = 1;
    return Ok;
}

namespace {

struct Indexed {
    std::vector<std::uint8_t> pixels;  // width * height, tightly packed
    std::vector<ARGB> palette;
    int transparent = NO_TRANSPARENT_COLOR;
};

// An exact palette when the picture has at most 256 colours; false otherwise.
bool ExactPalette(const GpImage& image, Indexed& out) {
    const bool argb = image.format == PixelFormat32bppARGB;
    const std::size_t bpp = argb ? 4 : 3;
    std::unordered_map<ARGB, std::uint8_t> index;
    index.reserve(512);
    ARGB last = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    std::uint8_t* dst = out.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.Row(y);
        for (std::uint32_t x = 0; x < image.width; ++x, ++dst) {
            const std::uint8_t* p = row + x * bpp;
            // Every fully transparent pixel shares one entry, whatever its colour.
            const ARGB c =
                argb && p[3] == 0 ? 0u : 0xFF000000u | ARGB(p[2]) << 16 | ARGB(p[1]) << 8 | p[0];
            if (haveLast && c == last) {
                *dst = lastIndex;
                continue;
            }
            auto it = index.find(c);
            if (it == index.end()) {
                if (out.palette.size() == 256) return false;
                const auto i = static_cast<std::uint8_t>(out.palette.size());
                it = index.emplace(c, i).first;
                out.palette.push_back(c);
                if (c == 0) out.transparent = i;
            }
            *dst = it->second;
            last = c;
            lastIndex = it->second;
            haveLast = true;
        }
    }
    return true;
}

struct LiqAttr {
    liq_attr* p = liq_attr_create();
    ~LiqAttr() {
        if (p) liq_attr_destroy(p);
    }
};
struct LiqImage {
    liq_image* p = nullptr;
    ~LiqImage() {
        if (p) liq_image_destroy(p);
    }
};
struct LiqResult {
    liq_result* p = nullptr;
    ~LiqResult() {
        if (p) liq_result_destroy(p);
    }
};

// More than 256 colours: libimagequant picks the palette and maps with dithering.
Status Quantize(const GpImage& image, Indexed& out) {
    const bool argb = image.format == PixelFormat32bppARGB;
    const std::size_t bpp = argb ? 4 : 3;
    std::vector<std::uint8_t> rgba;
    try {
        rgba.resize(std::size_t(image.width) * image.height * 4);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    std::uint8_t* d = rgba.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.Row(y);
        for (std::uint32_t x = 0; x < image.width; ++x, d += 4) {
            const std::uint8_t* p = row + x * bpp;
            const bool clear = argb && p[3] == 0;
            d[0] = clear ? 0 : p[2];
            d[1] = clear ? 0 : p[1];
            d[2] = clear ? 0 : p[0];
            d[3] = clear ? 0 : 255;
        }
    }
    LiqAttr attr;
    if (attr.p == nullptr) return OutOfMemory;
    liq_set_max_colors(attr.p, 256);
    liq_set_speed(attr.p, 4);  // the library's balanced default
    LiqImage liqImage;
    liqImage.p = liq_image_create_rgba(attr.p, rgba.data(), static_cast<int>(image.width),
                                       static_cast<int>(image.height), 0);
    if (liqImage.p == nullptr) return OutOfMemory;
    LiqResult result;
    if (liq_image_quantize(liqImage.p, attr.p, &result.p) != LIQ_OK || result.p == nullptr)
        return Gdiplus::GenericError;
    liq_set_dithering_level(result.p, 1.0f);
    if (liq_write_remapped_image(result.p, liqImage.p, out.pixels.data(), out.pixels.size()) !=
        LIQ_OK)
        return Gdiplus::GenericError;
    const liq_palette* palette = liq_get_palette(result.p);
    if (palette == nullptr || palette->count == 0 || palette->count > 256)
        return Gdiplus::GenericError;
    std::vector<std::uint8_t> remap(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        if (c.a < 128) {
            // Only alpha 0 went in, so these are the transparent pixels; they share one entry.
            if (out.transparent < 0) {
                out.transparent = static_cast<int>(out.palette.size());
                out.palette.push_back(0);
            }
            remap[i] = static_cast<std::uint8_t>(out.transparent);
        } else {
            remap[i] = static_cast<std::uint8_t>(out.palette.size());
            out.palette.push_back(0xFF000000u | ARGB(c.r) << 16 | ARGB(c.g) << 8 | ARGB(c.b));
        }
    }
    for (std::uint8_t& p : out.pixels) p = p < remap.size() ? remap[p] : 0;
    return Ok;
}

// An indexed picture as it is; alpha-0 entries become the one transparent index.
void FromIndexed(const GpImage& image, Indexed& out) {
    out.palette = image.palette;
    if (out.palette.empty()) out.palette.push_back(0xFF000000u);
    std::uint8_t* dst = out.pixels.data();
    unsigned highest = 0;
    for (std::uint32_t y = 0; y < image.height; ++y, dst += image.width) {
        std::memcpy(dst, image.Row(y), image.width);
        for (std::uint32_t x = 0; x < image.width; ++x)
            highest = std::max<unsigned>(highest, dst[x]);
    }
    if (out.palette.size() < highest + 1) out.palette.resize(highest + 1, 0xFF000000u);
    std::uint8_t remap[256];
    bool remapping = false;
    for (unsigned i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < out.palette.size(); ++i) {
        if (out.palette[i] >> 24 != 0) continue;
        if (out.transparent < 0) {
            out.transparent = static_cast<int>(i);
        } else {
            remap[i] = static_cast<std::uint8_t>(out.transparent);
            remapping = true;
        }
    }
    if (remapping)
        for (std::uint8_t& p : out.pixels) p = remap[p];
}

int WriteBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* sink = static_cast<ByteSink*>(gif->UserData);
    if (length <= 0) return 0;
    return sink->Write(data, std::size_t(length)) ? length : 0;
}

struct ColorMapPtr {
    ColorMapObject* p = nullptr;
    ~ColorMapPtr() {
        if (p) GifFreeMapObject(p);
    }
};

Status Write(const GpImage& image, const Indexed& data, ByteSink& sink) {
    int bits = 1;
    while ((1u << bits) < data.palette.size()) ++bits;
    ColorMapPtr map;
    map.p = GifMakeMapObject(1 << bits, nullptr);
    if (map.p == nullptr) return OutOfMemory;
    for (int i = 0; i < (1 << bits); ++i) {
        const ARGB c = std::size_t(i) < data.palette.size() ? data.palette[std::size_t(i)] : 0;
        map.p->Colors[i] =
            GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                         static_cast<GifByteType>(c)};
    }
    int error = 0;
    GifFileType* gif = EGifOpen(&sink, WriteBytes, &error);
    if (gif == nullptr)
        return error == E_GIF_ERR_NOT_ENOUGH_MEM ? OutOfMemory : Gdiplus::WriteFailed;
    EGifSetGifVersion(gif, true);
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    bool ok = EGifPutScreenDesc(gif, w, h, 8, data.transparent >= 0 ? data.transparent : 0,
                                map.p) == GIF_OK;
    if (ok && data.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = data.transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
             GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(image.width);
    for (std::uint32_t y = 0; ok && y < image.height; ++y) {
        std::memcpy(line.data(), data.pixels.data() + std::size_t(y) * image.width, image.width);
        ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    if (!sink.ok()) return Gdiplus::WriteFailed;
    return ok && closed ? Ok : Gdiplus::GenericError;
}

}  // namespace

Status EncodeGif(const GpImage& image, ByteSink& sink) {
    if (image.width > 0xFFFF || image.height > 0xFFFF) return Gdiplus::UnsupportedFormat;
    Indexed data;
    try {
        data.pixels.resize(std::size_t(image.width) * image.height);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    if (image.format == PixelFormat8bppIndexed) {
        FromIndexed(image, data);
    } else if (!ExactPalette(image, data)) {
        data.palette.clear();
        data.transparent = NO_TRANSPARENT_COLOR;
        if (Status s = Quantize(image, data); s != Ok) return s;
    }
    return Write(image, data, sink);
}

}  // namespace tracel::imaging
