// SPDX-License-Identifier: GPL-3.0-or-later
#include "errors.h"

#include <cerrno>
#include <exception>

namespace tracel::python {

namespace py = pybind11;
using namespace Gdiplus;

namespace {

// The members are null until AddErrors fills them, which it does before registering the translator
// that leads to ClassFor.
struct ErrorClasses {
    py::object notFound, notAnImage, damaged, tooLarge, base;
};
ErrorClasses& Errors() {
    // Never deleted: a destructor run at process exit could drop Python references after the
    // interpreter is gone.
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

// The name as Python shows it: os.fsdecode of the bytes, None for no file.
py::object FileName(const std::string& path) {
    if (path.empty()) return py::none();
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// A reason may quote a name: its bytes are shown as os.fsdecode shows them.
py::str ShownText(const std::string& text) {
    // The cast is unchecked, so the text must not be empty: FileName would give None for it, which
    // is not a str.
    return py::reinterpret_borrow<py::str>(FileName(text));
}

void RaiseImageFailure(const ImageFailure& failure) {
    const py::object filename = FileName(failure.path);
    const py::str reason = ShownText(
        failure.reason.empty() ? std::string(StatusText(failure.status)) : failure.reason);
    // Becomes Python's own MemoryError, which has no filename field here, so the name goes into
    // the message as "name: reason".
    if (failure.status == OutOfMemory) {
        const py::str message =
            filename.is_none() ? reason : py::str("{}: {}").format(filename, reason);
        PyErr_SetObject(PyExc_MemoryError, message.ptr());
        return;
    }
    // The arguments follow OSError's order: errno, strerror, filename. SymbolicLinkLoop shares
    // FileNotFound's class but gets None as its errno.
    const py::object number =
        failure.status == FileNotFound ? py::object(py::int_(ENOENT)) : py::object(py::none());
    py::object error = ClassFor(failure.status)(number, reason, filename);
    error.attr("code") = int(failure.status);
    // Raises the finished instance, so that the code attribute set above stays on it.
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
}

}  // namespace

void AddErrors(py::module_& m) {
    const py::module_ classes = py::module_::import("tracel._errors");
    ErrorClasses& e = Errors();
    e.base = classes.attr("ImageError");
    e.notFound = classes.attr("ImageNotFoundError");
    e.notAnImage = classes.attr("NotAnImageError");
    e.damaged = classes.attr("DamagedImageError");
    e.tooLarge = classes.attr("ImageTooLargeError");
    for (const char* name : {"ImageError", "ImageNotFoundError", "NotAnImageError",
                             "DamagedImageError", "ImageTooLargeError"})
        m.attr(name) = classes.attr(name);

    // An exception of another type leaves both handlers uncaught, and pybind11 passes it on to its
    // other translators.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const ImageFailure& f) {
            RaiseImageFailure(f);
        } catch (const SystemFailure& f) {
            // Python reads errno to choose the subclass, and calls made since the failure may have
            // changed it. EACCES, for example, gives PermissionError.
            errno = f.error;
            if (f.path.empty())
                PyErr_SetFromErrno(PyExc_OSError);
            else
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, f.path.c_str());
        }
    });
}

}  // namespace tracel::python
