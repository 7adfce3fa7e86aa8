// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/file_drawing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "tracel/errno_text.h"
#include "tracel/flatten.h"
#include "tracel/image_objects.h"
#include "tracel/row_stream.h"
#include "tracel/streamed_drawing.h"
#include "tracel/target_check.h"

namespace tracel {

using namespace Gdiplus;

// Draws one picture from a path, descriptor, pipe or memory and writes the drawing to a path,
// descriptor or byte vector. DrawPictureFile checks a path target first, lets FileDrawing draw,
// and then encodes. Draw tries to stream a JPEG while it decodes and otherwise works on a whole
// decoded bitmap; the result sits in streamed_ or picture_, and Encode writes whichever is set, so
// Draw has to come first. Failures travel as a DrawingStatus with the step, the imaging status,
// the errno value and a text.
PictureInput PictureInput::FromPath(std::string path) {
    PictureInput input;
    input.kind = Path;
    input.path = std::move(path);
    return input;
}

// Draw closes only a descriptor it opened itself, so this one remains the caller's to close.
PictureInput PictureInput::FromDescriptor(int fd) {
    PictureInput input;
    input.kind = Descriptor;
    input.fd = fd;
    return input;
}

// The kind matters: Draw may read a plain descriptor twice, once to stream and once to decode
// whole, which a pipe could not supply.
PictureInput PictureInput::FromPipe(int fd) {
    PictureInput input;
    input.kind = Pipe;
    input.fd = fd;
    return input;
}

// Only the pointer and size are stored, so the bytes must stay valid until Draw has returned.
PictureInput PictureInput::FromMemory(const std::uint8_t* bytes, std::size_t size) {
    PictureInput input;
    input.kind = Memory;
    input.bytes = bytes;
    input.size = size;
    return input;
}

DrawingOutput DrawingOutput::ToPath(std::string path, const CLSID& encoder,
                                    StagedFile::Placement placement,
                                    std::optional<ReplacedFile> replacing) {
    DrawingOutput output;
    output.kind = Path;
    output.encoder = encoder;
    output.path = std::move(path);
    output.placement = placement;
    output.replacing = replacing;
    return output;
}

DrawingOutput DrawingOutput::ToDescriptor(int fd, const CLSID& encoder) {
    DrawingOutput output;
    output.kind = Descriptor;
    output.encoder = encoder;
    output.fd = fd;
    return output;
}

// Stores a pointer to the caller's vector, which must outlive this output; EncodeToMemory resizes
// it and overwrites what it held.
DrawingOutput DrawingOutput::ToMemory(std::vector<std::uint8_t>& memory, const CLSID& encoder) {
    DrawingOutput output;
    output.kind = Memory;
    output.encoder = encoder;
    output.memory = &memory;
    return output;
}

// True only when memory ran out while reading, flattening or drawing; the same status from the
// write step does not count.
bool DrawingStatus::ShortOfMemory() const {
    return outcome == Failed && status == OutOfMemory &&
           (step == DrawingStep::Read || step == DrawingStep::Flatten || step == DrawingStep::Draw);
}

// Groups errno values that come to the same thing for a user: a missing file and a path that runs
// through a non-folder both read as not found. Values without a case keep the system's own text.
std::string OpenFailureReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return StatusText(FileNotFound);
        case EACCES:
        case EPERM:
            return StatusText(AccessDenied);
        case ELOOP:
            return StatusText(SymbolicLinkLoop);
        case ENAMETOOLONG:
            return "file name too long";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        case ENOMEM:
            return StatusText(OutOfMemory);
        default:
            return "cannot open: " + ErrnoText(error);
    }
}

namespace {

// Expects a format other than 24-bit RGB and judges by the format alone, so a 32-bit ARGB picture
// counts as transparent even if every pixel is opaque.
const char* WhyNotDrawn(PixelFormat format) {
    switch (format) {
        case PixelFormat32bppARGB:
            return "the picture has transparency";
        case PixelFormat8bppIndexed:
            return "the picture has a palette";
        default:
            return "the picture is not 24-bit colour";
    }
}

// A descriptor this code opened, closed when it goes or once the file is read.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Close(); }
    // Setting fd to -1 makes a second call do nothing. Draw closes early and the destructor closes
    // again, by which time the same number could belong to another file.
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Marks `status` as failed but keeps what it already carries, such as the pixel count. Callers
// pass Ok as `imaging` when the system reported the error, and 0 as `error` when the imaging side
// did.
DrawingStatus Failure(DrawingStatus status, DrawingStep step, Status imaging, int error,
                      std::string reason) {
    status.outcome = DrawingStatus::Failed;
    status.step = step;
    status.status = imaging;
    status.error = error;
    status.reason = std::move(reason);
    return status;
}

}  // namespace

FileDrawing::FileDrawing(RenderMode mode, bool flatten, std::string limitHint)
    : mode_(mode), flatten_(flatten), limitHint_(std::move(limitHint)) {}

FileDrawing::~FileDrawing() = default;

std::string FileDrawing::ReadReason(Status status) const {
    std::string reason = StatusText(status);
    // Only this status names the limit. The hint follows "pixels" directly, so it must bring its
    // own leading space or punctuation.
    if (status == ImageTooLarge)
        reason +=
            " (over " + std::to_string(TracelGetMaxDecodePixels()) + " pixels" + limitHint_ + ")";
    return reason;
}

// Needs streamed_ to be set; `fd` is not used for a memory input.
Status FileDrawing::ReadStreamed(const PictureInput& input, int fd, bool& isJpeg) {
    // While the ring is full this thread helps draw it; isolated, it takes
    // only those bands, never other work of the arena (another file of a batch).
    return tbb::this_task_arena::isolate([&] {
        return input.kind == PictureInput::Memory
                   ? imaging::StreamJpegFromMemory(input.bytes, input.size, *streamed_, isJpeg)
                   : imaging::StreamJpegFromFd(fd, *streamed_, isJpeg);
    });
}

DrawingStatus FileDrawing::Draw(const PictureInput& input) {
    // Clears the results of an earlier call, so that if this input cannot be opened Encode returns
    // WrongState instead of writing the previous drawing.
    streamed_.reset();
    picture_.reset();
    identity_.reset();
    DrawingStatus status;
    // Branches off before the open and fstat below, so identity_ stays empty for a pipe.
    if (input.kind == PictureInput::Pipe) return DrawFromPipe(input.fd, std::move(status));
    // Opened here, so that a failure says what the system said.
    OwnedFd owned;
    int fd = input.fd;
    if (input.kind == PictureInput::Path) {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, O_NOCTTY
        // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor
        // out of programs started later.
        owned.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (owned.fd < 0)
            return Failure(status, DrawingStep::Open, Ok, errno, OpenFailureReason(errno));
        fd = owned.fd;
    }
    struct stat st {};
    // A failed fstat does not stop the drawing; it only leaves identity_ empty, as a memory input
    // does.
    if (input.kind != PictureInput::Memory && ::fstat(fd, &st) == 0)
        identity_ = std::pair(st.st_dev, st.st_ino);

    // An upright JPEG is drawn while it decodes and never held whole.
    streamed_ = std::make_unique<StreamedDrawing>(mode_);
    bool isJpeg = false;
    const Status streamedRead = ReadStreamed(input, fd, isJpeg);
    // For an upright JPEG the streamed result is final even when the read failed: it is not
    // decoded a second time. Every other picture, a turned JPEG included, ignores streamedRead and
    // goes on to the whole decode.
    if (isJpeg && !streamed_->Turned()) {
        owned.Close();
        return FinishStreamed(streamedRead, std::move(status));
    }
    // Must go before the whole decode is used, because Encode prefers streamed_ to picture_ and
    // would write the abandoned stream. It also frees the stream's memory before the bitmap takes
    // its own.
    streamed_.reset();

    GpBitmap* native = nullptr;
    const Status read = input.kind == PictureInput::Memory
                            ? TracelCreateBitmapFromMemory(input.bytes, input.size, &native)
                            : TracelCreateBitmapFromFd(fd, &native);
    owned.Close();
    return DrawDecoded(read, native, std::move(status));
}

// A pipe is read once: an upright JPEG is drawn as it arrives, any other
// picture (a turned JPEG too) comes whole from the same reading.
DrawingStatus FileDrawing::DrawFromPipe(int fd, DrawingStatus status) {
    streamed_ = std::make_unique<StreamedDrawing>(mode_);
    bool streamed = false;
    GpBitmap* native = nullptr;
    const Status read = tbb::this_task_arena::isolate(
        [&] { return imaging::StreamPictureFromPipe(fd, streamed_.get(), streamed, &native); });
    if (streamed) return FinishStreamed(read, std::move(status));
    streamed_.reset();
    return DrawDecoded(read, native, std::move(status));
}

// The streamed drawing once its decode ended with `read`.
DrawingStatus FileDrawing::FinishStreamed(Status read, DrawingStatus status) {
    // Finish runs only after a complete read; a read error is passed on unchanged.
    const Status drawn = read == Ok ? streamed_->Finish() : read;
    // A failed decode and a failed drawing both end up in `drawn`, so the status alone cannot tell
    // them apart; DrawingFailed() decides which step is reported.
    if (drawn != Ok)
        return streamed_->DrawingFailed()
                   ? Failure(std::move(status), DrawingStep::Draw, drawn, 0,
                             std::string("drawing failed: ") + StatusText(drawn))
                   : Failure(std::move(status), DrawingStep::Read, drawn, 0, ReadReason(drawn));
    const imaging::GrayPicture gray = streamed_->Gray();
    status.pixels = std::uint64_t(gray.width) * gray.height;
    status.outcome = DrawingStatus::Drawn;
    return status;
}

// The whole picture once its decode ended with `read`, drawn.
DrawingStatus FileDrawing::DrawDecoded(Status read, GpBitmap* native, DrawingStatus status) {
    // Ok without a bitmap is a failure too and is reported as GenericError. A bitmap that came
    // along with an error is disposed here, since picture_ has not taken it over.
    if (read != Ok || native == nullptr) {
        if (native != nullptr) GdipDisposeImage(native);
        const Status failed = read == Ok ? GenericError : read;
        return Failure(std::move(status), DrawingStep::Read, failed, 0, ReadReason(failed));
    }
    picture_ = std::make_unique<Bitmap>(native);
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, more than 32 bits can hold.
    status.pixels = std::uint64_t(picture_->GetWidth()) * picture_->GetHeight();
    return DrawWhole(std::move(status));
}

// Draws picture_ in place. A picture that is not 24-bit RGB is first flattened onto white or,
// without flatten_, left as decoded for Encode to write.
DrawingStatus FileDrawing::DrawWhole(DrawingStatus status) {
    const PixelFormat decoded = picture_->GetPixelFormat();
    // ApplyDrawingSteps returns Ok for other formats without drawing anything, so without this
    // test an untouched picture would be reported as Drawn.
    if (decoded != PixelFormat24bppRGB) {
        if (!flatten_) {
            status.outcome = DrawingStatus::WrittenAsDecoded;
            status.reason = std::string("not drawn, written as decoded: ") + WhyNotDrawn(decoded);
            return status;
        }
        Status flattened = Ok;
        std::unique_ptr<Bitmap> flat = FlattenOntoWhite(*picture_, flattened);
        if (!flat)
            return Failure(std::move(status), DrawingStep::Flatten, flattened, 0,
                           std::string("cannot flatten: ") + StatusText(flattened));
        // The old picture is the source of the flattening, so it is released only once the flat
        // copy exists.
        picture_ = std::move(flat);
    }
    // A step that failed leaves a partial drawing, which must not pass for a result.
    if (const Status drawn = ApplyDrawingSteps(*picture_, mode_); drawn != Ok)
        return Failure(std::move(status), DrawingStep::Draw, drawn, 0,
                       std::string("drawing failed: ") + StatusText(drawn));
    status.outcome = DrawingStatus::Drawn;
    return status;
}

// Returns WrongState when neither result is set, as before Draw or after a failed open. It does
// not look at how the drawing went: a failed stream leaves streamed_ set, so callers must check
// the status from Draw first.
Status FileDrawing::Encode(int fd, const CLSID& encoder) const {
    if (streamed_) return imaging::SaveGrayToFd(streamed_->Gray(), fd, encoder);
    if (picture_) return TracelSaveImageToFd(picture_->GetNativeImage(), fd, &encoder);
    return WrongState;
}

namespace {

std::string CannotWrite(const std::string& path, const std::string& reason) {
    return "cannot write '" + path + "': " + reason;
}

// The drawing put in place at the output's path; "" and 0 or why not.
DrawingStatus WriteToPath(const FileDrawing& drawing, const DrawingOutput& output,
                          std::optional<ReplacedFile> replacing, DrawingStatus status) {
    StagedFile file;
    // Create, Encode and Commit run in this order so that Commit is reached only by a drawing
    // encoded without error; the early returns leave the staged file uncommitted.
    if (const int error = file.Create(output.path, output.placement, replacing))
        return Failure(std::move(status), DrawingStep::Write, Ok, error,
                       CannotWrite(output.path, ErrnoText(error)));
    if (const Status s = drawing.Encode(file.fd(), output.encoder); s != Ok)
        return Failure(std::move(status), DrawingStep::Write, s, 0,
                       CannotWrite(output.path, StatusText(s)));
    int error = file.Commit();
    // A written file is one that survives a power cut: its name too.
    if (error == 0) error = SyncFolderOf(output.path);
    // This covers a failed folder sync as well, so a write can be reported as failed although
    // Commit itself succeeded.
    if (error != 0)
        return Failure(std::move(status), DrawingStep::Write, Ok, error,
                       CannotWrite(output.path, ErrnoText(error)));
    return status;
}

// The encoded drawing read back from an in-memory file into `memory`.
Status EncodeToMemory(const FileDrawing& drawing, const CLSID& encoder,
                      std::vector<std::uint8_t>& memory) {
    OwnedFd file;
    file.fd = ::memfd_create("tracel drawing", MFD_CLOEXEC);
    // Kernels or sandboxes without memfd: an unnamed file in the temporary folder.
    if (file.fd < 0) file.fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // If both attempts failed, errno is that of the second one, the unnamed file.
    if (file.fd < 0) return errno == ENOMEM ? OutOfMemory : WriteFailed;
    if (const Status s = drawing.Encode(file.fd, encoder); s != Ok) return s;
    // The offset where Encode stopped is taken as the encoded size, so Encode must finish at the
    // end of its data.
    const off_t end = ::lseek(file.fd, 0, SEEK_CUR);
    if (end < 0) return WriteFailed;
    memory.resize(static_cast<std::size_t>(end));
    std::size_t done = 0;
    while (done < memory.size()) {
        // pread takes its own offset, so the file needs no rewinding. It may return less than
        // asked: of 10000 bytes, a first 4096 leave `done` at 4096 and the next call asks for
        // 5904.
        const ssize_t n = ::pread(file.fd, memory.data() + done, memory.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // Reading 0 bytes here means the file ended before the expected size; going on would loop
        // forever. The vector then keeps its full size with only part of it filled.
        if (n <= 0) return ReadFailed;
        done += static_cast<std::size_t>(n);
    }
    return Ok;
}

}  // namespace

// A path target is checked before the input is decoded, so a refused one costs no drawing and
// leaves the target alone. Descriptor and memory outputs skip the check.
DrawingStatus DrawPictureFile(const PictureInput& input, RenderMode mode, bool flatten,
                              const DrawingOutput& output, const std::string& limitHint) {
    DrawingStatus refused;
    DrawingOutput checked = output;
    if (output.kind == DrawingOutput::Path) {
        // The one check before a file is replaced; the input is never
        // replaced, under whatever name, link or mount it is reached.
        KeptFiles kept;
        // Pipe and memory inputs add nothing to `kept`, so for them the check has no input file to
        // compare with.
        if (input.kind == PictureInput::Path) kept.AddPath(input.path);
        if (input.kind == PictureInput::Descriptor)
            if (const std::optional<FileIdentity> id = IdentityOfFile(input.fd)) kept.Add(*id);
        const TargetCheck check =
            CheckTarget(output.path, output.placement != StagedFile::Placement::NoReplace, kept);
        if (check.verdict == TargetVerdict::IsInput)
            return Failure(
                refused, DrawingStep::Target, Ok, 0,
                "'" + output.path + "' is the input; a drawing never replaces its picture");
        if (!check.MayWrite())
            return Failure(refused, DrawingStep::Target, Ok, check.Errno(),
                           ErrnoText(check.Errno()));
        // Only what the check saw is replaced.
        checked.placement = check.Placement();
        // A file the caller already gave in `replacing` stays; only an empty one is filled from
        // what the check found.
        if (!checked.replacing) checked.replacing = check.state.Kept();
    }

    FileDrawing drawing(mode, flatten, limitHint);
    DrawingStatus status = drawing.Draw(input);
    if (status.IsFailure()) return status;
    switch (output.kind) {
        case DrawingOutput::Path:
            // Uses `checked` and not `output`, or the placement settled by the target check would
            // be lost.
            return WriteToPath(drawing, checked, checked.replacing, std::move(status));
        case DrawingOutput::Descriptor:
            if (const Status s = drawing.Encode(output.fd, output.encoder); s != Ok)
                return Failure(std::move(status), DrawingStep::Write, s, 0,
                               std::string("cannot write: ") + StatusText(s));
            return status;
        case DrawingOutput::Memory:
            if (const Status s = EncodeToMemory(drawing, output.encoder, *output.memory); s != Ok)
                return Failure(std::move(status), DrawingStep::Write, s, 0,
                               std::string("cannot encode: ") + StatusText(s));
            return status;
    }
    // Each case above returns, so this serves only a kind that none of them names.
    return status;
}

}  // namespace tracel
