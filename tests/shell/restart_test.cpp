// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 120
// A restart for real: the island's restart replaces the process by a new run
// of the same program (tests/fixtures/shell/restart_probe.cpp, which starts
// the program's servers and a signed-in island), which gets the same
// arguments and environment and inherits no socket, listening or accepted.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>

#include "base/json.h"
#include "base/py_json.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"

namespace stelvane {

using namespace shell_test;

namespace {

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

TEST(Restart, TheNewRunHasTheSameArgumentsAndEnvironmentAndNoInheritedSocket) {
    TempDir dir;
    EnvGuard env;
    env.set("XDG_RUNTIME_DIR", dir.path());
    env.set("LOCALAPPDATA", dir.file("local"));
    env.set("APPDATA", dir.file("roaming"));
    env.set("RESTART_PROBE_REPORT", dir.file("report.json"));
    env.set("RESTART_PROBE_MARK", "kept across the exec");
    const QString probe = QStringLiteral(STELVANE_BINARY_DIR "/tests/restart_probe");
    const ProcessResult r =
        run_process(probe, {"--keep-me", "two words"}, QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_TRUE(r.finished) << r.out << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const Json first = read_report(dir, "report.json.first");
    const Json second = read_report(dir, "report.json");
    ASSERT_TRUE(first.is_object()) << r.out << r.err;
    ASSERT_TRUE(second.is_object()) << r.out << r.err;
    EXPECT_EQ(second["pid"], first["pid"]);  // replaced in place, not a child
    EXPECT_EQ(second["argv"], Json::array({probe.toStdString(), "--keep-me", "two words"}));
    EXPECT_EQ(sorted_texts(second["environ"]), sorted_texts(first["environ"]));
    const std::vector<std::string> environ_now = sorted_texts(second["environ"]);
    EXPECT_NE(std::find(environ_now.begin(), environ_now.end(), "RESTART_PROBE_MARK=kept across the exec"),
              environ_now.end());
    EXPECT_EQ(second["listening"], 0) << second["sockets"].dump();
    EXPECT_EQ(second["sockets"], Json::array()) << second["sockets"].dump();
    // It took over the lock its old image held, at once.
    EXPECT_EQ(second["guard"], true);
    EXPECT_EQ(r.out.find("[SINGLE_INSTANCE] Otra instancia está arrancando"), std::string::npos) << r.out;
    // The first run went through the whole restart before the exec.
    EXPECT_NE(r.out.find("[SHUTDOWN] ✅ Overlay detenido"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[HTTP_SERVER] Servidor de isla detenido; puerto "), std::string::npos);
}

}  // namespace

}  // namespace stelvane
