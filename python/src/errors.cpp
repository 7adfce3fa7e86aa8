// SPDX-License-Identifier: GPL-3.0-or-later
#include "errors.h"

#include <cerrno>
#include <exception>

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

namespace {

struct ErrorClasses {
    py::object base, notFound, notAnImage, damaged, tooLarge, notDrawn;
};
ErrorClasses& Errors() {
    static ErrorClasses* classes = new ErrorClasses();  // lives as long as the interpreter
    return *classes;
}

py::object ClassFor(Status status) {
    ErrorClasses& e = Errors();
    switch (status) {
        case FileNotFound:
        case SymbolicLinkLoop:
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

py::object NewError(py::module_& m, const char* name, const py::object& base, const char* doc) {
    py::object type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        (std::string("tracel.") + name).c_str(), doc, base.ptr(), nullptr));
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
}

}  // namespace

std::string WithPath(const std::string& path, Status status) {
    return path + ": " + StatusText(status);
}

void WarnNotDrawn(const std::string& message) {
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(message.data(), py::ssize_t(message.size())));
    if (!text) throw py::error_already_set();
    // Raises when the warnings filter turns this warning into an error.
    py::module_::import("warnings").attr("warn")(text, Errors().notDrawn, 2);
}

void AddErrors(py::module_& m) {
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

    e.notDrawn =
        NewError(m, "NotDrawnWarning", py::reinterpret_borrow<py::object>(PyExc_UserWarning),
                 "A picture with transparency or a palette was written as it decoded, "
                 "not drawn (draw_file without flatten=True), as tracel-cli does.");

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
}

}  // namespace tracel::python
