// ctest: TIMEOUT 120
// The OBS relay against a loopback stand-in for OBS Studio's WebSocket 5
// server (tests/fixtures/obs/obs_peer.js, checked against obs-websocket-js):
// the settings record, Hello/Identify with the SHA-256 answer, a refused or
// missing password, requests relayed and answered, the one cached connection
// (kept, replaced after a failure, a drop or a new key), concurrent requests
// on it, the time-out, and no secret in the console or the log.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/modules/obs_client.h"
#include "backend/backend_handler_state.h"
#include "backend/obs_relay.h"
#include "base/log_capture.h"
#include "net/node_peer.h"
#include "shell/shell_test_helpers.h"

namespace stelvane {

namespace {

// The ñ takes two bytes in UTF-8, so a password that is re-encoded anywhere between the settings
// record and the hash would no longer match the peer's answer.
constexpr const char* kPassword = "s3cr3t-ñ";

// The peer starts on first use and is never deleted, so the tests of one process that call this
// talk to the same server. Its list of lines keeps growing from test to test, which is why counts
// and waits need a starting index. Waiting for it to listen comes before anyone reads its port.
NodePeer& obs_peer() {
    static NodePeer* p = [] {
        auto* n = new NodePeer("obs/obs_peer.js", {"--password", kPassword});
        n->wait_listening();
        return n;
    }();
    return *p;
}

// Same lifetime as obs_peer, but started without a password, so it serves the case where the
// server asks for no authentication.
NodePeer& open_peer() {
    static NodePeer* p = [] {
        auto* n = new NodePeer("obs/obs_peer.js");
        n->wait_listening();
        return n;
    }();
    return *p;
}

// A relay state pointed at a peer, enabled.
struct Relay {
    explicit Relay(NodePeer& peer, const std::string& password = kPassword)
        : peer(peer), state(Json::object(), _normalize_obs_settings(Json())) {
        // The state starts from the normalised defaults, where the relay is disabled, and this
        // push enables it with the peer's real port. It only stores settings: the connection is
        // opened by the first run, so a capture created after the Relay still sees the connecting
        // line.
        update_obs_settings(state, settings(password));
        // Marks where this test's own lines begin. Anything earlier in the shared peer's output
        // belongs to previous tests.
        from = peer.line_count();
    }
    Json settings(const std::string& password) const {
        return Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", peer.port()}, {"password", password}};
    }
    // Goes through the same entry point as a real request and reads options at call time, so a
    // test can shorten the time-out between construction and run. It leaves requests_seen alone,
    // so it can be called from several threads.
    ToolOutcome run(const std::string& action, const Json& params = Json::object()) {
        return _execute_obs_request(state, options, "req", action, params);
    }
    // Waits until the peer has written out all it saw so far.
    void sync() const {
        // The index is taken before the command is sent, so an ack left by an earlier sync cannot
        // end this wait too soon.
        const std::size_t start = peer.line_count();
        peer.command(Json{{"cmd", "sync"}});
        peer.wait_for([](const Json& j) { return j.value("type", "") == "ack"; }, 5000, start);
    }
    // Counts over the peer's whole output and subtracts what was there before this Relay. If
    // earlier tests left 4 hello lines and this one caused 1, the result is 5 - 4 = 1. The sync
    // comes first because a line still on its way would make the count too low.
    std::size_t count(const std::string& type) const {
        sync();
        return peer.count([&](const Json& j) { return j.value("type", "") == type; }) - before(type);
    }
    std::size_t before(const std::string& type) const {
        std::size_t n = 0;
        const auto lines = peer.lines();
        // The comparison adds 0 or 1 for each line. A line without a type reads as an empty string
        // and so matches no named type.
        for (std::size_t i = 0; i < from && i < lines.size(); ++i) n += lines[i].value("type", "") == type;
        return n;
    }
    // The request line the peer wrote for the last request run, once it has
    // written it (the peer writes it before it answers, but our reader may be behind).
    Json last_request() {
        const std::size_t want = ++requests_seen;
        std::size_t seen = 0;
        const auto line = peer.wait_for(
            [&](const Json& j) { return j.value("type", "") == "request" && ++seen == want; }, 5000, from);
        // If the line does not arrive within five seconds the caller gets a null value.
        return line ? *line : Json();
    }
    std::size_t requests_seen = 0;
    NodePeer& peer;
    BackendHandlerState state;
    ObsRelayOptions options;
    std::size_t from = 0;
};

}  // namespace

TEST(ObsSettings, NormalisedFromAnyValue) {
    const Json defaults = {{"enabled", false}, {"host", "localhost"}, {"port", 4455}, {"password", ""}};
    // Anything that is not an object, be it null, an array or a string, gives the complete default
    // record instead of an error.
    EXPECT_EQ(_normalize_obs_settings(Json()), defaults);
    EXPECT_EQ(_normalize_obs_settings(Json::array({1})), defaults);
    EXPECT_EQ(_normalize_obs_settings("obs"), defaults);
    struct Case {
        Json port;
        std::int64_t expected;
    };
    // Text is trimmed and must be a whole number, so \" 4460 \" gives 4460 but \"4455.5\" falls
    // back to 4455. A real number is cut, 4456.9 to 4456, and true counts as 1. Zero and negative
    // ports fall back as well, while 70000 passes: there is no upper limit at this step.
    for (const Case& c : {Case{"4455", 4455}, Case{" 4460 ", 4460}, Case{0, 4455}, Case{-1, 4455}, Case{"abc", 4455},
                          Case{nullptr, 4455}, Case{"4455.5", 4455}, Case{4456.9, 4456}, Case{true, 1},
                          Case{70000, 70000}, Case{Json::object(), 4455}}) {
        EXPECT_EQ(_normalize_obs_settings(Json{{"port", c.port}})["port"], c.expected) << c.port.dump();
    }
    EXPECT_EQ(_normalize_obs_settings(Json{{"host", ""}})["host"], "localhost");
    // Only an empty or null host is replaced. A single blank is neither trimmed nor treated as
    // empty.
    EXPECT_EQ(_normalize_obs_settings(Json{{"host", " "}})["host"], " ");
    EXPECT_EQ(_normalize_obs_settings(Json{{"host", nullptr}})["host"], "localhost");
    // The switch follows truthiness, not meaning: the non-empty text \"false\" turns the relay on,
    // and the number 0 turns it off.
    EXPECT_EQ(_normalize_obs_settings(Json{{"enabled", "false"}})["enabled"], true);
    EXPECT_EQ(_normalize_obs_settings(Json{{"enabled", 0}})["enabled"], false);
    EXPECT_EQ(_normalize_obs_settings(Json{{"password", 1234}})["password"], "1234");
    EXPECT_EQ(_normalize_obs_settings(Json{{"password", nullptr}})["password"], "");
    // Unknown keys are dropped and absent ones filled in, so two normalised records can be
    // compared as a whole.
    const Json keys = _normalize_obs_settings(Json{{"extra", 1}, {"port", 1}});
    EXPECT_EQ(keys.size(), 4u);
}

// A fixed input and output pin the whole chain without a server. Swapping salt and challenge, or
// passing the first hash on as hex or raw bytes instead of base64, would change the final string.
TEST(ObsClient, AuthenticationStringIsTheTwoRoundSha256) {
    // password + salt -> base64(sha256) = secret; secret + challenge -> base64(sha256).
    EXPECT_EQ(
        ObsClient::authentication_string("supersecretpassword", "PZVzEosHrSuh2MF9YVAzyQr6", "ztLArsvkrjiJWgAT2jaJcmRr"),
        "zZgWipvwSGrw748kHN4gNpBC1IaeiiWX3Hjkrm849Sc=");
}

TEST(ObsRelay, GetVersionAndTheRequestDataRules) {
    ASSERT_GT(obs_peer().port(), 0);
    Relay relay(obs_peer());
    // Held by pointer so that the capture can be ended in the middle of the test, once its text
    // has been copied out.
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    const ToolOutcome version = relay.run("GetVersion");
    ASSERT_TRUE(version.success) << version.error;
    EXPECT_EQ(version.result["requestType"], "GetVersion");
    EXPECT_EQ(version.result["responseData"]["obsVersion"], "30.1.2");
    EXPECT_EQ(relay.last_request()["hasData"], false) << "empty params send no requestData";
    EXPECT_EQ(relay.peer.wait_type("identify")->value("ok", false), true);

    struct Case {
        std::string action;
        Json params;
        std::string sent_type;
        Json sent_data;  // null: no requestData
    };
    // The rows fix how a request is put together. A non-empty action names the request; otherwise
    // request_type does, trimmed. An object in request_data is sent alone, so \"Other\" is lost in
    // the third row. If request_data is null or text it is treated as an ordinary parameter, and
    // the parameters are sent as they are, without request_type. When nothing is left, as in the
    // first row, no data is sent.
    const Case cases[] = {
        {"", {{"request_type", "  GetSceneList "}}, "GetSceneList", nullptr},
        {"", {{"request_type", "Echo"}, {"sceneName", "Main"}}, "Echo", {{"sceneName", "Main"}}},
        {"Echo", {{"request_data", {{"sceneName", "Main"}}}, {"sceneName", "Other"}}, "Echo", {{"sceneName", "Main"}}},
        {"Echo",
         {{"request_data", nullptr}, {"sceneName", "Main"}},
         "Echo",
         {{"request_data", nullptr}, {"sceneName", "Main"}}},
        {"Echo", {{"request_data", "text"}}, "Echo", {{"request_data", "text"}}},
    };
    for (const Case& c : cases) {
        const ToolOutcome r = relay.run(c.action, c.params);
        ASSERT_TRUE(r.success) << c.params.dump() << " " << r.error;
        EXPECT_EQ(r.result["requestType"], c.sent_type);
        // Taken once per run, which keeps the counter in step with the GetVersion line already
        // consumed above.
        const Json line = relay.last_request();
        EXPECT_EQ(line["requestType"], c.sent_type);
        EXPECT_EQ(line["hasData"], !c.sent_data.is_null()) << c.params.dump();
        if (!c.sent_data.is_null()) {
            EXPECT_EQ(line["data"], c.sent_data);
            EXPECT_EQ(r.result["responseData"], c.sent_data) << "the answer data comes back untouched";
        }
    }
    // Six requests, one connection, one connecting line.
    EXPECT_EQ(relay.count("hello"), 1u);
    const std::string text = out->text();
    out.reset();
    const std::string connecting =
        "[CLIENT_TOOL] 🔌 Conectando a OBS WebSocket en 127.0.0.1:" + std::to_string(obs_peer().port());
    EXPECT_NE(text.find(connecting), std::string::npos);
    // The first and the last occurrence being the same place means that the line was printed
    // exactly once.
    EXPECT_EQ(text.find(connecting), text.rfind(connecting));
    EXPECT_NE(text.find("[CLIENT_TOOL] ✅ obs.GetVersion completado"), std::string::npos);
}

TEST(ObsRelay, AnswerWithoutResponseDataAndFailedStatuses) {
    Relay relay(obs_peer());
    const ToolOutcome set = relay.run("SetCurrentProgramScene", Json{{"sceneName", "Main"}});
    ASSERT_TRUE(set.success) << set.error;
    EXPECT_TRUE(set.result["responseData"].is_null());
    // The key has to be present with null in it, so a reader of the result need not tell an answer
    // without data from a malformed one.
    EXPECT_TRUE(set.result.contains("responseData"));
    const auto first_client = relay.state._obs_client();
    ASSERT_TRUE(first_client);

    struct Case {
        std::string type;
        Json params;
        std::string error;
    };
    const Case cases[] = {
        {"SetCurrentProgramScene",
         {{"sceneName", "Nope"}},
         "obs.SetCurrentProgramScene falló: Request SetCurrentProgramScene returned code 600. With message: No source "
         "was found by the name of `Nope`."},
        {"Teleport", Json::object(),
         "obs.Teleport falló: Request Teleport returned code 204. With message: Your "
         "request type is not valid."},
    };
    for (const Case& c : cases) {
        // Taken anew for each row, since each row ends with one more connection. In the first row
        // the failing request still uses the cached connection, so the count goes from 1 to 2 with
        // the GetVersion that follows; in the second row from 2 to 3.
        const std::size_t hellos = relay.count("hello");
        LogCapture logs;
        const ToolOutcome r = relay.run(c.type, c.params);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.code, "OBS_REQUEST_ERROR");
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(relay.state._obs_client()) << "a failed request drops the cached connection";
        // The remembered parameters go together with the client. The next request then has nothing
        // to compare against and must connect.
        EXPECT_TRUE(relay.state._obs_conn_params().is_null());
        EXPECT_TRUE(logs.contains_substring("[CLIENT_TOOL] obs." + c.type + " error: "));
        // The next request opens a new connection.
        ASSERT_TRUE(relay.run("GetVersion").success);
        EXPECT_EQ(relay.count("hello"), hellos + 1);
    }
}

TEST(ObsRelay, PasswordRefusedMissingOrNotAskedFor) {
    // Both refusals share this prefix, with the address taken from the settings, and differ only
    // in the reason after it.
    const std::string where = "No se pudo conectar a OBS en 127.0.0.1:" + std::to_string(obs_peer().port()) + ": ";
    {
        Relay relay(obs_peer(), "wrong");
        LogCapture logs;
        const ToolOutcome r = relay.run("GetVersion");
        EXPECT_EQ(r.code, "OBS_CONNECTION_ERROR");
        EXPECT_EQ(r.error, where + "failed to identify client with the server, please check connection settings");
        // 4009 is the close code of the WebSocket 5 protocol for failed authentication. Seeing it
        // on the peer's side shows that an answer was sent and refused, rather than the client
        // giving up by itself.
        EXPECT_TRUE(
            relay.peer.wait_for([](const Json& j) { return j.value("type", "") == "close" && j["code"] == 4009; }));
        EXPECT_FALSE(relay.state._obs_client());
        EXPECT_TRUE(logs.contains_substring("[CLIENT_TOOL] No se pudo conectar a OBS en 127.0.0.1:"));
        EXPECT_FALSE(logs.contains_substring("wrong")) << "the password never reaches the log";
    }
    {
        // With no password the client has its own message, distinct from that of a wrong one, so
        // the user can tell which of the two to correct.
        Relay relay(obs_peer(), "");
        const ToolOutcome r = relay.run("GetVersion");
        EXPECT_EQ(r.code, "OBS_CONNECTION_ERROR");
        EXPECT_EQ(r.error, where + "authentication enabled but no password provided");
    }
    {
        // A server without authentication takes any password, none included.
        Relay relay(open_peer(), "");
        const ToolOutcome r = relay.run("GetVersion");
        EXPECT_TRUE(r.success) << r.error;
    }
}

TEST(ObsRelay, NothingListeningDisabledAndMissingType) {
    BackendHandlerState state(Json::object(), _normalize_obs_settings(Json()));
    ObsRelayOptions options;
    EXPECT_EQ(_execute_obs_request(state, options, "r", "GetVersion", Json::object()).code, "OBS_DISABLED");
    // Only the switch is pushed; host and port come from the normaliser, which is why the errors
    // below name localhost:4455.
    update_obs_settings(state, Json{{"enabled", true}});
    // An empty action together with a null request_type leaves no name at all. This is reported
    // before a connection is tried, so it needs no server.
    const ToolOutcome missing = _execute_obs_request(state, options, "r", "", Json{{"request_type", nullptr}});
    EXPECT_EQ(missing.code, "OBS_MISSING_REQUEST_TYPE");
    EXPECT_EQ(missing.error, "obs: falta request_type.");
    for (int i = 0; i < 2; ++i) {  // and the next request tries again
        // This needs port 4455 to be free on the machine: with a program listening there the
        // request would not fail in the expected way.
        const ToolOutcome r = _execute_obs_request(state, options, "r", "GetVersion", Json::object());
        EXPECT_EQ(r.code, "OBS_CONNECTION_ERROR");
        // rfind with position 0 tests for a prefix. The reason behind it depends on the platform,
        // so the next check only asks that there is one.
        EXPECT_EQ(r.error.get<std::string>().rfind("No se pudo conectar a OBS en localhost:4455: ", 0), 0u) << r.error;
        EXPECT_GT(r.error.get<std::string>().size(),
                  std::string("No se pudo conectar a OBS en localhost:4455: ").size());
    }
}

TEST(ObsRelay, CachedConnectionAcrossSettingsPushesAndDrops) {
    Relay relay(obs_peer());
    ASSERT_TRUE(relay.run("GetVersion").success);
    // Kept so that later checks compare the identity of the connection, not merely whether one
    // exists.
    const auto client = relay.state._obs_client();
    ASSERT_TRUE(client);

    // Only `enabled` flips: the connection stays; requests meanwhile are refused without touching it.
    update_obs_settings(
        relay.state,
        Json{{"enabled", false}, {"host", "127.0.0.1"}, {"port", obs_peer().port()}, {"password", kPassword}});
    EXPECT_EQ(relay.run("GetVersion").code, "OBS_DISABLED");
    EXPECT_EQ(relay.state._obs_client(), client);
    update_obs_settings(relay.state, relay.settings(kPassword));
    ASSERT_TRUE(relay.run("GetVersion").success);
    EXPECT_EQ(relay.state._obs_client(), client);
    EXPECT_EQ(relay.count("hello"), 1u);

    // OBS goes away and comes back: the next request finds the dead connection and opens a new one.
    const std::size_t before_drop = relay.peer.line_count();
    relay.peer.command(Json{{"cmd", "drop"}});
    // The request must wait until the peer reports the close. Sent earlier, it could still travel
    // over the old connection and prove nothing about replacing it.
    ASSERT_TRUE(relay.peer.wait_for([](const Json& j) { return j.value("type", "") == "close"; }, 5000, before_drop));
    const ToolOutcome after = relay.run("GetVersion");
    EXPECT_TRUE(after.success) << after.error;
    EXPECT_EQ(relay.count("hello"), 2u);
    EXPECT_NE(relay.state._obs_client(), client);

    // A push without usable OBS settings resets the record and closes the connection.
    const auto second = relay.state._obs_client();
    const std::size_t before_reset = relay.peer.line_count();
    update_obs_settings(relay.state, Json());
    EXPECT_EQ(relay.state.obs_settings(), _normalize_obs_settings(Json()));
    EXPECT_FALSE(relay.state._obs_client());
    EXPECT_FALSE(second->is_open());
    EXPECT_TRUE(relay.peer.wait_for([](const Json& j) { return j.value("type", "") == "close"; }, 5000, before_reset));
}

TEST(ObsRelay, ConcurrentRequestsShareOneConnectionWithoutMixingAnswers) {
    Relay relay(obs_peer());
    // Opens the connection before the threads start, so that they all find it cached and one hello
    // is the expected total.
    ASSERT_TRUE(relay.run("GetVersion").success);
    constexpr int kThreads = 6;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The pair of thread and index is unique among the 6 * 15 = 90 requests, so an
                // answer handed to the wrong caller cannot compare equal and the total falls below
                // 90.
                const Json data = {{"who", t}, {"n", i}};
                const ToolOutcome r = relay.run("Echo", data);
                if (r.success && r.result["responseData"] == data) ++matched;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(matched.load(), kThreads * kEach);
    EXPECT_EQ(relay.count("hello"), 1u);
}

TEST(ObsRelay, SilentAnswerTimesOut) {
    Relay relay(obs_peer());
    // Shortened from the default so the test ends quickly. The limit of three seconds below leaves
    // a slow machine ample room over the 400 ms.
    relay.options.timeout_ms = 400;
    const auto start = std::chrono::steady_clock::now();
    const ToolOutcome r = relay.run("Stall");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, "OBS_REQUEST_ERROR");
    EXPECT_EQ(r.error, "obs.Stall falló: Timeout while trying to send the request");
    EXPECT_LT(took, std::chrono::seconds(3));
    // Dropping the connection is what keeps a late answer away from later requests: the next one
    // travels over a new connection.
    EXPECT_FALSE(relay.state._obs_client());
    ASSERT_TRUE(relay.run("GetVersion").success) << "a late answer to the stalled request is not taken for another";
}

TEST(ObsRelay, NoSecretInTheConsoleOrTheLog) {
    Relay relay(obs_peer());
    // Started after the Relay but before its first request, so the text includes the connecting
    // line as well as the request lines.
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    LogCapture logs;
    const Json data = {{"streamServiceType", "rtmp_custom"},
                       {"streamServiceSettings", {{"server", "rtmp://x"}, {"key", "live_sk_TOPSECRET"}}}};
    ASSERT_TRUE(relay.run("Echo", data).success);
    // The peer's refusal quotes the scene name, as the failed statuses above show. Using the key
    // as the name therefore sends it down the error path too, and the console must not repeat it.
    EXPECT_FALSE(relay.run("SetCurrentProgramScene", Json{{"sceneName", "live_sk_TOPSECRET"}}).success);
    const std::string text = out->text();
    out.reset();
    // Masking keeps the names of the top-level fields and replaces each value whole, so nested
    // settings such as the stream key never get printed.
    EXPECT_NE(text.find("[CLIENT_TOOL] 🎬 Ejecutando obs.Echo (data={'streamServiceType': '***', "
                        "'streamServiceSettings': '***'})"),
              std::string::npos)
        << text;
    for (const std::string& secret : {std::string("live_sk_TOPSECRET"), std::string(kPassword)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_FALSE(logs.contains_substring(kPassword));
}

}  // namespace stelvane
