#pragma once

#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace nivelux {

// Whether a file that no name filter matches belongs among the files all the same (a DICOM
// instance exported with no extension); asked only of such files.
using AlsoListed = std::function<bool(const std::filesystem::path&)>;

// The file `steps` places after `current` (before it for a negative count) among the files of
// its folder that match `name_filters` ("*.png", case-insensitive), in the order the open dialog
// lists them: by name, ignoring case, with runs of digits compared as numbers ("b2" before
// "b10"). Nothing past either end. `current` need not exist any more, nor match the filters:
// the count starts from where its name would stand. Files `also_listed` accepts are among them.
std::optional<std::filesystem::path> neighbour_file(const std::filesystem::path& current, int steps,
                                                    const QStringList& name_filters,
                                                    const AlsoListed& also_listed = {});

// The files of `current`'s folder that match `name_filters`, in the same order, going from
// `current` the way `direction` points (1 after it, -1 before it), nearest first.
std::vector<std::filesystem::path> files_beyond(const std::filesystem::path& current, int direction,
                                                const QStringList& name_filters,
                                                const AlsoListed& also_listed = {});

}  // namespace nivelux
