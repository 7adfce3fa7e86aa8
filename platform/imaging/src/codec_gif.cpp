// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeGif(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodeGif(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
