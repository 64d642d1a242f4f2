#pragma once

#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/enhancement_settings.h"

namespace nivelux {

struct BatchOptions {
    EnhanceSettings enhance;
    std::optional<std::filesystem::path> output_dir;  // absent: beside each source
    int jobs = 1;
    std::vector<std::filesystem::path> inputs;
};

struct CommandLine {
    enum class Action { run, print_and_exit, refuse };
    Action action = Action::run;
    BatchOptions options;
    std::string text;  // help or version text, or the reason for refusing
};

// Reads the command line (program name first). Values the window could not produce, unknown
// options and missing inputs are refused here, before any file is touched.
CommandLine parse_command_line(const QStringList& arguments);

}  // namespace nivelux
