// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"

#include <cstdint>
#include <optional>

#include "tracel/encoder_lookup.h"
#include "tracel/utf16.h"

namespace tracel::python {

namespace py = pybind11;

// Turns Python arguments into the native values the calls work with, throwing pybind11 exceptions
// for those it refuses. Paths travel as raw bytes and become text just for messages. Arrays pass
// CheckedArray before Channels reads their shape, and a path yields the encoder against whose
// range ParametersFor then tests the quality. These functions use Python objects, so the GIL must
// be held.
std::string PathBytes(const py::object& path) {
    std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return bytes;
}

// The result is valid UTF-8 whatever the path holds, so it can go into an exception's text: a lone
// byte E9 is shown as \xe9.
std::string ShownPath(const std::string& path) {
    return py::bytes(path).attr("decode")("utf-8", "backslashreplace").cast<std::string>();
}

RenderMode ModeOf(const std::string& mode) {
    if (mode == "gray") return RenderMode::Grayscale;
    if (mode == "mono") return RenderMode::Monochrome;
    throw py::value_error("mode must be \"gray\" or \"mono\", not \"" + mode + "\"");
}

py::array CheckedArray(const py::handle& object, const char* shapes) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string("expected a NumPy array of uint8, ") + shapes);
    // Borrowing adds a reference without copying or converting, so the caller's strides remain and
    // the pixels may not be contiguous.
    auto array = py::reinterpret_borrow<py::array>(object);
    // By kind and size: an unpickled array (as Dask and process pools pass
    // them) has a dtype object of its own, equal to uint8's but not it.
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1)
        throw py::type_error("expected dtype uint8, got " +
                             py::str(array.dtype()).cast<std::string>());
    if (array.ndim() < 2 || array.ndim() > 3)
        throw py::value_error(std::string("expected an array of shape ") + shapes + ", got " +
                              std::to_string(array.ndim()) + " dimensions");
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error("the array is empty (a side of 0 pixels)");
    // Two sides within INT32_MAX multiply to under 2^62, so a product that wraps has a side that
    // the tests below refuse. The same bound lets later code hold the sides as UINT.
    const std::uint64_t pixels = std::uint64_t(array.shape(0)) * std::uint64_t(array.shape(1));
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX ||
        pixels > TracelGetMaxDecodePixels())
        throw py::value_error("the array has " + std::to_string(pixels) +
                              " pixels, over the limit of " +
                              std::to_string(TracelGetMaxDecodePixels()));
    return array;
}

// A third dimension is returned as it is, 0 or 5 included, because CheckedArray does not test it;
// the caller decides which counts it takes.
std::size_t Channels(const py::array& array) {
    return array.ndim() == 2 ? 1 : std::size_t(array.shape(2));
}

Gdiplus::CLSID EncoderFor(const std::string& path) {
    const std::optional<Gdiplus::CLSID> encoder = EncoderForFileName(path);
    if (!encoder)
        throw py::value_error("cannot tell the format of '" + ShownPath(path) +
                              "' from its extension; use one such as .png or .jpg");
    return *encoder;
}

EncoderParameters ParametersFor(const py::object& quality, const Gdiplus::CLSID& encoder) {
    EncoderParameters parameters;
    if (quality.is_none()) return parameters;
    // As Python's own integer arguments: ints and NumPy's integers, not bools.
    if (PyBool_Check(quality.ptr()) || !PyIndex_Check(quality.ptr()))
        throw py::type_error("quality must be an integer, not " +
                             py::type::of(quality).attr("__name__").cast<std::string>());
    INT low = 0, high = 0;
    // An encoder that reports no range gets its defaults, whatever integer was given. The type was
    // tested before this, so a string or a bool is refused for such an encoder too.
    if (TracelGetEncoderQualityRange(&encoder, &low, &high) != Gdiplus::Ok) return parameters;
    // PyNumber_Index returns a new reference, which is stolen so that it is released once; null
    // means that __index__ raised, and that exception is passed on.
    const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(quality.ptr()));
    if (!value) throw py::error_already_set();
    int overflow = 0;
    // An integer too large for long long sets `overflow` and returns -1 without raising, so the
    // flag is tested along with the range.
    const long long asked = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || asked < low || asked > high)
        throw py::value_error("quality must be from " + std::to_string(low) + " to " +
                              std::to_string(high) + " for " +
                              Utf16ToUtf8Text(EncoderFormatName(encoder)) + ", not " +
                              py::str(value).cast<std::string>());
    // The cast loses nothing, since the value lies between two INT bounds.
    parameters.quality = int(asked);
    return parameters;
}

}  // namespace tracel::python
