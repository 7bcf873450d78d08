/*
 * Checks how the runtime configuration is worked out from the process environment, .env files and
 * build settings, and how .env text is parsed. The configuration cases share a fixture that clears
 * the variables, redirects the data folder and moves into a nested working folder. A case sets its
 * variables or writes its files first and computes a configuration afterwards, since the result
 * depends on the state at that moment. The parser case works on plain text and needs no fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/config/config.h"
#include "app/config/dotenv.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

const char* kVars[] = {
    "STELVANE_ENV",      "STELVANE_API_HOST",     "STELVANE_SOCKET_HOST",     "STELVANE_AUTH_PAGE_HOST",
    "STELVANE_WEB_HOST", "STELVANE_AUTH0_DOMAIN", "STELVANE_AUTH0_CLIENT_ID", "STELVANE_AUTH0_AUDIENCE"};

// A clean environment, an APPDATA in a temp folder and a working folder with no .env above it.
class ConfigTest : public ::testing::Test {
protected:
    // The current folder is saved before the move, and the nested one is created first because
    // current_path throws on a folder that does not exist. The depth leaves room for a far .env in
    // work and a nearer one in work/a/b.
    void SetUp() override {
        for (const char* v : kVars) env.unset(v);
        env.set("APPDATA", root.file("roaming"));
        old_cwd = std::filesystem::current_path();
        std::filesystem::create_directories(root.file("work/a/b"));
        std::filesystem::current_path(root.file("work/a/b"));
    }
    // Runs before root is destroyed, so the process has left the temp folder by then; some systems
    // refuse to remove a current folder.
    void TearDown() override { std::filesystem::current_path(old_cwd); }

    EnvGuard env;
    TempDir root;
    std::filesystem::path old_cwd;
};

// A deployment setting as this build was configured with it (CMake's cache).
std::string build_setting(const std::string& name) {
    std::ifstream cache(std::string(STELVANE_BINARY_DIR) + "/CMakeCache.txt");
    // The type is part of the match: NAME:STRING=abc yields abc, while an entry cached under
    // another type is not found.
    const std::string prefix = name + ":STRING=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    // A missing cache file, an absent entry and an empty value look the same here, so callers must
    // reject the empty string.
    return {};
}

}  // namespace

// The built program runs in production: every host and the tenant come from
// this build's deployment settings, each in its own place.
TEST_F(ConfigTest, ProductionTakesTheBuildsDeploymentSettings) {
    const std::string api = build_setting("STELVANE_PROD_API_HOST");
    const std::string web = build_setting("STELVANE_PROD_WEB_HOST");
    const std::string domain = build_setting("STELVANE_PROD_AUTH0_DOMAIN");
    const std::string client_id = build_setting("STELVANE_PROD_AUTH0_CLIENT_ID");
    for (const std::string* s : {&api, &web, &domain, &client_id}) ASSERT_FALSE(s->empty());
    // Equal hosts would let a mix-up of the two settings pass unnoticed.
    ASSERT_NE(api, web);

    env.set("STELVANE_ENV", "production");
    const RuntimeConfig c = compute_runtime_config();
    EXPECT_EQ(c.RUNTIME_ENV, "production");
    EXPECT_EQ(c.API_HOST, api);
    EXPECT_EQ(c.SOCKET_HOST, api);
    EXPECT_EQ(c.WEB_HOST, web);
    EXPECT_EQ(c.AUTH_PAGE_HOST, "");
    EXPECT_EQ(c.AUTH_CLIENT_PAGE, api + "/login");
    EXPECT_EQ(c.AUTH_SIGNUP_PAGE, api + "/signup");
    EXPECT_EQ(c.AUTH0_DOMAIN, domain);
    EXPECT_EQ(c.AUTH0_CLIENT_ID, client_id);
    EXPECT_EQ(c.AUTH0_AUDIENCE, "");
    EXPECT_EQ(c.AUTH0_CALLBACK_URI, "http://127.0.0.1:8085/auth/callback");
    EXPECT_EQ(c.USER_DATA_FILE, root.file("roaming/Stelvane/user_data.enc"));

    // Variables still win over the build's settings.
    env.set("STELVANE_API_HOST", "https://staging.example/");
    // A final /ws is cut from the socket host, whereas the API host above only loses its slash.
    // WEB_HOST has no variable and keeps the build's value, so overrides work per field.
    env.set("STELVANE_SOCKET_HOST", "https://rt.staging.example/ws");
    const RuntimeConfig overridden = compute_runtime_config();
    EXPECT_EQ(overridden.API_HOST, "https://staging.example");
    EXPECT_EQ(overridden.SOCKET_HOST, "https://rt.staging.example");
    EXPECT_EQ(overridden.WEB_HOST, web);
}

TEST_F(ConfigTest, TestingDefaults) {
    env.set("STELVANE_ENV", "testing");
    const RuntimeConfig c = compute_runtime_config();
    EXPECT_EQ(c.RUNTIME_ENV, "testing");
    EXPECT_EQ(c.API_HOST, "http://127.0.0.1:3000");
    EXPECT_EQ(c.SOCKET_HOST, "http://127.0.0.1:8080");
    EXPECT_EQ(c.WEB_HOST, "http://127.0.0.1:3093");
    EXPECT_EQ(c.AUTH_CLIENT_PAGE, "http://127.0.0.1:3000/login");
    EXPECT_EQ(c.AUTH_SIGNUP_PAGE, "http://127.0.0.1:3000/signup");
    EXPECT_EQ(c.USER_DATA_FILE, root.file("roaming/Stelvane/user_data.enc"));
    // The fixture creates only work/a/b, so this folder exists because computing the configuration
    // made it.
    EXPECT_TRUE(std::filesystem::is_directory(root.file("roaming/Stelvane/config")));
    EXPECT_EQ(c.AUTH0_CALLBACK_URI, "http://127.0.0.1:8085/auth/callback");
    EXPECT_EQ(c.AUTH0_LOGOUT_RETURN_TO, "http://127.0.0.1:8085");
    EXPECT_EQ(c.AUTH0_AUDIENCE, "");
}

TEST_F(ConfigTest, RuntimeEnvIsExactlyProduction) {
    const std::pair<const char*, const char*> cases[] = {
        {"production", "production"}, {"Production", "testing"}, {" production", "testing"}, {"", "testing"}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(_normalize_runtime_env(value), expected) << value;
    EXPECT_EQ(_normalize_runtime_env(nullptr), "testing");
}

TEST_F(ConfigTest, HostNormalisers) {
    EXPECT_EQ(_strip_trailing_slash("http://h///"), "http://h");
    EXPECT_EQ(_strip_trailing_slash(""), "");
    // Trailing slashes go first, then a single lower-case /ws, and the rest stays: h/ws/ws keeps
    // one /ws and h//ws keeps its inner slash.
    const std::pair<const char*, const char*> sockets[] = {{"http://h/ws/", "http://h"},
                                                           {"http://h/ws/ws", "http://h/ws"},
                                                           {"http://h//ws", "http://h/"},
                                                           {"http://h/WS", "http://h/WS"},
                                                           {"http://h", "http://h"}};
    for (const auto& [value, expected] : sockets) EXPECT_EQ(_normalize_socket_host(value), expected) << value;
}

TEST_F(ConfigTest, SetButEmptyIsNotTheDefault) {
    // An empty variable counts as a value, so no default host steps in and the login page shrinks
    // to a bare path. The domain loses both slashes, but the client ID is kept as given.
    env.set("STELVANE_API_HOST", "");
    env.set("STELVANE_AUTH0_DOMAIN", "tenant.example//");
    env.set("STELVANE_AUTH0_CLIENT_ID", "abc/");
    const RuntimeConfig c = compute_runtime_config();
    EXPECT_EQ(c.API_HOST, "");
    EXPECT_EQ(c.AUTH_CLIENT_PAGE, "/login");
    EXPECT_EQ(c.AUTH0_DOMAIN, "tenant.example");
    EXPECT_EQ(c.AUTH0_CLIENT_ID, "abc/");
}

TEST_F(ConfigTest, PageHostWinsOverApiHost) {
    env.set("STELVANE_AUTH_PAGE_HOST", "http://127.0.0.1:3093/");
    env.set("STELVANE_API_HOST", "http://api.example");
    EXPECT_EQ(compute_runtime_config().AUTH_CLIENT_PAGE, "http://127.0.0.1:3093/login");
}

TEST_F(ConfigTest, WithoutAppdataTheFolderIsNotRelativeToTheWorkingFolder) {
    // An empty APPDATA counts as absent. Joining it as it stands would give a relative path, which
    // would land in work/a/b.
    env.set("APPDATA", "");
    env.set("XDG_CONFIG_HOME", root.file("xdg"));
    const RuntimeConfig c = compute_runtime_config();
    EXPECT_EQ(c.APP_DATA_DIR, root.file("xdg/Stelvane"));
    EXPECT_FALSE(std::filesystem::exists(root.file("work/a/b/Stelvane")));
}

TEST_F(ConfigTest, DotenvFromNearestAncestorNeverOverridesTheEnvironment) {
    root.write("work/.env", "STELVANE_WEB_HOST=http://far.example\n");
    env.unset("STELVANE_WEB_HOST");
    EXPECT_EQ(compute_runtime_config().WEB_HOST, "http://far.example");

    root.write("work/a/b/.env", "# nearest\nSTELVANE_API_HOST='http://near.example/'\n");
    // A WEB_HOST left in the environment by the first computation would win over both files and
    // hide the shadowing checked below.
    env.unset("STELVANE_WEB_HOST");
    const RuntimeConfig c = compute_runtime_config();
    EXPECT_EQ(c.API_HOST, "http://near.example");
    EXPECT_EQ(c.WEB_HOST, "http://127.0.0.1:3093");  // the nearer file shadows the farther one entirely

    env.set("STELVANE_API_HOST", "http://process.example");
    EXPECT_EQ(compute_runtime_config().API_HOST, "http://process.example");
}

TEST(Dotenv, ParsesTheCommonFormat) {
    // Double quotes turn backslash-n into a newline, and single quotes protect the hash sign. The
    // unclosed quote of F costs only its own line, so G is still read, as an empty value.
    const auto vars = parse_dotenv(
        "# comment\n"
        "export A=1\n"
        "B = \"two words\"  # trailing\n"
        "C='single # not a comment'\n"
        "D=plain # comment\n"
        "E=\"line\\nbreak\"\n"
        "not a line\n"
        "F=\"unterminated\n"
        "G=\n");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "1"},     {"B", "two words"},   {"C", "single # not a comment"},
        {"D", "plain"}, {"E", "line\nbreak"}, {"G", ""}};
    EXPECT_EQ(vars, expected);
}

}  // namespace stelvane
