// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 900
// The built program as a streamer meets it, under Xvfb against the local
// stand-in of the service (the one ./demo.sh runs): signed in, the main
// island connected, then Ctrl+C with the chat panel off, with it out, and
// with a web window open; each run ends with exit status 0, several times
// over, and the first start removes the capture folder a killed run left. And a sign-in whose system browser cannot
// start: the welcome island says so, offers the address, keeps its own menu and goes back on request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/cdp/devtools_connection.h"
#include "app/helpers/chat_widget_config.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "net/node_peer.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

// The program with its standard streams gathered as they come.
class RunningProgram {
public:
    RunningProgram() {
        process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process_.start(program_binary(), {"--target", "local"});
        started_ = process_.waitForStarted(5000);
    }
    ~RunningProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool started() const { return started_; }
    const std::string& out() {
        out_ += process_.readAllStandardOutput().toStdString();
        out_ += process_.readAllStandardError().toStdString();
        return out_;
    }
    bool wait_out(const std::string& part, int timeout_ms) {
        return wait_until(
                   [&] {
                       process_.waitForReadyRead(20);
                       return out().find(part) != std::string::npos || process_.state() != QProcess::Running;
                   },
                   timeout_ms) &&
               out().find(part) != std::string::npos;
    }
    // Ctrl+C; the exit status, or -1 when it crashed or did not end.
    int interrupt(int timeout_ms = 20000) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
        if (!process_.waitForFinished(timeout_ms)) return -1;
        out();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    bool started_ = false;
    std::string out_;
};

class ProgramQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<NodePeer>("demo/demo_service.js", std::vector<std::string>{"--interval", "700"});
        listening_ = service_->wait_type("listening", 20000);
        ASSERT_TRUE(listening_.has_value());
        api_ = "http://127.0.0.1:" + std::to_string((*listening_)["port"].get<int>());
        devtools_port_ = free_port();
        env_.set("XDG_RUNTIME_DIR", home_.path());
        env_.set("APPDATA", home_.file("roaming"));
        env_.set("LOCALAPPDATA", home_.file("local"));
        env_.set("STELVANE_STORAGE_SECRET", "quit-test-secret");
        env_.set("STELVANE_API_HOST", api_);
        env_.set("STELVANE_SOCKET_HOST", api_);
        env_.set("STELVANE_WEB_HOST", api_);
        env_.set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port_));
        env_.unset("STELVANE_ENV");
    }

    // The demo streamer's session, as ./demo.sh writes it.
    void sign_in() {
        const double now = static_cast<double>(std::time(nullptr));
        const std::string token = (*listening_)["token"].get<std::string>();
        UserStorage store;
        ASSERT_TRUE(store.save_user_data(Json{{"access_token", "demo-provider-access"},
                                              {"refresh_token", "demo-provider-refresh"},
                                              {"id_token", ""},
                                              {"expires_at", now + 86400},
                                              {"token", token},
                                              {"jwt", token},
                                              {"timestamp", now},
                                              {"user", Json{{"id", "demo-streamer"}, {"name", "Demo Streamer"}}},
                                              {"clientType", "Quenz"}}));
    }
    void set_chat_panel(bool enabled) {
        Json settings = DEFAULT_CHAT_WIDGET_SETTINGS();
        settings["enabled"] = enabled;
        const std::string dir = home_.file("local") + "/Stelvane/app/storage";
        QDir().mkpath(QString::fromStdString(dir));
        ASSERT_TRUE(save_chat_widget_config(dir, settings));
    }
    // Null when the page does not answer within the connection's wait (a
    // renderer busy on a loaded machine, a page being replaced): the callers
    // wait for a condition, and their own bound decides.
    Json eval(const std::string& target, const std::string& expression) {
        try {
            DevToolsConnection page(ids_);
            page.open(target);
            return page.js_eval(expression);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[test] no answer from %s yet: \"%s\"\n", target.c_str(), e.what());
            return Json();
        }
    }
    // The main island up and connected to the stand-in, its first figures shown.
    void wait_connected_island(RunningProgram& program, std::string* island) {
        ASSERT_TRUE(service_->wait_type("connection", 60000).has_value()) << program.out();
        *island = page_target(devtools_port_, "/index.html");
        ASSERT_FALSE(island->empty()) << program.out();
        ASSERT_TRUE(wait_until(
            [&] {
                return eval(*island,
                            "!!document.getElementById('viewer-figure') && "
                            "!document.getElementById('viewer-figure').hidden") == Json(true);
            },
            30000))
            << program.out();
    }

    TempDir home_;
    EnvGuard env_;
    std::unique_ptr<NodePeer> service_;
    std::optional<Json> listening_;
    std::string api_;
    int devtools_port_ = 0;
    std::atomic<std::int64_t> ids_{1};
};

enum class Scene { chat_off, chat_on, web_window };

TEST_F(ProgramQuitTest, CtrlCEndsWithZeroWithTheChatPanelOffOnAndWithAWebWindowOpen) {
    sign_in();
    // What a killed run leaves: a capture folder with stream audio in it.
    const std::filesystem::path leftover = std::filesystem::temp_directory_path() / "stelvane_stream_killedrun";
    std::filesystem::create_directories(leftover);
    QFile audio(QString::fromStdString((leftover / "chunk_0badf00d_000000.ogg").string()));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("OggS");
    audio.close();
    const std::pair<Scene, const char*> scenes[] = {
        {Scene::chat_off, "chat panel off"}, {Scene::chat_on, "chat panel out"}, {Scene::web_window, "web window"}};
    constexpr int kRuns = 3;
    for (const auto& [scene, name] : scenes) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(name) + ", run " + std::to_string(run + 1));
            set_chat_panel(scene != Scene::chat_off);
            RunningProgram program;
            ASSERT_TRUE(program.started());
            std::string island;
            wait_connected_island(program, &island);
            // The start removed it.
            EXPECT_FALSE(std::filesystem::exists(leftover)) << program.out();
            if (scene != Scene::chat_off) {
                // The panel's page is up and has shown a message of the stand-in's chat.
                const std::string chat = page_target(devtools_port_, "/chat-widget.html");
                ASSERT_FALSE(chat.empty()) << program.out();
                EXPECT_TRUE(wait_until(
                    [&] { return eval(chat, "document.querySelectorAll('#feed .chat-row').length > 0") == Json(true); },
                    30000));
            }
            if (scene == Scene::web_window) {
                ASSERT_EQ(eval(island, "window.stelvaneNative.uiEvent('open-preferences'); true"), Json(true));
                EXPECT_FALSE(page_target(devtools_port_, api_).empty()) << program.out();
            }
            const int status = program.interrupt();
            EXPECT_EQ(status, 0) << program.out();
            EXPECT_EQ(program.out().find("Segmentation"), std::string::npos);
            if (status != 0) return;
        }
    }
}

TEST_F(ProgramQuitTest, ASignInWhoseBrowserCannotStartOffersTheAddressAndTheWayBack) {
    // A desktop whose browser handler fails, and a $BROWSER that fails too.
    const std::string bin = home_.file("bin");
    QDir().mkpath(QString::fromStdString(bin));
    home_.write("bin/xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    QFile::setPermissions(QString::fromStdString(bin + "/xdg-open"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("BROWSER", "false");
    env_.set("STELVANE_AUTH0_DOMAIN", "127.0.0.1:9");
    env_.set("STELVANE_AUTH0_CLIENT_ID", "demo-desktop");
    env_.set("STELVANE_AUTH0_AUDIENCE", "");

    RunningProgram program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_out("[WELCOME] Island en estado welcome (session-closing)", 60000)) << program.out();
    const std::string welcome = page_target(devtools_port_, "/index.html");
    ASSERT_FALSE(welcome.empty());
    const auto state = [&] { return eval(welcome, "document.getElementById('island').dataset.state"); };
    const auto menu_events = [&] {
        return eval(welcome,
                    "document.getElementById('gear').click();"
                    "var e=[].map.call(document.querySelectorAll('#gear-menu button'),function(b){"
                    "return b.dataset.uiEvent;});document.getElementById('gear').click();e");
    };
    const Json welcome_menu = Json::array({"start-auth0-login", "quit"});
    ASSERT_TRUE(wait_until([&] { return state() == Json("welcome"); }, 20000));
    ASSERT_EQ(eval(welcome, "document.getElementById('island-action').click(); true"), Json(true));

    // While it waits, the welcome island keeps its own menu and offers a way back
    // (the handler's failure may well come first).
    ASSERT_TRUE(wait_until([&] { return state() == Json("connecting") || state() == Json("sign-in-link"); }, 10000))
        << program.out();
    // The state and its action are read at once: the failure may come between two reads.
    const Json waiting = eval(welcome,
                              "({state: document.getElementById('island').dataset.state,"
                              " action: document.getElementById('island-action').dataset.action || null})");
    if (waiting["state"] == "connecting") {
        EXPECT_EQ(waiting["action"], "cancelSignIn") << waiting;
    }
    EXPECT_EQ(menu_events(), welcome_menu);
    // The handler's failure is seen: the island says so and shows the address.
    ASSERT_TRUE(wait_until([&] { return state() == Json("sign-in-link"); }, 20000)) << program.out();
    const Json shown = eval(welcome,
                            "({title: document.getElementById('island-title').textContent,"
                            " url: document.getElementById('sign-in-url').value,"
                            " box: !document.getElementById('sign-in-link').hidden})");
    EXPECT_EQ(shown["title"], "No se pudo abrir el navegador");
    EXPECT_EQ(shown["box"], true);
    EXPECT_EQ(shown["url"].get<std::string>().rfind("https://127.0.0.1:9/authorize?", 0), 0u) << shown;
    EXPECT_EQ(menu_events(), welcome_menu);
    EXPECT_TRUE(wait_until(
        [&] {
            return home_.read("local/Stelvane/error.log").find("[AUTH] No se pudo abrir el navegador del sistema") !=
                   std::string::npos;
        },
        5000));
    {
        DevToolsConnection page(ids_);
        page.open(welcome);
        const Json shot = page.send_command("Page.captureScreenshot", Json{{"format", "png"}});
        const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(shot.value("data", "")));
        const QString dir = QStringLiteral(STELVANE_BINARY_DIR "/test-output/shell");
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/sign-in-browser-failed.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        EXPECT_GT(png.size(), 1000);
    }
    // "Copy address" puts it on the clipboard and says so.
    ASSERT_EQ(eval(welcome, "document.getElementById('sign-in-copy').click(); true"), Json(true));
    EXPECT_TRUE(wait_until(
        [&] { return eval(welcome, "document.getElementById('toast').textContent") == Json("Dirección copiada"); },
        10000));
    // "Back": the welcome island again, ready for another try.
    ASSERT_EQ(eval(welcome, "document.getElementById('sign-in-back').click(); true"), Json(true));
    EXPECT_TRUE(wait_until([&] { return state() == Json("welcome"); }, 10000));
    EXPECT_EQ(eval(welcome, "document.getElementById('sign-in-link').hidden"), true);
    EXPECT_EQ(eval(welcome, "document.getElementById('island-action').dataset.action"), "signIn");
    EXPECT_EQ(program.interrupt(), 0) << program.out();
}

}  // namespace

}  // namespace stelvane
