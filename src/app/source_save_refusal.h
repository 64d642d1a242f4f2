#pragma once

#include <QString>
#include <filesystem>

namespace nivelux {

// Why a save to `path` is refused because it would replace `source`, the open photo's own file
// (under any name, link or hard link), in the status bar's words; empty otherwise. The photo is
// the one thing a grader can't make again, and a file replaced by its enhanced version would
// also pass for one of the program's outputs and drop out of the day's review.
QString source_save_refusal(const std::filesystem::path& path, const std::filesystem::path& source);

}  // namespace nivelux
