// SPDX-License-Identifier: GPL-3.0-or-later
#include "calls.h"

#include <pybind11/stl.h>
#include <tbb/global_control.h>

#include <mutex>
#include <utility>

#include "arguments.h"
#include "array_conversion.h"
#include "errors.h"
#include "tracel/encoder_lookup.h"

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

// Implements the Python-facing calls: drawing an array, naming an output path and limiting
// threads. Draw tests the mode, order and shape before it allocates the result, then describes the
// input as a row source and draws with the GIL released. A failed status is thrown as an
// ImageFailure once the GIL is held again. The thread limit is process-wide state behind a mutex.
py::array_t<std::uint8_t> Draw(const py::object& image, const std::string& mode, bool flatten,
                               const std::string& order) {
    const RenderMode renderMode = ModeOf(mode);
    if (order != "rgb" && order != "bgr")
        throw py::value_error("order must be \"rgb\" or \"bgr\", not \"" + order + "\"");
    py::array array = CheckedArray(
        image, "(H, W) or (H, W, 1) gray, (H, W, 3) RGB or, with flatten=True, (H, W, 4) RGBA");
    const std::size_t channels = Channels(array);
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error(
            "expected an array of shape (H, W), (H, W, 1), (H, W, 3) or (H, W, 4)");
    if (channels == 4 && !flatten)
        throw py::value_error(
            "the array has an alpha channel (H, W, 4); pass flatten=True to draw it composited "
            "over white");
    if (channels == 4 && order == "bgr")
        throw py::value_error("order=\"bgr\" takes (H, W, 3) arrays; an alpha channel is RGBA");
    py::array_t<std::uint8_t> out({array.shape(0), array.shape(1)});
    const ArrayPixels pixels(array, order == "bgr");
    // Taken while the GIL is held, as it goes through the Python object; the drawing then needs
    // just the raw pointer. `array` and `out` keep both buffers alive meanwhile.
    std::uint8_t* const target = out.mutable_data();
    Status status = Ok;
    {
        py::gil_scoped_release released;
        status = DrawRowSource(pixels.width, pixels.height, renderMode, pixels, target);
    }
    if (status != Ok) throw ImageFailure{status, {}};
    return out;
}

py::object DrawingPath(const py::object& sourceObject, const py::object& folderObject) {
    std::optional<std::string> folder;
    if (!folderObject.is_none()) folder = PathBytes(folderObject);
    // Paths stay bytes between fsencode and fsdecode, so a name that is not valid in the file
    // system's encoding can still pass through.
    const std::string path = DefaultOutputPath(PathBytes(sourceObject), folder, "");
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

namespace {

// The process's thread limit for TBB, replaced by each set_threads call and
// never destroyed: TBB may be gone by the time statics are.
std::mutex g_threadLimitMutex;
tbb::global_control* g_threadLimit = nullptr;

}  // namespace

void SetThreads(std::optional<int> threads) {
    if (threads && *threads < 1)
        throw py::value_error("threads must be 1 or more, or None for every core");
    std::lock_guard lock(g_threadLimitMutex);
    // The old limit goes first because TBB applies the smallest of the living ones: an old limit
    // of 2 would hold a new one of 8 down to 2. With None nothing replaces it, which restores
    // TBB's default. The exchange also leaves null behind should `new` throw.
    delete std::exchange(g_threadLimit, nullptr);
    if (threads)
        g_threadLimit = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                std::size_t(*threads));
}

}  // namespace tracel::python
