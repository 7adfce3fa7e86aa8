// Decoding entry points: read the file, recognise the format, decode, stand
// the picture upright. The file is closed before the pixels are decoded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "codecs.h"
#include "tracel/utf16.h"

using namespace Gdiplus;

namespace tracel::imaging {

namespace {

// A HEIF file names a HEIF brand in its ftyp box, as the main brand or as one
// of the compatible brands after the minor version (libheif reads those).
bool HasHeifBrand(Bytes f) {
    static const char* const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                          "mif1", "mif2", "msf1", "avif", "avis"};
    auto isHeif = [&](std::size_t at) {
        for (const char* brand : kBrands)
            if (std::memcmp(f.data() + at, brand, 4) == 0) return true;
        return false;
    };
    if (f.size() < 12) return false;
    if (isHeif(8)) return true;
    const std::uint32_t boxSize =
        std::uint32_t(f[0]) << 24 | std::uint32_t(f[1]) << 16 | std::uint32_t(f[2]) << 8 | f[3];
    const std::size_t end = std::min<std::size_t>(boxSize, f.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (isHeif(at)) return true;
    return false;
}

}  // namespace

FileKind SniffFileKind(Bytes f) {
    auto starts = [&](std::size_t at, const char* magic, std::size_t n) {
        return f.size() >= at + n && std::memcmp(f.data() + at, magic, n) == 0;
    };
    if (starts(0, "\xFF\xD8\xFF", 3)) return FileKind::Jpeg;
    if (starts(0, "\x89PNG\r\n\x1A\n", 8)) return FileKind::Png;
    if (starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6)) return FileKind::Gif;
    if (starts(0, "BM", 2)) return FileKind::Bmp;
    if (starts(0, "II*\0", 4) || starts(0, "MM\0*", 4) || starts(0, "II+\0", 4) ||
        starts(0, "MM\0+", 4))
        return FileKind::Tiff;
    if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return FileKind::Webp;
    if (starts(4, "ftyp", 4) && HasHeifBrand(f)) return FileKind::Heif;
    return FileKind::Unknown;
}

namespace {

constexpr std::uint64_t kMaxFileBytes = std::uint64_t(2) << 30;  // 2 GiB

Status FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return FileNotFound;
        case EACCES:
        case EPERM:
            return AccessDenied;
        case EISDIR:
            return NotAFile;
        case ENOMEM:
            return OutOfMemory;
        default:
            return ReadFailed;
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Status ReadWholeFile(const std::string& path, std::unique_ptr<std::uint8_t[]>& data,
                     std::size_t& size) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) return FromErrno(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return NotAFile;
    if (st.st_size == 0) return EmptyFile;
    if (std::uint64_t(st.st_size) > kMaxFileBytes) return ImageTooLarge;
    size = static_cast<std::size_t>(st.st_size);
    data.reset(new (std::nothrow) std::uint8_t[size]);
    if (!data) return OutOfMemory;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, data.get() + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadFailed;
        }
        if (n == 0) break;  // the file shrank while we read it
        got += static_cast<std::size_t>(n);
    }
    size = got;
    return size == 0 ? EmptyFile : Ok;
}

Status DecodeBytes(Bytes bytes, GpBitmap** bitmap) {
    Decoded decoded;
    Status s = UnknownImageFormat;
    switch (SniffFileKind(bytes)) {
        case FileKind::Jpeg:
            s = DecodeJpeg(bytes, decoded);
            break;
        case FileKind::Png:
            s = DecodePng(bytes, decoded);
            break;
        case FileKind::Gif:
            s = DecodeGif(bytes, decoded);
            break;
        case FileKind::Bmp:
            s = DecodeBmp(bytes, decoded);
            break;
        case FileKind::Tiff:
            s = DecodeTiff(bytes, decoded);
            break;
        case FileKind::Webp:
            s = DecodeWebp(bytes, decoded);
            break;
        case FileKind::Heif:
            s = DecodeHeif(bytes, decoded);
            break;
        case FileKind::Unknown:
            return UnknownImageFormat;
    }
    if (s != Ok) return s;
    if (!decoded.image) return GenericError;
    if (decoded.orientation >= 2 && decoded.orientation <= 8) {
        s = ApplyOrientation(decoded.image, decoded.orientation);
        if (s != Ok) return s;
    }
    *bitmap = decoded.image.release();
    return Ok;
}

}  // namespace
}  // namespace tracel::imaging

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
    if (filename == nullptr || bitmap == nullptr) return InvalidParameter;
    *bitmap = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    std::string path;
    if (!tracel::Utf16ToUtf8(std::u16string_view(filename, tracel::Utf16Length(filename)), path) ||
        path.empty() || path.find('\0') != std::string::npos)
        return InvalidParameter;
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (Status s = tracel::imaging::ReadWholeFile(path, data, size); s != Ok) return s;
    return tracel::imaging::DecodeBytes({data.get(), size}, bitmap);
}

Status TracelCreateBitmapFromMemory(const void* data, std::size_t size, GpBitmap** bitmap) {
    if (bitmap == nullptr || (data == nullptr && size != 0)) return InvalidParameter;
    *bitmap = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    if (size == 0) return EmptyFile;
    return tracel::imaging::DecodeBytes({static_cast<const std::uint8_t*>(data), size}, bitmap);
}
