// ctest: TIMEOUT 120
// The backend client's share of the preferences pushes: the browser tool's
// record and the executor's configuration, the OBS settings, the wizard stamp
// and the signal to the overlay; then, end to end through the real socket.io
// server, a push configuring OBS and the agent's `obs` and `obs_widget`
// requests answered on the same connection.
#include <gtest/gtest.h>

#include <QObject>

#include "app/cdp/cdp_tool_executor.h"
#include "app/config/config.h"
#include "backend/backend_preferences.h"
#include "backend/backend_test_support.h"
#include "backend/client_browser_settings.h"
#include "backend/simple_websocket_client.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "support/file_environment.h"
#include "support/wait.h"

namespace stelvane {

namespace {

STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);

// A client with no server behind it, which keeps each payload of its preferences signal in order
// of arrival. The lambda captures this, so the fixture has to stay where it was built.
struct Client {
    Client() {
        QObject::connect(&client, &SimpleWebSocketClient::preferences_updated_signal, &client,
                         [this](const Json& payload) { signals_seen.push_back(payload); });
    }
    // Calls the handler directly, without a socket, so the record, the executor's settings and the
    // OBS settings can be read as soon as it returns. Only the signal needs waiting for.
    void push(const Json& payload) { _on_preferences(client.core(), payload); }
    Json record() const { return client.core().handler_state().client_browser_settings(); }
    CDPToolExecutor::Settings cdp() const { return client.core().desktop_tools().cdp_executor().settings(); }
    SimpleWebSocketClient client;
    std::vector<Json> signals_seen;
};

}  // namespace

TEST(BackendPreferences, APushAppliesTheToolSettingsAndGoesOnToTheOverlay) {
    Client c;
    // A stamp is already in place, so the check further down proves that the push replaces it and
    // does not merely fill an empty one.
    c.client.core().handler_state().set_wizard_completed_at("old");
    // The values are loosely typed on purpose: a number for a flag, a padded text for one port and
    // a plain text for the other. Two keys, allowSystemChromeLaunch and the OBS host, are left out
    // to show their defaults.
    const Json payload = {{"data",
                           {{"clientBrowser",
                             {{"enabled", true},
                              {"showBrowserWindow", 1},
                              {"cdpPort", " 9333 "},
                              {"browserUrlAllowlist", Json::array({"example.com"})}}},
                            {"integrations", {{"obs", {{"enabled", true}, {"port", "4460"}, {"password", "pw"}}}}},
                            {"wizard", {{"completedAt", "2025-01-02T03:04:05Z"}}},
                            {"language", "en"}}}};
    c.push(payload);
    // The record holds normalised values: 1 became true, " 9333 " became 9333, and the absent
    // allowSystemChromeLaunch reads false.
    EXPECT_EQ(c.record(), (Json{{"enabled", true},
                                {"allowSystemChromeLaunch", false},
                                {"showBrowserWindow", true},
                                {"cdpPort", 9333},
                                {"browserUrlAllowlist", Json::array({"example.com"})}}));
    EXPECT_EQ(c.cdp().port, 9333);
    // headless is the opposite of showBrowserWindow: true in the push gives false here.
    EXPECT_FALSE(c.cdp().headless);
    EXPECT_FALSE(c.cdp().auto_launch);
    EXPECT_EQ(c.cdp().user_data_dir, path_join(config().APP_DATA_DIR, "cdp_profile"));
    EXPECT_EQ(c.client.core().handler_state().obs_settings(),
              (Json{{"enabled", true}, {"host", "localhost"}, {"port", 4460}, {"password", "pw"}}));
    EXPECT_EQ(c.client.core().handler_state()._wizard_completed_at(), "2025-01-02T03:04:05Z");
    ASSERT_TRUE(wait_until([&] { return c.signals_seen.size() == 1; }));
    EXPECT_EQ(c.signals_seen[0], payload) << "the whole payload goes on";

    // The overlay's merged copy re-applies the record.
    c.client.update_client_browser_settings(Json{{"enabled", true}, {"cdpPort", 9444}});
    // This update replaces the record instead of merging into it. The earlier list with
    // example.com is gone in favour of the default one, and the missing showBrowserWindow falls
    // back to false, which makes the executor headless again.
    EXPECT_EQ(c.record()["cdpPort"], 9444);
    EXPECT_EQ(c.record()["browserUrlAllowlist"], default_browser_url_allowlist());
    EXPECT_EQ(c.cdp().port, 9444);
    EXPECT_TRUE(c.cdp().headless);
}

TEST(BackendPreferences, EmptyOddAndFaultyPushes) {
    struct Case {
        const char* name;
        Json payload;
        bool applied;  // the defaults are in force afterwards
        bool signalled;
    };
    // Missing, empty and null data all count as an empty push, which puts the defaults back and is
    // still signalled. A list or text as data leaves the settings alone but is signalled too; a
    // payload that is not an object does neither.
    const Case cases[] = {
        {"no data", Json::object(), true, true},
        {"empty data", Json{{"data", Json::object()}}, true, true},
        {"null data", Json{{"data", nullptr}}, true, true},
        {"data a list", Json{{"data", Json::array({1})}}, false, true},
        {"data a text", Json{{"data", "x"}}, false, true},
        {"payload a list", Json::array({1}), false, false},
        {"payload null", Json(), false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new client, and the first push moves every checked setting off its
        // default. Without that, a reset could not be told from a push that was ignored.
        Client client;
        client.push(Json{{"data",
                          {{"clientBrowser", {{"enabled", true}, {"cdpPort", 9500}}},
                           {"integrations", {{"obs", {{"enabled", true}}}}},
                           {"wizard", {{"completedAt", "t"}}}}}});
        // The first signal has to be in before the second push, so that a count of 2 or 1
        // afterwards speaks for the second push alone.
        ASSERT_TRUE(wait_until([&] { return client.signals_seen.size() == 1; }));
        client.push(c.payload);
        // A signal that must not come cannot be waited for, so events are processed for a fixed
        // time before counting.
        process_events_for(30);
        EXPECT_EQ(client.signals_seen.size(), c.signalled ? 2u : 1u) << c.name;
        // The first push set enabled to true and the default is false, hence the negation. For
        // "null data" this expects false with port 9222 and no stamp; for "data a list" it expects
        // true with port 9500 and stamp "t".
        EXPECT_EQ(client.record()["enabled"], !c.applied) << c.name;
        EXPECT_EQ(client.cdp().port, c.applied ? 9222 : 9500) << c.name;
        EXPECT_EQ(client.client.core().handler_state().obs_settings()["enabled"], !c.applied) << c.name;
        EXPECT_EQ(client.client.core().handler_state()._wizard_completed_at(), c.applied ? Json() : Json("t"))
            << c.name;
    }

    // An `integrations` that is neither an object nor empty stops the push
    // where it is: the browser step stays done, the rest and the signal do not happen.
    Client client;
    LogCapture logs;
    client.push(Json{{"data", {{"clientBrowser", {{"enabled", true}}}, {"integrations", "obs"}, {"wizard", {}}}}});
    process_events_for(30);
    EXPECT_TRUE(client.signals_seen.empty());
    EXPECT_EQ(client.record()["enabled"], true);
    // The fault ends as a log line inside the handler and does not reach the caller as an
    // exception.
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] Error procesando preferences: "));
}

// Joins the client to two Node peers: one plays the backend, the other OBS. Requests are emitted
// by the backend peer, and the client's answers are read back from the lines that peer reports.
class BackendToolsEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        // Both peers must be listening first, because the client's address and the OBS port in the
        // push are taken from them.
        ASSERT_GT(server.wait_listening(), 0);
        ASSERT_GT(obs.wait_listening(), 0);
        BackendClientEnvironment env;
        env.api_host = server.http_url();
        env.handlers = std::make_shared<RecordingHandlers>();
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        client =
            std::make_unique<SimpleWebSocketClient>(std::string("good-token"), server.http_url(), nullptr, Json(), env);
        // Connected before the client goes online, so no push can slip by uncounted.
        QObject::connect(client.get(), &SimpleWebSocketClient::preferences_updated_signal, client.get(),
                         [this](const Json&) { ++pushes; });
        ASSERT_TRUE(client->connect());
    }
    void emit_event(const std::string& event, const Json& payload) {
        server.command(Json{{"cmd", "emit"}, {"event", event}, {"args", Json::array({payload})}});
    }
    // Matches on the request id, so an answer to an earlier request is not taken for this one.
    // Gives nullopt when no matching line arrives.
    std::optional<Json> result_for(const std::string& id) {
        auto line = server.wait_for([&](const Json& l) {
            return l.value("type", "") == "event" && l.value("event", "") == "tool:result" &&
                   l["args"][0].value("requestId", "") == id;
        });
        return line ? std::optional<Json>((*line)["args"][0]) : std::nullopt;
    }

    NodePeer server{"realtime/server.js"};
    // The push in the test must carry this same password.
    NodePeer obs{"obs/obs_peer.js", {"--password", "pw"}};
    // Declared after the peers and so destroyed before them: the client goes away while both are
    // still there.
    std::unique_ptr<SimpleWebSocketClient> client;
    int pushes = 0;
};

TEST_F(BackendToolsEndToEnd, APushEnablesObsAndTheAgentsRequestsAreAnswered) {
    // OBS is off until a push enables it, and a request made before that is still answered, with a
    // code.
    emit_event("tool:execute", Json{{"requestId", "o-0"}, {"toolName", "obs"}, {"action", "GetVersion"}});
    const auto disabled = result_for("o-0");
    ASSERT_TRUE(disabled);
    EXPECT_EQ((*disabled)["code"], "OBS_DISABLED");

    emit_event(
        "preferences:current",
        Json{{"data",
              {{"integrations",
                {{"obs", {{"enabled", true}, {"host", "127.0.0.1"}, {"port", obs.port()}, {"password", "pw"}}}}}}}});
    // The signal comes after the OBS settings are stored, so once it is counted the next request
    // finds OBS enabled.
    ASSERT_TRUE(wait_until([&] { return pushes == 1; }));
    emit_event("tool:execute", Json{{"requestId", "o-1"}, {"toolName", "obs"}, {"action", "GetSceneList"}});
    const auto scenes = result_for("o-1");
    ASSERT_TRUE(scenes);
    EXPECT_EQ((*scenes)["success"], true) << scenes->dump();
    EXPECT_EQ((*scenes)["result"]["requestType"], "GetSceneList");
    EXPECT_EQ((*scenes)["result"]["responseData"]["currentProgramSceneName"], "Main");

    emit_event("tool:execute", Json{{"requestId", "w-1"},
                                    {"toolName", "obs_widget"},
                                    {"params", {{"name", "Clock"}, {"html", "<p>12:00</p>"}}}});
    const auto widget = result_for("w-1");
    ASSERT_TRUE(widget);
    EXPECT_EQ((*widget)["success"], true) << widget->dump();
    // The name "Clock" turns into the file clock.html. Only the end of the path is compared, since
    // the folder before it depends on the test environment.
    const std::string path = (*widget)["result"]["file_path"];
    EXPECT_EQ(path.substr(path.size() - std::string("/app/storage/html_widgets/clock.html").size()),
              "/app/storage/html_widgets/clock.html");
    EXPECT_EQ(read_file(path), "<p>12:00</p>");

    // The push had no clientBrowser part, so the browser tool stayed at its default, disabled,
    // even though OBS was enabled by the same push.
    emit_event("tool:execute", Json{{"requestId", "b-1"}, {"toolName", "client_browser"}, {"action", "navigate"}});
    const auto browser = result_for("b-1");
    ASSERT_TRUE(browser);
    EXPECT_EQ((*browser)["code"], "CLIENT_BROWSER_DISABLED");
}

}  // namespace stelvane
