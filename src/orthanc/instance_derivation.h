#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/enhancement_settings.h"
#include "pipeline/enhancement_workspace.h"
#include "pipeline/memory_budget.h"

namespace nivelux::orthanc {

// What became of one stored instance's bytes.
struct Derivation {
    enum class Outcome {
        derived,  // `instance` holds the derived instance's bytes
        failed,   // `reason` says why (damaged, too large, ...)
        grey,     // a grey picture of a class taken only in colour
        stopped,  // the budget was cancelled as the plugin stops
    };
    Outcome outcome = Outcome::failed;
    std::vector<uchar> instance;
    std::string reason;
};

// Makes derived instances of instances Orthanc holds (the caller has passed over those the
// program derived, which Orthanc's index tells), by the path of the window's Save and the
// batch program: the source's bytes go to a file of `work_folder`, which the reader decodes (GDCM
// in a child process, so a damaged instance fails alone), every frame is enhanced with
// enhance_for_saving, and the derived-DICOM writer makes the instance. The memory each photo
// takes at its peak is held from `budget` before it is decoded.
class InstanceDerivation {
public:
    InstanceDerivation(std::filesystem::path work_folder, std::shared_ptr<MemoryBudget> budget)
        : work_folder_(std::move(work_folder)), budget_(std::move(budget)) {}

    // `name` is unique among the derivations running at once (the instance's Orthanc ID).
    Derivation derive(const std::string& source_bytes, const std::string& name,
                      const EnhanceSettings& settings, bool colour_only,
                      EnhancementWorkspace& workspace) const;

private:
    Derivation derive_file(const std::filesystem::path& source, const EnhanceSettings& settings,
                           bool colour_only, EnhancementWorkspace& workspace) const;

    std::filesystem::path work_folder_;
    std::shared_ptr<MemoryBudget> budget_;
};

}  // namespace nivelux::orthanc
