/*
 * Turns Orthanc's configuration into a PluginConfiguration, or into a text saying what is wrong
 * with it. configuration_from_json starts from the defaults, refuses unknown keys, lets
 * settings_from_json lay the enhancement's own values over the defaults, then reads the remaining
 * options. The first fault ends the reading and no configuration is returned, so a half-read one
 * never reaches the caller. settings_to_json goes the other way, for the enhancement's settings
 * alone.
 */
#include "orthanc/plugin_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <QJsonArray>

#include "pipeline/setting_text.h"
#include "pipeline/settings_grid.h"

namespace nivelux::orthanc {

namespace {

// The value as the user wrote it, as near as JSON keeps it.
std::string given(const QJsonValue& value) {
    if (value.isDouble()) {
        char text[32];
        // Ten significant digits hide the noise of binary fractions: 0.30000000000000004 is shown
        // as 0.3. The longest such text, with sign and exponent, fits well within the 32
        // characters.
        std::snprintf(text, sizeof text, "%.10g", value.toDouble());
        return text;
    }
    if (value.isString()) {
        std::string text = "\"";  // appended, as GCC 12 warns wrongly of "\"" + std::string
        text += value.toString().toStdString();
        text += '"';
        return text;
    }
    return value.isNull() ? "null" : value.isBool() ? "a true or false" : "a list or an object";
}

// An empty result means the value is accepted. The type is checked first, as a text or a list has
// no place on the grid. For K, whose grid runs 0.01, 0.04, 0.07, 0.1, a given 0.05 is refused with
// 0.04 and 0.07 as its neighbours.
std::string parameter_error(const ParameterRange& range, const QJsonValue& value) {
    const std::string name = range.name;
    if (!value.isDouble()) {
        return name + " must be a number, not " + given(value);
    }
    const GridPlace place = place_on_grid(range, value.toDouble());
    if (place.kind == GridPlace::Kind::outside) {
        return name + " must be from " + setting_text(range.from, 2) + " to " +
               setting_text(range.to, 2) + ", not " + given(value);
    }
    if (place.kind == GridPlace::Kind::between) {
        return name + "=" + given(value) + " is not a value the window offers; the nearest are " +
               setting_text(place.below, range.decimals) + " and " +
               setting_text(place.above, range.decimals);
    }
    return {};
}

std::string clip_list() {
    std::string list;
    for (double clip : CLAHE_CLIPS) {
        list += (list.empty() ? "" : ", ") + clahe_clip_text(clip);
    }
    return list;
}

// One item that is empty or not a text refuses the whole list. An empty list is accepted and gives
// an empty vector, which for the modalities means any. Spaces around an item are dropped, so " OP
// " is kept as "OP".
std::optional<std::vector<std::string>> strings_of(const QJsonValue& value) {
    if (!value.isArray()) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty()) {
            return std::nullopt;
        }
        strings.push_back(item.toString().trimmed().toStdString());
    }
    return strings;
}

}  // namespace

SettingsReading settings_from_json(const QJsonObject& object, const EnhanceSettings& defaults) {
    EnhanceSettings settings = defaults;
    // Paired with PARAMETER_RANGES by index, so both must keep the order p, q, K; otherwise a
    // value checked against one range would be stored in another parameter.
    double* const targets[] = {&settings.p, &settings.q, &settings.K};
    for (std::size_t i = 0; i < PARAMETER_RANGES.size(); ++i) {
        const ParameterRange& range = PARAMETER_RANGES[i];
        if (!object.contains(range.name)) {
            continue;
        }
        const QJsonValue value = object.value(range.name);
        if (std::string error = parameter_error(range, value); !error.empty()) {
            return {std::nullopt, error};
        }
        *targets[i] = value.toDouble();
    }
    if (object.contains("clahe")) {
        const QJsonValue value = object.value("clahe");
        const std::optional<double> clip =
            value.isDouble() ? clahe_clip_named(value.toDouble()) : std::nullopt;
        // The clip is empty both for null and for a value that is refused, so null has to be
        // tested apart: it passes and clears any default clip.
        if (!value.isNull() && !clip) {
            return {std::nullopt, "clahe must be one of " + clip_list() +
                                      " or null for none, not " + given(value)};
        }
        settings.clahe_clip = clip;
    }
    return {settings, {}};
}

ConfigurationReading configuration_from_json(const QJsonObject& orthanc, int usable_cores) {
    PluginConfiguration configuration;
    // Half the cores unless "Threads" says otherwise: 8 give 4, and a single core, whose half
    // rounds down to 0, still gives 1.
    configuration.threads = std::max(1, usable_cores / 2);
    const QJsonValue block_value = orthanc.value("Nivelux");
    // Only a missing block means defaults. "Nivelux": null is present but no object, so it is
    // refused below.
    if (block_value.isUndefined()) {
        return {configuration, {}};
    }
    if (!block_value.isObject()) {
        return {std::nullopt, "\"Nivelux\" must be an object of options"};
    }
    const QJsonObject block = block_value.toObject();
    // The enhancement's settings and the plugin's options share one block, so both are listed. A
    // new option has to be added here too, or it is refused before it is read.
    static const std::set<QString> known{
        "p",          "q",          "K",       "clahe",         "Automatic", "EnhanceEarlier",
        "SopClasses", "Modalities", "Threads", "MemoryBudgetMB"};
    for (const QString& key : block.keys()) {
        if (!known.contains(key)) {
            return {std::nullopt, "unknown option \"" + key.toStdString() + "\""};
        }
    }
    SettingsReading settings = settings_from_json(block, configuration.settings);
    if (!settings.settings) {
        return {std::nullopt, settings.error};
    }
    configuration.settings = *settings.settings;
    for (const auto& [key, target] :
         {std::pair{"Automatic", &configuration.automatic},
          std::pair{"EnhanceEarlier", &configuration.enhance_earlier}}) {
        if (block.contains(key)) {
            if (!block.value(key).isBool()) {
                return {std::nullopt, std::string(key) + " must be true or false"};
            }
            *target = block.value(key).toBool();
        }
    }
    // A given list replaces the default rather than adding to it: naming one SOP class drops all
    // the default ones.
    for (const auto& [key, target] : {std::pair{"SopClasses", &configuration.sop_classes},
                                      std::pair{"Modalities", &configuration.modalities}}) {
        if (block.contains(key)) {
            const auto strings = strings_of(block.value(key));
            if (!strings) {
                return {std::nullopt, std::string(key) + " must be a list of texts"};
            }
            *target = *strings;
        }
    }
    if (block.contains("Threads")) {
        const QJsonValue threads = block.value("Threads");
        // Anything but a number becomes -1 and fails the range. 4.0 passes as whole, 2.5 does not,
        // as its floor is 2; the cast below therefore loses nothing.
        const double count = threads.toDouble(-1);
        if (!threads.isDouble() || count < 1 || count > 256 || count != std::floor(count)) {
            return {std::nullopt,
                    "Threads must be a whole number from 1 to 256, not " + given(threads)};
        }
        configuration.threads = static_cast<int>(count);
    }
    if (block.contains("MemoryBudgetMB")) {
        const QJsonValue budget = block.value("MemoryBudgetMB");
        const double megabytes = budget.toDouble(-1);
        // Fractions are allowed: 64.5 becomes 67633152 bytes. The upper bound keeps the product
        // near 1e13, which a 64-bit size_t holds.
        if (!budget.isDouble() || megabytes < 64 || megabytes > 1e7) {
            return {std::nullopt,
                    "MemoryBudgetMB must be a number of megabytes from 64, not " + given(budget)};
        }
        configuration.memory_budget = static_cast<std::size_t>(megabytes * 1024 * 1024);
    }
    return {configuration, {}};
}

QJsonObject settings_to_json(const EnhanceSettings& settings) {
    QJsonObject object{{"p", settings.p}, {"q", settings.q}, {"K", settings.K}};
    // Written as null when there is no clip, not left out: read back by settings_from_json, a
    // missing key would take the default's clip, while null means none.
    object.insert("clahe", settings.clahe_clip ? QJsonValue(*settings.clahe_clip) : QJsonValue());
    return object;
}

}  // namespace nivelux::orthanc
