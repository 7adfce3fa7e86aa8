// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodePng(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodePng(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
