// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 240
// From end to end against the local stand-in of the service
// (tests/fixtures/demo/demo_service.js, the same one ./demo.sh runs): the
// built program opens the welcome island, the streamer presses its sign-in
// button, a stand-in xdg-open follows the identity provider's pages over
// HTTPS back to the callback server, the main island takes over,
// connects to the stand-in's realtime endpoint and opens the web console in
// a stand-in Chrome with a handoff of the session. The
// island page is reached through the web engine's DevTools endpoint, as a
// person's click would; a screenshot of it stays in the test output.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <csignal>

#include "app/cdp/devtools_connection.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "net/node_peer.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

std::string output_folder() {
    const std::string dir = std::string(STELVANE_BINARY_DIR) + "/test-output/shell";
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

TEST(DemoSignIn, TheWelcomeIslandSignsInThroughTheBrowserAndTheMainIslandTakesOver) {
    TempDir home;
    EnvGuard env;
    const TestCertificateAuthority certs("idp");
    ASSERT_TRUE(certs.ok()) << certs.error();
    std::vector<std::string> service_args = certs.peer_args("--idp-cert", "--idp-key");
    service_args.insert(service_args.end(), {"--interval", "1000"});
    NodePeer service("demo/demo_service.js", service_args);
    const std::optional<Json> listening = service.wait_type("listening", 20000);
    ASSERT_TRUE(listening.has_value());
    const std::string api = "http://127.0.0.1:" + std::to_string((*listening)["port"].get<int>());
    const int devtools_port = free_port();

    const char* path = std::getenv("PATH");
    env.set("PATH", std::string(STELVANE_TEST_FIXTURES) + "/auth/bin:" + STELVANE_TEST_FIXTURES +
                        "/demo/bin:" + (path ? path : "/usr/bin:/bin"));
    certs.trust(env);
    use_demo_service(env, home, (*listening)["idp_port"].get<int>(), api, devtools_port);

    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.start(program_binary(), {"--target", "local"});
    ASSERT_TRUE(program.waitForStarted(5000));
    std::string out;
    const auto wait_out = [&](const std::string& part, int timeout_ms) {
        return wait_for_output(program, out, part, timeout_ms);
    };
    ASSERT_TRUE(wait_out("[WELCOME] Island en estado welcome (session-closing)", 40000)) << out;

    std::atomic<std::int64_t> ids{1};
    {
        const std::string welcome = island_page_target(devtools_port);
        ASSERT_FALSE(welcome.empty()) << out;
        DevToolsConnection page(ids);
        page.open(welcome);
        // The welcome island offers its sign-in button; the streamer presses it.
        ASSERT_TRUE(wait_until(
            [&] {
                return page_eval_or_null(page, "document.getElementById('island-action').dataset.action") ==
                       Json("signIn");
            },
            20000));
        page_eval_or_null(page, "document.getElementById('island-action').click(); true");
    }
    ASSERT_TRUE(wait_out("[APP] Login desde callback: cerrando welcome y abriendo app principal...", 40000))
        << out << "\nbrowser: " << home.read("opened.txt") << home.read("curl.err");
    EXPECT_NE(out.find("[AUTH] Island en estado reconnecting mientras inicia sesión en el browser"), std::string::npos);
    EXPECT_EQ(home.read("status.txt"), "200\n");  // the browser ended on the success page
    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("roaming") + "/Stelvane/user_data.enc")));
    // The welcome island is shut down; the main island loads its page and starts its bootstrap.
    ASSERT_TRUE(wait_out("[SHUTDOWN] ✅ Overlay detenido", 20000)) << out;
    ASSERT_TRUE(wait_until(
        [&] {
            return home.read("local/Stelvane/error.log").find("Evento recibido: set-reconnecting") != std::string::npos;
        },
        40000))
        << home.read("local/Stelvane/error.log");
    // It connects to the stand-in's realtime endpoint with the token the sign-in saved.
    ASSERT_TRUE(service.wait_type("connection", 40000).has_value()) << out;
    const std::optional<Json> auth = service.wait_type("auth", 1000);
    ASSERT_TRUE(auth.has_value());
    EXPECT_EQ((*auth)["ok"], true);
    {
        const std::string main_island = island_page_target(devtools_port);
        ASSERT_FALSE(main_island.empty());
        DevToolsConnection page(ids);
        page.open(main_island);
        // The stand-in's first stream state reaches the main island's page.
        const auto viewers_shown = [&] {
            return page_eval_or_null(page,
                                     "!!document.getElementById('viewer-figure') && "
                                     "!document.getElementById('viewer-figure').hidden") == Json(true);
        };
        EXPECT_TRUE(wait_until(viewers_shown, 30000)) << out;
        // Each tick's engagement level arrives once, so the change it made
        // since the last one is shown with the arrow, not a change of nothing.
        const auto engagement_change_shown = [&] {
            return page_eval_or_null(page,
                                     "(function(){var e=document.getElementById('engagement-trend');"
                                     "return !!e && /[0-9]/.test(e.textContent);})()") == Json(true);
        };
        EXPECT_TRUE(wait_until(engagement_change_shown, 30000)) << out;
        const Json shot = page.send_command("Page.captureScreenshot", Json{{"format", "png"}});
        const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(shot.value("data", "")));
        QFile file(QString::fromStdString(output_folder() + "/demo-main-island.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        EXPECT_GT(png.size(), 1000);
    }

    // Signed in, it opens the stream's web console in Chrome with a handoff
    // of the session: the stand-in serves the console there, and the code
    // signs the browser in once.
    std::string console;
    ASSERT_TRUE(wait_until(
        [&] {
            console = home.read("chrome.txt");
            return console.find('\n') != std::string::npos;
        },
        30000))
        << out;
    const std::string prefix = api + "/#handoff=";
    ASSERT_EQ(console.rfind(prefix, 0), 0u) << console;
    const std::string code = console.substr(prefix.size(), console.find('\n') - prefix.size());
    ASSERT_FALSE(code.empty());
    const HttpResponse page = http_get(api + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Consola del stream"), std::string::npos);
    const HttpResponse redeemed = http_post_json(api + "/api/auth/handoff/redeem", Json{{"code", code}});
    EXPECT_EQ(redeemed.status, 200);
    EXPECT_NE(redeemed.body.find("Demo Streamer"), std::string::npos);
    EXPECT_EQ(http_post_json(api + "/api/auth/handoff/redeem", Json{{"code", code}}).status, 401);

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace

}  // namespace stelvane
