#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "pipeline/enhancement_settings.h"

namespace nivelux::python {

namespace py = pybind11;

// The settings given to a function, refused with ValueError, as the batch program refuses them,
// unless the window offers them: p, q and K on their sliders' steps, a clip one of its buttons'.
EnhanceSettings checked_settings(double p, double q, double K, const py::object& clip);
double checked_clip(const py::object& clip);

// The settings a picture was made with, as a mapping with "p", "q", "K" and optionally "clahe".
EnhanceSettings settings_from_mapping(const py::handle& mapping);

// nivelux.settings: every slider's range, step and default, the clips and the tile grid.
py::dict settings_table();

}  // namespace nivelux::python
