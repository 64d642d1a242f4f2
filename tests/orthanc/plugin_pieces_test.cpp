// The plugin's pieces that need no Orthanc: its configuration block, read against the sliders'
// grid, and the change log's position when changes finish out of order.
#include <gtest/gtest.h>
#include <QJsonDocument>

#include <string>
#include <vector>

#include "orthanc/change_window.h"
#include "orthanc/plugin_configuration.h"

namespace nivelux::orthanc {
namespace {

// Turns JSON text into plugin settings and checks the values or the refusal that come back, then
// steps a window over change numbers and checks how far it reports them as handled. The
// configuration tests go through read(), which passes a fixed count of 8 cores so the thread
// default is the same on every machine. A refused block leaves the configuration empty and its
// reason in error, so the tests assert the configuration before they dereference it. The settings
// test calls settings_from_json directly, with defaults of its own.
ConfigurationReading read(const std::string& configuration) {
    // Malformed JSON parses to a null document whose object() is empty, so a typo in a test's text
    // would read like a configuration without the block.
    return configuration_from_json(
        QJsonDocument::fromJson(QByteArray::fromStdString(configuration)).object(), 8);
}

TEST(PluginConfiguration, DefaultsWithoutABlock) {
    const ConfigurationReading reading = read("{\"Name\": \"PACS\"}");
    ASSERT_TRUE(reading.configuration) << reading.error;
    const PluginConfiguration& c = *reading.configuration;
    EXPECT_DOUBLE_EQ(c.settings.p, 0.34);
    EXPECT_DOUBLE_EQ(c.settings.q, 0.60);
    EXPECT_DOUBLE_EQ(c.settings.K, 0.04);
    EXPECT_FALSE(c.settings.clahe_clip);
    EXPECT_TRUE(c.automatic);
    EXPECT_EQ(c.threads, 4);  // half of the 8 cores given
    EXPECT_FALSE(c.memory_budget);
    EXPECT_EQ(c.sop_classes.size(), 4u);
    EXPECT_TRUE(c.modalities.empty());
}

TEST(PluginConfiguration, TakesEveryOption) {
    const ConfigurationReading reading = read(R"({"Nivelux": {
        "p": 0.44, "q": 0.02, "K": 0.1, "clahe": 3, "Automatic": false,
        "SopClasses": ["1.2.840.10008.5.1.4.1.1.77.1.5.1"], "Modalities": ["OP", " XC "],
        "Threads": 3, "MemoryBudgetMB": 512}})");
    ASSERT_TRUE(reading.configuration) << reading.error;
    const PluginConfiguration& c = *reading.configuration;
    EXPECT_DOUBLE_EQ(c.settings.p, 0.44);
    EXPECT_DOUBLE_EQ(c.settings.q, 0.02);
    EXPECT_DOUBLE_EQ(c.settings.K, 0.1);
    EXPECT_EQ(c.settings.clahe_clip, 3.0);
    EXPECT_FALSE(c.automatic);
    EXPECT_EQ(c.sop_classes, std::vector<std::string>{"1.2.840.10008.5.1.4.1.1.77.1.5.1"});
    // The blanks around " XC " are trimmed, and the order of the list is kept.
    EXPECT_EQ(c.modalities, (std::vector<std::string>{"OP", "XC"}));
    EXPECT_EQ(c.threads, 3);
    EXPECT_EQ(c.memory_budget, 512u * 1024 * 1024);
}

TEST(PluginConfiguration, RefusesWhatIsOffTheGridOrMistyped) {
    // Texts are compared whole, so rewording a message breaks its case. A value inside the range
    // but between two steps gets its neighbours named, as 0.35 does; one outside, such as 0.2,
    // gets the range instead. The last case shows that keys are case-sensitive.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"p": 0.35})",
         "p=0.35 is not a value the window offers; the nearest are 0.34 and 0.36"},
        {R"({"K": 0.05})",
         "K=0.05 is not a value the window offers; the nearest are 0.040 and 0.070"},
        {R"({"p": 0.2})", "p must be from 0.24 to 0.44, not 0.2"},
        {R"({"q": "0.6"})", "q must be a number, not \"0.6\""},
        {R"({"clahe": 1.2})",
         "clahe must be one of 0.5, 1.0, 1.5, 2.0, 2.5, 3.0 or null for none, not 1.2"},
        {R"({"Threads": 1.5})", "Threads must be a whole number from 1 to 256, not 1.5"},
        {R"({"MemoryBudgetMB": 10})",
         "MemoryBudgetMB must be a number of megabytes from 64, not 10"},
        {R"({"Modalities": "OP"})", "Modalities must be a list of texts"},
        {R"({"Automatic": 1})", "Automatic must be true or false"},
        {R"({"CLAHE": 2.0})", "unknown option \"CLAHE\""},
    };
    for (const auto& [block, error] : cases) {
        const ConfigurationReading reading = read("{\"Nivelux\": " + block + "}");
        EXPECT_FALSE(reading.configuration) << block;
        EXPECT_EQ(reading.error, error) << block;
    }
    EXPECT_EQ(read("{\"Nivelux\": 2}").error, "\"Nivelux\" must be an object of options");
}

TEST(PluginSettings, KeysLeftOutKeepTheDefaultsAndNullMeansNoClahe) {
    // Both values differ from the plugin's own defaults, 0.34 and no CLAHE, so a reader that
    // ignored the defaults passed in would fail here.
    EnhanceSettings defaults;
    defaults.p = 0.30;
    defaults.clahe_clip = 2.0;
    const auto from = [&](const char* text) {
        return settings_from_json(QJsonDocument::fromJson(text).object(), defaults);
    };
    const SettingsReading kept = from("{\"q\": 0.5}");
    ASSERT_TRUE(kept.settings);
    EXPECT_DOUBLE_EQ(kept.settings->p, 0.30);
    EXPECT_DOUBLE_EQ(kept.settings->q, 0.50);
    EXPECT_EQ(kept.settings->clahe_clip, 2.0);
    // A key that is present but null clears the 2.0 that an absent key keeps.
    const SettingsReading none = from("{\"clahe\": null}");
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->clahe_clip);
}

TEST(ChangeWindow, HandledStopsBelowTheFirstChangeStillInFlight) {
    ChangeWindow window(10);
    EXPECT_EQ(window.handled(), 10);
    window.read_up_to(12);  // changes that need no work
    window.begin(13);
    window.begin(15);
    // Must follow begin(13): with nothing in flight, handled() would move straight to 16.
    window.read_up_to(16);
    // One below 13, the lowest still in flight, although 16 has been read.
    EXPECT_EQ(window.handled(), 12);
    window.finish(15);  // out of order: 13 is still in flight
    EXPECT_EQ(window.handled(), 12);
    window.finish(13);
    // Nothing is in flight now, so the position jumps to the last change read, passing 14 and 16,
    // which were never begun.
    EXPECT_EQ(window.handled(), 16);
    EXPECT_EQ(window.in_flight(), 0u);
}

}  // namespace
}  // namespace nivelux::orthanc
