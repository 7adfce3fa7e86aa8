// GIF through giflib; colour reduction through libimagequant.
//
// Decoding reads records one by one and stops after the first image, so an
// animation costs one frame and no frame is decoded that we do not show. The
// frame is placed on the logical screen (the part of it outside the screen
// is not shown); the rest of the screen takes the frame's transparent index
// when it has one, else the background colour index (index 0 when that is
// not in the colour map). The result is 8-bit indexed with the local colour
// map, or else the global one, as palette; the transparent entry has alpha 0.
// A pixel index beyond the colour map is DamagedImage.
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

#include "codecs.h"

namespace tracel::imaging {
namespace {

using Gdiplus::DamagedImage;
using Gdiplus::Ok;
using Gdiplus::OutOfMemory;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

struct Reader {
    Bytes file;
    std::size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* buffer, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n = std::min(std::size_t(length), r->file.size() - r->at);
    std::memcpy(buffer, r->file.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct CloseDecoder {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using DecoderPtr = std::unique_ptr<GifFileType, CloseDecoder>;

Status FromGifError(int error) {
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? OutOfMemory : DamagedImage;
}

}  // namespace

Status DecodeGif(Bytes file, Decoded& out) {
    out.image.reset();
    Reader reader{file, 0};
    int error = 0;
    DecoderPtr gif(DGifOpen(&reader, ReadBytes, &error));
    if (!gif) return FromGifError(error);
    const std::uint32_t screenW = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
    const std::uint32_t screenH = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
    if (Status s = CheckPictureSize(screenW, screenH); s != Ok) return s;

    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return FromGifError(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return DamagedImage;  // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                return FromGifError(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    return FromGifError(gif->Error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return DamagedImage;
        break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return FromGifError(gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return DamagedImage;
    const auto frameW = static_cast<std::uint32_t>(frame.Width);
    const auto frameH = static_cast<std::uint32_t>(frame.Height);
    if (Status s = CheckPictureSize(frameW, frameH); s != Ok) return s;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0 || map->ColorCount > 256)
        return DamagedImage;
    const auto colours = static_cast<unsigned>(map->ColorCount);

    std::unique_ptr<GpImage> image;
    if (Status s = NewImage(screenW, screenH, PixelFormat8bppIndexed, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    image->palette.resize(colours);
    for (unsigned i = 0; i < colours; ++i) {
        const GifColorType& c = map->Colors[i];
        image->palette[i] = 0xFF000000u | ARGB(c.Red) << 16 | ARGB(c.Green) << 8 | ARGB(c.Blue);
    }
    const bool hasTransparent = transparent >= 0 && unsigned(transparent) < colours;
    if (hasTransparent) image->palette[unsigned(transparent)] &= 0x00FFFFFFu;
    unsigned fill = 0;
    if (hasTransparent) {
        fill = unsigned(transparent);
    } else if (gif->SBackGroundColor >= 0 && unsigned(gif->SBackGroundColor) < colours) {
        fill = unsigned(gif->SBackGroundColor);
    }
    for (std::uint32_t y = 0; y < screenH; ++y) std::memset(image->Row(y), int(fill), screenW);

    std::vector<GifPixelType> line;
    try {
        line.resize(frameW);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    const std::uint32_t left = static_cast<std::uint32_t>(frame.Left);
    const std::uint32_t top = static_cast<std::uint32_t>(frame.Top);
    const std::uint32_t shownW = left >= screenW ? 0 : std::min(frameW, screenW - left);
    // Interlaced frames store rows in four passes.
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const std::uint32_t start = frame.Interlace ? kStart[pass] : 0;
        const std::uint32_t step = frame.Interlace ? kStep[pass] : 1;
        for (std::uint32_t y = start; y < frameH; y += step) {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
                return FromGifError(gif->Error);
            unsigned highest = 0;
            for (std::uint32_t x = 0; x < frameW; ++x)
                highest = std::max<unsigned>(highest, line[x]);
            if (highest >= colours) return DamagedImage;
            const std::uint64_t row = std::uint64_t(top) + y;
            if (row < screenH && shownW > 0)
                std::memcpy(image->Row(static_cast<std::uint32_t>(row)) + left, line.data(),
                            shownW);
        }
    }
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
