// The settings files under machine faults and damaged content, through the
// real load and save functions: a full disk, a read-only disk, truncated or
// junk files, values of the wrong kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/helpers/screen_config.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/widget_config.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// The second screen starts at x = 1920, where the first ends. The primary is index 0, so a saved
// preference of 1 can be told apart from the fallback.
ScreenSnapshot fault_two_screens() {
    ScreenSnapshot s;
    s.has_application = true;
    s.screens.push_back({"SCREEN-0", {0, 0, 1920, 1080}});
    s.screens.push_back({"SCREEN-1", {1920, 0, 1280, 720}});
    s.primary_index = 0;
    return s;
}

// One settings file: what the streamer had in it, a save that changes it,
// and the log line a successful save writes.
struct SettingsFile {
    // A note may follow the file name after a space, which lets two writers of one file have
    // separate entries. file_of() cuts the note off.
    const char* name;
    std::string saved_by_streamer;
    // It returns whether the save succeeded. It must really change the content, since the full
    // disk test expects the file to differ from saved_by_streamer after a successful save.
    std::function<bool(const std::string& folder)> save;
    // Null when there is no such line to look for; the tests then leave out that check.
    const char* success_line;
};

std::vector<SettingsFile> settings_files() {
    return {
        {"widget_config.json", R"({"language": "en", "widget": {"appearance": "glass", "autoHideDelaySeconds": 45}})",
         [](const std::string& folder) {
             // The settings are loaded before one member is changed, so the save carries the rest
             // of the streamer's values along.
             Json settings = load_widget_config([folder] { return folder; });
             settings["appearance"] = "dark";
             return save_widget_config([folder] { return folder; }, settings);
         },
         "[WIDGET_CONFIG] Guardado"},
        {"widget_config.json (language)",
         R"({"language": "en", "widget": {"appearance": "glass", "autoHideDelaySeconds": 45}})",
         [](const std::string& folder) {
             // The localization state is shared by the whole process. Resetting it before and
             // after keeps one folder's language and path from leaking into the next entry, and
             // the provider holds its own copy of the folder name because it is kept beyond this
             // statement.
             _reset_localization_state();
             set_config_path_provider([folder] { return folder + "/widget_config.json"; });
             // Always a change, so every call writes.
             const bool saved = persist_language(std::string(read_persisted_language() == "es" ? "en" : "es"));
             _reset_localization_state();
             return saved;
         },
         nullptr},
        {"chat_widget_config.json",
         R"({"chatWidget": {"enabled": true, "nicknames": [{"username": "ana", "nickname": "Anita"}]}})",
         [](const std::string& folder) {
             return save_chat_widget_config(folder, Json{{"enabled", false}});
         },
         nullptr},
        {"screen_config.json", R"({"active_screen_indices": [1], "screens": []})",
         [](const std::string& folder) {
             // The stored preference is screen 1, so saving 0 is a real change.
             return save_monitor_preference([folder] { return folder; }, 0, fault_two_screens());
         },
         "[MONITOR] Preferencia guardada"},
    };
}

std::string file_of(const SettingsFile& f) {
    const std::string name = f.name;
    // "widget_config.json (language)" becomes "widget_config.json". A name without a space stays
    // whole, because find() then gives npos and substr() takes everything.
    return name.substr(0, name.find(' '));
}

std::set<std::string> settings_names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Collects what the streamer is shown, per file.
class NoticeRecorder {
public:
    NoticeRecorder() {
        set_settings_save_notice_sink(
            [this](const std::string& file, const std::string& error) { shown_[file].push_back(error); });
    }
    ~NoticeRecorder() { set_settings_save_notice_sink({}); }
    std::size_t count(const std::string& file) const {
        const auto it = shown_.find(file);
        return it == shown_.end() ? 0 : it->second.size();
    }
    // The count is checked first because at() throws for a file that has had no notice; such a
    // file gives empty text.
    std::string last(const std::string& file) const { return count(file) ? shown_.at(file).back() : ""; }

private:
    std::map<std::string, std::vector<std::string>> shown_;
};

}  // namespace

TEST(SettingsFilesOnAFullDisk, NothingTheStreamerSavedIsEmptiedAndTheFailureIsShownOnce) {
    for (const SettingsFile& f : settings_files()) {
        // The folder is declared before the disk mounted inside it. Destruction runs in reverse,
        // so the disk goes first and the folder can then be removed.
        TempDir tmp;
        SmallTmpfs disk(tmp.file("config"), 64);
        // Not every machine lets a test mount a disk. The skip returns from the whole test, not
        // just from this turn of the loop.
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        const std::string path = disk.folder() + "/" + file_of(f);
        // The streamer's file has to be in place before the disk is filled, or there would be no
        // room left to write it.
        ASSERT_TRUE(write_file_atomic(path, f.saved_by_streamer));
        ASSERT_TRUE(disk.fill());
        NoticeRecorder notices;
        {
            LogCapture logs;
            // The save is tried twice so that the notice count below can tell "once per failure"
            // from "once until a save succeeds".
            EXPECT_FALSE(f.save(disk.folder())) << f.name;
            EXPECT_FALSE(f.save(disk.folder())) << f.name;
            EXPECT_EQ(read_file(path), f.saved_by_streamer) << f.name;
            // Besides the file that fills the disk, just the settings file may be left. A
            // temporary file abandoned by a failed save would show up here.
            EXPECT_EQ(settings_names_in(disk.folder()), (std::set<std::string>{".filler", file_of(f)})) << f.name;
            if (f.success_line) {
                EXPECT_FALSE(logs.contains_substring(f.success_line)) << f.name << logs.dump();
            }
            EXPECT_TRUE(logs.contains_substring("No space left on device")) << f.name << logs.dump();
        }
        EXPECT_EQ(notices.count(file_of(f)), 1u) << f.name << ": shown once, not at every change";
        EXPECT_NE(notices.last(file_of(f)).find("No space left on device"), std::string::npos) << f.name;

        // Space again: the save goes through; a later failure is shown anew.
        disk.release();
        EXPECT_TRUE(f.save(disk.folder())) << f.name;
        EXPECT_NE(read_file(path), f.saved_by_streamer) << f.name;
        // This is the new content, which now has to survive the second full disk just as the
        // streamer's first content survived the first one.
        const std::string saved = read_file(path).value_or("");
        ASSERT_TRUE(disk.fill());
        EXPECT_FALSE(f.save(disk.folder())) << f.name;
        EXPECT_EQ(read_file(path), saved) << f.name;
        // The successful save in between ended the silence, so this failure raises the count from
        // 1 to 2.
        EXPECT_EQ(notices.count(file_of(f)), 2u) << f.name;
    }
}

TEST(SettingsFilesOnAReadOnlyDisk, ASaveThatCannotBeMadeIsShownOnceAndChangesNothing) {
    TempDir tmp;
    SmallTmpfs disk(tmp.file("config"), 256);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    // All entries share one disk, so the files must be written before it turns read-only.
    // widget_config.json is written twice with the same text, as two entries use it.
    for (const SettingsFile& f : settings_files()) {
        ASSERT_TRUE(write_file_atomic(disk.folder() + "/" + file_of(f), f.saved_by_streamer));
    }
    ASSERT_TRUE(disk.make_read_only());
    // One recorder spans all the entries, unlike in the full disk test, so that notices from
    // different writers of the same file add up.
    NoticeRecorder notices;
    for (const SettingsFile& f : settings_files()) {
        LogCapture logs;
        EXPECT_FALSE(f.save(disk.folder())) << f.name;
        EXPECT_FALSE(f.save(disk.folder())) << f.name;
        EXPECT_EQ(read_file(disk.folder() + "/" + file_of(f)), f.saved_by_streamer) << f.name;
        if (f.success_line) {
            EXPECT_FALSE(logs.contains_substring(f.success_line)) << f.name << logs.dump();
        }
    }
    // widget_config.json has two writers: the island preferences and the language.
    EXPECT_EQ(notices.count("widget_config.json"), 1u);
    EXPECT_EQ(notices.count("chat_widget_config.json"), 1u);
    EXPECT_EQ(notices.count("screen_config.json"), 1u);
    EXPECT_NE(notices.last("screen_config.json").find("Read-only file system"), std::string::npos)
        << notices.last("screen_config.json");
}

// Loading a damaged file uses the defaults, and the file is kept aside first,
// so the next save (which writes those defaults) destroys nothing.
TEST(DamagedSettingsFiles, AreMovedAsideAsCorruptBeforeTheDefaultsAreUsed) {
    // loads_defaults loads from the folder and tells whether the result equals the defaults; save
    // then writes to the same folder.
    struct Loader {
        const char* file;
        std::function<bool(const std::string& folder)> loads_defaults;
        std::function<bool(const std::string& folder)> save;
    };
    const std::vector<Loader> loaders{
        {"widget_config.json",
         [](const std::string& folder) {
             // A folder that doesn't exist yields the defaults, so they need not be spelled out
             // here.
             return load_widget_config([folder] { return folder; }) ==
                    load_widget_config([] { return "/nonexistent"; });
         },
         [](const std::string& folder) { return save_widget_config([folder] { return folder; }, Json::object()); }},
        {"chat_widget_config.json",
         [](const std::string& folder) { return load_chat_widget_config(folder) == DEFAULT_CHAT_WIDGET_SETTINGS(); },
         [](const std::string& folder) { return save_chat_widget_config(folder, Json::object()); }},
        {"screen_config.json",
         [](const std::string& folder) {
             // Without a usable file the preference falls back to 0, the primary screen in the
             // snapshot.
             return load_monitor_preference([folder] { return folder; }, fault_two_screens()) == 0;
         },
         [](const std::string& folder) {
             return save_monitor_preference([folder] { return folder; }, 1, fault_two_screens());
         }},
    };
    // Damage is more than broken syntax: "[1, 2, 3]" is valid JSON but no object, and an empty
    // file holds no value at all. Both must be set aside like the others.
    const std::vector<std::string> damaged{
        R"({"chatWidget": {"nicknames": [{"username": "ana", "nick)",  // cut off mid-write
        "\x00\x00\x00\x00\x00\x00",                                    // a torn page
        "junk that is no JSON",
        "[1, 2, 3]",
        "",
    };
    for (const Loader& l : loaders) {
        for (const std::string& content : damaged) {
            TempDir tmp;
            const std::string path = tmp.file(l.file);
            tmp.write(l.file, content);
            LogCapture logs;
            EXPECT_TRUE(l.loads_defaults(tmp.path())) << l.file << " / " << content;
            // The file is moved, not copied, so its old name must be free after the load.
            EXPECT_FALSE(file_exists(path)) << l.file << " / " << content;
            EXPECT_EQ(read_file(path + ".corrupt"), content) << l.file;
            // The log has to name the copy, so that the streamer's old content can be found again.
            EXPECT_TRUE(logs.contains_substring(path + ".corrupt")) << logs.dump();

            // The save meets a folder without the settings file and must create it anew, leaving
            // the copy alone.
            EXPECT_TRUE(l.save(tmp.path())) << l.file;
            EXPECT_EQ(read_file(path + ".corrupt"), content) << l.file << ": the copy outlives the save";
            // Damaged again: a second copy beside the first.
            tmp.write(l.file, "{");
            EXPECT_TRUE(l.loads_defaults(tmp.path())) << l.file;
            // A taken name gets a number added, so later damage never overwrites the content kept
            // first.
            EXPECT_EQ(read_file(path + ".corrupt.1"), "{") << l.file;
            EXPECT_EQ(read_file(path + ".corrupt"), content) << l.file;
        }
    }
}

TEST(DamagedSettingsFiles, AWriterThatFindsTheFileDamagedSetsItAsideToo) {
    // The language writer and the savers may come before any load.
    const std::vector<std::function<bool(const std::string&)>> writers{
        [](const std::string& folder) {
            _reset_localization_state();
            set_config_path_provider([folder] { return folder + "/widget_config.json"; });
            const bool saved = persist_language(std::string("en"));
            _reset_localization_state();
            return saved;
        },
        [](const std::string& folder) { return save_widget_config([folder] { return folder; }, Json::object()); },
    };
    for (const auto& write : writers) {
        TempDir tmp;
        tmp.write("widget_config.json", R"({"language": "es", "widget": {"appearance": "gla)");
        // The damage doesn't stop the write: it reports success, and the cut-off text is found
        // unchanged in the copy.
        EXPECT_TRUE(write(tmp.path()));
        EXPECT_EQ(read_file(tmp.file("widget_config.json.corrupt")),
                  R"({"language": "es", "widget": {"appearance": "gla)");
    }
    TempDir tmp;
    tmp.write("screen_config.json", "[0]");
    // The same holds for the screen file, here with content that is valid JSON but a list.
    EXPECT_TRUE(save_monitor_preference([&] { return tmp.path(); }, 1, fault_two_screens()));
    EXPECT_EQ(read_file(tmp.file("screen_config.json.corrupt")), "[0]");
}

TEST(DamagedSettingsFiles, AnUnusableSectionIsCopiedAsideAndTheRestOfTheFileKept) {
    // Here the outer record is readable and just the widget section is not: it is text, null, or
    // an object whose transparency is a list. Moving the whole file away would lose the language,
    // so it is copied and the original stays.
    for (const char* widget : {R"("x")", "null", R"({"appearance": "glass", "transparency": [1]})"}) {
        TempDir tmp;
        const std::string content = std::string(R"({"language": "en", "widget": )") + widget + "}";
        tmp.write("widget_config.json", content);
        LogCapture logs;
        Json settings = load_widget_config([&] { return tmp.path(); });
        EXPECT_TRUE(logs.contains_substring("[WIDGET_CONFIG] Error cargando: ")) << logs.dump();
        EXPECT_EQ(read_file(tmp.file("widget_config.json.corrupt")), content);
        EXPECT_EQ(read_file(tmp.file("widget_config.json")), content) << "the language still stands in it";
        // Loading the same file again keeps the one copy.
        (void)load_widget_config([&] { return tmp.path(); });
        // The damaged file stays in place until the next save, so each start would meet it again.
        // Without this rule every load would add another copy.
        EXPECT_FALSE(file_exists(tmp.file("widget_config.json.corrupt.1")));
        // The save replaces the widget section but must carry over the language that is still in
        // the file.
        ASSERT_TRUE(save_widget_config([&] { return tmp.path(); }, settings));
        EXPECT_EQ(py_loads(*read_file(tmp.file("widget_config.json")))["language"], "en") << widget;
    }
    // A bad transparency section costs only that section.
    TempDir tmp;
    tmp.write("widget_config.json", R"({"widget": {"appearance": "glass", "transparency": null}})");
    // A fallback for the whole section would give "dark"; "glass" shows that the rest of it was
    // kept.
    EXPECT_EQ(load_widget_config([&] { return tmp.path(); })["appearance"], "glass");
}

TEST(WrongTypedSettings, AreNormalisedOnLoadAndNeverSavedBackAsTheyCame) {
    TempDir tmp;
    // Each value here is of the wrong kind or out of range, except the member "other", which
    // stands for content these settings don't know.
    tmp.write("widget_config.json", R"({"language": 42, "other": [1], "widget": {
        "marqueeSpeedMultiplier": "fast", "appearance": 7, "contentProtection": "no",
        "transparency": {"enabled": "yes", "idleOpacity": "0.5", "hoverOpacity": null, "pulseOnImportantEvents": 0,
                         "pulseOpacity": 7, "pulseDurationMs": -3}}})");
    const ConfigDirProvider folder = [&] { return tmp.path(); };
    const Json settings = load_widget_config(folder);
    // The two kinds of member are treated differently: a number or a name of the wrong kind is
    // replaced, so "fast" gives 1.0 and 7 gives "dark", while a flag goes by its truth value, so
    // the text "no" counts as true.
    EXPECT_EQ(settings["marqueeSpeedMultiplier"], 1.0);
    EXPECT_EQ(settings["appearance"], "dark");
    EXPECT_EQ(settings["contentProtection"], true);
    // Text is not read as a number here: "0.5" gives 0.35, not 0.5. The flags go by truth value,
    // "yes" to true and 0 to false, and the out-of-range 7 and -3 end at 1.0 and 0.
    EXPECT_EQ(settings["transparency"], Json::parse(R"({"enabled": true, "idleOpacity": 0.35, "hoverOpacity": 1.0,
        "pulseOnImportantEvents": false, "pulseOpacity": 1.0, "pulseDurationMs": 0})"));
    ASSERT_TRUE(save_widget_config(folder, settings));
    // The file is read back directly, not through the loader, which would normalise it again and
    // hide a bad value that had been written.
    const Json stored = py_loads(*read_file(tmp.file("widget_config.json")));
    EXPECT_FALSE(stored.contains("language")) << "42 is no language: dropped, not written back";
    // Members beside the widget section that the settings don't know survive a save, whatever they
    // hold.
    EXPECT_EQ(stored["other"], Json::array({1}));
    EXPECT_EQ(stored["widget"], settings);

    // A language in a form the text table reads is stored in its normal form.
    tmp.write("widget_config.json", R"({"language": " English ", "widget": {}})");
    // " English " is a usable language, unlike 42, so the save keeps it but writes "en".
    ASSERT_TRUE(save_widget_config(folder, load_widget_config(folder)));
    EXPECT_EQ(py_loads(*read_file(tmp.file("widget_config.json")))["language"], "en");

    // In range and of the right kind: kept as written.
    tmp.write("widget_config.json", R"({"widget": {"marqueeSpeedMultiplier": 9, "transparency": {"idleOpacity": 0.7,
        "pulseDurationMs": 1200}}})");
    // Normalising must not touch good values: a fallback applied too widely would turn 9 into 1.0
    // and 0.7 into 0.35.
    const Json kept = load_widget_config(folder);
    EXPECT_EQ(kept["marqueeSpeedMultiplier"], 9);
    EXPECT_EQ(kept["transparency"]["idleOpacity"], 0.7);
    EXPECT_EQ(kept["transparency"]["pulseDurationMs"], 1200);
}

}  // namespace stelvane
