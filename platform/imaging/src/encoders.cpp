// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder list and saving: atomically to a file, or to a descriptor.
#include <cerrno>
#include <optional>
#include <string>

#include "codecs.h"
#include "errno_status.h"
#include "fault_injection.h"
#include "tracel/parallel_rows.h"
#include "tracel/staged_file.h"
#include "tracel/target_check.h"
#include "tracel/utf16.h"

using namespace Gdiplus;

namespace {

using Encode = Status (*)(const GpImage&, const EncoderParameters&, tracel::imaging::ByteSink&);
using EncodeGray = Status (*)(const tracel::imaging::GrayPicture&, tracel::imaging::ByteSink&);

// The lossless formats store every pixel: a quality has nothing to change.
template <Status (*encode)(const GpImage&, tracel::imaging::ByteSink&)>
Status Lossless(const GpImage& image, const EncoderParameters&, tracel::imaging::ByteSink& sink) {
    // The parameters are dropped here, which lets a two-argument encoder fit the table's Encode
    // slot.
    return encode(image, sink);
}

// Both ends are inclusive.
struct QualityRange {
    int low, high;
};

struct EncoderEntry {
    ImageCodecInfo info;
    Encode encode;
    // Reads a gray picture's plane with the default parameters; without
    // one, the 24-bit picture is made.
    EncodeGray encodeGray = nullptr;
    // The qualities a lossy encoder takes; none: the quality is ignored.
    std::optional<QualityRange> quality = std::nullopt;
};

constexpr GUID kNoFormat{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Takes the fields that differ between encoders and fills the rest alike for all. The initialiser
// is positional, so its order must follow the fields of ImageCodecInfo.
ImageCodecInfo Info(CLSID clsid, const WCHAR* name, const WCHAR* description,
                    const WCHAR* extensions, const WCHAR* mime) {
    return ImageCodecInfo{
        clsid, kNoFormat, name, nullptr, description, extensions, mime, 0x00000001u /* encoder */,
        1,     0,         0,    nullptr, nullptr};
}

// List order is part of the interface: callers take the first MIME match.
const EncoderEntry kEncoders[] = {
    {Info({0xb069dace, 0x364e, 0x492b, {0x82, 0x75, 0xd2, 0xcd, 0x9c, 0x45, 0xa2, 0x5c}},
          u"Tracel BMP encoder", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp"),
     Lossless<tracel::imaging::EncodeBmp>},
    {Info({0x3dcfb18e, 0xb168, 0x4a9e, {0xa3, 0x2b, 0xd1, 0x2d, 0x06, 0x9f, 0x93, 0xf7}},
          u"Tracel JPEG encoder", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"),
     tracel::imaging::EncodeJpeg, tracel::imaging::EncodeGrayJpeg, QualityRange{1, 100}},
    {Info({0xee491007, 0x4d53, 0x4131, {0x9e, 0x11, 0x99, 0xc9, 0x77, 0x4a, 0x90, 0xcc}},
          u"Tracel GIF encoder", u"GIF", u"*.GIF", u"image/gif"),
     Lossless<tracel::imaging::EncodeGif>},
    {Info({0xdcd15649, 0x9939, 0x403b, {0xb1, 0x9e, 0x9a, 0x07, 0xe2, 0xe6, 0xd4, 0x54}},
          u"Tracel TIFF encoder", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"),
     Lossless<tracel::imaging::EncodeTiff>},
    {Info({0x6934442e, 0xef33, 0x4da5, {0x95, 0x81, 0x36, 0x8d, 0xf3, 0x61, 0x0a, 0xb7}},
          u"Tracel PNG encoder", u"PNG", u"*.PNG", u"image/png"),
     Lossless<tracel::imaging::EncodePng>, tracel::imaging::EncodeGrayPng},
    {Info({0xdefd9e39, 0x776a, 0x4b85, {0x87, 0xfb, 0xc4, 0xc4, 0x6c, 0x7d, 0x78, 0x77}},
          u"Tracel WebP encoder", u"WEBP", u"*.WEBP", u"image/webp"),
     tracel::imaging::EncodeWebp, tracel::imaging::EncodeGrayWebp, QualityRange{0, 100}},
};
// Derived from the table, so a new entry reaches both the size query and the count check in
// GdipGetImageEncoders.
constexpr UINT kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);

// The result points into the static table, so it stays valid and is not freed; null means no
// encoder has this class id.
const EncoderEntry* FindEntry(const CLSID& clsid) {
    for (const EncoderEntry& e : kEncoders)
        if (e.info.Clsid == clsid) return &e;
    return nullptr;
}

// A quality is tested only when one is given and the encoder has a range: 0 is refused for JPEG
// but taken for WebP, and 150 passes for PNG, which ignores it.
bool Accepts(const EncoderEntry& entry, const EncoderParameters& parameters) {
    if (!parameters.quality || !entry.quality) return true;
    return *parameters.quality >= entry.quality->low && *parameters.quality <= entry.quality->high;
}

// The common end of the save paths that start from a GpImage. All checks come before the sink is
// made, so a refused picture writes nothing to fd.
Status Run(const EncoderEntry& entry, const GpImage& image, const EncoderParameters& parameters,
           int fd) {
    // The file path has tested this already, before touching its target; callers that bring their
    // own descriptor rely on the test here.
    if (!Accepts(entry, parameters)) return InvalidParameter;
    if (image.locked) return ObjectBusy;
    if (tracel::imaging::ShouldFail(TracelFault::EncoderMemory)) return OutOfMemory;
    // Every encoder may rely on pixels in one of the stored formats.
    if (image.width == 0 || image.height == 0 || image.pixels.data() == nullptr)
        return InvalidParameter;
    if (BitsPerPixel(image.format) == 0) return UnsupportedFormat;
    tracel::imaging::ByteSink sink(fd);
    Status s = entry.encode(image, parameters, sink);
    // Bytes may still wait in the sink after the encoder succeeds, so only a good flush makes the
    // save Ok. An encoder's own error is kept rather than replaced by WriteFailed.
    if (s == Ok && !sink.Flush()) s = WriteFailed;
    return s;
}

Status FromErrno(int error) {
    return tracel::imaging::StatusFromErrno(error, WriteFailed);
}

}  // namespace

// First half of a two-step query: the caller allocates size bytes, then passes both numbers to
// GdipGetImageEncoders.
Status GdipGetImageEncodersSize(UINT* count, UINT* size) {
    if (count == nullptr || size == nullptr) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    *count = kEncoderCount;
    *size = kEncoderCount * sizeof(ImageCodecInfo);
    return Ok;
}

Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
    if (encoders == nullptr) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    // The count must match exactly, while a buffer larger than needed is accepted.
    if (count != kEncoderCount || size < kEncoderCount * sizeof(ImageCodecInfo))
        return InvalidParameter;
    for (UINT i = 0; i < kEncoderCount; ++i) encoders[i] = kEncoders[i].info;
    return Ok;
}

Status TracelGetEncoderQualityRange(const CLSID* encoder, INT* low, INT* high) {
    if (encoder == nullptr || low == nullptr || high == nullptr) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    const EncoderEntry* entry = FindEntry(*encoder);
    if (entry == nullptr) return InvalidParameter;
    // Tells a known encoder without a quality setting apart from an unknown class id, which gives
    // InvalidParameter. The outputs are written only on success, for example 1 and 100 for JPEG.
    if (!entry->quality) return NotImplemented;
    *low = entry->quality->low;
    *high = entry->quality->high;
    return Ok;
}

Status GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                           const EncoderParameters* parameters) {
    if (image == nullptr || filename == nullptr || encoder == nullptr) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    const EncoderEntry* entry = FindEntry(*encoder);
    if (entry == nullptr) return InvalidParameter;
    const EncoderParameters chosen = parameters != nullptr ? *parameters : EncoderParameters{};
    // Refused before the target is touched.
    if (!Accepts(*entry, chosen)) return InvalidParameter;
    std::string path;
    // An embedded null would cut the name short in system calls, and a trailing slash names a
    // folder. The empty test must stay ahead of back(), which needs at least one character.
    if (!tracel::Utf16ToUtf8(std::u16string_view(filename, tracel::Utf16Length(filename)), path) ||
        path.empty() || path.find('\0') != std::string::npos || path.back() == '/')
        return InvalidParameter;

    // The file the picture was read from is kept, as a file held open.
    tracel::KeptFiles kept;
    if (image->source) kept.Add(*image->source);
    const tracel::TargetCheck target = tracel::CheckTarget(path, true, kept);
    // Verdicts not listed here let the save go on.
    switch (target.verdict) {
        case tracel::TargetVerdict::Folder:
        case tracel::TargetVerdict::NotAFile:
            return NotAFile;
        case tracel::TargetVerdict::ReadOnly:  // replacing it would be a surprise
        case tracel::TargetVerdict::IsInput:
            return AccessDenied;
        default:
            break;
    }

    // Encoding goes to a staged file, and the target's name gets the new content only at Commit,
    // so a failed encode leaves an existing file as it was.
    tracel::StagedFile file;
    if (const int error = file.Create(path, target.Placement(), target.state.Kept()))
        return FromErrno(error);
    const Status s = Run(*entry, *image, chosen, file.fd());
    if (s != Ok) return s;  // the unfinished file goes with `file`
    // Run has flushed its sink by now, so the commit covers the whole encoded output. An error can
    // also come from the folder sync alone, after the commit itself succeeded.
    int error = file.Commit();
    // A saved file is one that survives a power cut: its name too.
    if (error == 0) error = tracel::SyncFolderOf(path);
    return error == 0 ? Ok : FromErrno(error);
}

// Writes straight to the caller's descriptor with no staging, so a failure midway can leave part
// of the output there.
Status TracelSaveImageToFd(GpImage* image, int fd, const CLSID* encoder,
                           const EncoderParameters* parameters) {
    if (image == nullptr || encoder == nullptr || fd < 0) return InvalidParameter;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    const EncoderEntry* entry = FindEntry(*encoder);
    if (entry == nullptr) return InvalidParameter;
    return Run(*entry, *image, parameters != nullptr ? *parameters : EncoderParameters{}, fd);
}

namespace tracel::imaging {

Status SaveGrayToFd(const GrayPicture& gray, int fd, const CLSID& encoder) {
    // A stride below the width would make neighbouring rows overlap.
    if (gray.data == nullptr || gray.width == 0 || gray.height == 0 || fd < 0 ||
        gray.stride < gray.width)
        return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    const EncoderEntry* entry = FindEntry(encoder);
    if (entry == nullptr) return InvalidParameter;
    // Encoders with a gray entry read the plane directly, which spares building a picture of three
    // bytes per pixel.
    if (entry->encodeGray != nullptr) {
        if (ShouldFail(TracelFault::EncoderMemory)) return OutOfMemory;
        ByteSink sink(fd);
        Status s = entry->encodeGray(gray, sink);
        if (s == Ok && !sink.Flush()) s = WriteFailed;
        return s;
    }
    std::unique_ptr<GpImage> image;
    if (const Status s =
            NewImage(gray.width, gray.height, PixelFormat24bppRGB, Fill::PaddingOnly, image);
        s != Ok)
        return s;
    // Each call writes only rows y0 up to but not including y1, so bands share no output and may
    // run side by side.
    ForRowBands(gray.height, std::size_t(gray.width) * 3, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* to = image->Row(y);
            // the row's grays land in its last third, then spread from the left
            const std::uint8_t* from = gray.GrayRow(y, to + 2 * std::size_t(gray.width));
            // Going left to right never overwrites a gray still to be read. With width 4 the grays
            // sit at bytes 8 to 11: pixel 2 writes bytes 6 to 8 after byte 8 was used for pixel 0,
            // and pixel 3 copies byte 11 into g before writing 9 to 11. From the right, the first
            // write would destroy the grays at 9 and 10.
            for (std::uint32_t x = 0; x < gray.width; ++x, to += 3) {
                const std::uint8_t g = from[x];
                to[0] = to[1] = to[2] = g;
            }
        }
    });
    // Default parameters carry the same meaning as on the gray path, which takes none.
    return Run(*entry, *image, EncoderParameters{}, fd);
}

}  // namespace tracel::imaging
