/*
 * These tests cover the choice of a monitor, from a stored or passed index to a screen, a menu
 * line or a saved preference. An index of any JSON type is first clamped to the screens in a
 * snapshot, and lookup, loading and saving build on that clamp. Most tests pass made-up snapshots
 * and a temporary config folder, so they do not depend on the machine; later ones use the real Qt
 * screens and a real widget. Failures are expected as return values and log lines, not exceptions.
 */
#include "app/helpers/screen_config.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log_capture.h"
#include "support/json_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Screens stand side by side, so screen 2 starts at x 3840. With a count of 0 the application
// still exists but the primary index is -1, unlike a default snapshot, which has no application.
ScreenSnapshot screens(int count, int primary = 0) {
    ScreenSnapshot s;
    s.has_application = true;
    for (int i = 0; i < count; ++i) {
        s.screens.push_back({"SCREEN-" + std::to_string(i), {1920 * i, 0, 1920, 1080}});
    }
    s.primary_index = count > 0 ? primary : -1;
    return s;
}

class ScreenConfigTest : public ::testing::Test {
protected:
    // The returned function holds this and reads the folder when called, so it must not outlive
    // the fixture.
    ConfigDirProvider provider() const {
        return [this] { return tmp.path(); };
    }
    void write(const std::string& content) const { tmp.write("screen_config.json", content); }
    std::string read() const { return tmp.read("screen_config.json"); }
    bool exists() const { return std::filesystem::exists(tmp.file("screen_config.json")); }

    TempDir tmp;
};

}  // namespace

TEST(MonitorClamp, AnyValueLandsInRange) {
    struct Case {
        Json value;
        int expected;
    };
    // Numbers are truncated, so 1.9 gives 1, but text must be a whole number: " 1 " gives 1 and
    // "1.5" gives 0. A huge finite value such as 1e300 clamps to the last screen, while infinity
    // and NaN fall back to 0.
    const std::vector<Case> cases{
        {0, 0},
        {1, 1},
        {2, 1},
        {-3, 0},
        {"1", 1},
        {" 1 ", 1},
        {1.9, 1},
        {-0.5, 0},
        {"abc", 0},
        {nullptr, 0},
        {"1.5", 0},
        {true, 1},
        {Json::array({1}), 0},
        {Json::parse("1e300"), 1},
        {Json(std::numeric_limits<double>::infinity()), 0},
        {Json(std::numeric_limits<double>::quiet_NaN()), 0},
    };
    const ScreenSnapshot two = screens(2);
    for (const Case& c : cases) EXPECT_EQ(_clamp_monitor_index(c.value, two), c.expected) << c.value.dump();
    // With no screens the clamp still returns 0, so its result alone does not prove that a screen
    // exists.
    EXPECT_EQ(_clamp_monitor_index(5, screens(0)), 0);
    EXPECT_EQ(_clamp_monitor_index(5, ScreenSnapshot{}), 0);  // no application
}

TEST(MonitorLookup, PositionsThroughTheClamp) {
    // Index 7 among three screens clamps to 2.
    EXPECT_EQ(monitor_position_by_index(7, screens(3)), 2);
    EXPECT_EQ(monitor_position_by_index("x", screens(3)), 0);
    // The lookup returns -1 when there is nothing to point at, where the clamp would say 0.
    EXPECT_EQ(monitor_position_by_index(1, screens(0)), -1);
    EXPECT_EQ(monitor_position_by_index(1, ScreenSnapshot{}), -1);
}

TEST_F(ScreenConfigTest, ListingDescribesEveryScreen) {
    ScreenSnapshot snapshot = screens(2, 1);
    // A negative y and a different size show that the geometry is passed through unchanged and
    // that the log prints width by height.
    snapshot.screens[1] = {"HDMI-Ñ", {1920, -200, 1280, 720}};
    // The stored preference, not the primary flag, is what marks a monitor as active.
    write(R"({"active_screen_indices": [1]})");
    LogCapture logs;
    const Json monitors = get_available_monitors(provider(), snapshot);
    EXPECT_EQ(monitors, Json::parse(R"([
        {"index": 0, "name": "SCREEN-0", "geometry": [0, 0, 1920, 1080], "is_primary": false, "is_active": false},
        {"index": 1, "name": "HDMI-Ñ", "geometry": [1920, -200, 1280, 720], "is_primary": true, "is_active": true}])"));
    for (const char* line : {"[MONITOR] Getting available monitors...", "[MONITOR] Found 2 screens",
                             "[MONITOR] Monitor 0: SCREEN-0 - 1920x1080", "[MONITOR] Monitor 1: HDMI-Ñ - 1280x720",
                             "[MONITOR] Returning 2 monitors"}) {
        EXPECT_TRUE(logs.contains(LogLevel::Info, line)) << line << "\n" << logs.dump();
    }

    // A second capture keeps the messages of the first call out of the check on the warning.
    LogCapture no_app_logs;
    EXPECT_EQ(get_available_monitors(provider(), ScreenSnapshot{}), Json::array());
    EXPECT_TRUE(no_app_logs.contains(LogLevel::Warning, "[MONITOR] No QApplication instance found"))
        << no_app_logs.dump();
}

TEST_F(ScreenConfigTest, LoadReadsTheFirstStoredIndex) {
    // The extreme nesting makes sure that such input ends in a logged error and the default, where
    // unbounded recursion could exhaust the stack.
    const std::string too_deep = "{\"active_screen_indices\": " + deeply_nested(100000) + "}";
    // Silent defaults and reported errors can both return 0, so a separate flag tells them apart.
    struct Case {
        const char* content;  // nullptr: no file
        int monitors;
        int expected;
        bool logs_error;
    };
    // Only the first entry counts, and it goes through the clamp: a stored 5 gives 2 on three
    // screens, and "2" gives 1 on two. A missing, null or empty list is a normal default. A number
    // or an object in its place is an error, as is a document that is not an object.
    const std::vector<Case> cases{
        {nullptr, 3, 0, false},
        {R"({"screens": []})", 3, 0, false},
        {R"({"active_screen_indices": []})", 3, 0, false},
        {R"({"active_screen_indices": null})", 3, 0, false},
        {R"({"active_screen_indices": [2]})", 3, 2, false},
        {R"({"active_screen_indices": [5]})", 3, 2, false},
        {R"({"active_screen_indices": ["2"]})", 3, 2, false},
        {R"({"active_screen_indices": ["2"]})", 2, 1, false},
        {R"({"active_screen_indices": [1, 0]})", 3, 1, false},
        {R"({"active_screen_indices": ["x"]})", 3, 0, false},
        {R"({"active_screen_indices": "2"})", 3, 2, false},  // a text is indexed by character
        {R"({"active_screen_indices": 2})", 3, 0, true},
        {R"({"active_screen_indices": {"a": 1}})", 3, 0, true},
        {R"([1])", 3, 0, true},
        {R"({"active_screen_indices": [1)", 3, 0, true},
        {too_deep.c_str(), 3, 0, true},
    };
    for (const Case& c : cases) {
        // The row without a file removes whatever an earlier row may have left.
        if (c.content)
            write(c.content);
        else
            std::filesystem::remove(tmp.file("screen_config.json"));
        LogCapture logs;
        EXPECT_EQ(load_monitor_preference(provider(), screens(c.monitors)), c.expected)
            << (c.content ? c.content : "no file");
        EXPECT_EQ(logs.contains_substring("[MONITOR] Error cargando preferencia: "), c.logs_error)
            << (c.content ? c.content : "no file") << ": " << logs.dump();
    }
}

TEST_F(ScreenConfigTest, SaveCreatesTheFileInTheExactFormat) {
    ScreenSnapshot snapshot = screens(2, 0);
    snapshot.screens[0].name = "DP-1";
    snapshot.screens[1] = {"HDMI-Ñ", {1920, -200, 1280, 720}};
    // The existing keys fix the expected order: the two known ones are updated in place and the
    // foreign one is kept after them.
    write(R"({"active_screen_indices": [0], "screens": [], "mine": {"x": 1}})");
    LogCapture logs;
    ASSERT_TRUE(save_monitor_preference(provider(), 1, snapshot));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[MONITOR] Preferencia guardada: Monitor 1")) << logs.dump();
    // Python's json.dumps(document, indent=2) of the same document.
    EXPECT_EQ(read(), R"({
  "active_screen_indices": [
    1
  ],
  "screens": [
    {
      "index": 0,
      "name": "DP-1",
      "geometry": [
        0,
        0,
        1920,
        1080
      ],
      "is_primary": true,
      "is_active": false
    },
    {
      "index": 1,
      "name": "HDMI-\u00d1",
      "geometry": [
        1920,
        -200,
        1280,
        720
      ],
      "is_primary": false,
      "is_active": true
    }
  ],
  "mine": {
    "x": 1
  }
})");
    // Loading the file just written has to return the saved index.
    EXPECT_EQ(load_monitor_preference(provider(), snapshot), 1);
}

TEST_F(ScreenConfigTest, SaveClampsKeepsForeignKeysAndReplacesTheList) {
    // Index 7 clamps to 2. The stale screen entry with index 9 must vanish, and the three stored
    // indices shrink to one.
    write(R"({"mine": 1, "screens": [{"index": 9}], "active_screen_indices": [0, 1, 2]})");
    ASSERT_TRUE(save_monitor_preference(provider(), 7, screens(3)));
    const Json document = Json::parse(read());
    std::vector<std::string> keys;
    // The keys are collected in document order, because updating known keys must not move them.
    for (const auto& item : document.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"mine", "screens", "active_screen_indices"}));
    EXPECT_EQ(document["active_screen_indices"], Json::array({2}));
    ASSERT_EQ(document["screens"].size(), 3u);
    // Exactly one screen is marked active, the one whose index was saved after clamping.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(document["screens"][i]["is_active"], i == 2) << i;

    // Now there is no file to merge with, and text that is no number is stored as 0.
    std::filesystem::remove(tmp.file("screen_config.json"));
    ASSERT_TRUE(save_monitor_preference(provider(), "x", screens(2)));
    EXPECT_EQ(Json::parse(read())["active_screen_indices"], Json::array({0}));
}

TEST_F(ScreenConfigTest, ADamagedFileNeverBlocksTheNextSave) {
    const std::string too_deep = "{\"active_screen_indices\": " + deeply_nested(100000) + "}";
    // The samples are cut-off JSON, an array, a plain string and extreme nesting. None can be
    // merged into, so the save starts a new document and loses the old content.
    for (const char* content : {"{\"active_screen_indices\": [1", "[1, 2]", "\"text\"", too_deep.c_str()}) {
        write(content);
        LogCapture logs;
        EXPECT_TRUE(save_monitor_preference(provider(), 1, screens(2))) << content;
        EXPECT_EQ(load_monitor_preference(provider(), screens(2)), 1) << content;
        // Replacing the file is logged as such and not as a failed save, and the later load has to
        // succeed.
        EXPECT_TRUE(logs.contains_substring("[MONITOR] screen_config.json ilegible; se reemplaza: ")) << logs.dump();
        EXPECT_FALSE(logs.contains_substring("[MONITOR] Error guardando preferencia")) << logs.dump();
    }
}

TEST_F(ScreenConfigTest, SaveFailuresAreLogged) {
    // A folder that is not empty takes the file's name, so no file can be written or moved there.
    std::filesystem::create_directories(tmp.file("screen_config.json/inner"));
    LogCapture logs;
    EXPECT_FALSE(save_monitor_preference(provider(), 0, screens(1)));
    EXPECT_TRUE(logs.contains_substring("[MONITOR] Error guardando preferencia: ")) << logs.dump();

    // An exception from the provider must not escape: saving returns false and loading returns
    // index 0.
    const ConfigDirProvider broken = []() -> std::string { throw std::runtime_error("no folder"); };
    EXPECT_FALSE(save_monitor_preference(broken, 0, screens(1)));
    EXPECT_EQ(load_monitor_preference(broken, screens(2)), 0);
    EXPECT_TRUE(logs.contains_substring("[MONITOR] Error cargando preferencia: ")) << logs.dump();
}

TEST(MonitorMenuLine, NameSuffixCheckMarkAndSize) {
    struct Case {
        Json entry;
        int selected;
        MonitorMenuLine line;
    };
    // The size comes from the third and fourth geometry numbers, so {1920, 0, 1280, 720} shows
    // 1280x720 and a list of three shows no size. An empty name becomes the index plus one, so
    // index 2 reads Monitor 3. An empty entry counts as index 0 and is not selected when 5 is.
    const std::vector<Case> cases = {
        {{{"index", 0}, {"name", "DP-1"}, {"geometry", {0, 0, 1920, 1080}}, {"is_primary", true}},
         0,
         {0, true, "DP-1 (Principal) ✓ (1920x1080)"}},
        {{{"index", 1}, {"name", "HDMI-1"}, {"geometry", {1920, 0, 1280, 720}}, {"is_primary", false}},
         0,
         {1, false, "HDMI-1 (1280x720)"}},
        // Without a name, a whole geometry or an index.
        {{{"index", 2}, {"name", ""}, {"geometry", {0, 0, 800}}}, 2, {2, true, "Monitor 3 ✓"}},
        {Json::object(), 5, {0, false, "Monitor 1"}},
    };
    for (const Case& c : cases) {
        const MonitorMenuLine line = monitor_menu_line(c.entry, c.selected);
        EXPECT_EQ(line.index, c.line.index) << c.line.text;
        EXPECT_EQ(line.selected, c.line.selected) << c.line.text;
        EXPECT_EQ(line.text, c.line.text);
    }
}

TEST(MacScreenMatching, MainScreenByOriginThenByOverlap) {
    const std::vector<ScreenRect> list{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {-1280, 0, 1280, 1024}};
    // The frame's origin is 1 and 2 pixels away from that of screen 1, which is within the
    // tolerance.
    EXPECT_EQ(match_main_screen_index(list, {1921, 2, 2560, 1440}), 1);
    // Origin within 2 px wins even when another screen overlaps the frame more.
    EXPECT_EQ(match_main_screen_index({{100, 0, 10, 10}, {0, 0, 1920, 1080}}, {98, 2, 1920, 1080}), 0);
    // No origin is close, so overlap decides. The frame spans x 1900 to 2900 and covers 20 by 500
    // pixels of screen 0 but 980 by 500 of screen 1.
    EXPECT_EQ(match_main_screen_index(list, {1900, 500, 1000, 500}), 1);
    EXPECT_EQ(match_main_screen_index(list, {10000, 10000, 10, 10}), 0);  // no overlap: the first
    // With an empty list there is no first screen to fall back on, so the result is -1.
    EXPECT_EQ(match_main_screen_index({}, {0, 0, 1, 1}), -1);

    const std::vector<ScreenRect> native{{0, 0, 1920, 1080}, {1921, 300, 2560, 1440}};
    // The x values 1920 and 1921 are close enough, while y differs by 660.
    EXPECT_EQ(match_native_screen_index({1920, -360, 2560, 1440}, 0, native), 1);  // y is not compared
    EXPECT_EQ(match_native_screen_index({5000, 0, 800, 600}, 1, native), 1);       // by position
    // Nothing matches x 5000, and position 4 lies beyond the two native screens, so there is no
    // result. The line above had a valid position to fall back on.
    EXPECT_EQ(match_native_screen_index({5000, 0, 800, 600}, 4, native), std::nullopt);
}

TEST(RealScreens, SnapshotMatchesQtAndLookupsResolve) {
    const ScreenSnapshot snapshot = read_screen_snapshot();
    // This test needs a running Qt application with at least one screen; the assertions stop it
    // before the lists are indexed.
    ASSERT_TRUE(snapshot.has_application);
    const QList<QScreen*> qt = QGuiApplication::screens();
    ASSERT_EQ(snapshot.screens.size(), static_cast<std::size_t>(qt.size()));
    ASSERT_FALSE(qt.isEmpty());
    for (int i = 0; i < qt.size(); ++i) {
        EXPECT_EQ(snapshot.screens[i].name, qt[i]->name().toStdString());
        EXPECT_EQ(snapshot.screens[i].geometry.width, qt[i]->geometry().width());
    }
    EXPECT_EQ(get_primary_screen(), QGuiApplication::primaryScreen());
    EXPECT_EQ(qt.indexOf(get_primary_screen()), snapshot.primary_index);
    // Called without a snapshot, these functions use the real screens. Index 999 clamps to the
    // last and null to the first.
    EXPECT_EQ(get_monitor_by_index(999), qt.last());
    EXPECT_EQ(get_monitor_by_index(Json()), qt.first());
    EXPECT_EQ(_clamp_monitor_index(999), static_cast<int>(qt.size()) - 1);

    TempDir tmp;
    const ConfigDirProvider dir = [&] { return tmp.path(); };
    // Index 0 is valid on a machine with any number of screens, so this round trip holds
    // everywhere.
    EXPECT_TRUE(save_monitor_preference(dir, 0));
    const Json document = Json::parse(tmp.read("screen_config.json"));
    EXPECT_EQ(document["screens"].size(), static_cast<std::size_t>(qt.size()));
    EXPECT_EQ(load_monitor_preference(dir), 0);
}

TEST(ScreenChangeBinding, BindsOnceAndOnlyWithANativeWindow) {
    QWidget widget;
    // Both counting handlers raise the same counter, so a double binding would show up as 2.
    int calls = 0;
    // The widget has no window handle yet, so there is nothing to connect to. The marker property
    // must stay unset, or the later attempt would be taken for a repeat.
    EXPECT_FALSE(_bind_qwindow_screen_changed(&widget, [&](QScreen*) { ++calls; }));
    EXPECT_FALSE(widget.property("_qwindow_screen_watch_bound").isValid());
    widget.winId();  // creates the native window
    ASSERT_NE(widget.windowHandle(), nullptr);
    EXPECT_TRUE(_bind_qwindow_screen_changed(&widget, [&](QScreen*) { ++calls; }));
    // The marker set by the first binding makes this one return false without connecting.
    EXPECT_FALSE(_bind_qwindow_screen_changed(&widget, [&](QScreen*) { ++calls; }));
    // Emitting the signal by hand avoids the need for a second monitor.
    emit widget.windowHandle()->screenChanged(QGuiApplication::primaryScreen());
    EXPECT_EQ(calls, 1);
    // The marker's name identifies the binding, so another name allows a second, independent one
    // on the same widget.
    EXPECT_TRUE(_bind_qwindow_screen_changed(
        &widget, [](QScreen*) {}, "other_attr"));
}

}  // namespace stelvane
