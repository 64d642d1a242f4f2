/*
 * Guards the files around a picture: one check stops a write onto its source, the other turns a
 * cut-short read into a Python warning.
 */
#include "python/source_target.h"

#include <pybind11/pybind11.h>

#include <string>

#include "io/photo_files.h"
#include "system/same_file.h"

namespace nivelux::python {

void require_not_source(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& source) {
    if (source && is_same_file(path, *source)) {
        throw pybind11::value_error(path.string() + " is the source photo's own file (" +
                                    source->string() +
                                    "): a picture is never written over its source");
    }
}

void warn_if_incomplete(const std::filesystem::path& path, bool incomplete) {
    if (!incomplete) {
        return;
    }
    const std::string message = path.string() + ": " + INCOMPLETE_PICTURE_TEXT;
    // Level 2 points the warning at the code calling the plain Python function around the binding.
    // A nonzero result means a warnings filter made it an exception, which is already set.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) {
        throw pybind11::error_already_set();
    }
}

}  // namespace nivelux::python
