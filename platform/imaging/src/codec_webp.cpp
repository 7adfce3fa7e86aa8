// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeWebp(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodeWebp(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
