#pragma once

#include <pybind11/pybind11.h>

namespace nivelux::python {

namespace py = pybind11;

// pybind11 gives every function as a method of a capsule with `handle` arguments, which is what
// help() and inspect show. Each of the module's functions is replaced here by a plain function
// of the module with its real signature (numpy.ndarray pictures, the sliders' defaults), the
// binding's docstring, and the binding's behaviour: it binds its arguments as that signature
// says and passes them on. Called once the bindings are defined, with function signatures left
// out of their docstrings.
void offer_plain_functions(py::module_& module);

}  // namespace nivelux::python
