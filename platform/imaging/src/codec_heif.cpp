// SPDX-License-Identifier: GPL-3.0-or-later
// HEIC and AVIF over libheif, reading only: the primary image, as 24-bit, or
// 32-bit ARGB when it has an alpha plane. libheif applies the file's own
// rotation, mirroring and cropping, so the picture arrives upright.
//
// libheif is opened on the first decode rather than linked: loading it and the
// codecs it depends on costs every process milliseconds at start-up, and most
// never see a HEIF file. Its header still gives the types and signatures.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "byte_reader.h"
#include "codecs.h"
#include "heif_decoders.h"
#include "hevc_sps.h"
#include "late_library.h"

using namespace Gdiplus;

namespace tracel::imaging {
namespace {

// Every libheif function this file calls.
#define TRACEL_HEIF_FUNCTIONS(X)                            \
    X(heif_context_alloc)                                   \
    X(heif_context_free)                                    \
    X(heif_context_set_maximum_image_size_limit)            \
    X(heif_context_set_max_decoding_threads)                \
    X(heif_context_read_from_memory_without_copy)           \
    X(heif_context_get_primary_image_handle)                \
    X(heif_image_handle_release)                            \
    X(heif_image_handle_get_width)                          \
    X(heif_image_handle_get_height)                         \
    X(heif_image_handle_has_alpha_channel)                  \
    X(heif_decoding_options_alloc)                          \
    X(heif_decoding_options_free)                           \
    X(heif_decode_image)                                    \
    X(heif_image_release)                                   \
    X(heif_image_get_width)                                 \
    X(heif_image_get_height)                                \
    X(heif_image_get_plane_readonly)                        \
    X(heif_image_is_premultiplied_alpha)                    \
    X(heif_register_decoder_plugin)                         \
    X(heif_image_create)                                    \
    X(heif_image_add_plane)                                 \
    X(heif_image_get_plane)                                 \
    X(heif_nclx_color_profile_alloc)                        \
    X(heif_nclx_color_profile_free)                         \
    X(heif_nclx_color_profile_set_color_primaries)          \
    X(heif_nclx_color_profile_set_transfer_characteristics) \
    X(heif_nclx_color_profile_set_matrix_coefficients)      \
    X(heif_image_set_nclx_color_profile)

struct HeifApi {
#define TRACEL_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    TRACEL_HEIF_FUNCTIONS(TRACEL_HEIF_MEMBER)
#undef TRACEL_HEIF_MEMBER
};

bool ResolveHeif(void* library, HeifApi& api) {
    bool complete = true;
#define TRACEL_HEIF_RESOLVE(name) complete = Resolve(library, #name, api.name) && complete;
    TRACEL_HEIF_FUNCTIONS(TRACEL_HEIF_RESOLVE)
#undef TRACEL_HEIF_RESOLVE
    return complete;
}

// Whether AV1 goes through our decoder; set by the load, before it is published.
bool g_calling_thread_av1 = false;

// HEVC and AV1 through the decoders of heif_decoders.h rather than libheif's
// own, which start threads of their own. False when there was no memory to
// load libde265 or dav1d; without one of them libheif's own decoder is used.
bool UseCallingThreadDecoders(const HeifApi& api) {
    static HeifImageCalls calls;
    calls = {api.heif_image_create,
             api.heif_image_add_plane,
             api.heif_image_get_plane,
             api.heif_image_release,
             api.heif_nclx_color_profile_alloc,
             api.heif_nclx_color_profile_free,
             api.heif_nclx_color_profile_set_color_primaries,
             api.heif_nclx_color_profile_set_transfer_characteristics,
             api.heif_nclx_color_profile_set_matrix_coefficients,
             api.heif_image_set_nclx_color_profile};
    LoadFailure hevc = LoadFailure::None, av1 = LoadFailure::None;
    if (const heif_decoder_plugin* plugin = CallingThreadHevcDecoder(calls, hevc))
        (void)api.heif_register_decoder_plugin(plugin);
    if (const heif_decoder_plugin* plugin = CallingThreadAv1Decoder(calls, av1)) {
        (void)api.heif_register_decoder_plugin(plugin);
        g_calling_thread_av1 = true;
    }
    return hevc != LoadFailure::OutOfMemory && av1 != LoadFailure::OutOfMemory;
}

// libheif with every function and our decoders registered, or nothing.
std::optional<HeifApi> LoadHeif(LoadFailure& failure) {
    std::optional<HeifApi> api = LoadWhole(TRACEL_LIBHEIF_SONAME, ResolveHeif, failure);
    if (api && !UseCallingThreadDecoders(*api)) {
        failure = LoadFailure::OutOfMemory;
        return std::nullopt;
    }
    return api;
}

// libheif's functions, loaded on first use: without libheif the file is
// known but cannot be read, and the status says what to install.
LateLibrary<HeifApi> g_heif(LoadHeif, HeifNotInstalled);

// A libheif object owned with the function that releases it.
template <typename T, typename Release>
std::unique_ptr<T, Release> Own(T* object, Release release) {
    return std::unique_ptr<T, Release>(object, release);
}

// A decoder plugin passes its codec's own words on: libde265 says "out of
// memory", libaom "Memory allocation error".
bool SaysOutOfMemory(const char* message) {
    return message != nullptr &&
           (std::strstr(message, "memory") != nullptr || std::strstr(message, "Memory") != nullptr);
}

Status FromHeif(const heif_error& e) {
    switch (e.code) {
        case heif_error_Ok:
            return Ok;
        case heif_error_Memory_allocation_error:
            return e.subcode == heif_suberror_Security_limit_exceeded ? ImageTooLarge : OutOfMemory;
        case heif_error_Decoder_plugin_error:
            return SaysOutOfMemory(e.message) ? OutOfMemory : DamagedImage;
        // No decoder for this compression, or a feature libheif cannot show.
        case heif_error_Unsupported_feature:
            return UnknownImageFormat;
        default:
            return DamagedImage;
    }
}

inline std::uint8_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

// ---- A bounded look at the file's boxes, made before anything is decoded:
// libheif sizes its buffers from data it only reads while decoding (the HEVC
// parameter sets, a grid's or overlay's output size), so those are checked here.

constexpr std::uint32_t FourCc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Box {
    std::uint32_t type = 0;
    Bytes payload;
};

// The boxes laid end to end in data, or nothing when one overruns it.
std::optional<std::vector<Box>> ReadBoxes(Bytes data) {
    std::vector<Box> boxes;
    ByteReader r(data);
    while (r.ok() && r.left() > 0) {
        const std::uint64_t size32 = r.U32();
        Box box{r.U32(), {}};
        std::uint64_t header = 8, size = size32;
        if (size32 == 1) {
            size = r.Uint(8);
            header = 16;
        } else if (size32 == 0) {
            size = header + r.left();  // to the end of the enclosing data
        }
        if (!r.ok() || size < header || size - header > r.left()) return std::nullopt;
        box.payload = r.Take(std::size_t(size - header));
        boxes.push_back(box);
    }
    if (!r.ok()) return std::nullopt;
    return boxes;
}

const Box* FindBox(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

struct Extent {
    std::uint64_t offset = 0, length = 0;
};
struct Item {
    std::uint32_t type = 0;
    bool located = false;
    std::uint32_t constructionMethod = 0, dataReference = 0;
    std::vector<Extent> extents;
    std::vector<std::uint32_t> properties;   // 1-based ipco indices
    std::vector<std::uint32_t> derivedFrom;  // its "dimg" references: tiles, the source of an iden
};

bool ReadItemInfo(Bytes iinf, std::map<std::uint32_t, Item>& items) {
    ByteReader r(iinf);
    const std::uint32_t version = r.U8();
    r.Take(3);
    r.Uint(version == 0 ? 2 : 4);  // entry_count; the boxes tell
    if (!r.ok()) return false;
    const auto boxes = ReadBoxes(r.Take(r.left()));
    if (!boxes) return false;
    for (const Box& b : *boxes) {
        if (b.type != FourCc("infe")) continue;
        ByteReader e(b.payload);
        const std::uint32_t v = e.U8();
        e.Take(3);
        if (v < 2) continue;  // no item type in the old layouts
        const std::uint32_t id = std::uint32_t(e.Uint(v == 2 ? 2 : 4));
        e.U16();  // item_protection_index
        const std::uint32_t type = e.U32();
        if (!e.ok()) return false;
        items[id].type = type;
    }
    return true;
}

bool ReadItemLocations(Bytes iloc, std::map<std::uint32_t, Item>& items) {
    ByteReader r(iloc);
    const std::uint32_t version = r.U8();
    r.Take(3);
    const std::uint32_t sizes = r.U16();
    const std::size_t offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15,
                      baseSize = (sizes >> 4) & 15, indexSize = version >= 1 ? sizes & 15 : 0;
    for (const std::size_t s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return false;
    const std::uint64_t count = r.Uint(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        const std::uint32_t id = std::uint32_t(r.Uint(version < 2 ? 2 : 4));
        Item& item = items[id];
        item.located = true;
        item.constructionMethod = version >= 1 ? r.U16() & 15 : 0;
        item.dataReference = r.U16();
        const std::uint64_t base = r.Uint(baseSize);
        const std::uint32_t extents = r.U16();
        item.extents.clear();
        for (std::uint32_t k = 0; k < extents && r.ok(); ++k) {
            r.Uint(indexSize);
            const std::uint64_t offset = r.Uint(offsetSize);
            const std::uint64_t length = r.Uint(lengthSize);
            if (offset > UINT64_MAX - base) return false;
            item.extents.push_back({base + offset, length});
        }
    }
    return r.ok();
}

bool ReadReferences(Bytes iref, std::map<std::uint32_t, Item>& items) {
    ByteReader r(iref);
    const std::uint32_t version = r.U8();
    r.Take(3);
    if (!r.ok()) return false;
    const auto boxes = ReadBoxes(r.Take(r.left()));
    if (!boxes) return false;
    const std::size_t idSize = version == 0 ? 2 : 4;
    for (const Box& b : *boxes) {
        if (b.type != FourCc("dimg")) continue;
        ByteReader e(b.payload);
        const auto from = std::uint32_t(e.Uint(idSize));
        const std::uint32_t count = e.U16();
        for (std::uint32_t k = 0; k < count && e.ok(); ++k)
            items[from].derivedFrom.push_back(std::uint32_t(e.Uint(idSize)));
        if (!e.ok()) return false;
    }
    return true;
}

// The item types libheif 1.15 decodes; it asserts (ending the process) when a
// derived picture refers to any other.
bool IsPictureItem(std::uint32_t type) {
    return type == FourCc("hvc1") || type == FourCc("av01") || type == FourCc("grid") ||
           type == FourCc("iden") || type == FourCc("iovl");
}

bool ReadAssociations(Bytes ipma, std::map<std::uint32_t, Item>& items) {
    ByteReader r(ipma);
    const std::uint32_t version = r.U8();
    const std::uint32_t flags = std::uint32_t(r.Uint(3));
    const std::uint32_t count = r.U32();
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        const std::uint32_t id = std::uint32_t(r.Uint(version < 1 ? 2 : 4));
        const std::uint32_t n = r.U8();
        for (std::uint32_t k = 0; k < n && r.ok(); ++k)
            items[id].properties.push_back((flags & 1) != 0 ? r.U16() & 0x7FFF : r.U8() & 0x7F);
    }
    return r.ok();
}

// An item's bytes, its extents joined; nothing when they lie outside the file
// or the idat box (a broken file), or the item data is somewhere libheif
// cannot read anyway (Unsupported is set).
std::optional<std::vector<std::uint8_t>> ItemData(const Item& item, Bytes file, Bytes idat,
                                                  bool& unsupported) {
    if (item.dataReference != 0 || item.constructionMethod > 1) {
        unsupported = true;
        return std::nullopt;
    }
    const Bytes source = item.constructionMethod == 0 ? file : idat;
    std::vector<std::uint8_t> data;
    for (const Extent& e : item.extents) {
        if (e.offset > source.size()) return std::nullopt;
        const std::uint64_t length = e.length == 0 ? source.size() - e.offset : e.length;
        if (length > source.size() - e.offset) return std::nullopt;
        const Bytes part = source.subspan(std::size_t(e.offset), std::size_t(length));
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

struct Size {
    std::uint64_t width = 0, height = 0;
};

// What a coded item may allocate: its ispe, and the derived pictures (grids,
// overlays) already checked, whose tiles may overhang them.
struct Bounds {
    std::optional<Size> ispe;
    const std::vector<Size>* pictures = nullptr;
};

// One CTB of slack per side: coded sizes are rounded up to whole blocks.
constexpr std::uint64_t kCodingSlack = 64;

bool Within(Size s, Size bound, std::uint64_t slack) {
    return s.width <= bound.width + slack && s.height <= bound.height + slack;
}

// A grid's or overlay's output size: the picture shown, so exactly under the
// limit, and no larger than its ispe.
Status CheckDerivedSize(Size s, const std::optional<Size>& ispe) {
    if (Status st = CheckPictureSize(s.width, s.height); st != Ok) return st;
    return ispe && !Within(s, *ispe, 0) ? DamagedImage : Ok;
}

// The coded size of an SPS: within the item's ispe plus the slack, and under
// the limit for the part shown, unless it is a tile within a checked picture.
Status CheckCodedSize(Size s, const Bounds& bounds) {
    if (bounds.ispe && !Within(s, *bounds.ispe, kCodingSlack)) {
        if (Status st = CheckPictureSize(s.width, s.height); st != Ok) return st;
        return DamagedImage;
    }
    const Size shown = bounds.ispe ? Size{std::min(s.width, bounds.ispe->width),
                                          std::min(s.height, bounds.ispe->height)}
                                   : s;
    const Status st = CheckPictureSize(shown.width, shown.height);
    if (st == Ok || bounds.pictures == nullptr) return st;
    for (const Size& picture : *bounds.pictures)
        if (Within(s, picture, kCodingSlack)) return Ok;
    return st;
}

// An enhancement layer's SPS (layered HEVC, beside an lhv1 item) sizes
// nothing: the decoder reads the base layer alone, and that form of SPS may
// leave its size to the VPS.
Status CheckSps(Bytes nal, const Bounds& bounds) {
    if (!IsHevcSps(nal) || HevcLayerId(nal) != 0) return Ok;
    const std::optional<HevcPictureSize> sps = HevcSpsPictureSize(nal);
    if (!sps) return DamagedImage;
    return CheckCodedSize({sps->width, sps->height}, bounds);
}

// Every SPS in a run of NAL units with lengthSize-byte big-endian prefixes, as
// far as the framing holds (the decoder stops where it breaks, too).
Status CheckNalRun(Bytes data, std::size_t lengthSize, const Bounds& bounds) {
    ByteReader r(data);
    while (r.left() >= lengthSize) {
        const std::uint64_t n = r.Uint(lengthSize);
        if (n > r.left()) break;
        if (Status s = CheckSps(r.Take(std::size_t(n)), bounds); s != Ok) return s;
    }
    return Ok;
}

// hvcC: a 22-byte header, then arrays of NAL units with 16-bit lengths.
Status CheckHvcC(Bytes hvcC, const Bounds& bounds, std::size_t& lengthSize) {
    ByteReader r(hvcC);
    r.Take(21);
    lengthSize = (r.U8() & 3) + 1;
    const std::uint32_t arrays = r.U8();
    for (std::uint32_t a = 0; a < arrays && r.ok(); ++a) {
        r.U8();
        const std::uint32_t count = r.U16();
        for (std::uint32_t k = 0; k < count && r.ok(); ++k) {
            const Bytes nal = r.Take(r.U16());
            if (!r.ok()) break;
            if (Status s = CheckSps(nal, bounds); s != Ok) return s;
        }
    }
    return r.ok() ? Ok : DamagedImage;
}

// The output size a grid or overlay descriptor gives, read as libheif reads it.
std::optional<Size> DerivedImageSize(std::uint32_t type, Bytes data) {
    ByteReader r(data);
    r.U8();  // version
    const bool wide = (r.U8() & 1) != 0;
    if (type == FourCc("grid"))
        r.Take(2);  // rows_minus_one, columns_minus_one
    else
        r.Take(8);  // canvas_fill_value
    const std::size_t field = wide ? 4 : 2;
    Size s{r.Uint(field), r.Uint(field)};
    if (!r.ok()) return std::nullopt;  // too short: libheif refuses it too
    return s;
}

// Checks every coded and derived image item of the file before decoding.
// Long as the decode loops are: one walk over the item boxes in file order,
// each limit checked where its box is read.
Status CheckItemsBeforeDecode(Bytes file) {
    const auto top = ReadBoxes(file);
    if (!top) return DamagedImage;
    const Box* meta = FindBox(*top, FourCc("meta"));
    if (meta == nullptr || meta->payload.size() < 4) return DamagedImage;
    // A HEIF file has one: where there are more, libheif reads another than
    // the first, whose items would then go unchecked.
    if (std::count_if(top->begin(), top->end(),
                      [](const Box& b) { return b.type == FourCc("meta"); }) > 1)
        return DamagedImage;
    const auto boxes = ReadBoxes(meta->payload.subspan(4));
    if (!boxes) return DamagedImage;
    std::map<std::uint32_t, Item> items;
    const Box* iinf = FindBox(*boxes, FourCc("iinf"));
    const Box* iloc = FindBox(*boxes, FourCc("iloc"));
    if (iinf == nullptr || !ReadItemInfo(iinf->payload, items)) return DamagedImage;
    if (iloc != nullptr && !ReadItemLocations(iloc->payload, items)) return DamagedImage;
    if (const Box* iref = FindBox(*boxes, FourCc("iref"));
        iref && !ReadReferences(iref->payload, items))
        return DamagedImage;
    for (const auto& [id, item] : items)
        for (const std::uint32_t source : item.derivedFrom) {
            const auto found = items.find(source);
            if (found == items.end() || !IsPictureItem(found->second.type)) return DamagedImage;
        }
    const Box* idatBox = FindBox(*boxes, FourCc("idat"));
    const Bytes idat = idatBox != nullptr ? idatBox->payload : Bytes{};
    std::vector<Box> properties;
    if (const Box* iprp = FindBox(*boxes, FourCc("iprp"))) {
        const auto inner = ReadBoxes(iprp->payload);
        if (!inner) return DamagedImage;
        if (const Box* ipco = FindBox(*inner, FourCc("ipco"))) {
            const auto list = ReadBoxes(ipco->payload);
            if (!list) return DamagedImage;
            properties = *list;
        }
        for (const Box& b : *inner)
            if (b.type == FourCc("ipma") && !ReadAssociations(b.payload, items))
                return DamagedImage;
    }

    // Derived pictures first: their checked sizes bound the tiles within them.
    std::vector<Size> pictures;
    for (const bool derivedPass : {true, false}) {
        for (const auto& [id, item] : items) {
            const bool hevc = item.type == FourCc("hvc1");
            const bool av1 = item.type == FourCc("av01");
            const bool derived = item.type == FourCc("grid") || item.type == FourCc("iovl");
            if (derivedPass ? !derived : !(hevc || av1)) continue;
            Bounds bounds{std::nullopt, &pictures};
            std::vector<Bytes> hvcCs;
            for (const std::uint32_t index : item.properties) {
                if (index == 0 || index > properties.size()) continue;
                const Box& p = properties[index - 1];
                if (p.type == FourCc("ispe") && !bounds.ispe) {
                    ByteReader r(p.payload);
                    r.Take(4);
                    Size s{r.U32(), r.U32()};
                    if (!r.ok()) return DamagedImage;
                    bounds.ispe = s;
                } else if (p.type == FourCc("hvcC")) {
                    hvcCs.push_back(p.payload);
                }
            }
            std::size_t lengthSize = 4;
            for (const Bytes hvcC : hvcCs)
                if (Status s = CheckHvcC(hvcC, bounds, lengthSize); s != Ok) return s;
            if (!item.located) continue;
            if (av1) {
                // libheif 1.15 reads an extent of length 0 as no bytes, not as "to
                // the end", and its own dav1d decoder (which decodes alpha whatever
                // decoder was asked for) leaks the empty buffer it is then handed.
                if (item.extents.empty()) return DamagedImage;
                for (const Extent& e : item.extents)
                    if (e.length == 0) return DamagedImage;
                continue;
            }
            bool unsupported = false;
            const auto data = ItemData(item, file, idat, unsupported);
            if (unsupported) return UnknownImageFormat;
            if (!data) return DamagedImage;
            if (hevc) {
                // libheif hands the data on with 4-byte NAL lengths; hvcC may say otherwise.
                if (Status s = CheckNalRun(*data, 4, bounds); s != Ok) return s;
                if (lengthSize != 4)
                    if (Status s = CheckNalRun(*data, lengthSize, bounds); s != Ok) return s;
            } else if (const auto size = DerivedImageSize(item.type, *data)) {
                if (Status s = CheckDerivedSize(*size, bounds.ispe); s != Ok) return s;
                pictures.push_back(*size);
            }
        }
    }
    return Ok;
}

}  // namespace

Status DecodeHeif(Bytes file, Decoded& out) {
    out = Decoded{};
    Status loaded = Ok;
    const HeifApi* heif = g_heif.Get(loaded);
    if (heif == nullptr) return loaded;
    const auto context = Own(heif->heif_context_alloc(), heif->heif_context_free);
    if (!context) return OutOfMemory;
    // libheif's own per-side limit, never looser than its default.
    const std::uint64_t side = std::min<std::uint64_t>(TracelGetMaxDecodePixels(), 32768);
    heif->heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(side));
    // Grid tiles on this thread too: no thread of libheif's own that may not start.
    heif->heif_context_set_max_decoding_threads(context.get(), 0);
    if (Status s = FromHeif(heif->heif_context_read_from_memory_without_copy(
            context.get(), file.data(), file.size(), nullptr));
        s != Ok)
        return s;
    heif_image_handle* rawHandle = nullptr;
    if (Status s = FromHeif(heif->heif_context_get_primary_image_handle(context.get(), &rawHandle));
        s != Ok)
        return s;
    const auto handle = Own(rawHandle, heif->heif_image_handle_release);
    const int width = heif->heif_image_handle_get_width(handle.get());
    const int height = heif->heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return DamagedImage;
    if (Status s = CheckPictureSize(std::uint32_t(width), std::uint32_t(height)); s != Ok) return s;
    if (Status s = CheckItemsBeforeDecode(file); s != Ok) return s;
    const bool alpha = heif->heif_image_handle_has_alpha_channel(handle.get()) != 0;

    const auto options = Own(heif->heif_decoding_options_alloc(), heif->heif_decoding_options_free);
    if (!options) return OutOfMemory;
    // The block is the loaded library's; an older one has fewer fields, and
    // writing those it lacks would write past its end.
    const std::uint8_t fields = options->version;
    if (fields >= 2) options->convert_hdr_to_8bit = 1;
    if (fields >= 3) options->strict_decoding = 1;
    // AV1 through our dav1d decoder, which outranks libheif's own. Without
    // it, through libaom: libheif 1.15's dav1d path leaks on broken AV1 data
    // (and its alpha planes go there whatever decoder is asked for). HEVC
    // pictures still go to our libde265 one (libheif picks by format first).
    if (fields >= 4 && !g_calling_thread_av1) options->decoder_id = "aom";
    const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    heif_image* rawImage = nullptr;
    heif_error e = heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma,
                                           options.get());
    if (e.code == heif_error_Unsupported_feature && rawImage == nullptr && fields >= 4) {
        // No libaom decoder in this libheif: take whichever it has.
        options->decoder_id = nullptr;
        e = heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma,
                                    options.get());
    }
    if (Status s = FromHeif(e); s != Ok) {
        if (rawImage != nullptr) heif->heif_image_release(rawImage);
        return s;
    }
    const auto decoded = Own(rawImage, heif->heif_image_release);
    if (!decoded) return DamagedImage;
    const int w = heif->heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif->heif_image_get_height(decoded.get(), heif_channel_interleaved);
    // libheif turns the handle's size for a quarter turn only when the irot
    // property follows the ispe; the picture itself is always turned.
    const bool asHandle = w <= width && h <= height;
    const bool turned = w <= height && h <= width;
    if (w <= 0 || h <= 0 || !(asHandle || turned)) return DamagedImage;
    int planeStride = 0;
    const std::uint8_t* plane =
        heif->heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &planeStride);
    const std::size_t n = alpha ? 4 : 3;
    if (plane == nullptr || planeStride <= 0 || std::size_t(planeStride) < std::size_t(w) * n)
        return DamagedImage;
    const bool premultiplied = alpha && heif->heif_image_is_premultiplied_alpha(decoded.get()) != 0;

    std::unique_ptr<GpImage> image;
    if (Status s =
            NewImage(std::uint32_t(w), std::uint32_t(h),
                     alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    for (std::uint32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* s = plane + std::size_t(y) * std::size_t(planeStride);
        std::uint8_t* d = image->Row(y);
        for (std::uint32_t x = 0; x < image->width; ++x, s += n, d += n) {
            if (!alpha) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else if (!premultiplied) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            } else {
                d[0] = Unpremultiply(s[2], s[3]), d[1] = Unpremultiply(s[1], s[3]);
                d[2] = Unpremultiply(s[0], s[3]), d[3] = s[3];
            }
        }
    }
    out.image = std::move(image);
    out.orientation = 1;
    return Ok;
}

}  // namespace tracel::imaging
