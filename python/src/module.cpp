// SPDX-License-Identifier: GPL-3.0-or-later
// The tracel Python module: NumPy arrays in and out of the drawing sequence,
// and files read, drawn and written with the command line's rules. Every
// argument is checked while the GIL is held; decoding, drawing, encoding and
// the copies into and out of our rasters run with it released.
#include <fcntl.h>
#include <immintrin.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tracel/drawing_pass.h"
#include "tracel/drawing_sequence.h"
#include "tracel/encoder_lookup.h"
#include "tracel/flatten.h"
#include "tracel/gdiplus_flat.h"
#include "tracel/image_objects.h"
#include "tracel/parallel_rows.h"
#include "tracel/pixel_buffer.h"
#include "tracel/row_stream.h"
#include "tracel/staged_file.h"

namespace py = pybind11;
using namespace Gdiplus;
using tracel::RenderMode;

namespace {

// A failed imaging call, raised as the ImageError subclass of its status.
struct ImageFailure {
    Status status;
    std::string message;
};

// An errno, raised as the OSError subclass Python gives it.
struct SystemFailure {
    int error;
    std::string path;
};

struct ErrorClasses {
    py::object base, notFound, notAnImage, damaged, tooLarge;
};
ErrorClasses& Errors() {
    static ErrorClasses* classes = new ErrorClasses();  // lives as long as the interpreter
    return *classes;
}

py::object ClassFor(Status status) {
    ErrorClasses& e = Errors();
    switch (status) {
        case FileNotFound:
            return e.notFound;
        case UnknownImageFormat:
        case EmptyFile:
        case NotAFile:
            return e.notAnImage;
        case DamagedImage:
            return e.damaged;
        case ImageTooLarge:
            return e.tooLarge;
        default:
            return e.base;
    }
}

void RaiseImageFailure(const ImageFailure& failure) {
    if (failure.status == OutOfMemory) {
        PyErr_SetString(PyExc_MemoryError, failure.message.c_str());
        return;
    }
    py::object error = ClassFor(failure.status)(failure.message);
    error.attr("code") = int(failure.status);
    error.attr("reason") = StatusText(failure.status);
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
}

std::string WithPath(const std::string& path, Status status) {
    return path + ": " + StatusText(status);
}

// Path bytes of a str, bytes or os.PathLike, as the file system takes them.
std::string PathBytes(const py::object& path) {
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

RenderMode ModeOf(const std::string& mode) {
    if (mode == "gray") return RenderMode::Grayscale;
    if (mode == "mono") return RenderMode::Monochrome;
    throw py::value_error("mode must be \"gray\" or \"mono\", not \"" + mode + "\"");
}

// A uint8 array of `ndim` dimensions, non-empty and within the pixel limit.
py::array CheckedArray(const py::handle& object, const char* shapes) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string("expected a NumPy array of uint8, ") + shapes);
    auto array = py::reinterpret_borrow<py::array>(object);
    if (!array.dtype().is(py::dtype::of<std::uint8_t>()))
        throw py::type_error("expected dtype uint8, got " +
                             py::str(array.dtype()).cast<std::string>());
    if (array.ndim() < 2 || array.ndim() > 3)
        throw py::value_error(std::string("expected an array of shape ") + shapes + ", got " +
                              std::to_string(array.ndim()) + " dimensions");
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error("the array is empty (a side of 0 pixels)");
    const std::uint64_t pixels = std::uint64_t(array.shape(0)) * std::uint64_t(array.shape(1));
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX ||
        pixels > TracelGetMaxDecodePixels())
        throw py::value_error("the array has " + std::to_string(pixels) +
                              " pixels, over the limit of " +
                              std::to_string(TracelGetMaxDecodePixels()));
    return array;
}

std::size_t Channels(const py::array& array) {
    return array.ndim() == 2 ? 1 : std::size_t(array.shape(2));
}

// Packed 3-byte pixels with their first and last bytes swapped: RGB rows to
// B, G, R and back. Five pixels (15 bytes) per shuffle; each 16-byte store's
// last byte is the next pixel's first, written again by the next step.
void SwapRedBluePortable(const std::uint8_t* from, std::uint8_t* to, UINT width) {
    for (UINT x = 0; x < width; ++x, from += 3, to += 3) {
        const std::uint8_t first = from[0];
        to[0] = from[2], to[1] = from[1], to[2] = first;
    }
}

__attribute__((target("ssse3"))) void SwapRedBlueSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                       UINT width) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    UINT x = 0;
    // Both 16-byte accesses stay within the row while a sixth pixel follows.
    for (; x + 6 <= width; x += 5) {
        // unaligned 16-byte load and store: the intrinsics take __m128i pointers
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(v, swap));
    }
    SwapRedBluePortable(from + 3 * x, to + 3 * x, width - x);
}

void SwapRedBlue(const std::uint8_t* from, std::uint8_t* to, UINT width) {
    static const auto chosen =
        __builtin_cpu_supports("ssse3") ? SwapRedBlueSsse3 : SwapRedBluePortable;
    chosen(from, to, width);
}

// One row of an array (any strides) of 3 (RGB) or 4 (RGBA) channels as B, G,
// R; RGBA is composited over white.
void RowToBgr(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
              std::size_t channels, std::uint8_t* to, UINT width) {
    if (channels == 3 && pixelStep == 3 && channelStep == 1) return SwapRedBlue(from, to, width);
    for (UINT x = 0; x < width; ++x, from += pixelStep, to += 3) {
        const std::uint8_t r = from[0], g = from[channelStep], b = from[2 * channelStep];
        if (channels == 4) {
            const std::uint8_t a = from[3 * channelStep];
            to[0] = tracel::OverWhite(b, a);
            to[1] = tracel::OverWhite(g, a);
            to[2] = tracel::OverWhite(r, a);
        } else {
            to[0] = b, to[1] = g, to[2] = r;
        }
    }
}

// One row of 4-channel pixels (any strides) with the first and third
// channels swapped and the fourth kept: RGBA to B, G, R, A and back.
void RowToBgra(const std::uint8_t* from, std::ptrdiff_t pixelStep, std::ptrdiff_t channelStep,
               std::uint8_t* to, UINT width) {
    for (UINT x = 0; x < width; ++x, from += pixelStep, to += 4) {
        const std::uint8_t first = from[0];
        to[0] = from[2 * channelStep], to[1] = from[channelStep], to[2] = first;
        to[3] = from[3 * channelStep];
    }
}

// The pixels of an (H, W, 3) RGB or (H, W, 4) RGBA array, any strides, read
// a row at a time as B, G, R (RGBA composited over white).
struct ArrayPixels {
    explicit ArrayPixels(const py::array& array)
        : base(static_cast<const std::uint8_t*>(array.data())),
          rowStep(array.strides(0)),
          pixelStep(array.strides(1)),
          channelStep(array.strides(2)),
          channels(Channels(array)),
          width(UINT(array.shape(1))),
          height(UINT(array.shape(0))) {}
    void ReadRow(UINT y, std::uint8_t* to) const {
        RowToBgr(base + std::ptrdiff_t(y) * rowStep, pixelStep, channelStep, channels, to, width);
    }

    const std::uint8_t* base;
    std::ptrdiff_t rowStep, pixelStep, channelStep;
    std::size_t channels;
    UINT width, height;
};

// A band's rows and the row on either side, as B, G, R: small enough to stay
// in a core's cache from their conversion to their drawing.
constexpr std::size_t kRingBytes = 512 * 1024;

// Draws the array into `out` ((H, W), C-contiguous) with no raster of the
// whole picture: each band of rows is converted into a ring of its slot, as
// B, G, R with the rows above and below it, and drawn from there; once every
// band is counted, the plane is written out through the finish's table.
// Bands are handed out to the slots as they free up, so a core busy elsewhere
// holds none back. Runs without the GIL.
Status DrawArray(const ArrayPixels& pixels, RenderMode mode, std::uint8_t* out) {
    const UINT width = pixels.width, height = pixels.height;
    const std::size_t rowSpan = tracel::CacheLineAligned(std::size_t(width) * 3);
    const auto bandRows = UINT(std::clamp<std::size_t>(kRingBytes / rowSpan, 3, height + 2) - 2);
    const UINT bands = (height + bandRows - 1) / bandRows;
    const auto cores = UINT(std::max(1, tbb::this_task_arena::max_concurrency()));
    const UINT slots = std::min(cores, bands);
    const UINT ringRows = bandRows + 2;  // rows y0 - 1 .. y1 fall in distinct places
    tracel::DrawingPass pass(width, height, slots);
    tracel::imaging::PixelBuffer rings =
        tracel::imaging::PixelBuffer::Allocate(std::size_t(slots) * ringRows * rowSpan);
    if (!rings || !pass.Allocate()) return OutOfMemory;

    std::atomic<UINT> next{0};
    auto drawBands = [&](UINT slot) {
        std::uint8_t* const ring = rings.data() + std::size_t(slot) * ringRows * rowSpan;
        const tracel::SourceRows rows{ring, rowSpan, ringRows};
        for (UINT k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            const UINT y0 = k * bandRows, y1 = std::min(height, y0 + bandRows);
            for (UINT y = y0 == 0 ? 0 : y0 - 1; y <= std::min(y1, height - 1); ++y)
                pixels.ReadRow(y, const_cast<std::uint8_t*>(rows.Row(y)));
            pass.DrawRows(y0, y1, slot, rows);
        }
    };
    if (slots == 1) {
        drawBands(0);
    } else {
        tbb::parallel_for(
            tbb::blocked_range<UINT>(0, slots, 1),
            [&](const tbb::blocked_range<UINT>& r) {
                for (UINT slot = r.begin(); slot < r.end(); ++slot) drawBands(slot);
            },
            tbb::simple_partitioner());
    }

    std::uint8_t table[256];
    pass.FinishTable(mode, table);
    const tracel::imaging::GrayPicture drawing{pass.PlaneRow(0), pass.planeStride(), width, height,
                                               table};
    tracel::imaging::ForRowBands(height, width, [&](UINT y0, UINT y1) {
        for (UINT y = y0; y < y1; ++y) drawing.GrayRow(y, out + std::size_t(y) * width);
    });
    return Ok;
}

py::array_t<std::uint8_t> Draw(const py::object& image, const std::string& mode, bool flatten) {
    const RenderMode renderMode = ModeOf(mode);
    py::array array = CheckedArray(image, "(H, W, 3) RGB or, with flatten=True, (H, W, 4) RGBA");
    if (array.ndim() != 3 || (Channels(array) != 3 && Channels(array) != 4))
        throw py::value_error("expected an array of shape (H, W, 3) or (H, W, 4)");
    if (Channels(array) == 4 && !flatten)
        throw py::value_error(
            "the array has an alpha channel (H, W, 4); pass flatten=True to draw it composited "
            "over white");
    py::array_t<std::uint8_t> out({array.shape(0), array.shape(1)});
    const ArrayPixels pixels(array);
    std::uint8_t* const target = out.mutable_data();
    Status status = Ok;
    {
        py::gil_scoped_release released;
        status = DrawArray(pixels, renderMode, target);
    }
    if (status != Ok)
        throw ImageFailure{status, std::string("drawing failed: ") + StatusText(status)};
    return out;
}

// Decodes the file at `path`; throws for a file that cannot be opened or read.
std::unique_ptr<Bitmap> Decode(const std::string& path, struct stat* identity = nullptr) {
    GpBitmap* native = nullptr;
    Status status = Ok;
    int openError = 0;
    {
        py::gil_scoped_release released;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            openError = errno;
        } else {
            if (identity != nullptr && ::fstat(fd, identity) != 0)
                std::memset(identity, 0, sizeof *identity);
            status = TracelCreateBitmapFromFd(fd, &native);
            ::close(fd);
        }
    }
    if (openError == ENOENT || openError == ENOTDIR)
        throw ImageFailure{FileNotFound, WithPath(path, FileNotFound)};
    if (openError != 0) throw SystemFailure{openError, path};
    if (status != Ok || native == nullptr) {
        if (native != nullptr) GdipDisposeImage(native);
        if (status == Ok) status = GenericError;
        throw ImageFailure{status, WithPath(path, status)};
    }
    return std::make_unique<Bitmap>(native);
}

py::array_t<std::uint8_t> Read(const py::object& pathObject) {
    const std::string path = PathBytes(pathObject);
    std::unique_ptr<Bitmap> picture = Decode(path);
    const UINT width = picture->GetWidth(), height = picture->GetHeight();
    const bool opaque = picture->GetPixelFormat() == PixelFormat24bppRGB;
    const PixelFormat format = opaque ? PixelFormat24bppRGB : PixelFormat32bppARGB;
    const py::ssize_t channels = opaque ? 3 : 4;
    py::array_t<std::uint8_t> out({py::ssize_t(height), py::ssize_t(width), channels});
    Status status = Ok;
    {
        py::gil_scoped_release released;
        const Rect all{0, 0, INT(width), INT(height)};
        BitmapData data{};
        // Palettes are expanded, alpha included, by the 32-bit lock.
        if ((status = picture->LockBits(&all, ImageLockModeRead, format, &data)) == Ok) {
            const auto* base = static_cast<const std::uint8_t*>(data.Scan0);
            std::uint8_t* const target = out.mutable_data();
            const std::size_t rowBytes = std::size_t(width) * std::size_t(channels);
            tracel::imaging::ForRowBands(height, rowBytes, [&](UINT y0, UINT y1) {
                for (UINT y = y0; y < y1; ++y) {
                    const std::uint8_t* from = base + std::ptrdiff_t(y) * data.Stride;
                    std::uint8_t* to = target + std::size_t(y) * rowBytes;
                    if (channels == 3)
                        SwapRedBlue(from, to, width);
                    else
                        RowToBgra(from, 4, 1, to, width);
                }
            });
            status = picture->UnlockBits(&data);
        }
    }
    if (status != Ok) throw ImageFailure{status, WithPath(path, status)};
    return out;
}

CLSID EncoderFor(const std::string& path) {
    const std::optional<CLSID> encoder = tracel::EncoderForFileName(path);
    if (!encoder)
        throw py::value_error("cannot tell the format of '" + path +
                              "' from its extension; use one such as .png or .jpg");
    return *encoder;
}

// Encodes `image` into a file beside `path` and puts it in place as
// `placement` allows; nothing is left behind on failure.
void Store(Image& image, const std::string& path, const CLSID& encoder,
           tracel::StagedFile::Placement placement, std::optional<tracel::ReplacedFile> replacing) {
    Status status = Ok;
    int error = 0;
    {
        py::gil_scoped_release released;
        tracel::StagedFile file;
        if ((error = file.Create(path, placement, replacing)) == 0) {
            status = TracelSaveImageToFd(image.GetNativeImage(), file.fd(), &encoder);
            if (status == Ok && (error = file.Commit()) == 0) error = tracel::SyncFolderOf(path);
        }
    }
    if (status != Ok)
        throw ImageFailure{status, "cannot write '" + path + "': " + StatusText(status)};
    if (error != 0) throw SystemFailure{error, path};
}

void Write(const py::object& pathObject, const py::object& arrayObject) {
    const std::string path = PathBytes(pathObject);
    py::array array = CheckedArray(arrayObject, "(H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA");
    const std::size_t channels = Channels(array);
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error("expected an array of shape (H, W), (H, W, 3) or (H, W, 4)");
    const CLSID encoder = EncoderFor(path);
    const auto height = UINT(array.shape(0)), width = UINT(array.shape(1));
    const PixelFormat format = channels == 4 ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    Bitmap picture(INT(width), INT(height), format);
    Status status = picture.GetLastStatus();
    if (status == Ok) {
        py::gil_scoped_release released;
        const Rect all{0, 0, INT(width), INT(height)};
        BitmapData data{};
        if ((status = picture.LockBits(&all, ImageLockModeWrite, format, &data)) == Ok) {
            const auto* base = static_cast<const std::uint8_t*>(array.data());
            // Gray is read as RGB whose three channels are one byte.
            const std::ptrdiff_t channelStep = channels == 1 ? 0 : array.strides(2);
            tracel::imaging::ForRowBands(height, std::size_t(width) * 4, [&](UINT y0, UINT y1) {
                for (UINT y = y0; y < y1; ++y) {
                    const std::uint8_t* from = base + std::ptrdiff_t(y) * array.strides(0);
                    auto* to =
                        static_cast<std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride;
                    if (channels == 4)
                        RowToBgra(from, array.strides(1), channelStep, to, width);
                    else
                        RowToBgr(from, array.strides(1), channelStep, 3, to, width);
                }
            });
            status = picture.UnlockBits(&data);
        }
    }
    if (status != Ok)
        throw ImageFailure{status, "cannot write '" + path + "': " + StatusText(status)};
    const tracel::TargetState target = tracel::InspectTarget(path);
    Store(picture, path, encoder, tracel::StagedFile::Placement::Replace, target.Kept());
}

void DrawFile(const py::object& sourceObject, const py::object& targetObject,
              const std::string& mode, bool overwrite, bool flatten) {
    const RenderMode renderMode = ModeOf(mode);
    const std::string source = PathBytes(sourceObject), target = PathBytes(targetObject);
    const CLSID encoder = EncoderFor(target);
    const tracel::TargetState existing = tracel::InspectTarget(target);
    if (existing.kind == tracel::TargetState::NotAFile) throw SystemFailure{EISDIR, target};
    if (existing.kind == tracel::TargetState::File && !overwrite)
        throw SystemFailure{EEXIST, target};

    struct stat input {};
    std::unique_ptr<Bitmap> picture = Decode(source, &input);
    // The input is never replaced, under whatever name or link it is reached.
    if (existing.kind == tracel::TargetState::File && existing.file.device == input.st_dev &&
        existing.file.inode == input.st_ino)
        throw py::value_error("'" + target + "' is the input '" + source +
                              "'; a drawing never replaces its picture");
    const PixelFormat decoded = picture->GetPixelFormat();
    if (decoded != PixelFormat24bppRGB && !flatten)
        throw py::value_error("'" + source +
                              "' has transparency or a palette; pass flatten=True to draw it "
                              "composited over white");
    Status status = Ok;
    {
        py::gil_scoped_release released;
        if (decoded != PixelFormat24bppRGB) {
            std::unique_ptr<Bitmap> flat = tracel::FlattenOntoWhite(*picture, status);
            if (flat) picture = std::move(flat);
        }
        if (status == Ok) status = tracel::ApplyDrawingSteps(*picture, renderMode);
    }
    if (status != Ok)
        throw ImageFailure{status, "'" + source + "': drawing failed: " + StatusText(status)};
    Store(*picture, target, encoder,
          overwrite ? tracel::StagedFile::Placement::ReplaceThatFile
                    : tracel::StagedFile::Placement::NoReplace,
          existing.Kept());
}

py::object DrawingPath(const py::object& sourceObject, const py::object& folderObject) {
    std::optional<std::string> folder;
    if (!folderObject.is_none()) folder = PathBytes(folderObject);
    const std::string path = tracel::DefaultOutputPath(PathBytes(sourceObject), folder, "");
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// The process's thread limit for TBB, replaced by each set_threads call and
// never destroyed: TBB may be gone by the time statics are.
std::mutex g_threadLimitMutex;
tbb::global_control* g_threadLimit = nullptr;

void SetThreads(std::optional<int> threads) {
    if (threads && *threads < 1)
        throw py::value_error("threads must be 1 or more, or None for every core");
    std::lock_guard lock(g_threadLimitMutex);
    delete std::exchange(g_threadLimit, nullptr);
    if (threads)
        g_threadLimit = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                std::size_t(*threads));
}

py::object NewError(py::module_& m, const char* name, const py::object& base, const char* doc) {
    py::object type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        (std::string("tracel.") + name).c_str(), doc, base.ptr(), nullptr));
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
}

}  // namespace

PYBIND11_MODULE(_tracel, m) {
    m.doc() = "Pencil drawings of photos, from NumPy arrays or from files.";
    static ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Ok)
        throw std::runtime_error("the imaging library did not start");

    ErrorClasses& e = Errors();
    e.base = NewError(m, "ImageError", py::reinterpret_borrow<py::object>(PyExc_Exception),
                      "A picture could not be read, drawn or written. `code` is the imaging "
                      "status number and `reason` its text.");
    e.notFound = NewError(m, "ImageNotFoundError", e.base, "The file does not exist.");
    e.notAnImage = NewError(m, "NotAnImageError", e.base,
                            "The file is empty, not a regular file, or not a picture we read.");
    e.damaged = NewError(m, "DamagedImageError", e.base,
                         "A known format whose data is broken or truncated.");
    e.tooLarge = NewError(m, "ImageTooLargeError", e.base,
                          "The picture has more pixels than the decoder accepts.");

    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const ImageFailure& f) {
            RaiseImageFailure(f);
        } catch (const SystemFailure& f) {
            errno = f.error;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, f.path.c_str());
        }
    });

    m.def("draw", &Draw, py::arg("image"), py::arg("mode") = "gray", py::arg("flatten") = false,
          R"(Draws a photo. `image` is a uint8 array of shape (H, W, 3) in RGB order,
C-contiguous or not; with flatten=True also (H, W, 4) RGBA, composited over
white first. `mode` is "gray" (shaded) or "mono" (black and white).
Returns a new (H, W) uint8 array, byte for byte what tracel-cli writes for
the same pixels. Raises TypeError for a wrong dtype and ValueError for a
wrong shape, an empty array, too many pixels or an unknown mode. The GIL is
released while drawing, so threads draw in parallel.)");
    m.def("read", &Read, py::arg("path"),
          R"(Decodes a picture file (EXIF orientation applied) into a uint8 array:
(H, W, 3) RGB for opaque pictures, (H, W, 4) RGBA for pictures with
transparency or a palette. Raises ImageNotFoundError, NotAnImageError,
DamagedImageError, ImageTooLargeError (all ImageError) or OSError.)");
    m.def("write", &Write, py::arg("path"), py::arg("array"),
          R"(Encodes a uint8 array of shape (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA
into `path`, in the format its extension names (.png, .jpg, .bmp, .gif,
.tif, .webp). The file is replaced atomically: a reader sees the old file or
the whole new one, and a failure leaves nothing behind.)");
    m.def("set_threads", &SetThreads, py::arg("threads"),
          R"(Limits the threads each call of this module draws, reads or writes with,
for the whole process: `threads` is 1 or more, or None for every core (the
default). Calls from several Python threads still run side by side. Where
many processes draw at once, as the workers of a local Dask cluster do, 1
keeps them from crowding each other's cores.)");
    m.def("drawing_path", &DrawingPath, py::arg("src"), py::arg("out_dir") = py::none(),
          R"(The path tracel-cli gives the drawing of `src`: "sketch_" + its name, in
`out_dir` or beside it, keeping an extension that names a format we write
and ending in .png otherwise (cat.heic gives sketch_cat.png).)");
    m.def("draw_file", &DrawFile, py::arg("src"), py::arg("dst"), py::arg("mode") = "gray",
          py::arg("overwrite") = false, py::arg("flatten") = false,
          R"(Reads `src`, draws it and writes the drawing to `dst` atomically, as
tracel-cli does. An existing `dst` raises FileExistsError unless
overwrite=True, and `dst` is never the input itself (ValueError), under any
name or link. Pictures with transparency or a palette need flatten=True.)");
}
