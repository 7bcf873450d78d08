// The settings members are named once, in src/app/helpers/settings_keys.h,
// and scripts/check-settings-keys.sh holds the rest of src/ to that: a check
// that let a second spelling through would keep the suite green while a
// reader drifts to its own name or default. It is tried on small trees that
// carry the real list of names, and on this tree's src/.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <fstream>
#include <sstream>
#include <string>

#include "rig/check_script_run.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

using KeysCheckRun = rig::CheckRun;

KeysCheckRun run_keys_check(const std::string& src_dir) {
    return rig::run_check_script("check-settings-keys.sh", src_dir);
}

std::string real_keys_file() {
    std::ifstream in(STELVANE_SOURCE_DIR "/src/app/helpers/settings_keys.h");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Readers that go through the constants, and the texts the check must tell
// apart from a settings name: prose, an escaped quote inside a longer text,
// a message field and a reveal reason.
constexpr const char* CLEAN_SOURCE =
    "#include \"app/helpers/settings_keys.h\"\n"
    "// \"autoHideDelaySeconds\" in a comment is prose\n"
    "int delay = settings.value(settings_key::AUTO_HIDE_DELAY_SECONDS, 0);\n"
    "const char* help = \"set \\\"autoHide\\\" in the file\";\n"
    "inject_island_event(\"set-appearance\", {{\"appearance\", value}});\n"
    "report[\"window\"] = Json{{\"idleOpacity\", opacity}};\n"
    "reveal(\"pinned\");\n"
    "reveal(\"enabled\");\n"
    "const char* unrelated = \"autoHideDelay\";\n";

void write_keys_tree(const TempDir& dir, const std::string& extra_file, const std::string& extra_text) {
    dir.write("src/app/helpers/settings_keys.h", real_keys_file());
    dir.write("src/island/window/island_menus.cpp", CLEAN_SOURCE);
    if (!extra_file.empty()) dir.write("src/" + extra_file, extra_text);
}

}  // namespace

TEST(SettingsKeysCheck, ThisTreeWritesEachNameOnce) {
    const KeysCheckRun run = run_keys_check(STELVANE_SOURCE_DIR "/src");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("settings names, each written once"), std::string::npos) << run.output;
}

TEST(SettingsKeysCheck, ATreeReadingThroughTheConstantsPasses) {
    TempDir dir;
    write_keys_tree(dir, "", "");
    const KeysCheckRun run = run_keys_check(dir.file("src"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Every name of the real list read: a check that missed some would pass their strays.
    const std::string keys = real_keys_file();
    std::size_t names = 0;
    for (std::size_t at = keys.find("= \""); at != std::string::npos; at = keys.find("= \"", at + 1)) ++names;
    ASSERT_GT(names, 0u);
    EXPECT_NE(run.output.find(std::to_string(names) + " settings names, each written once"), std::string::npos)
        << run.output;
}

TEST(SettingsKeysCheck, EachSecondSpellingFailsWithItsPlace) {
    struct Case {
        const char* file;
        const char* text;
        const char* report;
    };
    const Case cases[] = {
        {"webwindows/global_tray.cpp", "auto d = settings.value(\"autoHideDelaySeconds\", Json(0));\n",
         "webwindows/global_tray.cpp:1: \"autoHideDelaySeconds\" written out of app/helpers/settings_keys.h"},
        // Inside app/helpers as much as anywhere: the list is the one place.
        {"app/helpers/widget_config.cpp", "#include <x>\nJson d{{\"marqueeSpeedMultiplier\", 1.0}};\n",
         "app/helpers/widget_config.cpp:2: \"marqueeSpeedMultiplier\""},
        // A message field's name is allowed as a field only, not as a read.
        {"island/hosts/chat_widget_host.cpp", "auto a = overlay.widget_settings().value(\"appearance\", Json());\n",
         "island/hosts/chat_widget_host.cpp:1: \"appearance\""},
        {"app/ui/chat_widget_resize.cpp", "next[\"widthPx\"] = width(); // sized by hand\n",
         "app/ui/chat_widget_resize.cpp:1: \"widthPx\""},
        {"app/helpers/screen_config.mm", "doc[\"active_screen_indices\"] = list;\n",
         "app/helpers/screen_config.mm:1: \"active_screen_indices\""},
        {"island/window/island_opacity.h", "inline constexpr const char* K = \"pulseDurationMs\";\n",
         "island/window/island_opacity.h:1: \"pulseDurationMs\""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_keys_tree(dir, c.file, c.text);
        const KeysCheckRun run = run_keys_check(dir.file("src"));
        EXPECT_EQ(run.exit_code, 1) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << c.file << "\n" << run.output;
        EXPECT_NE(run.output.find("1 stray settings name(s)"), std::string::npos) << c.file << "\n" << run.output;
    }
}

TEST(SettingsKeysCheck, AListNamingAMemberTwiceFails) {
    TempDir dir;
    write_keys_tree(dir, "", "");
    dir.write("src/app/helpers/settings_keys.h",
              real_keys_file() + "inline constexpr const char* PINNED_AGAIN = \"pinned\";\n");
    const KeysCheckRun run = run_keys_check(dir.file("src"));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("names \"pinned\" twice"), std::string::npos) << run.output;
}

TEST(SettingsKeysCheck, ATreeWithoutTheListIsAnErrorNotAPass) {
    TempDir dir;
    dir.write("src/island/window/island_menus.cpp", CLEAN_SOURCE);
    const KeysCheckRun run = run_keys_check(dir.file("src"));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("no app/helpers/settings_keys.h"), std::string::npos) << run.output;
}

}  // namespace stelvane
