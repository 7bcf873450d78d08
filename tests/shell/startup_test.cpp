// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 120
// The built program, started for real with its folders in temporary places.
#include <gtest/gtest.h>

#include <QProcess>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "app/cdp/devtools_connection.h"
#include "net/http_client.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_RUNTIME_DIR", run.path());
        env.set("LOCALAPPDATA", local.path());
        env.set("APPDATA", roaming.path());
        env.unset("STELVANE_ENV");
    }
    std::string log() const { return local.read("Stelvane/error.log"); }
    TempDir run, local, roaming;
    EnvGuard env;
};

TEST_F(ProgramStartTest, StartsServesAndQuitsCleanlyOnCtrlC) {
    env.set("STELVANE_DEBUG", "1");
    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.start(program_binary(), {"--target", "local", "--keep-me"});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(wait_until(
        [&] {
            return log().find("HTTP_SERVER sirviendo en") != std::string::npos || program.state() != QProcess::Running;
        },
        30000));
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();

    const std::string text = log();
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    const std::string log_file = local.path() + "/Stelvane/error.log";
    EXPECT_EQ(first.substr(20), "[INFO] [logging] STELVANE_DEBUG=1 → logs en stderr y " + log_file);
    EXPECT_NE(text.find("[INFO] App iniciando frozen=True _MEIPASS=" STELVANE_BINARY_DIR "/src\n"), std::string::npos)
        << text;
    // The build puts the island page beside the program.
    EXPECT_NE(text.find("[INFO] HTTP_SERVER base=" STELVANE_BINARY_DIR "/src dist_dir=" STELVANE_BINARY_DIR
                        "/src/dynamic_island_static exists=True\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("HTTP_SERVER dist_dir no existe"), std::string::npos);
    const std::size_t at = text.find("HTTP_SERVER sirviendo en http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    const int port = std::stoi(text.substr(at + std::string("HTTP_SERVER sirviendo en http://127.0.0.1:").size()));
    EXPECT_EQ(status_of(raw_get(port, "/favicon.ico")), 204);
    EXPECT_EQ(status_of(raw_get(port, "/index.html")), 200);
    ASSERT_TRUE(
        wait_until([&] { return log().find("Island webview cargada correctamente") != std::string::npos; }, 30000))
        << log();

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    // The build ships the icons beside the program.
    EXPECT_NE(out.find("[APP_ICON] Existe: True\n[APP_ICON] ✓ Icono de aplicación establecido\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[HTTP_SERVER] Servidor de isla detenido; puerto " + std::to_string(port) + " liberado"),
              std::string::npos)
        << out;
    // The switch is reported before the log exists; the mirror repeats the log's records.
    const std::size_t target_line = err.find("[--target] local -> STELVANE_ENV=testing\n");
    const std::size_t mirror_line = err.find("[logging] STELVANE_DEBUG=1 → logs en stderr y " + log_file);
    ASSERT_NE(target_line, std::string::npos) << err;
    ASSERT_NE(mirror_line, std::string::npos) << err;
    EXPECT_LT(target_line, mirror_line);
    EXPECT_NE(err.find("] \"GET /favicon.ico HTTP/1.1\" 204 -"), std::string::npos);
    EXPECT_NE(err.find("App iniciando"), std::string::npos);
    EXPECT_LT(connect_to(port), 0);  // the page server's port is free again
}

TEST_F(ProgramStartTest, TheAudioLibrariesProbeNoiseStaysOffTheTerminal) {
    // ALSA cannot find this card whatever the machine has, and no JACK server
    // answers in the test's namespaces: both libraries have failures to report.
    env.set("ALSA_CARD", "StelvaneNoSuchCard");
    const int devtools_port = free_port();
    env.set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port));
    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.start(program_binary(), {"--target", "local"});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(wait_until(
        [&] {
            return log().find("Island webview cargada correctamente") != std::string::npos ||
                   program.state() != QProcess::Running;
        },
        30000))
        << log();
    // The island page's own question, asked once more and answered: the
    // device probe has run by then (the page asked at its start as well).
    const std::string island = island_page_target(devtools_port);
    ASSERT_FALSE(island.empty());
    std::atomic<std::int64_t> ids{1};
    DevToolsConnection page(ids);
    page.open(island);
    // The bridge object comes once the page's web channel has its answer.
    ASSERT_TRUE(wait_until(
        [&] {
            return page_eval_or_null(page,
                                     "!!window.stelvaneNative && "
                                     "typeof window.stelvaneNative.getAudioInputDevices === 'function'") == Json(true);
        },
        30000));
    const Json devices = page_eval_or_null(
        page,
        "new Promise(function (done) {"
        "  window.stelvaneNative.getAudioInputDevices(function (list) { done(Array.isArray(list)); });"
        "})");
    EXPECT_EQ(devices, Json(true));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);

    const std::string err = program.readAllStandardError().toStdString();
    for (const char* noise : {"ALSA lib", "jack server", "Cannot connect to server", "JackShm"})
        EXPECT_EQ(err.find(noise), std::string::npos) << noise << "\n" << err;
    // The program's own lines stay.
    EXPECT_NE(err.find("[--target] local -> STELVANE_ENV=testing\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\"GET /index.html HTTP/1.1\" 200 -"), std::string::npos) << err;
}

TEST_F(ProgramStartTest, AUserDataFolderThatCannotBeCreatedEndsTheStartUp) {
    local.write("not-a-folder", "x");
    env.set("LOCALAPPDATA", local.file("not-a-folder"));
    const ProcessResult r = run_process(program_binary(), {});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Fatal error: std::runtime_error: cannot create folder"), std::string::npos) << r.err;
}

TEST_F(ProgramStartTest, HelpAndVersionAnswerAndEndWithoutStartingAnything) {
    // Every folder the program could write is an empty one of the test's, and
    // there is no display: a program that started would need one.
    TempDir home, config, data, cache;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", config.path());
    env.set("XDG_DATA_HOME", data.path());
    env.set("XDG_CACHE_HOME", cache.path());
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.set("QT_QPA_PLATFORM", "xcb");
    const std::vector<const TempDir*> folders = {&run, &local, &roaming, &home, &config, &data, &cache};
    const auto written = [&] {
        std::string found;
        for (const TempDir* dir : folders)
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir->path()))
                found += entry.path().string() + "\n";
        return found;
    };
    // The help names every option; the version is the build's.
    const auto is_help = [](const std::string& out) {
        return out.rfind("Usage: StelvaneDesktop [--target <service>]\n", 0) == 0 &&
               out.find("\n  --target <service>  ") != std::string::npos &&
               out.find("\n  -h, --help  ") != std::string::npos && out.find("\n  --version  ") != std::string::npos &&
               out.back() == '\n';
    };
    const auto is_version = [](const std::string& out) {
        return std::regex_match(out, std::regex("StelvaneDesktop [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    };
    struct Case {
        QStringList args;
        std::function<bool(const std::string&)> answer;
    };
    const Case cases[] = {
        {{"--help"}, is_help},
        {{"-h"}, is_help},
        {{"--version"}, is_version},
        {{"--target", "local", "--help"}, is_help},
        {{"--target=prod", "--keep-me", "--version"}, is_version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = run_process(program_binary(), c.args);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(c.answer(r.out)) << r.out;
        // Not even the target switch's report: nothing ran before the answer.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(written(), "");
    }
    // The same environment shows a start: without the request the program
    // writes its log and then stops at the missing display.
    const ProcessResult started = run_process(program_binary(), {"--target", "local"});
    EXPECT_NE(started.exit_code, 0);
    EXPECT_NE(written(), "");
}

}  // namespace

}  // namespace stelvane
