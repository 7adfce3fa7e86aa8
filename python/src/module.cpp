// SPDX-License-Identifier: GPL-3.0-or-later
// The table of the tracel package's native part, _tracel: each call bound to
// its name and arguments. The calls are in calls.h; the Python functions of
// tracel/__init__.py that call them are the documented interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "calls.h"
#include "errors.h"
#include "tracel/gdiplus_flat.h"

namespace py = pybind11;
using namespace Gdiplus;
using namespace tracel::python;

PYBIND11_MODULE(_tracel, m) {
    m.doc() = "The native part of the tracel package.";
    static ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Ok)
        throw std::runtime_error("the imaging library did not start");

    AddErrors(m);

    // NumPy's C interface is loaded now, so that a NumPy this module was not
    // built for fails the import rather than the first call.
    (void)py::dtype::of<std::uint8_t>();

    // The public calls, their documentation and signatures are the Python
    // functions of tracel/__init__.py that call these.
    m.def("draw", &Draw, py::arg("image"), py::arg("mode"), py::arg("flatten"), py::arg("order"));
    m.def("read", &Read, py::arg("path"));
    m.def("read_bytes", &ReadBytes, py::arg("data"));
    m.def("write", &Write, py::arg("path"), py::arg("array"), py::arg("format"),
          py::arg("quality"));
    m.def("encode", &Encode, py::arg("array"), py::arg("format"), py::arg("quality"));
    m.def("set_threads", &SetThreads, py::arg("threads"));
    m.def("drawing_path", &DrawingPath, py::arg("src"), py::arg("out_dir"));
    m.def("draw_file", &DrawFile, py::arg("src"), py::arg("dst"), py::arg("mode"),
          py::arg("overwrite"), py::arg("flatten"), py::arg("threads") = py::none());
    m.def("blend", &Blend, py::arg("image"), py::arg("top") = py::none(),
          py::arg("bottom") = py::none(), py::arg("left") = py::none(),
          py::arg("right") = py::none());
    m.def("counted_blend", &CountedBlend, py::arg("image"), py::arg("top"), py::arg("bottom"),
          py::arg("left"), py::arg("right"));
    m.def("histogram", &Histogram, py::arg("plane"));
    m.def("finish_table", &FinishTable, py::arg("histogram"), py::arg("mode"));
    m.def("apply_table", &ApplyTable, py::arg("plane"), py::arg("table"));
}
