#pragma once

#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/dicom_store.h"
#include "pipeline/enhancement_settings.h"

namespace nivelux {

// Share `index` of `count` of the inputs, for runs split between machines.
struct Shard {
    int index = 0;
    int count = 1;
};

struct BatchOptions {
    EnhanceSettings enhance;
    std::optional<std::filesystem::path> output_dir;  // absent: beside each source
    std::optional<std::filesystem::path> manifest;    // absent: the default name and folder
    std::optional<Shard> shard;
    bool resume = false;
    // --again: enhance anew the files an earlier run already enhanced with these settings.
    bool again = false;
    int jobs = 1;
    // With --send: the archive each derived DICOM instance is stored in once written.
    std::optional<DicomPeer> send;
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
