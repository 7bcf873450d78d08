// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 240
// What a sign-in leaves in the logs, with the built program against the local
// stand-in of the service (tests/fixtures/demo/demo_service.js): the system
// cannot open a browser (xdg-open fails), the welcome island offers the
// address, the streamer copies it and opens it by hand (a stand-in browser
// follows it over HTTPS back to the callback server), the main island takes
// over and connects. Neither error.log nor island-diagnostics.log may then
// hold the address's state or challenge, the provider's code or any token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QProcess>
#include <atomic>
#include <csignal>

#include "app/cdp/devtools_connection.h"
#include "app/storage/user_storage.h"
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

// The value of `name` in the query of `url`, as it travels.
std::string query_value(const std::string& url, const std::string& name) {
    const std::size_t at = url.find("&" + name + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 2;
    const std::size_t end = url.find('&', from);
    return url.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

constexpr const char* kDiagnosticsWritten = "[ISLAND_DIAG] reporte agregado";

TEST(SignInLogs, NoAddressCodeOrTokenReachesTheLogsOnTheCopyLinkPathAfterABrowserFailure) {
    TempDir home;
    TempDir no_browser;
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

    // The desktop's handler finds no browser.
    no_browser.write("xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    ASSERT_EQ(::chmod(no_browser.file("xdg-open").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    env.set("PATH", no_browser.path() + ":" + STELVANE_TEST_FIXTURES + "/demo/bin:" + (path ? path : "/usr/bin:/bin"));
    certs.trust(env);
    env.set("COMPUTERNAME", "TESTHOST");
    env.set("USERNAME", "tester");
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
    const std::string error_log = "local/Stelvane/error.log";

    std::string address;
    std::atomic<std::int64_t> ids{1};
    {
        const std::string welcome = island_page_target(devtools_port);
        ASSERT_FALSE(welcome.empty()) << out;
        DevToolsConnection page(ids);
        page.open(welcome);
        ASSERT_TRUE(wait_until(
            [&] {
                return page_eval_or_null(page, "document.getElementById('island-action').dataset.action") ==
                       Json("signIn");
            },
            20000));
        page_eval_or_null(page, "document.getElementById('island-action').click(); true");
        // No browser came up: the island offers the address instead.
        ASSERT_TRUE(wait_until(
            [&] {
                const Json shown = page_eval_or_null(page,
                                                     "document.getElementById('sign-in-link').hidden ? '' : "
                                                     "document.getElementById('sign-in-url').value");
                address = shown.is_string() ? shown.get<std::string>() : "";
                return !address.empty();
            },
            30000))
            << out << "\nerror.log:\n"
            << home.read(error_log);
        page_eval_or_null(page, "document.getElementById('sign-in-copy').click(); true");
        ASSERT_TRUE(wait_until(
            [&] {
                return home.read(error_log).find("[AUTH] Dirección de inicio de sesión copiada al portapapeles") !=
                       std::string::npos;
            },
            20000))
            << home.read(error_log);
        // The welcome island's first diagnostics report, taken with the address on show.
        ASSERT_TRUE(wait_until([&] { return occurrences(home.read(error_log), kDiagnosticsWritten) >= 1; }, 40000))
            << home.read(error_log);
    }
    ASSERT_EQ(address.rfind("https://127.0.0.1:", 0), 0u) << address;
    const std::string state = query_value(address, "state");
    const std::string challenge = query_value(address, "code_challenge");
    ASSERT_EQ(state.size(), 43u) << address;
    ASSERT_EQ(challenge.size(), 43u) << address;

    // The streamer opens the copied address in a browser of their own.
    const ProcessResult browser =
        run_process(QString::fromStdString(std::string(STELVANE_TEST_FIXTURES) + "/auth/bin/xdg-open"),
                    {QString::fromStdString(address)}, QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_TRUE(browser.finished) << home.read("curl.err");
    ASSERT_TRUE(wait_out("[APP] Login desde callback: cerrando welcome y abriendo app principal...", 40000))
        << out << "\nbrowser: " << home.read("curl.err");
    EXPECT_EQ(home.read("status.txt"), "200\n");
    ASSERT_TRUE(service.wait_type("connection", 40000).has_value()) << out;
    // And the main island's, signed in.
    ASSERT_TRUE(wait_until([&] { return occurrences(home.read(error_log), kDiagnosticsWritten) >= 2; }, 40000))
        << home.read(error_log);

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);

    // The tokens the sign-in saved, read back as the program reads them.
    UserStorageSettings stored = default_user_storage_settings();
    stored.data_file = home.file("roaming") + "/Stelvane/user_data.enc";
    UserStorage reader(stored);
    const std::optional<Json> record = reader.load_user_data();
    ASSERT_TRUE(record.has_value());
    std::vector<std::pair<std::string, std::string>> secrets = {
        {"a state parameter", "state="},
        {"a code parameter", "code="},
        {"the challenge parameter", "code_challenge"},
        {"the state", state},
        {"the challenge", challenge},
    };
    for (const char* key : {"access_token", "refresh_token", "id_token", "token"}) {
        const std::string value = record->value(key, "");
        ASSERT_GE(value.size(), 16u) << key;
        secrets.emplace_back(key, value);
    }

    const std::string logged = home.read(error_log);
    const std::string diagnostics = home.read("local/Stelvane/island-diagnostics.log");
    // The road was taken: the address reached the island, and the main island its page.
    EXPECT_NE(logged.find("[ISLAND] 📥 Evento recibido: set-sign-in-link"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Evento recibido: set-reconnecting"), std::string::npos);
    EXPECT_FALSE(diagnostics.empty());
    for (const auto& [what, text] : secrets) {
        EXPECT_EQ(logged.find(text), std::string::npos) << what << " in error.log:\n" << logged;
        EXPECT_EQ(diagnostics.find(text), std::string::npos) << what << " in island-diagnostics.log";
    }
}

}  // namespace

}  // namespace stelvane
