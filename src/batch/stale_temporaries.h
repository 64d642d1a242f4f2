#pragma once

#include <chrono>
#include <filesystem>

namespace nivelux {

// Whether a file's name is that of the temporary files images are written to before they take
// their final name: ".nivelux-tmp-", six letters or digits, then an extension.
bool is_temporary_name(const std::filesystem::path& path);

// Removes from `folder` (not its subfolders) the temporary files that were last written longer
// than `age` ago: a run that was killed left them. Younger ones may still be being written by
// another run into the same folder, and are left alone. Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& folder,
                             std::chrono::seconds age = std::chrono::minutes(10));

}  // namespace nivelux
