#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>

#include "pipeline/enhancement_settings.h"

namespace nivelux::orthanc {

// SOP classes of the photos a clinic's cameras store: Ophthalmic Photography 8 and 16 Bit, VL
// Photographic and Secondary Capture (taken only in colour: a grey one is a scanned page or a
// screen, seldom a fundus).
inline constexpr const char* SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7";
inline const std::vector<std::string> DEFAULT_SOP_CLASSES{
    "1.2.840.10008.5.1.4.1.1.77.1.5.1", "1.2.840.10008.5.1.4.1.1.77.1.5.2",
    "1.2.840.10008.5.1.4.1.1.77.1.4", SECONDARY_CAPTURE};

// The "Nivelux" block of Orthanc's configuration, as the plugin works with it.
struct PluginConfiguration {
    EnhanceSettings settings;
    bool automatic = true;  // enhance what is stored, or only what the route is asked for
    // At the plugin's first start on an archive: enhance the instances it holds already too,
    // rather than only those stored from then on.
    bool enhance_earlier = false;
    std::vector<std::string> sop_classes = DEFAULT_SOP_CLASSES;
    std::vector<std::string> modalities;       // empty: any modality
    int threads = 1;                           // photos enhanced at once
    std::optional<std::size_t> memory_budget;  // bytes; absent: the machine's default
};

// Settings read from `object` ("p", "q", "K", "clahe"), each absent key taking its value from
// `defaults`, or why they are refused: a value off the sliders' grid is named with the nearest
// ones the window offers, as the batch program names them. An explicit "clahe": null asks for the
// restored version.
struct SettingsReading {
    std::optional<EnhanceSettings> settings;
    std::string error;
};
SettingsReading settings_from_json(const QJsonObject& object, const EnhanceSettings& defaults);

// The block "Nivelux" of Orthanc's whole configuration `orthanc` (defaults when it has none), or
// why it is refused: an unknown option (a typing error would otherwise go unseen), a value of the
// wrong type or off the grid.
struct ConfigurationReading {
    std::optional<PluginConfiguration> configuration;
    std::string error;
};
ConfigurationReading configuration_from_json(const QJsonObject& orthanc, int usable_cores);

// The settings as JSON, as the status route and the answers give them.
QJsonObject settings_to_json(const EnhanceSettings& settings);

}  // namespace nivelux::orthanc
