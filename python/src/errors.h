// SPDX-License-Identifier: GPL-3.0-or-later
// Failures of the module's calls as C++ exceptions, and the Python exceptions
// they become: an imaging status is raised as the ImageError subclass for it,
// an errno as the OSError subclass Python gives it, both with the file's name
// decoded as os.fsdecode does (any bytes a Linux name may hold).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tracel/gdiplus_flat.h"

namespace tracel::python {

// A failed imaging call, raised as the ImageError subclass of its status
// with `path` (the file concerned, as bytes; empty for an array) as its
// filename and `reason` (or the status's text) as its strerror.
struct ImageFailure {
    Gdiplus::Status status;
    std::string path;
    std::string reason = {};  // when not the status's own text
};

// An errno, raised as the OSError subclass Python gives it.
struct SystemFailure {
    int error;
    std::string path;
};

// Takes ImageError and its subclasses from tracel._errors and turns the two
// failures above into them whenever they leave a call.
void AddErrors(pybind11::module_& m);

}  // namespace tracel::python
