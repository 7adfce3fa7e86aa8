// SPDX-License-Identifier: GPL-3.0-or-later
// Failures of the module's calls as C++ exceptions, and the Python exceptions
// they become: an imaging status is raised as the ImageError subclass for it,
// an errno as the OSError subclass Python gives it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tracel/gdiplus_flat.h"

namespace tracel::python {

// A failed imaging call, raised as the ImageError subclass of its status.
struct ImageFailure {
    Gdiplus::Status status;
    std::string message;
};

// An errno, raised as the OSError subclass Python gives it.
struct SystemFailure {
    int error;
    std::string path;
};

// "path: reason of status".
std::string WithPath(const std::string& path, Gdiplus::Status status);

// Warns with NotDrawnWarning: a file was written as it decoded, not drawn.
// `message` holds path bytes, shown as os.fsdecode shows them.
void WarnNotDrawn(const std::string& message);

// Adds ImageError and its subclasses, and NotDrawnWarning, to `m` and turns the two failures above
// into them whenever they leave a call.
void AddErrors(pybind11::module_& m);

}  // namespace tracel::python
