// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 120
// The built program, started for real with its folders in temporary places.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <sstream>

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

TEST_F(ProgramStartTest, AUserDataFolderThatCannotBeCreatedEndsTheStartUp) {
    local.write("not-a-folder", "x");
    env.set("LOCALAPPDATA", local.file("not-a-folder"));
    const ProcessResult r = run_process(program_binary(), {});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Fatal error: std::runtime_error: cannot create folder"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace stelvane
