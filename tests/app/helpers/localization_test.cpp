/*
 * These tests cover text lookup in two languages and the choice, detection and storage of the
 * current language. Lookup takes an explicit language or the current one, which is settled once
 * from the stored file or else from the environment. That state is shared by the whole process, so
 * the fixture resets it around each test and points the config path into a temporary folder. The
 * storage tests compare exact file contents, because other settings live in the same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "app/helpers/localization.h"
#include "app/helpers/strings_table.h"
#include "base/log_capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // The reset comes first, then the provider is installed; a test that resets again has to
    // install it again too. The lambda reads path at call time, so a test can redirect storage by
    // assigning path. It also holds this, so it must not be used after the fixture is gone.
    void SetUp() override {
        _reset_localization_state();
        path = dir.file("storage/widget_config.json");
        set_config_path_provider([this] { return path; });
    }
    void TearDown() override { _reset_localization_state(); }

    TempDir dir;
    std::string path;
};

// A set ignores order and repetition, so a translation may move or repeat a field. Only lower-case
// letters and underscores count as a name.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> out;
    const std::regex re(R"(\{([a-z_]+)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

}  // namespace

TEST_F(LocalizationTest, EveryKeyHasBothTextsWithTheSamePlaceholders) {
    // The fixed count has to be updated whenever an entry is added or removed.
    EXPECT_EQ(STRINGS_COUNT, 115u);
    for (std::size_t i = 0; i < STRINGS_COUNT; ++i) {
        const StringEntry& e = STRINGS[i];
        EXPECT_FALSE(std::string(e.es).empty()) << e.key;
        EXPECT_FALSE(std::string(e.en).empty()) << e.key;
        // A field present in only one language would be filled there and lost or left raw in the
        // other.
        EXPECT_EQ(placeholders(e.es), placeholders(e.en)) << e.key;
        EXPECT_EQ(tr_in("en", e.key), e.en);
        EXPECT_EQ(tr_in("es", e.key), e.es);
    }
}

TEST_F(LocalizationTest, LookupFallbacksAndFilling) {
    // An unknown key comes back as itself, so a missing entry shows up as its key and not as blank
    // text.
    EXPECT_EQ(tr_in("en", "no.such.key", {{"error", "x"}}), "no.such.key");
    // An unsupported, absent or empty language falls back to Spanish.
    EXPECT_EQ(tr_in("fr", "menu.quit"), "Salir");
    EXPECT_EQ(tr_in(std::nullopt, "menu.quit"), "Salir");
    EXPECT_EQ(tr_in("", "menu.quit"), "Salir");
    // Without fields the text is returned raw, placeholder included. With fields, ones the text
    // does not use are ignored.
    EXPECT_EQ(tr_in("en", "dialog.init_error"), "Error initializing application: {error}");
    EXPECT_EQ(tr_in("en", "dialog.init_error", {{"error", "boom"}, {"extra", "x"}}),
              "Error initializing application: boom");
    EXPECT_EQ(tr_in("en", "dialog.ws_retry_question", {{"message", "one\ntwo"}}),
              "one\ntwo\n\nDo you want to retry the connection?");
    EXPECT_EQ(std::string("HDMI-1") + tr_in("en", "menu.monitor_primary_suffix"), "HDMI-1 (Primary)");
}

TEST_F(LocalizationTest, FailedFillingLogsTheKeyAndSortedFieldNames) {
    LogCapture capture;
    // The text needs error, which is not given, so it is returned unfilled. The log names the
    // given fields sorted: alpha before detail, although passed the other way round.
    EXPECT_EQ(tr_in("es", "dialog.init_error", {{"detail", "x"}, {"alpha", "y"}}),
              "Error al inicializar la aplicación: {error}");
    EXPECT_TRUE(
        capture.contains(LogLevel::Debug, "[I18N] no se pudo formatear 'dialog.init_error' con ['alpha', 'detail']"))
        << capture.dump();
}

TEST_F(LocalizationTest, NormalizeLanguage) {
    // Case and outer spaces are ignored, and longer forms such as es-AR or english are accepted.
    // Spanish is rejected because it starts with sp, not es.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {{" EN ", "en"},
                                                                                       {"es-AR", "es"},
                                                                                       {"english", "en"},
                                                                                       {"español", "es"},
                                                                                       {"Spanish", std::nullopt},
                                                                                       {"fr", std::nullopt},
                                                                                       {"", std::nullopt},
                                                                                       {std::nullopt, std::nullopt}};
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_language(in), out) << in.value_or("<none>");
    // JSON values that are not text give no language instead of throwing.
    EXPECT_EQ(normalize_language(Json(false)), std::nullopt);
    EXPECT_EQ(normalize_language(Json(3)), std::nullopt);
}

TEST_F(LocalizationTest, UnknownLanguageStillMarksInitialised) {
    dir.write("storage/widget_config.json", R"({"language": "en"})");
    EXPECT_EQ(set_language("fr"), "es");
    EXPECT_EQ(get_language(), "es");  // the persisted "en" is not read any more
    EXPECT_EQ(tr("menu.quit"), "Salir");
}

TEST_F(LocalizationTest, InitPrefersPersistedThenOsLanguage) {
    EnvGuard env;
    // LC_ALL set to C names no language, so detection has to go on to LANG.
    env.set("LC_ALL", "C");
    env.unset("LC_MESSAGES");
    env.set("LANG", "en_US.UTF-8");
    EXPECT_EQ(detect_os_language(), "en");
    // No config file exists yet, so the environment decides.
    EXPECT_EQ(init_language(), "en");
    // Without this reset the language chosen above would stay in force and the file written below
    // would not be read.
    _reset_localization_state();
    set_config_path_provider([this] { return path; });
    dir.write("storage/widget_config.json", R"({"language": "ES"})");
    EXPECT_EQ(read_persisted_language(), "es");
    EXPECT_EQ(get_language(), "es");
}

TEST_F(LocalizationTest, PersistKeepsOtherKeysAndPosition) {
    dir.write(
        "storage/widget_config.json",
        "{\n  \"language\": \"es\",\n  \"widget\": {\n    \"appearance\": \"glass\",\n    \"note\": \"ñ\"\n  }\n}");
    EXPECT_TRUE(persist_language("en"));
    EXPECT_EQ(dir.read("storage/widget_config.json"),
              "{\n  \"language\": \"en\",\n  \"widget\": {\n    \"appearance\": \"glass\",\n    \"note\": "
              "\"\\u00f1\"\n  }\n}");
}

TEST_F(LocalizationTest, PersistWithoutChangeDoesNotWrite) {
    // The single-line layout would be lost in a rewrite, so equal text proves that nothing was
    // written. EN normalises to the stored en and counts as success.
    const std::string original = "{\"widget\": {}, \"language\": \"en\"}";
    dir.write("storage/widget_config.json", original);
    EXPECT_TRUE(persist_language("EN"));
    EXPECT_EQ(dir.read("storage/widget_config.json"), original);
    // An unsupported language is refused before the file is touched.
    EXPECT_FALSE(persist_language("fr"));
    EXPECT_EQ(dir.read("storage/widget_config.json"), original);
}

TEST_F(LocalizationTest, PersistReplacesUnparseableOrNonObjectFiles) {
    // One text is broken JSON and the other is valid but not an object. Both read as no stored
    // language and are replaced entirely.
    for (const char* content : {"{not json", "[1, 2]"}) {
        dir.write("storage/widget_config.json", content);
        EXPECT_EQ(read_persisted_language(), std::nullopt);
        EXPECT_TRUE(persist_language("en"));
        EXPECT_EQ(dir.read("storage/widget_config.json"), "{\n  \"language\": \"en\"\n}");
    }
}

TEST_F(LocalizationTest, PersistCreatesTheFolderAndFailureIsReported) {
    EXPECT_TRUE(persist_language("es"));
    EXPECT_EQ(dir.read("storage/widget_config.json"), "{\n  \"language\": \"es\"\n}");

    LogCapture capture;
    // A regular file stands where the parent folder should be, so the folder cannot be created.
    // The failure has to come back as false with a log line, not as an exception.
    dir.write("blocker", "a file, not a folder");
    path = dir.file("blocker/widget_config.json");
    EXPECT_FALSE(persist_language("en"));
    EXPECT_TRUE(capture.contains_substring("[I18N] no se pudo persistir el idioma: ")) << capture.dump();
}

TEST_F(LocalizationTest, FailingProviderFallsBackToThePathNextToTheProgram) {
    LogCapture capture;
    set_config_path_provider([]() -> std::string { throw std::runtime_error("no folder"); });
    // The fallback path is relative to the running executable, found through the Linux /proc link.
    const std::filesystem::path program_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::filesystem::path expected = program_dir / "app" / "storage" / "widget_config.json";
    EXPECT_EQ(_widget_config_path_for_language(), expected.string());
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "[I18N] proveedor de ruta falló; uso la ruta del repo"));

    // Both directions go through that file.
    std::error_code ec;
    // Saving keeps existing keys, so a file left by an earlier run would spoil the exact
    // comparison below.
    std::filesystem::remove(expected, ec);
    ASSERT_TRUE(persist_language(std::string("en")));
    std::ifstream in(expected);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "{\n  \"language\": \"en\"\n}");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next read.
    std::ofstream(expected, std::ios::trunc) << R"({"language": "es-AR"})";
    EXPECT_EQ(read_persisted_language(), std::optional<std::string>("es"));
    std::filesystem::remove(expected, ec);
    // Errors go to ec and are ignored: a folder that still holds other files stays in place.
    std::filesystem::remove(expected.parent_path(), ec);  // only when empty
    std::filesystem::remove(expected.parent_path().parent_path(), ec);
}

}  // namespace stelvane
