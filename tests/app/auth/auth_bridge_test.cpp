// ctest: RESOURCE_LOCK port_8085
// ctest: TIMEOUT 120
// The sign-in window's page bridge in a real web view: a result the sign-in
// page hands over becomes the stored session; one posted by a frame of
// another origin, or with the wrong client type, is ignored; only http and
// https addresses reach the system browser; unusable commands fail with
// their messages.
#include <gtest/gtest.h>

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

#include "app/auth/auth_bridge.h"
#include "app/auth/auth_bridge_script.h"
#include "app/auth/auth_test_support.h"
#include "app/auth/callback_server.h"
#include "app/storage/user_storage.h"
#include "base/json.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {
namespace {

// Runs the bridge behind a live page and watches three outlets: its two signals, the stored user
// data and the recorded browser openings. Commands travel from page script through the web channel
// to the bridge, so most checks wait for an effect, while the last test calls the bridge directly
// and needs no waiting. The environment, the page server and the opener are shared by the whole
// suite; the view, page, channel and bridge are new for each test. Because of that sharing, a test
// has to clear a session it stored and count openings from where it began.
struct BridgeSignals {
    explicit BridgeSignals(AuthBridge& bridge) {
        QObject::connect(&bridge, &AuthBridge::auth_completed, &context,
                         [this](const Json& data) { completed.push_back(data); });
        QObject::connect(&bridge, &AuthBridge::auth_failed, &context,
                         [this](const QString& message) { failed.push_back(message.toStdString()); });
    }
    // The receiver of both connections: when it is destroyed they are cut, so the lambdas cannot
    // run on a recorder that is gone.
    QObject context;
    std::vector<Json> completed;
    std::vector<std::string> failed;
};

// Keeps what the page writes to its console.
class ConsolePage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    std::vector<std::string> lines;

protected:
    // Keeps the message text alone, so a test can look for a complete line by equality.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        lines.push_back(message.toStdString());
    }
};

class AuthBridgeTest : public ::testing::Test {
public:
    // The page server must be listening before its origin can be put in STELVANE_WEB_HOST, and
    // both come before the first bridge is made. The per-user folders point into the temporary
    // folder, which keeps a real session out of the tests.
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        pages_ = new NodePeer("auth/sign_in_pages.js");
        ASSERT_TRUE(sign_in_pages_origins(*pages_, site_, foreign_));
        env_->set("STELVANE_WEB_HOST", site_);
        opener_ = std::make_shared<FakeUrlOpener>();
        set_url_opener(opener_);
    }
    static void TearDownTestSuite() {
        stop_global_callback_server();
        set_url_opener(nullptr);
        delete pages_;
        delete folder_;
        delete env_;
    }

protected:
    // The order matters: the channel with the bridge is attached before the page loads, and the
    // script is run after loading because a navigation would discard what was injected earlier.
    void SetUp() override {
        view_ = std::make_unique<QWebEngineView>();
        // The view is the parent of the page and the bridge, and the page is the parent of the
        // channel, so the raw pointers are not deleted by hand and are valid only while view_
        // lives.
        page_ = new ConsolePage(view_.get());
        view_->setPage(page_);
        bridge_ = new AuthBridge(view_.get());
        channel_ = new QWebChannel(view_->page());
        channel_->registerObject(QStringLiteral("authBridge"), bridge_);
        view_->page()->setWebChannel(channel_);
        seen_ = std::make_unique<BridgeSignals>(*bridge_);
        bool loaded = false;
        QObject::connect(view_.get(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        view_->load(QUrl(QString::fromStdString(site_ + "/desktop-auth")));
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
        view_->page()->runJavaScript(QString::fromStdString(auth_bridge_script(auth_bridge_allowed_origins())));
        // A message posted before the script has installed its receiver could be lost, so no test
        // starts until it is there. The double negation gives a plain boolean, which
        // JSON.stringify writes as "true".
        ASSERT_TRUE(wait_until(
            [&] { return run("!!(window.external && window.external.receiveAuthCommand)") == "true"; }, 10000));
    }
    // The recorder goes first, while the bridge it listens to still exists; the view then takes
    // the bridge, page and channel with it.
    void TearDown() override {
        seen_.reset();
        view_.reset();
    }

    // The page's answer to a script, as JSON text.
    std::string run(const std::string& script) {
        std::optional<std::string> answer;
        view_->page()->runJavaScript(QString::fromStdString("JSON.stringify(" + script + ")"),
                                     [&](const QVariant& v) { answer = v.toString().toStdString(); });
        wait_until([&] { return answer.has_value(); }, 10000);
        return answer.value_or("");
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline NodePeer* pages_ = nullptr;
    static inline std::string site_, foreign_;
    static inline std::shared_ptr<FakeUrlOpener> opener_;
    std::unique_ptr<QWebEngineView> view_;
    ConsolePage* page_ = nullptr;
    AuthBridge* bridge_ = nullptr;
    QWebChannel* channel_ = nullptr;
    std::unique_ptr<BridgeSignals> seen_;
};

TEST_F(AuthBridgeTest, TheSignInPagesOwnResultBecomesTheSessionAndAForeignFramesIsIgnored) {
    // A frame of another origin posts its own result to the sign-in page.
    run("(function(){var f=document.createElement('iframe');f.src='" + foreign_ +
        "/plant?token=planted';document.body.appendChild(f);return 1;})()");
    // The request for /plant shows that the frame was fetched, and the console line awaited next
    // shows that its message arrived and was refused. Without both, an empty result could just
    // mean that nothing had come yet.
    ASSERT_TRUE(wait_until(
        [&] { return pages_->count([](const Json& j) { return j.value("path", "").rfind("/plant", 0) == 0; }) > 0; },
        10000));
    const std::string refused = "⚠️ Quenz: resultado ignorado de " + foreign_;
    ASSERT_TRUE(wait_until(
        [&] { return std::find(page_->lines.begin(), page_->lines.end(), refused) != page_->lines.end(); }, 10000));
    // The wrong client type from the page itself is ignored too.
    run("(function(){window.postMessage({type:'AUTH_SUCCESS',clientType:'Other',token:'other'},'*');return 1;})()");
    // No console line is awaited for this message, so events run for a fixed 1.5 s to give a
    // wrongly accepted one time to show up.
    process_events_for(1500);
    EXPECT_TRUE(seen_->completed.empty());
    EXPECT_FALSE(user_storage().user_exists());

    run("(function(){window.postMessage({type:'AUTH_SUCCESS',clientType:'Quenz',token:'tok-1',timestamp:1700000000,"
        "user:{name:'Ana',email:'ana@example.test'}},'*');return 1;})()");
    ASSERT_TRUE(wait_until([&] { return !seen_->completed.empty(); }, 10000));
    // The page sent only a token; the bridge adds the same value as jwt.
    const Json expected = {{"token", "tok-1"},
                           {"timestamp", 1700000000},
                           {"jwt", "tok-1"},
                           {"user", {{"name", "Ana"}, {"email", "ana@example.test"}}},
                           {"clientType", "Quenz"}};
    EXPECT_EQ(seen_->completed.front(), expected);
    ASSERT_EQ(seen_->completed.size(), 1u);
    const auto stored = user_storage().load_user_data();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->dump(), expected.dump());  // key order too
    // The folder is shared by the suite, and other checks expect that no user is stored.
    user_storage().clear_user_data();
}

TEST_F(AuthBridgeTest, OnlyWebAddressesReachTheSystemBrowser) {
    LogCapture logs;
    // The opener is shared by the suite, so only openings after this point count.
    const std::size_t before = opener_->urls().size();
    // Besides foreign schemes, the list has a text with no scheme and an https address with no
    // host. dump() turns each into a quoted JavaScript string.
    for (const char* refused :
         {"javascript:alert(1)", "file:///etc/passwd", "ms-settings:privacy", "notaurl", "https://"})
        run(std::string("(function(){window.openInBrowser(") + Json(refused).dump() + ");return 1;})()");
    // Sent last, so waiting for its opening also gives the five refused ones their turn; the count
    // must then have grown by exactly one.
    run("(function(){window.openInBrowser('https://login.example.test/authorize?state=s1');return 1;})()");
    ASSERT_TRUE(wait_until([&] { return opener_->urls().size() == before + 1; }, 10000));
    EXPECT_EQ(opener_->urls().back(), "https://login.example.test/authorize?state=s1");
    process_events_for(300);
    EXPECT_EQ(opener_->urls().size(), before + 1);
    // The address's query never reaches the log.
    EXPECT_FALSE(logs.contains_substring("state=s1"));
    EXPECT_TRUE(logs.contains_substring("[AUTH_BRIDGE] Dirección rechazada (solo http/https): javascript:"));
}

TEST_F(AuthBridgeTest, UnusableCommandsFailWithTheirMessages) {
    // Each message is compared as a prefix, since parser details may follow it. An empty token
    // counts as a missing one, and valid JSON of the wrong shape, such as an array or a user that
    // is a string, gets the general processing error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "Error parseando comando JSON: "},
        {R"({"type":"LOGOUT"})", "Tipo de comando desconocido: LOGOUT"},
        {R"({"type":"AUTH_SUCCESS","token":""})", "JWT no encontrado en respuesta"},
        {R"({"type":"AUTH_SUCCESS","user":{"name":"x"}})", "JWT no encontrado en respuesta"},
        {R"([1,2])", "Error procesando comando: "},
        {R"({"type":"AUTH_SUCCESS","token":"t","user":"ana"})", "Error procesando comando: "},
    };
    for (const auto& [command, message] : cases) {
        seen_->failed.clear();
        // A direct call on this thread, so the failure has already been recorded when it returns.
        // Clearing the list first ties the single failure to this command.
        bridge_->receiveAuthCommand(QString::fromStdString(command));
        ASSERT_EQ(seen_->failed.size(), 1u) << command;
        EXPECT_EQ(seen_->failed[0].rfind(message, 0), 0u) << command << " -> " << seen_->failed[0];
    }
    EXPECT_TRUE(seen_->completed.empty());
    EXPECT_FALSE(user_storage().user_exists());
    // Closing is reported through auth_completed too, so a receiver has to tell this action record
    // from a session.
    bridge_->closeWindow();
    ASSERT_EQ(seen_->completed.size(), 1u);
    EXPECT_EQ(seen_->completed[0], Json({{"action", "close_window"}}));
}

}  // namespace
}  // namespace stelvane
