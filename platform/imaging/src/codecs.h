// SPDX-License-Identifier: GPL-3.0-or-later
// What each codec file provides. Decoders read a whole file held in memory
// and must check every length and offset against it; they build the picture
// with NewImage (which applies the pixel limit) only after the header has
// been checked with CheckPictureSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "byte_sink.h"
#include "image.h"
#include "tracel/row_stream.h"

namespace tracel::imaging {

using Bytes = std::span<const std::uint8_t>;

struct Decoded {
    std::unique_ptr<GpImage> image;
    // EXIF orientation 1..8 found in the file and not yet applied; 1 = upright.
    int orientation = 1;
};

// Each returns Ok and a picture, or a status and no picture. The format is
// one the file's signature named, so "not this format" is DamagedImage.
Status DecodeJpeg(Bytes file, Decoded& out);
// The same decode into a stream of rows; the orientation is the stream's to apply.
Status DecodeJpegRows(Bytes file, RowStream& stream);
Status DecodePng(Bytes file, Decoded& out);
// JPEG and PNG from a pipe, decoded as the bytes arrive. An upright JPEG
// goes row by row into `upright` when there is one (`streamed` set); every
// other picture comes back whole, its orientation not yet applied.
class ByteSource;
Status DecodeJpegPipe(ByteSource& pipe, RowStream* upright, bool& streamed, Decoded& out);
Status DecodePngPipe(ByteSource& pipe, Decoded& out);
Status DecodeGif(Bytes file, Decoded& out);
Status DecodeBmp(Bytes file, Decoded& out);
Status DecodeTiff(Bytes file, Decoded& out);
Status DecodeWebp(Bytes file, Decoded& out);
Status DecodeHeif(Bytes file, Decoded& out);  // HEIC and AVIF

enum class FileKind { Unknown, Jpeg, Png, Gif, Bmp, Tiff, Webp, Heif };
FileKind SniffFileKind(Bytes file);

// Encoders write the whole file to the sink. The dispatcher hands them only
// pictures with pixels in a stored format, and to the lossy ones only
// parameters in their range; a size or format a file format cannot hold is
// UnsupportedFormat.
Status EncodeBmp(const GpImage& image, ByteSink& sink);
Status EncodeJpeg(const GpImage& image, const EncoderParameters& parameters, ByteSink& sink);
Status EncodeGif(const GpImage& image, ByteSink& sink);
Status EncodeTiff(const GpImage& image, ByteSink& sink);
Status EncodePng(const GpImage& image, ByteSink& sink);
Status EncodeWebp(const GpImage& image, const EncoderParameters& parameters, ByteSink& sink);
// The bytes EncodePng, EncodeJpeg and EncodeWebp (by default) write for the
// 24-bit picture a gray one stands for, read from its plane.
Status EncodeGrayPng(const GrayPicture& gray, ByteSink& sink);
Status EncodeGrayJpeg(const GrayPicture& gray, ByteSink& sink);
Status EncodeGrayWebp(const GrayPicture& gray, ByteSink& sink);

// The orientation value of an EXIF block (starting at the TIFF header, after
// any "Exif\0\0" prefix has been removed), or 1 when absent or unreadable.
int ExifOrientation(Bytes tiffHeader);

// Turns a picture upright from EXIF orientation 2..8.
Status ApplyOrientation(std::unique_ptr<GpImage>& image, int orientation);

}  // namespace tracel::imaging
