// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeBmp(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodeBmp(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
