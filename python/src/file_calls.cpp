// SPDX-License-Identifier: GPL-3.0-or-later
// Files read, written and drawn with the command line's rules.
#include <fcntl.h>
#include <sys/mman.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "arguments.h"
#include "array_conversion.h"
#include "calls.h"
#include "errors.h"
#include "tracel/encoder_lookup.h"
#include "tracel/file_drawing.h"
#include "tracel/image_objects.h"
#include "tracel/parallel_rows.h"
#include "tracel/rgb_rows.h"
#include "tracel/staged_file.h"
#include "tracel/target_check.h"

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

namespace {

// Decodes the file at `path`; throws for a file that cannot be opened or read.
std::unique_ptr<Bitmap> Decode(const std::string& path) {
    GpBitmap* native = nullptr;
    Status status = Ok;
    int openError = 0;
    {
        py::gil_scoped_release released;
        // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, O_NOCTTY keeps a
        // terminal from becoming the process's controlling one, and O_CLOEXEC keeps the descriptor
        // out of programs started meanwhile by other threads.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            // Saved at once, since taking the GIL back may change errno.
            openError = errno;
        } else {
            status = TracelCreateBitmapFromFd(fd, &native);
            ::close(fd);
        }
    }
    // ENOTDIR means that a parent in the path is a file, as in "a.png/b.png", so it counts as not
    // found too. Other errors, such as EACCES, stay OSErrors.
    if (openError == ENOENT || openError == ENOTDIR) throw ImageFailure{FileNotFound, path};
    if (openError != 0) throw SystemFailure{openError, path};
    if (status != Ok || native == nullptr) {
        // No Bitmap has wrapped the handle yet, so a failure has to dispose of it by hand.
        if (native != nullptr) GdipDisposeImage(native);
        // Ok without a bitmap is still a failure, and must not be raised with the status Ok.
        if (status == Ok) status = GenericError;
        throw ImageFailure{status, path};
    }
    return std::make_unique<Bitmap>(native);
}

// The one check before a file is replaced, its refusals raised as Python
// errors: a folder, a device or pipe, a read-only file, and a file when
// `replace` is false are never replaced.
TargetCheck CheckedTarget(const std::string& path, bool replace) {
    // The check is returned and not just tested, because Store passes what it found on to
    // StagedFile.
    const TargetCheck check = CheckTarget(path, replace);
    if (!check.MayWrite()) throw SystemFailure{check.Errno(), path};
    return check;
}

// Encodes `image` into a file beside `path` and puts it in place, replacing
// only what `check` saw there; nothing is left behind on failure.
void Store(Image& image, const std::string& path, const CLSID& encoder,
           const EncoderParameters& parameters, const TargetCheck& check) {
    Status status = Ok;
    int error = 0;
    {
        py::gil_scoped_release released;
        // Declared after the release, so it is destroyed before the GIL is taken back, and its
        // cleanup does not hold up other Python threads.
        StagedFile file;
        // Each step runs only if the one before it succeeded: create, encode, commit, sync the
        // folder. At most one of status and error is set, status by the encoder and error by the
        // file steps.
        if ((error = file.Create(path, check.Placement(), check.state.Kept())) == 0) {
            status = TracelSaveImageToFd(image.GetNativeImage(), file.fd(), &encoder, &parameters);
            if (status == Ok && (error = file.Commit()) == 0) error = SyncFolderOf(path);
        }
    }
    if (status != Ok) throw ImageFailure{status, path};
    if (error != 0) throw SystemFailure{error, path};
}

}  // namespace

namespace {

// A decoded picture's pixels: (H, W, 3) RGB when opaque, (H, W, 4) RGBA
// otherwise. `path` names the file in a failure (empty for memory).
py::array_t<std::uint8_t> PixelsOf(Bitmap& picture, const std::string& path) {
    const UINT width = picture.GetWidth(), height = picture.GetHeight();
    // Only the exact 24-bit format counts as opaque. A palette picture therefore comes out as RGBA
    // even when none of its colours is transparent.
    const bool opaque = picture.GetPixelFormat() == PixelFormat24bppRGB;
    const PixelFormat format = opaque ? PixelFormat24bppRGB : PixelFormat32bppARGB;
    const py::ssize_t channels = opaque ? 3 : 4;
    // Allocated before the GIL is released, as creating a NumPy array needs it.
    py::array_t<std::uint8_t> out({py::ssize_t(height), py::ssize_t(width), channels});
    Status status = Ok;
    {
        py::gil_scoped_release released;
        const Rect all{0, 0, INT(width), INT(height)};
        BitmapData data{};
        // Palettes are expanded, alpha included, by the 32-bit lock.
        if ((status = picture.LockBits(&all, ImageLockModeRead, format, &data)) == Ok) {
            const auto* base = static_cast<const std::uint8_t*>(data.Scan0);
            std::uint8_t* const target = out.mutable_data();
            const std::size_t rowBytes = std::size_t(width) * std::size_t(channels);
            imaging::ForRowBands(height, rowBytes, [&](UINT y0, UINT y1) {
                for (UINT y = y0; y < y1; ++y) {
                    // Locked rows are Stride bytes apart, which can include padding, while the
                    // array's rows are packed. An RGB picture 5 pixels wide has 15 bytes a row in
                    // the array, so its row 2 starts at byte 30.
                    const std::uint8_t* from = base + std::ptrdiff_t(y) * data.Stride;
                    std::uint8_t* to = target + std::size_t(y) * rowBytes;
                    // Exchanging the first and third channels is its own inverse, so the helpers
                    // that make BGR order from RGB also serve here to make RGB from BGR.
                    if (channels == 3)
                        imaging::SwapRedAndBlueOfRow(from, to, width);
                    else
                        RowToBgra(from, 4, 1, to, width);
                }
            });
            // The unlock's status replaces the lock's, so a failed unlock is raised as well.
            status = picture.UnlockBits(&data);
        }
    }
    if (status != Ok) throw ImageFailure{status, path};
    return out;
}

// A bitmap holding the array's pixels: 24-bit for gray and RGB, 32-bit ARGB
// for RGBA. `path` names the target in a failure.
std::unique_ptr<Bitmap> BitmapOf(const py::object& arrayObject, const std::string& path) {
    // This reference keeps the pixels alive while the GIL is released below.
    py::array array = CheckedArray(arrayObject, "(H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA");
    const std::size_t channels = Channels(array);
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error("expected an array of shape (H, W), (H, W, 3) or (H, W, 4)");
    const auto height = UINT(array.shape(0)), width = UINT(array.shape(1));
    const PixelFormat format = channels == 4 ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    // A constructor that fails reports it through GetLastStatus. The copy is then skipped and the
    // status is raised at the end.
    auto picture = std::make_unique<Bitmap>(INT(width), INT(height), format);
    Status status = picture->GetLastStatus();
    if (status == Ok) {
        py::gil_scoped_release released;
        const Rect all{0, 0, INT(width), INT(height)};
        BitmapData data{};
        if ((status = picture->LockBits(&all, ImageLockModeWrite, format, &data)) == Ok) {
            // A gray array of two dimensions has no third stride to ask for, so the step is chosen
            // before strides(2) is touched.
            const auto* base = static_cast<const std::uint8_t*>(array.data());
            // Gray is read as RGB whose three channels are one byte.
            const std::ptrdiff_t channelStep = channels == 1 ? 0 : array.strides(2);
            imaging::ForRowBands(height, std::size_t(width) * 4, [&](UINT y0, UINT y1) {
                for (UINT y = y0; y < y1; ++y) {
                    // Offsets come from the array's own strides, so sliced views work: taking
                    // every second column of a packed RGB array gives a strides(1) of 6, and
                    // flipping it top to bottom gives a negative strides(0), hence the signed
                    // arithmetic.
                    const std::uint8_t* from = base + std::ptrdiff_t(y) * array.strides(0);
                    auto* to =
                        static_cast<std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride;
                    if (channels == 4)
                        RowToBgra(from, array.strides(1), channelStep, to, width);
                    else
                        RowToBgr(from, array.strides(1), channelStep, 3, to, width);
                }
            });
            status = picture->UnlockBits(&data);
        }
    }
    if (status != Ok) throw ImageFailure{status, path};
    return picture;
}

// The encoder of a format by name, as tracel-cli's -f takes it ("jpg", "png", ...).
CLSID EncoderNamed(const std::string& format) {
    // Only "tif" is respelled here. Other names go to the lookup as given, and one it does not
    // know becomes a ValueError.
    const std::optional<CLSID> encoder = EncoderForFormat(format == "tif" ? "tiff" : format);
    if (!encoder)
        throw py::value_error("unknown format \"" + format +
                              "\"; use bmp, gif, jpg, jpeg, png, tif, tiff or webp");
    return *encoder;
}

}  // namespace

py::array_t<std::uint8_t> Read(const py::object& pathObject) {
    const std::string path = PathBytes(pathObject);
    // The decoded bitmap is a temporary that lives until the end of this statement, so PixelsOf
    // has copied its pixels out before it is destroyed.
    return PixelsOf(*Decode(path), path);
}

py::array_t<std::uint8_t> ReadBytes(const py::buffer& bytes) {
    // Holds the buffer's view until the call returns, so the exporter keeps the memory in place
    // while the decoder reads it without the GIL. A bytearray, for example, refuses to be resized
    // meanwhile.
    const py::buffer_info buffer = bytes.request();
    GpBitmap* native = nullptr;
    Status status = Ok;
    {
        py::gil_scoped_release released;
        status = TracelCreateBitmapFromMemory(buffer.ptr,
                                              std::size_t(buffer.size * buffer.itemsize), &native);
    }
    if (status != Ok || native == nullptr) {
        if (native != nullptr) GdipDisposeImage(native);
        // There is no file to name, so the exception's filename is None.
        throw ImageFailure{status == Ok ? GenericError : status, {}};
    }
    Bitmap picture(native);
    return PixelsOf(picture, {});
}

void Write(const py::object& pathObject, const py::object& arrayObject,
           const std::optional<std::string>& format, const py::object& quality) {
    const std::string path = PathBytes(pathObject);
    // A format given by the caller wins over the one found from the path.
    const CLSID encoder = format ? EncoderNamed(*format) : EncoderFor(path);
    const EncoderParameters parameters = ParametersFor(quality, encoder);
    const std::unique_ptr<Bitmap> picture = BitmapOf(arrayObject, path);
    // The target is checked last, after the format, quality and array have been accepted, which
    // keeps the time between the check and the replacement short. With true an existing file may
    // be replaced, but the other refusals still apply.
    Store(*picture, path, encoder, parameters, CheckedTarget(path, true));
}

py::bytes Encode(const py::object& arrayObject, const std::string& format,
                 const py::object& quality) {
    const CLSID encoder = EncoderNamed(format);
    const EncoderParameters parameters = ParametersFor(quality, encoder);
    const std::unique_ptr<Bitmap> picture = BitmapOf(arrayObject, {});
    std::string bytes;
    Status status = Ok;
    int error = 0;
    {
        py::gil_scoped_release released;
        // Encoded into an anonymous file in memory, then read back whole.
        const int fd = ::memfd_create("tracel-encode", MFD_CLOEXEC);
        if (fd < 0) {
            error = errno;
        } else {
            status = TracelSaveImageToFd(picture->GetNativeImage(), fd, &encoder, &parameters);
            struct stat st {};
            if (status == Ok && ::fstat(fd, &st) == 0) {
                bytes.resize(std::size_t(st.st_size));
                std::size_t done = 0;
                // One pread may return less than was asked for; Linux moves at most about 2 GiB a
                // call. Explicit offsets make the position the encoder left in the file
                // irrelevant.
                while (done < bytes.size()) {
                    const ssize_t n =
                        ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
                    // Zero bytes before the expected end would repeat forever, so it is reported
                    // as EIO.
                    if (n <= 0) {
                        error = n < 0 ? errno : EIO;
                        break;
                    }
                    done += std::size_t(n);
                }
            } else if (status == Ok) {
                error = errno;
            }
            ::close(fd);
        }
    }
    if (status != Ok) throw ImageFailure{status, {}};
    if (error != 0) throw SystemFailure{error, {}};
    // Copies the bytes into a Python object, which needs the GIL, so it waits until the block
    // above has ended.
    return py::bytes(bytes);
}

namespace {

// A failure of the service as the exception the other calls raise for it.
[[noreturn]] void RaiseDrawingFailure(const DrawingStatus& status, const std::string& source,
                                      const std::string& target) {
    switch (status.step) {
        case DrawingStep::Open:
            // The same split as in Decode, so a missing source raises the same exception from Read
            // and DrawFile.
            if (status.error == ENOENT || status.error == ENOTDIR)
                throw ImageFailure{FileNotFound, source};
            throw SystemFailure{status.error, source};
        case DrawingStep::Read:
        case DrawingStep::Flatten:
        case DrawingStep::Draw:
            throw ImageFailure{status.status, source, status.reason};
        case DrawingStep::Target:
            // An errno means the system refused the target. Without one the refusal is explained
            // only by the reason, and becomes a ValueError.
            if (status.error != 0) throw SystemFailure{status.error, target};
            throw py::value_error(ShownPath(status.reason));
        case DrawingStep::Write:
            // As in Store, the encoder's status is looked at first, and an errno is used only when
            // that status is Ok.
            if (status.status != Ok) throw ImageFailure{status.status, target};
            throw SystemFailure{status.error, target};
    }
    // Reached only by a step that no case handles; a noreturn function must not run off its end.
    throw ImageFailure{GenericError, source, status.reason};
}

}  // namespace

std::string DrawFile(const py::object& sourceObject, const py::object& targetObject,
                     const std::string& mode, bool overwrite, bool flatten,
                     std::optional<int> threads) {
    // Arguments are checked and converted here, while the GIL is held; the drawing below uses only
    // the C++ copies.
    if (threads && *threads < 1) throw py::value_error("threads must be 1 or more, or None");
    const RenderMode renderMode = ModeOf(mode);
    const std::string source = PathBytes(sourceObject), target = PathBytes(targetObject);
    const CLSID encoder = EncoderFor(target);
    const auto placement =
        overwrite ? StagedFile::Placement::ReplaceThatFile : StagedFile::Placement::NoReplace;
    DrawingStatus status;
    {
        py::gil_scoped_release released;
        const auto draw = [&] {
            status = DrawPictureFile(PictureInput::FromPath(source), renderMode, flatten,
                                     DrawingOutput::ToPath(target, encoder, placement));
        };
        // The arena caps the TBB work started inside it, the calling thread included: with 2, the
        // caller and at most one worker draw. execute returns after draw has finished, so status
        // is set by then and the captured references stay valid.
        if (threads) {
            tbb::task_arena(*threads).execute(draw);
        } else {
            draw();
        }
    }
    if (status.IsFailure()) RaiseDrawingFailure(status, source, target);
    // A picture written as decoded is a success with an explanation, so its reason is returned and
    // not raised.
    return status.outcome == DrawingStatus::WrittenAsDecoded ? status.reason : std::string();
}

}  // namespace tracel::python
