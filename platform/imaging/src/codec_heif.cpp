// PLACEHOLDER: being written.
#include "codecs.h"

namespace tracel::imaging {
Status DecodeHeif(Bytes, Decoded&) { return Gdiplus::UnknownImageFormat; }
}  // namespace tracel::imaging
