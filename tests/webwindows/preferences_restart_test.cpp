// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// A restart asked for by the preferences page, for real: the page of a
// preferences window beside a signed-in island calls the bridge's
// restartAppWithWidgetPreferences with {"contentProtection": false}
// (tests/fixtures/webwindows/preferences_restart_probe.cpp), and the process
// is replaced by a new run of the same program with the same arguments and
// environment, which reads the new value from widget_config.json without any
// backend push.
#include <gtest/gtest.h>

#include <QProcess>

#include "base/json.h"
#include "base/py_json.h"
#include "shell/shell_test_helpers.h"
#include "support/temp_dir.h"
#include "web_window_test_support.h"

namespace stelvane {
namespace {

TEST(PreferencesRestart, TheNewRunHasTheSameArgumentsAndEnvironmentAndReadsThePagesPreferences) {
    web_test::Frontend frontend;
    ASSERT_TRUE(frontend.ok());
    const std::string token = "eyJ.restart-token";
    frontend.peer().command({{"cmd", "preferences"}, {"token", token}});
    ASSERT_TRUE(frontend.peer().wait_for([](const Json& j) { return j.value("type", "") == "preferences-set"; }, 5000));

    TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(dir.file("roaming")));
    env.insert("LOCALAPPDATA", QString::fromStdString(dir.file("local")));
    env.insert("STELVANE_WEB_HOST", QString::fromStdString(frontend.frontend()));
    env.insert("STELVANE_API_HOST", QString::fromStdString(frontend.api()));
    env.insert("RESTART_PROBE_REPORT", QString::fromStdString(dir.file("report.json")));
    env.insert("PROBE_TOKEN", QString::fromStdString(token));
    const QString probe = QStringLiteral(STELVANE_BINARY_DIR "/tests/preferences_restart_probe");
    const shell_test::ProcessResult r = shell_test::run_process(probe, {"--keep-me", "two words"}, env, 90000);
    ASSERT_TRUE(r.finished) << r.out << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const Json first = shell_test::read_report(dir, "report.json.first");
    const Json second = shell_test::read_report(dir, "report.json");
    ASSERT_TRUE(first.is_object()) << r.out << r.err;
    ASSERT_TRUE(second.is_object()) << r.out << r.err;
    EXPECT_EQ(second["pid"], first["pid"]);  // replaced in place
    EXPECT_EQ(second["argv"], Json::array({probe.toStdString(), "--keep-me", "two words"}));
    EXPECT_EQ(shell_test::sorted_texts(second["environ"]), shell_test::sorted_texts(first["environ"]));
    EXPECT_EQ(second["contentProtection"], Json(false));
    // The page's request went through the island's own restart.
    EXPECT_NE(r.out.find("[SHUTDOWN] ✅ Overlay detenido"), std::string::npos) << r.out;
    const Json file = py_loads(dir.read("report.json.config/widget_config.json"));
    ASSERT_TRUE(file.is_object()) << dir.read("report.json.config/widget_config.json");
    EXPECT_EQ(file["widget"]["contentProtection"], Json(false));
}

}  // namespace
}  // namespace stelvane
