// The OBS widget files: slugs of every kind of name, the file written under
// the widget folder with its path and address, the order of the refusals,
// one file per slug, and a folder that cannot be made.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/obs_widget_tool.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// The options hold a lambda that captures this object, so a Widgets must stay where it was made: a
// copy would go on asking the first one for its folder.
struct Widgets {
    TempDir dir;
    ObsWidgetOptions options{[this] { return dir.file("storage"); }};
    ToolOutcome run(const Json& params, bool enabled = true) {
        // The action is a word without meaning here, and another test passes an empty one, since
        // the request is described by its parameters alone.
        return _execute_obs_widget(options, enabled, "w-1", "anything", params);
    }
    std::string folder() const { return dir.file("storage") + "/html_widgets"; }
};

}  // namespace

TEST(ObsWidgetSlug, NamesOfEveryKind) {
    // Letters and digits of any script and underscores stay, letters in lower case. Each other
    // character becomes one dash, runs are not merged, and dashes at the ends are cut: \"2 + 2\"
    // has three such characters in a row and gives \"2---2\". A name with nothing left becomes
    // \"widget\". Slashes and dots turn into dashes too, so a name cannot point to another folder.
    const std::pair<std::string, std::string> cases[] = {
        {"Score Board", "score-board"},
        {"Mi Reloj!!", "mi-reloj"},
        {"--Top__Bar--", "top__bar"},
        {"a.b/c\\d", "a-b-c-d"},
        {"Señal Ñandú", "señal-ñandú"},
        {"!!!", "widget"},
        {"2 + 2", "2---2"},
        {"..", "widget"},
        {"ΑΒΓ ٣", "αβγ-٣"},
        {"con:nul", "con-nul"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(obs_widget_slug(name), slug) << name;
}

TEST(ObsWidgetTool, WritesTheFileAndAnswersWhereItIs) {
    Widgets w;
    const std::string html = "<html>\n<body>ñandú 🦩</body>\n</html>\n";
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    const ToolOutcome r = w.run(Json{{"name", "  Score Board "}, {"html", html}});
    const std::string printed = out->text();
    out.reset();
    ASSERT_TRUE(r.success) << r.error;
    // Resolved after the run because canonical needs an existing folder. It also follows links, so
    // the expected path holds where the temporary folder is reached through one.
    const std::string path = std::filesystem::canonical(w.folder()).string() + "/score-board.html";
    EXPECT_EQ(r.result, (Json{{"name", "Score Board"},
                              {"slug", "score-board"},
                              {"file_path", path},
                              {"url", "file://" + path},
                              {"hint", OBS_WIDGET_HINT}}));
    EXPECT_EQ(read_file(path), html) << "written unchanged, UTF-8 without a byte-order mark";
    // Closed to other accounts; OBS, running as the streamer, reads the file.
    EXPECT_EQ(std::filesystem::status(w.folder()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_NE(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::none);
    // The size counts characters, not bytes: the three lines have 7 + 21 + 8 = 36, while their
    // UTF-8 form has 41 bytes, as ñ and ú take two each and the emoji four.
    EXPECT_NE(printed.find("[CLIENT_TOOL] 🧩 obs_widget guardado: " + path + " (36 chars)"), std::string::npos)
        << printed;

    // The same slug replaces the file.
    ASSERT_TRUE(w.run(Json{{"name", "score board"}, {"html", "<p>2</p>"}}).success);
    EXPECT_EQ(read_file(path), "<p>2</p>");
    // Counting the folder's entries shows that replacing the file leaves neither a second widget
    // nor a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.folder()), std::filesystem::directory_iterator()), 1);
}

TEST(ObsWidgetTool, RefusalsInTheirOrder) {
    Widgets w;
    struct Case {
        Json params;
        bool enabled;
        std::string code, error;
    };
    // The rows follow the order of the checks. The first is complete, so only the switch can
    // refuse it. The second has no name and an unusable html, and the name is what gets reported.
    // HTML that is not text, or only white space, counts as missing.
    const Case cases[] = {
        {{{"name", "x"}, {"html", "<p>"}}, false, "OBS_DISABLED", "OBS WebSocket no está habilitado en este cliente."},
        {{{"html", 5}}, true, "OBS_WIDGET_MISSING_NAME", "obs_widget: falta name."},
        {{{"name", nullptr}, {"html", "<p>"}}, true, "OBS_WIDGET_MISSING_NAME", "obs_widget: falta name."},
        {{{"name", "   "}, {"html", "<p>"}}, true, "OBS_WIDGET_MISSING_NAME", "obs_widget: falta name."},
        {{{"name", "x"}}, true, "OBS_WIDGET_MISSING_HTML", "obs_widget: falta html."},
        {{{"name", "x"}, {"html", 42}}, true, "OBS_WIDGET_MISSING_HTML", "obs_widget: falta html."},
        {{{"name", "x"}, {"html", "  \n\n "}}, true, "OBS_WIDGET_MISSING_HTML", "obs_widget: falta html."},
    };
    for (const Case& c : cases) {
        const ToolOutcome r = w.run(c.params, c.enabled);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.code, c.code) << c.params.dump();
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_FALSE(dir_exists(w.folder())) << "no folder is made for a refused request";
}

TEST(ObsWidgetTool, AFolderThatCannotBeMadeIsAWriteError) {
    TempDir dir;
    // A plain file in place of the parent folder makes creating the subfolder fail whatever rights
    // the account has, so the test also works when run as root.
    dir.write("storage", "a file where the folder should be");
    ObsWidgetOptions options{[&] { return dir.file("storage"); }};
    LogCapture logs;
    const ToolOutcome r = _execute_obs_widget(options, true, "w", "", Json{{"name", "x"}, {"html", "<p>"}});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.code, "OBS_WIDGET_WRITE_ERROR");
    EXPECT_EQ(r.error.get<std::string>().rfind("No se pudo guardar el widget: ", 0), 0u) << r.error;
    EXPECT_GT(r.error.get<std::string>().size(), std::string("No se pudo guardar el widget: ").size());
    EXPECT_TRUE(logs.contains_substring("[CLIENT_TOOL] obs_widget error: "));
}

}  // namespace stelvane
