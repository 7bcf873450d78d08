/*
 * Exercises loading and saving of the widget section of a JSON file that also holds the language.
 * The fixture gives the code a config folder inside a temporary one, reached through a provider
 * callback. Load tests write file text and compare the completed settings; save tests read the
 * text back to see that foreign keys stay. Tests that bring in the language writer point the
 * localization module at the same file, and reset its global state before and after.
 */
#include "app/helpers/widget_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/helpers/localization.h"
#include "base/json.h"
#include "base/log_capture.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Key order and the spelling of 1.0 matter here, because one test compares the dumped text, where
// 1 and 1.0 differ.
const char* kDefaults = R"({"marqueeSpeedMultiplier": 1.0, "appearance": "dark", "contentProtection": true,
    "autoHide": false, "autoHideDelaySeconds": 0, "autoOpenConsoleOnStream": true,
    "transparency": {"enabled": false, "idleOpacity": 0.35, "hoverOpacity": 1.0, "pulseOnImportantEvents": true,
                     "pulseOpacity": 1.0, "pulseDurationMs": 2500}})";

class WidgetConfigTest : public ::testing::Test {
protected:
    // A subfolder of the temporary one, so that a test can leave it out or put a plain file in its
    // place.
    std::string folder() const { return tmp.file("storage"); }
    // The callback holds a pointer to the fixture, so it must not be called once the test is over.
    ConfigDirProvider provider() const {
        return [this] { return folder(); };
    }
    std::string path() const { return folder() + "/widget_config.json"; }
    void write(const std::string& content) const { tmp.write("storage/widget_config.json", content); }
    std::string read() const { return tmp.read("storage/widget_config.json"); }

    TempDir tmp;
};

// Counts the error records that start with the prefix. Tests compare the exact count, which also
// catches a failure logged twice.
int error_lines(const LogCapture& logs, const std::string& prefix) {
    int n = 0;
    for (const auto& r : logs.records()) {
        if (r.level == LogLevel::Error && r.message.rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace

TEST_F(WidgetConfigTest, PathIsTheFileInTheConfigFolder) {
    EXPECT_EQ(_widget_config_path(provider()), path());
}

TEST_F(WidgetConfigTest, NoFileGivesTheDefaultsSilentlyAndCreatesNothing) {
    LogCapture logs;
    const Json loaded = load_widget_config(provider());
    EXPECT_EQ(loaded.dump(), Json::parse(kDefaults).dump());  // order included
    EXPECT_TRUE(loaded["marqueeSpeedMultiplier"].is_number_float());
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
    // Loading is a pure read: the file first appears when something is saved.
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(WidgetConfigTest, SectionValuesAreCompletedAndNormalised) {
    struct Case {
        const char* widget;
        const char* key;
        Json expected;
    };
    // A delay key that is present decides alone, and autoHide is then derived from it: 45 with
    // autoHide false gives 45 and true, and a null delay gives 0 and false even beside autoHide
    // true. Only without a delay key does the flag count, a true one giving 10 seconds; the text
    // "false" is non-empty and so counts as true. The other switches follow the same truth rule: 0
    // and [] are off, "no" is on. A speed that is null or text falls back to 1.0.
    const std::vector<Case> cases{
        {R"({"autoHide": true})", "autoHideDelaySeconds", 10},
        {R"({"autoHide": true})", "autoHide", true},
        {R"({"autoHide": false})", "autoHideDelaySeconds", 0},
        {R"({"autoHide": "false"})", "autoHideDelaySeconds", 10},
        {R"({"autoHideDelaySeconds": 45, "autoHide": false})", "autoHideDelaySeconds", 45},
        {R"({"autoHideDelaySeconds": 45, "autoHide": false})", "autoHide", true},
        {R"({"autoHideDelaySeconds": "30"})", "autoHideDelaySeconds", 30},
        {R"({"autoHideDelaySeconds": -5})", "autoHideDelaySeconds", 0},
        {R"({"autoHideDelaySeconds": -5})", "autoHide", false},
        {R"({"autoHideDelaySeconds": 45.9})", "autoHideDelaySeconds", 45},
        {R"({"autoHideDelaySeconds": null, "autoHide": true})", "autoHideDelaySeconds", 0},
        {R"({"autoHideDelaySeconds": null, "autoHide": true})", "autoHide", false},
        {R"({"appearance": "  GLASS "})", "appearance", "glass"},
        {R"({"appearance": "chartreuse"})", "appearance", "dark"},
        {R"({"appearance": 7})", "appearance", "dark"},
        {R"({"appearance": null})", "appearance", "dark"},
        {R"({"contentProtection": false})", "contentProtection", false},
        {R"({"contentProtection": 0})", "contentProtection", false},
        {R"({"contentProtection": "no"})", "contentProtection", true},
        {R"({"autoOpenConsoleOnStream": []})", "autoOpenConsoleOnStream", false},
        {R"({"marqueeSpeedMultiplier": 9})", "marqueeSpeedMultiplier", 9},
        {R"({"marqueeSpeedMultiplier": null})", "marqueeSpeedMultiplier", 1.0},
        {R"({"marqueeSpeedMultiplier": "2"})", "marqueeSpeedMultiplier", 1.0},
        {R"({"transparency": {"idleOpacity": 0.7, "extra": 1}})", "transparency",
         Json::parse(R"({"enabled": false, "idleOpacity": 0.7, "hoverOpacity": 1.0, "pulseOnImportantEvents": true,
                         "pulseOpacity": 1.0, "pulseDurationMs": 2500})")},
    };
    for (const Case& c : cases) {
        // The language key sits beside the section to show that it does not leak into the loaded
        // settings.
        write(std::string(R"({"language": "es", "widget": )") + c.widget + "}");
        LogCapture logs;
        const Json loaded = load_widget_config(provider());
        EXPECT_EQ(loaded[c.key], c.expected) << c.widget << " → " << c.key;
        // Seven known top-level keys: missing ones are filled in and foreign ones left out,
        // whatever the section held.
        EXPECT_EQ(loaded.size(), 7u) << c.widget;
        // Odd values inside a well-formed section are corrected without a log line; only a faulty
        // structure is reported.
        EXPECT_TRUE(logs.records().empty()) << c.widget << ": " << logs.dump();
    }
}

TEST_F(WidgetConfigTest, AFaultyFileGivesTheDefaultsWithOneErrorLineAndIsKeptAside) {
    // The first five are valid JSON of the wrong shape, the last three do not parse: a cut-off
    // object, an empty file and a byte that is not valid UTF-8. A null transparency is a fault
    // here, although merge_widget_preferences accepts one as empty.
    const std::vector<std::string> contents{R"({"widget": {"transparency": null}})",
                                            R"({"widget": {"transparency": [1]}})",
                                            R"({"widget": "x"})",
                                            R"({"widget": null})",
                                            R"([{"widget": {}}])",
                                            "{\"widget\": {\"appearance\": \"glass\"",
                                            "",
                                            "{\"widget\": {\"appearance\": \"\xff\"}}"};
    for (const std::string& content : contents) {
        write(content);
        LogCapture logs;
        EXPECT_EQ(load_widget_config(provider()), Json::parse(kDefaults)) << content;
        EXPECT_EQ(error_lines(logs, "[WIDGET_CONFIG] Error cargando: "), 1) << content << ": " << logs.dump();
        // What the file held survives the next save: beside it, and in it
        // when the rest of the file is still good.
        EXPECT_EQ(read_file(path() + ".corrupt"), content);
        // The original may be gone or still in place after the load; if it is there, it must be
        // byte for byte the same.
        if (std::filesystem::exists(path())) {
            EXPECT_EQ(read(), content) << "loading never rewrites";
        }
        // The next round then has to produce its own copy instead of finding this one.
        std::filesystem::remove(path() + ".corrupt");
    }
}

TEST_F(WidgetConfigTest, SaveKeepsOtherKeysInPlaceInTheExactFileFormat) {
    // The keys language and zzz do not belong to the widget section and must return in the same
    // place with the same values. The key old is inside the section but unknown, so it is dropped
    // at load and is gone from the file after the save, which replaces the whole section.
    write(R"({"language": "en", "zzz": {"a": [1, 2.5]}, "widget": {"old": true}})");
    Json settings = load_widget_config(provider());
    EXPECT_EQ(settings, Json::parse(kDefaults));
    settings["appearance"] = "glass";
    settings["autoHideDelaySeconds"] = 45;
    settings["autoHide"] = true;
    settings["autoOpenConsoleOnStream"] = false;
    settings["note"] = "ñ✓😀";  // whatever the mapping holds is written
    // Empty containers must stay on one line as {} and [], even in indented output.
    settings["empty"] = Json::object();
    settings["none"] = Json::array();

    LogCapture logs;
    ASSERT_TRUE(save_widget_config(provider(), settings));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WIDGET_CONFIG] Guardado: marqueeSpeed=1.0")) << logs.dump();
    // Python's json.dumps(document, indent=2) of the same document.
    EXPECT_EQ(read(), R"({
  "language": "en",
  "zzz": {
    "a": [
      1,
      2.5
    ]
  },
  "widget": {
    "marqueeSpeedMultiplier": 1.0,
    "appearance": "glass",
    "contentProtection": true,
    "autoHide": true,
    "autoHideDelaySeconds": 45,
    "autoOpenConsoleOnStream": false,
    "transparency": {
      "enabled": false,
      "idleOpacity": 0.35,
      "hoverOpacity": 1.0,
      "pulseOnImportantEvents": true,
      "pulseOpacity": 1.0,
      "pulseDurationMs": 2500
    },
    "note": "\u00f1\u2713\ud83d\ude00",
    "empty": {},
    "none": []
  }
})");
    // The folder must hold the config file and nothing else, so a save may not leave a temporary
    // file or a kept copy behind.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"widget_config.json"});

    const Json again = load_widget_config(provider());
    EXPECT_EQ(again["autoOpenConsoleOnStream"], false);
    EXPECT_EQ(again["autoHideDelaySeconds"], 45);
    EXPECT_FALSE(again.contains("note"));  // unknown keys leave memory at load...
    ASSERT_TRUE(save_widget_config(provider(), again));
    EXPECT_EQ(read().find("note"), std::string::npos);  // ...and the file at the next save
    EXPECT_NE(read().find("\"zzz\""), std::string::npos);
}

TEST_F(WidgetConfigTest, SaveNextToALanguageOnlyFileAndOverAnUnparseableOne) {
    write(R"({"language": "en"})");
    EXPECT_EQ(load_widget_config(provider()), Json::parse(kDefaults));
    ASSERT_TRUE(save_widget_config(provider(), load_widget_config(provider())));
    const Json both = Json::parse(read());
    EXPECT_EQ(both["language"], "en");
    EXPECT_EQ(both["widget"], Json::parse(kDefaults));

    write("{\"language\": \"en\", \"widg");  // torn by some other writer
    LogCapture logs;
    // Saving writes the mapping as given and fills in no defaults, so the section holds appearance
    // alone. The torn text yields no document to merge into, so the language is not carried over,
    // and the missing speed is logged as None.
    ASSERT_TRUE(save_widget_config(provider(), Json{{"appearance", "glass"}}));
    EXPECT_EQ(Json::parse(read()), Json::parse(R"({"widget": {"appearance": "glass"}})"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[WIDGET_CONFIG] Guardado: marqueeSpeed=None")) << logs.dump();
}

// The two writers on two threads at once, as the program runs them: after each
// save its own key must read back as written (no stale copy of the other
// writer's document may land on top), and both last values survive.
TEST_F(WidgetConfigTest, ConcurrentLanguageAndWidgetWritersLoseNothing) {
    _reset_localization_state();
    set_config_path_provider([this] { return _widget_config_path(provider()); });
    // Written before the threads start, so that both find an existing file.
    ASSERT_TRUE(persist_language(std::string("en")));
    constexpr int kRounds = 150;
    // The threads only count; the checks run on the main thread after both have joined.
    std::atomic<int> lost_widgets{0}, lost_languages{0}, failures{0};
    std::thread widget_writer([&] {
        Json settings = load_widget_config(provider());
        for (int i = 1; i <= kRounds; ++i) {
            settings["autoHideDelaySeconds"] = i;
            if (!save_widget_config(provider(), settings)) ++failures;
            // Parsing without exceptions returns a discarded value for torn text, which counts as
            // a loss. An exception leaving a thread function would end the whole program.
            const Json document = Json::parse(read(), nullptr, false);
            if (document.is_discarded() || document["widget"]["autoHideDelaySeconds"] != i) ++lost_widgets;
        }
    });
    std::thread language_writer([&] {
        for (int i = 1; i <= kRounds; ++i) {
            // Odd rounds write es and even ones en, so a stale language differs from the one just
            // written. With 150 rounds the last is en.
            const std::string language = i % 2 ? "es" : "en";
            if (!persist_language(language)) ++failures;
            const Json document = Json::parse(read(), nullptr, false);
            if (document.is_discarded() || document["language"] != language) ++lost_languages;
        }
    });
    widget_writer.join();
    language_writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(lost_widgets, 0);
    EXPECT_EQ(lost_languages, 0);
    const Json document = Json::parse(read());
    EXPECT_EQ(document["language"], kRounds % 2 ? "es" : "en");
    EXPECT_EQ(document["widget"]["autoHideDelaySeconds"], kRounds);
    // The path provider installed above points into this fixture, so the reset comes last, once
    // both threads are done with it.
    _reset_localization_state();
}

TEST_F(WidgetConfigTest, LanguageAndWidgetWritersKeepEachOthersKeys) {
    _reset_localization_state();
    set_config_path_provider([this] { return _widget_config_path(provider()); });
    ASSERT_TRUE(persist_language(std::string("en")));
    Json settings = load_widget_config(provider());
    settings["appearance"] = "glass";
    ASSERT_TRUE(save_widget_config(provider(), settings));
    // The second language write finds a file that already holds the widget section, so both
    // directions are covered: widget after language, then language after widget.
    ASSERT_TRUE(persist_language(std::string("es")));
    const Json document = Json::parse(read());
    EXPECT_EQ(document["language"], "es");
    EXPECT_EQ(document["widget"]["appearance"], "glass");
    EXPECT_EQ(read_persisted_language(), std::optional<std::string>("es"));
    _reset_localization_state();
}

TEST_F(WidgetConfigTest, FailuresAreLoggedAndReported) {
    // A plain file occupies the folder's name, so the config file cannot be created below it.
    tmp.write("storage", "a file where the folder should be");
    LogCapture logs;
    EXPECT_FALSE(save_widget_config(provider(), Json::parse(kDefaults)));
    EXPECT_EQ(error_lines(logs, "[WIDGET_CONFIG] Error guardando: "), 1) << logs.dump();
    EXPECT_EQ(tmp.read("storage"), "a file where the folder should be");

    // An exception from the provider must not escape: saving turns it into false, loading into the
    // defaults.
    const ConfigDirProvider broken = []() -> std::string { throw std::runtime_error("no config folder"); };
    EXPECT_FALSE(save_widget_config(broken, Json::object()));
    // Two, because the same capture has been running since the first failed save.
    EXPECT_EQ(error_lines(logs, "[WIDGET_CONFIG] Error guardando: "), 2) << logs.dump();
    EXPECT_EQ(load_widget_config(broken), Json::parse(kDefaults));
    EXPECT_EQ(error_lines(logs, "[WIDGET_CONFIG] Error cargando: "), 1) << logs.dump();
}

}  // namespace stelvane
