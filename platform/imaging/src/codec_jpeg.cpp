// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeJpeg(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodeJpeg(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
