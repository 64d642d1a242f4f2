/*
 * Replaces the module's pybind11 bindings with ordinary Python functions built by an embedded
 * Python snippet. offer_plain_functions runs the snippet in its own dictionary, then goes through
 * the table from signatures and hands each binding, with its annotations as text, to
 * plain_function. A call then passes through Python's argument binding before it reaches the C++
 * function. The bindings must already be on the module, since each is looked up there by name.
 */
#include "python/plain_functions.h"

#include <pybind11/eval.h>

#include <string>
#include <vector>

#include "pipeline/enhancement_settings.h"

namespace nivelux::python {

namespace {

// Annotations are Python expressions over numpy and os.
constexpr const char* MAKE_PLAIN_FUNCTION = R"(
import inspect, os
import numpy

def plain_function(binding, module, name, parameters, returns):
    names = {"numpy": numpy, "os": os}
    signature = inspect.Signature(
        [inspect.Parameter(parameter, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                           annotation=eval(annotation, names), default=default)
         for parameter, annotation, default in parameters],
        return_annotation=eval(returns, names))

    def function(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        return binding(*bound.args)

    function.__name__ = function.__qualname__ = name
    function.__module__ = module
    function.__doc__ = binding.__doc__
    function.__signature__ = signature
    return function
)";

struct Parameter {
    const char* name;
    const char* annotation;
    py::object fallback;  // the default, or inspect.Parameter.empty
};

struct Signature {
    const char* name;
    std::vector<Parameter> parameters;
    const char* returns;
};

// Parameter order here must match the C++ function's, because the wrapper passes bound.args by
// position. These defaults are the ones that take effect: apply_defaults fills in every omitted
// argument, so the binding's own are not reached. A parameter without a default cannot follow one
// that has one, or inspect.Signature raises ValueError.
std::vector<Signature> signatures(const py::object& none_given) {
    const char* image = "numpy.ndarray";
    const char* path = "str | os.PathLike";
    const auto slider = [](const ParameterRange& range) {
        return Parameter{range.name, "float", py::float_(range.initial)};
    };
    return {
        {"restore",
         {{"image", image, none_given}, slider(P_RANGE), slider(Q_RANGE), slider(K_RANGE)},
         image},
        {"clahe", {{"image", image, none_given}, {"clip", "float", none_given}}, image},
        {"enhance",
         {{"image", image, none_given},
          slider(P_RANGE),
          slider(Q_RANGE),
          slider(K_RANGE),
          {"clahe", "float | None", py::none()}},
         image},
        {"read", {{"path", path, none_given}}, image},
        {"write",
         {{"path", path, none_given},
          {"image", image, none_given},
          {"source", "str | os.PathLike | None", py::none()},
          {"settings", "dict[str, float | None] | None", py::none()}},
         "None"},
    };
}

}  // namespace

void offer_plain_functions(py::module_& module) {
    py::dict scope;
    py::exec(MAKE_PLAIN_FUNCTION, scope);
    const py::object make = scope["plain_function"];
    // Parameter.empty marks a required argument: leaving it out makes signature.bind raise
    // TypeError, whereas None would be a real default.
    const py::object none_given = py::module_::import("inspect").attr("Parameter").attr("empty");
    const py::object module_name = module.attr("__name__");
    for (const Signature& signature : signatures(none_given)) {
        py::list parameters;
        for (const Parameter& parameter : signature.parameters) {
            parameters.append(
                py::make_tuple(parameter.name, parameter.annotation, parameter.fallback));
        }
        // The right side reads the binding before the name is reassigned, and the new function's
        // closure keeps it alive.
        module.attr(signature.name) = make(module.attr(signature.name), module_name, signature.name,
                                           parameters, signature.returns);
    }
}

}  // namespace nivelux::python
