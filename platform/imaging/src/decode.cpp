// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding entry points: map the file (or read the pipe), recognise the
// format, decode, stand the picture upright.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "byte_source.h"
#include "codecs.h"
#include "errno_status.h"
#include "tracel/utf16.h"

using namespace Gdiplus;

namespace tracel::imaging {

namespace {

// A HEIF file names a HEIF brand in its ftyp box, as the main brand or as one
// of the compatible brands after the minor version (libheif reads those).
bool HasHeifBrand(Bytes f) {
    static const char* const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                          "mif1", "mif2", "msf1", "avif", "avis"};
    // Compares four bytes without a bounds check; the callers below make sure that at + 4 lies
    // within the file.
    auto isHeif = [&](std::size_t at) {
        for (const char* brand : kBrands)
            if (std::memcmp(f.data() + at, brand, 4) == 0) return true;
        return false;
    };
    // Twelve bytes hold the box size, "ftyp" and the main brand.
    if (f.size() < 12) return false;
    if (isHeif(8)) return true;
    const std::uint32_t boxSize =
        std::uint32_t(f[0]) << 24 | std::uint32_t(f[1]) << 16 | std::uint32_t(f[2]) << 8 | f[3];
    // The size the box states is not trusted beyond the file's real length. A box of 24 bytes has
    // compatible brands at 16 and 20; a stated size below 20 leaves none to look at.
    const std::size_t end = std::min<std::size_t>(boxSize, f.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (isHeif(at)) return true;
    return false;
}

}  // namespace

FileKind SniffFileKind(Bytes f) {
    // The length is passed in because some signatures contain zero bytes, which would end a C
    // string early. A file too short for the signature simply does not match.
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
    // Bytes 4 to 7 lie between the two tags and are not compared.
    if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return FileKind::Webp;
    if (starts(4, "ftyp", 4) && HasHeifBrand(f)) return FileKind::Heif;
    return FileKind::Unknown;
}

namespace {

Status FromErrno(int error) {
    return StatusFromErrno(error, ReadFailed);
}

// Closes the descriptor on every way out of the function that opened it. DecodeFd takes a plain
// int, so a descriptor that belongs to the caller is left open.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// ---- files mapped, not read ----
// A decoder touches only the pages it reads, so memory follows the picture,
// not the file: whatever follows the format's end is never read. A file cut
// short while mapped would raise SIGBUS; the handler puts zeros in the
// missing pages and marks the mapping, and the decode then fails.

struct LiveMapping {
    // A begin of 0 means a free slot, 1 a slot taken but not yet live, and otherwise the address
    // of the mapping. The fields are atomic because the signal handler and other threads read them
    // without a lock.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
constexpr std::size_t kLiveMappings = 4096;  // above any number of files decoded at once
LiveMapping g_live[kLiveMappings];
struct sigaction g_previousBusAction {};
std::uintptr_t g_pageSize = 4096;

// Ours is a fault the kernel raised (si_code above 0: no kill or raise) at an
// address inside a live mapping.
bool IsOurs(const siginfo_t* info) {
    if (info == nullptr || info->si_code <= 0) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (LiveMapping& m : g_live) {
        const std::uintptr_t begin = m.begin.load(), end = m.end.load();
        if (begin == 0 || at < begin || at >= end) continue;
        void* page = reinterpret_cast<void*>(at & ~(g_pageSize - 1));
        if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            return false;
        m.cut.store(true);
        return true;
    }
    return false;
}

// Any other bus error is handed on as the process would have had it: to the
// handler it had, ignored, or its default action (ending the process, for a
// fault and for a signal sent alike).
void OnBusError(int signal, siginfo_t* info, void* context) {
    if (IsOurs(info)) return;
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        if (g_previousBusAction.sa_sigaction != nullptr) {
            g_previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previousBusAction.sa_handler == SIG_IGN) {
        return;
    } else if (g_previousBusAction.sa_handler != SIG_DFL) {
        g_previousBusAction.sa_handler(signal);
        return;
    }
    ::sigaction(SIGBUS, &g_previousBusAction, nullptr);
    ::raise(signal);  // not blocked (SA_NODEFER): the default action now
}

// Installs the handler once for the process, at the first mapping. A SIGBUS handler that the
// process installs later replaces it, and it is not put back.
void WatchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler computes with the page size, so it is set before the handler can run.
        g_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // SA_SIGINFO brings the fault address that the handler searches by; SA_NODEFER leaves
        // SIGBUS unblocked while it runs.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

// A whole regular file, mapped read-only for the life of the object.
class MappedFile {
  public:
    MappedFile() = default;
    // The mapping and its slot have one owner; a copy would release both twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // The slot is given up before the memory is unmapped, since the same addresses may soon belong
    // to something else. Within the slot, end is cleared first: once begin is 0 another thread may
    // claim the slot, and a late store would wipe the end it had set.
    ~MappedFile() {
        if (slot_ != nullptr) {
            slot_->end.store(0);
            slot_->begin.store(0);
        }
        if (data_ != nullptr) ::munmap(data_, size_);
    }

    Status Map(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return FromErrno(errno);
        if (!S_ISREG(st.st_mode)) return NotAFile;
        if (st.st_size == 0) return EmptyFile;
        if (std::uint64_t(st.st_size) > std::numeric_limits<std::size_t>::max()) return OutOfMemory;
        size_ = static_cast<std::size_t>(st.st_size);
        WatchBusErrors();
        for (LiveMapping& m : g_live) {
            std::uintptr_t free = 0;
            if (m.begin.compare_exchange_strong(free, 1)) {  // taken, not yet live
                slot_ = &m;
                break;
            }
        }
        if (slot_ == nullptr) return ReadFailed;  // more files open at once than watched
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data_ == MAP_FAILED) {
            data_ = nullptr;
            return errno == ENOMEM ? OutOfMemory : ReadFailed;
        }
        slot_->cut.store(false);
        const auto begin = reinterpret_cast<std::uintptr_t>(data_);
        slot_->end.store(begin + size_);
        slot_->begin.store(begin);
        // Read in order, and let pages go once read.
        (void)::madvise(data_, size_, MADV_SEQUENTIAL);
        return Ok;
    }
    Bytes bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }
    // The file was cut short while mapped: what was read is not the file.
    bool Cut() const { return slot_ != nullptr && slot_->cut.load(); }
    // Lets the pages before `offset` go from the process's memory, at least
    // a MiB at a time; one read again comes back from the file.
    void LetGoBefore(std::size_t offset) noexcept {
        constexpr std::size_t kAtLeast = std::size_t(1) << 20;
        const std::size_t end = std::min(offset, size_) & ~std::size_t(g_pageSize - 1);
        if (data_ == nullptr || end < letGo_ + kAtLeast) return;
        (void)::madvise(static_cast<std::uint8_t*>(data_) + letGo_, end - letGo_, MADV_DONTNEED);
        letGo_ = end;
    }
    // Lets the whole pages within [begin, end) go, wherever they lie.
    void LetGo(std::size_t begin, std::size_t end) const noexcept {
        const std::size_t page = g_pageSize;
        const std::size_t from = (begin + page - 1) & ~(page - 1);
        const std::size_t to = std::min(end, size_) & ~(page - 1);
        if (data_ == nullptr || to <= from) return;
        (void)::madvise(static_cast<std::uint8_t*>(data_) + from, to - from, MADV_DONTNEED);
    }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t letGo_ = 0;
    LiveMapping* slot_ = nullptr;
};

// Hands a JPEG's rows on, and lets the mapped file's pages go about as far
// as the decode has come: a JPEG's rows take about their share of the
// file each, and a page let go before its time is only read again (from the
// page cache), so the file and the drawing are not both held at once.
class FileLettingGo final : public RowStream {
  public:
    FileLettingGo(RowStream& rows, MappedFile& file) : rows_(rows), file_(file) {}
    Status Start(std::uint32_t width, std::uint32_t height, int orientation) noexcept override {
        height_ = height;
        return rows_.Start(width, height, orientation);
    }
    std::uint8_t* Row(std::uint32_t y) noexcept override { return rows_.Row(y); }
    void Done(std::uint32_t rows) noexcept override {
        rows_.Done(rows);
        // Kept behind the rows' share: an eighth of the file, and 1 MiB.
        const std::size_t size = file_.bytes().size();
        const std::size_t share = std::size_t(double(size) * rows / std::max(1u, height_));
        const std::size_t kept = std::max(size / 8, std::size_t(1) << 20);
        if (share > kept) file_.LetGoBefore(share - kept);
    }
    Status Failure() const noexcept override { return rows_.Failure(); }
    // Pieces read their own parts of the file and say what they have read.
    bool TakesPieces() const noexcept override { return rows_.TakesPieces(); }
    Status StartPieces(std::span<const std::uint32_t> firstRows) noexcept override {
        return rows_.StartPieces(firstRows);
    }
    std::uint8_t* PieceRow(unsigned piece, std::uint32_t y) noexcept override {
        return rows_.PieceRow(piece, y);
    }
    void PieceDone(unsigned piece, std::uint32_t rows) noexcept override {
        rows_.PieceDone(piece, rows);
    }
    void EndPieces(bool sound) noexcept override { rows_.EndPieces(sound); }
    void LetGoOf(std::size_t begin, std::size_t end) noexcept override { file_.LetGo(begin, end); }

  private:
    RowStream& rows_;
    MappedFile& file_;
    std::uint32_t height_ = 0;
};

// The decoded picture turned as its EXIF orientation says, handed out.
Status Upright(Decoded& decoded, GpBitmap** bitmap) {
    if (!decoded.image) return GenericError;
    if (decoded.orientation >= 2 && decoded.orientation <= 8) {
        if (const Status s = ApplyOrientation(decoded.image, decoded.orientation); s != Ok)
            return s;
    }
    *bitmap = decoded.image.release();
    return Ok;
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
    return Upright(decoded, bitmap);
}

Status DecodeFd(int fd, GpBitmap** bitmap) {
    MappedFile file;
    if (const Status s = file.Map(fd); s != Ok) return s;
    GpBitmap* decoded = nullptr;
    const Status s = DecodeBytes(file.bytes(), &decoded);
    // Checked even when the decode succeeded, since a decoder may accept the zeros put in for
    // missing pages. That picture is disposed of here, as the caller gets only the status.
    if (file.Cut()) {
        if (decoded != nullptr) GdipDisposeImage(decoded);
        return DamagedImage;
    }
    *bitmap = decoded;
    return s;
}

// A pipe is read whole, for the formats not decoded as they arrive, up to this much.
constexpr std::size_t kMaxPipeBytes = std::size_t(2) << 30;

Status DecodePipe(int fd, RowStream* upright, bool& streamed, GpBitmap** bitmap) {
    streamed = false;
    ByteSource pipe(fd);
    // The signature is read ahead and so handed to the decoder with the rest.
    const Bytes head = pipe.Ahead(16);
    if (pipe.failure() != Ok) return pipe.failure();
    if (head.empty()) return EmptyFile;
    Decoded decoded;
    Status s = Ok;
    switch (SniffFileKind(head)) {
        case FileKind::Jpeg:
            s = DecodeJpegPipe(pipe, upright, streamed, decoded);
            if (streamed) return s;
            break;
        case FileKind::Png:
            s = DecodePngPipe(pipe, decoded);
            break;
        default: {
            Bytes whole;
            if (const Status read = pipe.ReadAll(kMaxPipeBytes, whole); read != Ok) return read;
            return DecodeBytes(whole, bitmap);
        }
    }
    if (s != Ok) return s;
    return Upright(decoded, bitmap);
}

}  // namespace

Status StreamPictureFromPipe(int fd, RowStream* upright, bool& streamed, GpBitmap** bitmap) {
    streamed = false;
    if (fd < 0 || bitmap == nullptr) return InvalidParameter;
    *bitmap = nullptr;
    if (!LibraryStarted()) return WrongState;
    return DecodePipe(fd, upright, streamed, bitmap);
}

// Ok with isJpeg false means that another format was found and the stream was not touched, so the
// caller can decode it another way. Once isJpeg is true, the status is that of the JPEG decode.
Status StreamJpegFromMemory(const void* data, std::size_t size, RowStream& stream, bool& isJpeg) {
    isJpeg = false;
    if (data == nullptr && size != 0) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    if (size == 0) return EmptyFile;
    const Bytes bytes{static_cast<const std::uint8_t*>(data), size};
    if (SniffFileKind(bytes) != FileKind::Jpeg) return Ok;
    isJpeg = true;
    return DecodeJpegRows(bytes, stream);
}

Status StreamJpegFromFd(int fd, RowStream& stream, bool& isJpeg) {
    isJpeg = false;
    if (fd < 0) return InvalidParameter;
    if (!LibraryStarted()) return WrongState;
    MappedFile file;
    if (const Status s = file.Map(fd); s != Ok) return s;
    if (SniffFileKind(file.bytes()) != FileKind::Jpeg) return Ok;
    isJpeg = true;
    FileLettingGo rows(stream, file);
    const Status s = DecodeJpegRows(file.bytes(), rows);
    return file.Cut() ? DamagedImage : s;
}

}  // namespace tracel::imaging

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
    if (filename == nullptr || bitmap == nullptr) return InvalidParameter;
    *bitmap = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    std::string path;
    if (!tracel::Utf16ToUtf8(std::u16string_view(filename, tracel::Utf16Length(filename)), path) ||
        path.empty() || path.find('\0') != std::string::npos)
        return InvalidParameter;
    tracel::imaging::Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) return tracel::imaging::FromErrno(errno);
    const Status s = tracel::imaging::DecodeFd(file.fd, bitmap);
    if (s == Ok && *bitmap != nullptr) (*bitmap)->source = tracel::IdentityOfFile(file.fd);
    return s;
}

// The descriptor is not closed, and its read position does not matter: the file is mapped from
// offset 0.
Status TracelCreateBitmapFromFd(int fd, GpBitmap** bitmap) {
    if (fd < 0 || bitmap == nullptr) return InvalidParameter;
    *bitmap = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    return tracel::imaging::DecodeFd(fd, bitmap);
}

Status TracelCreateBitmapFromPipe(int fd, GpBitmap** bitmap) {
    bool streamed = false;
    return tracel::imaging::StreamPictureFromPipe(fd, nullptr, streamed, bitmap);
}

// A null pointer is accepted with size 0 and reported as EmptyFile; with any other size it is
// InvalidParameter.
Status TracelCreateBitmapFromMemory(const void* data, std::size_t size, GpBitmap** bitmap) {
    if (bitmap == nullptr || (data == nullptr && size != 0)) return InvalidParameter;
    *bitmap = nullptr;
    if (!tracel::imaging::LibraryStarted()) return WrongState;
    if (size == 0) return EmptyFile;
    return tracel::imaging::DecodeBytes({static_cast<const std::uint8_t*>(data), size}, bitmap);
}
