// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeTiff(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
Status EncodeTiff(const GpImage&, ByteSink&) { return Gdiplus::NotImplemented; }
}  // namespace tracel::imaging
