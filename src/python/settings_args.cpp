/*
 * Checks p, q, K and the CLAHE clip against the values on offer and builds EnhanceSettings from
 * them. checked_settings is the common path: settings_from_mapping unpacks a dict into it, and it
 * leaves the clip to checked_clip, which also serves callers that have a clip alone. A number that
 * is not on offer is refused with a ValueError naming acceptable ones. settings_table publishes
 * the same ranges and clips to Python.
 */
#include "python/settings_args.h"

#include <string>

#include <pybind11/stl.h>

#include "pipeline/setting_text.h"
#include "pipeline/settings_grid.h"

namespace nivelux::python {

namespace {

// Two decimals, as the sliders show their values, with a point under a locale the caller set.
std::string shown(double value) {
    return setting_text(value, 2);
}

// Python's repr keeps digits that two decimals would hide: 0.30000000000000004 stays as it is,
// where shown gives 0.30.
std::string given(double value) {
    return py::repr(py::float_(value)).cast<std::string>();
}

double checked_parameter(const ParameterRange& range, double value) {
    const GridPlace place = place_on_grid(range, value);
    const std::string name = range.name;
    if (place.kind == GridPlace::Kind::outside) {
        throw py::value_error(name + " must be from " + shown(range.from) + " to " +
                              shown(range.to) + ", not " + given(value));
    }
    if (place.kind == GridPlace::Kind::between) {
        throw py::value_error(name + "=" + given(value) +
                              " is not a value the window offers; the nearest are " +
                              shown(place.below) + " and " + shown(place.above));
    }
    // The grid only classifies the value: an accepted one is returned as given, not moved to the
    // grid's own number.
    return value;
}

std::string clip_list() {
    std::string list;
    for (double clip : CLAHE_CLIPS) {
        if (!list.empty()) {
            list += ", ";
        }
        list += clahe_clip_text(clip);
    }
    return list;
}

}  // namespace

double checked_clip(const py::object& clip) {
    // The type test comes before the cast, so a string or None gets the ValueError below and not a
    // cast error. Python's bool is an int, so True is looked up as 1.0.
    const std::optional<double> named =
        py::isinstance<py::float_>(clip) || py::isinstance<py::int_>(clip)
            ? clahe_clip_named(clip.cast<double>())
            : std::nullopt;
    if (!named) {
        throw py::value_error("clip must be one of " + clip_list() + ", not " +
                              py::repr(clip).cast<std::string>());
    }
    return *named;
}

EnhanceSettings checked_settings(double p, double q, double K, const py::object& clip) {
    EnhanceSettings settings;
    settings.p = checked_parameter(P_RANGE, p);
    settings.q = checked_parameter(Q_RANGE, q);
    settings.K = checked_parameter(K_RANGE, K);
    // None leaves clahe_clip as EnhanceSettings initialises it.
    if (!clip.is_none()) {
        settings.clahe_clip = checked_clip(clip);
    }
    return settings;
}

EnhanceSettings settings_from_mapping(const py::handle& mapping) {
    if (!py::isinstance<py::dict>(mapping)) {
        throw py::type_error("settings must be a dict with \"p\", \"q\", \"K\" and \"clahe\"");
    }
    const auto items = py::reinterpret_borrow<py::dict>(mapping);
    // Tested before the lookups below, so that a missing key gives a ValueError naming it and not
    // a KeyError. Further keys are ignored.
    for (const char* key : {"p", "q", "K"}) {
        if (!items.contains(key)) {
            throw py::value_error(std::string("settings lack \"") + key + "\"");
        }
    }
    // An absent "clahe" and one set to None mean the same: no clip is checked or set.
    return checked_settings(items["p"].cast<double>(), items["q"].cast<double>(),
                            items["K"].cast<double>(),
                            items.contains("clahe") ? py::object(items["clahe"]) : py::none());
}

py::dict settings_table() {
    py::dict table;
    for (const ParameterRange& range : PARAMETER_RANGES) {
        table[range.name] =
            py::dict(py::arg("from") = range.from, py::arg("to") = range.to,
                     py::arg("step") = range.step, py::arg("default") = range.initial);
    }
    table["clahe_clips"] = py::tuple(py::cast(CLAHE_CLIPS));
    table["clahe_grid"] = CLAHE_GRID;
    return table;
}

}  // namespace nivelux::python
