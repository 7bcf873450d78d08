// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// The welcome island's page calling native code through its bridge, the
// island's own origin as the bridge's only home, and what the island looks like.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QUrl>
#include <mutex>
#include <stdexcept>

#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/connection/island_backend_view.h"
#include "island/island_null_hosts.h"
#include "island/island_test_support.h"
#include "net/node_peer.h"
#include "platform/fake_url_opener.h"
#include "shell/page_server.h"
#include "support/env_guard.h"

namespace stelvane {

namespace island_test {
namespace {

using stelvane::TransparentOverlay;

// Every neighbour the bridge reaches, recording each call as one line.
class Recorder {
public:
    void add(std::string line) {
        // The lock covers the append here and the swap in take(), so a line recorded from another
        // thread is either in the batch being taken or in the next one, never lost or torn.
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_);
        // Swapping in an empty vector returns the lines and clears the recorder in one step, so a
        // line is handed out once. A wait loop that calls take() therefore also consumes the lines
        // it does not look for.
        return std::exchange(lines_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// The fakes below share this one recorder, built on first use, so a test sees calls to different
// neighbours in a single list, in the order they were made. It outlives single tests, which is why
// SetUp has to empty it.
Recorder& calls() {
    static Recorder recorder;
    return recorder;
}

std::string flag(bool b) {
    return b ? "true" : "false";
}

class FakeTray final : public stelvane::OverlayTray {
public:
    void setup_app_icon(TransparentOverlay&) override {}
    void show_app_menu(TransparentOverlay&, double x, double y) override {
        // Json's dump writes the shortest decimal form, so 10.5 is recorded as "10.5";
        // std::to_string would give "10.500000" and the expected lines would have to carry the
        // padding.
        calls().add("show_app_menu " + Json(x).dump() + " " + Json(y).dump());
    }
    void show_app_menu_at_last_gear(TransparentOverlay&) override { calls().add("show_app_menu_at_last_gear"); }
};

class FakeController final : public stelvane::OverlayController {
public:
    void open_connect(TransparentOverlay&) override { calls().add("open_connect"); }
    void open_preferences(TransparentOverlay&, const std::string& route) override {
        calls().add("open_preferences " + route);
    }
    void disconnect_stream(TransparentOverlay&) override { calls().add("disconnect_stream"); }
    void toggle_window_visibility(TransparentOverlay&) override { calls().add("toggle_window_visibility"); }
    void logout_user(TransparentOverlay&) override { calls().add("logout_user"); }
    void quit_application(TransparentOverlay&) override { calls().add("quit_application"); }
    void copy_stream_id_to_clipboard(TransparentOverlay&) override { calls().add("copy_stream_id_to_clipboard"); }
    void set_auto_open_dashboard(TransparentOverlay&, bool enabled) override {
        calls().add("set_auto_open_dashboard " + flag(enabled));
    }
    void handle_reconnect_request(TransparentOverlay&) override { calls().add("handle_reconnect_request"); }
    void open_auth0_login(TransparentOverlay&) override { calls().add("open_auth0_login"); }
};

class FakeChat final : public stelvane::NullChatHost {
public:
    void request_island_viewer_profile(IslandHostsHost&, const std::string& id) override {
        calls().add("request_island_viewer_profile " + id);
    }
    void open_chat_user_card(IslandHostsHost&, const std::string& id, const std::string& name) override {
        calls().add("open_chat_user_card " + id + " " + name);
    }
};

class FakeDictation final : public stelvane::NullDictationHost {
public:
    void set_composer_keyboard_capture(IslandHostsHost&, bool on) override {
        calls().add("set_composer_keyboard_capture " + flag(on));
    }
    void ptt_cancel_from_ui(IslandHostsHost&) override { calls().add("ptt_cancel_from_ui"); }
    void start_voice_dictation(IslandHostsHost&, const std::string& lang,
                               const std::optional<std::string>& device) override {
        // An absent device is recorded as "<default>", which keeps it apart from a present but
        // empty one, whose line would end in a bare space. The rows can thus prove that an empty
        // string from the page arrives here as no device at all.
        calls().add("start_voice_dictation " + lang + " " + device.value_or("<default>"));
    }
    void stop_voice_dictation(IslandHostsHost&) override { calls().add("stop_voice_dictation"); }
    Json list_audio_input_devices(IslandHostsHost&) override {
        // With fail set, this method and default_voice_lang throw instead of answering, which
        // drives the bridge's error path: the exception text ends up in the log and the page gets
        // a neutral value.
        if (fail) throw std::runtime_error("no audio");
        return Json::array({{{"id", "m1"}, {"label", "Micro 1"}}, {{"id", "m2"}, {"label", "Micro 2"}}});
    }
    std::string default_voice_lang(IslandHostsHost&) override {
        if (fail) throw std::runtime_error("no locale");
        return "es-ES";
    }
    std::string get_system_locale(IslandHostsHost&) override { return "es-ES"; }
    // Debug text is dropped rather than recorded, since the tests compare the recorded lines
    // exactly and an extra one would break a row.
    void voice_dbg(const std::string&) override {}
    bool fail = false;
};

class FakeVibrancy final : public stelvane::NullVibrancy {
public:
    void set_rect(int x, int y, int w, int h, int r, int s) override {
        // The six integers are written in argument order, so a swapped pair changes the line. A
        // page call with five numbers is expected to end in 0: islandGlassRect(1, 2, 300, 48, 24)
        // gives "set_rect 1 2 300 48 24 0".
        calls().add("set_rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " " + std::to_string(r) + " " + std::to_string(s));
    }
    void remove() override { calls().add("remove"); }
};

class FakeWindow final : public stelvane::NullWindowBehaviour {
public:
    void apply_island_content_height(stelvane::IslandWindowHost&, int height) override {
        calls().add("apply_island_content_height " + std::to_string(height));
    }
};

// One overlay with one loaded page serves the whole suite, because loading it is slow. State left
// in the page, the recorder or the fakes therefore carries over from test to test: SetUp resets
// the native part, and a test that changes the page must set the state it needs itself.
class IslandBridgeTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        // Both variables point into the temporary folder before the overlay is constructed, so
        // code that reads them while the overlay starts up already finds the test's paths.
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        opener_ = std::make_shared<FakeUrlOpener>();
        set_url_opener(opener_);
        dictation_ = std::make_shared<FakeDictation>();
        stelvane::OverlaySubsystems s;
        s.tray = std::make_shared<FakeTray>();
        s.controller = std::make_shared<FakeController>();
        s.chat = std::make_shared<FakeChat>();
        // The suite keeps its own pointer to this fake, as tests switch its fail flag while the
        // overlay is using it.
        s.dictation = dictation_;
        s.vibrancy = std::make_shared<FakeVibrancy>();
        s.window = std::make_shared<FakeWindow>();
        overlay_ = new TransparentOverlay(true, test_environment(folder_->path()), s);
        install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        // A loaded page is not enough: the bridge object reaches the page asynchronously, after
        // the document. Both it and the event list the tests read must exist before a slot can be
        // called. An evaluation that returns nothing counts as not yet, and the poll goes on for
        // up to 30 seconds.
        ASSERT_TRUE(wait_until(
            [] {
                auto v = js(page(), "!!(window.stelvaneNative && window.__events)", 2000);
                return v && v->toBool();
            },
            30000));
        // The welcome state is up once the page shows its sign-in button.
        ASSERT_TRUE(wait_until(
            [] { return js_json(page(), "document.getElementById('island').dataset.state") == "welcome"; }, 10000));
    }
    static void TearDownTestSuite() {
        // The overlay goes first, while the URL opener, the temporary folder and the changed
        // environment it was built with are still in place. Deleting null pointers is harmless, so
        // this also works when the suite's setup stopped early.
        delete overlay_;
        overlay_ = nullptr;
        set_url_opener(nullptr);
        delete folder_;
        delete env_;
    }

protected:
    void SetUp() override {
        // The fake is shared by the suite, so a test that made it fail would otherwise pass that
        // failure on to the next one.
        dictation_->fail = false;
        // Shape reports of the page come and go as it lays itself out.
        process_events_for(50);
        // The events are pumped first and the recorder emptied afterwards; the other way round,
        // reports still queued from the previous test would land in this test's list.
        calls().take();
    }
    static QWebEnginePage* page() { return overlay_->island_web_page(); }

    // Calls a bridge slot from the page and returns what its callback received.
    static Json call_slot(const std::string& call) {
        // The counter runs on across tests, giving every call its own key in the page. A late
        // answer to an earlier call is stored under the old key and cannot be taken for the
        // current one.
        static int serial = 0;
        const std::string key = "k" + std::to_string(++serial);
        // A slot without a return value hands the callback undefined, which is stored as null so
        // that it compares equal to the nullptr in the table.
        const std::string cb = "function(r){window.__results['" + key + "']=(r===undefined?null:r);}";
        // The closing parenthesis is cut off and the callback added as the last argument, with a
        // comma unless the list is empty. "islandHeight(123)" becomes
        // "islandHeight(123,function(r){...});" and "stopVoiceDictation()" becomes
        // "stopVoiceDictation(function(r){...});". The text must therefore end exactly in the
        // parenthesis, without a semicolon or trailing space.
        const std::string script = "window.stelvaneNative." + call.substr(0, call.size() - 1) +
                                   (call[call.size() - 2] == '(' ? "" : ",") + cb + ");";
        js(page(), QString::fromStdString(script));
        // A null answer and no answer yet must not look alike. The probe tests whether the key
        // exists and wraps the value in an array, so an answered void slot reads as [null] and a
        // pending one as null.
        const std::string probe = "('" + key + "' in window.__results) ? [window.__results['" + key + "']] : null";
        Json answer;
        wait_until(
            [&] {
                answer = js_json(page(), QString::fromStdString("(" + probe + ")"));
                return answer.is_array();
            },
            5000);
        // After five seconds without an answer the caller gets this text instead of null, so a
        // slot that never replied cannot pass as one that returned nothing, and the failure
        // message says what happened.
        return answer.is_array() ? answer[0] : Json("<no answer>");
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<FakeUrlOpener> opener_;
    static inline std::shared_ptr<FakeDictation> dictation_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

// One row of the table below. The call has to keep the form call_slot can extend, and the reached
// lines are compared in order and in number, so an empty list claims that no recorded neighbour
// was called.
struct SlotCase {
    std::string call;                  // as written in the page
    std::vector<std::string> reached;  // what native code received
    Json result;                       // what the page's callback got
};

TEST_F(IslandBridgeTest, SlotsReachNativeCodeWithTheirArgumentsAndAnswer) {
    // The rows also fix the rules for odd input. Command names are case sensitive, so
    // 'Open-Connect' reaches nothing. Language and device are trimmed, so ' en-US ' arrives as
    // "en-US"; when empty they turn into the system language "es-ES" and no device. A glass
    // rectangle of zeros removes the effect instead of setting an empty one.
    const std::vector<SlotCase> cases = {
        {"uiEvent('open-connect')", {"open_connect"}, nullptr},
        {"uiEvent('connect-twitch')", {"open_connect"}, nullptr},
        {"uiEvent('configure')", {"open_preferences /preferences"}, nullptr},
        {"uiEvent('toggle-app-menu')", {"show_app_menu_at_last_gear"}, nullptr},
        {"uiEvent('disconnect-stream')", {"disconnect_stream"}, nullptr},
        {"uiEvent('show-hide')", {"toggle_window_visibility"}, nullptr},
        {"uiEvent('logout')", {"logout_user"}, nullptr},
        {"uiEvent('quit')", {"quit_application"}, nullptr},
        {"uiEvent('copy-stream-id')", {"copy_stream_id_to_clipboard"}, nullptr},
        {"uiEvent('set-auto-open-dashboard:on')", {"set_auto_open_dashboard true"}, nullptr},
        {"uiEvent('set-auto-open-dashboard:off')", {"set_auto_open_dashboard false"}, nullptr},
        {"uiEvent('reconnect')", {"handle_reconnect_request"}, nullptr},
        {"uiEvent('start-auth0-login')", {"open_auth0_login"}, nullptr},
        {"uiEvent('interview:start-gear')", {}, nullptr},  // no connected client: only a warning
        {"uiEvent('Open-Connect')", {}, nullptr},
        {"islandHeight(123)", {"apply_island_content_height 123"}, nullptr},
        {"islandGlassRect(1, 2, 300, 48, 24)", {"set_rect 1 2 300 48 24 0"}, nullptr},
        {"islandGlassRect(1, 2, 300, 48, 24, 6)", {"set_rect 1 2 300 48 24 6"}, nullptr},
        {"islandGlassRect(0, 0, 0, 0, 0)", {"remove"}, nullptr},
        {"openAppMenu(10.5, 20.25)", {"show_app_menu 10.5 20.25"}, nullptr},
        {"setComposerKeyboardCapture(true)", {"set_composer_keyboard_capture true"}, nullptr},
        {"startVoiceDictation(' en-US ', ' mic-2 ')", {"start_voice_dictation en-US mic-2"}, nullptr},
        {"startVoiceDictation('', '')", {"start_voice_dictation es-ES <default>"}, nullptr},
        {"stopVoiceDictation()", {"stop_voice_dictation"}, nullptr},
        {"notifyPttCancelled()", {"ptt_cancel_from_ui"}, nullptr},
        {"getAudioInputDevices()",
         {},
         Json::array({{{"id", "m1"}, {"label", "Micro 1"}}, {{"id", "m2"}, {"label", "Micro 2"}}})},
        {"getSystemVoiceLang()", {}, "es-ES"},
        {"requestViewerProfile('u-42')", {"request_island_viewer_profile u-42"}, nullptr},
        {"openChatUserCard('u-42', 'Ana Ñ')", {"open_chat_user_card u-42 Ana Ñ"}, nullptr},
        // Without a backend client the conversation relays answer false.
        {"sendConversationMessage('hola', '')", {}, false},
        {"sendConversationApproval('ap-1', true, false)", {}, false},
        {"requestConversationCommands()", {}, false},
        {"requestConversationHistory()", {}, false},
        {"acknowledgeMarquee()", {}, nullptr},
        {"applyChannelConfig('{\"title\": \"x\"}')", {}, nullptr},
        {"interviewEvent('interview:answer', '{}')", {}, nullptr},
    };
    for (const SlotCase& c : cases) {
        // call_slot comes back once the page holds the answer, so what the slot called before
        // answering is already recorded when the lines are taken below.
        const Json result = call_slot(c.call);
        EXPECT_EQ(result, c.result) << c.call;
        // The page reports its own shape whenever it changes (a toast, a state):
        // those reports only count where the row is about them.
        std::vector<std::string> reached;
        for (const std::string& line : calls().take()) {
            // rfind with position 0 is a prefix test, so a height report matches whatever its
            // number. In a uiEvent row a stray "apply_island_content_height 80" is dropped, while
            // in the islandHeight(123) row the line ending in 123 is kept because the row expects
            // it.
            const bool shape = line.rfind("apply_island_content_height", 0) == 0 || line == "remove";
            if (!shape || std::find(c.reached.begin(), c.reached.end(), line) != c.reached.end()) {
                reached.push_back(line);
            }
        }
        EXPECT_EQ(reached, c.reached) << c.call;
    }
}

TEST_F(IslandBridgeTest, SlotFailuresAndMissingConnectionsAreLoggedWithNeutralAnswers) {
    LogCapture logs;
    // From here the two asking slots throw natively. The page must still get something it can use,
    // an empty list and "en-US", while the exception text goes to the error log.
    dictation_->fail = true;
    EXPECT_EQ(call_slot("getAudioInputDevices()"), Json::array());
    EXPECT_EQ(call_slot("getSystemVoiceLang()"), "en-US");
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[ISLAND_BRIDGE] getAudioInputDevices failed: no audio"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "[ISLAND_BRIDGE] getSystemVoiceLang failed: no locale"));
    call_slot("uiEvent('no-such-command')");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[ISLAND_BRIDGE] unknown uiEvent: no-such-command"));
    call_slot("uiEvent('interview:start-connect')");
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[ISLAND_BRIDGE] interview:start: no ws_client or not connected"));
    // The text is not valid JSON, yet the expected warning is about the connection: without a
    // client, that is what gets reported.
    call_slot("applyChannelConfig('not json')");
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[ISLAND_BRIDGE] applyChannelConfig: ws no conectado"));
    call_slot("interviewEvent('interview:skip', '{}')");
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
                              "[ISLAND_BRIDGE] interviewEvent interview:skip: no ws_client or not connected"));
    // The message relay also tells the page it is offline.
    js(page(), "window.__events=[];");
    // The second argument is left out here, whereas the table passes an empty one; both forms
    // answer false.
    EXPECT_EQ(call_slot("sendConversationMessage('hola')"), false);
    // The event travels to the page separately from the slot's answer, so it may arrive later and
    // has to be waited for. It is stored as a pair of name and payload, read below as event[0] and
    // event[1].
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__events.length") == 1; }));
    const Json event = js_json(page(), "window.__events[0]");
    EXPECT_EQ(event[0], "conversation:error");
    EXPECT_EQ(event[1]["code"], "offline");
}

TEST_F(IslandBridgeTest, ThePagesOwnControlsSendTheirCommands) {
    // Sign-in button of the welcome state, and the gear menu's items.
    js(page(), "document.getElementById('island-action').click();");
    // A click returns before the command has crossed the bridge, hence the wait. Each poll drains
    // the recorder, so unrelated lines such as shape reports are discarded along the way.
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& l : calls().take())
            if (l == "open_auth0_login") return true;
        return false;
    }));
    js(page(), "document.getElementById('gear').click();");
    const Json items = js_json(page(),
                               "Array.from(document.querySelectorAll('#gear-menu [data-ui-event]'))"
                               ".map(function(b){return b.dataset.uiEvent;})");
    // The comparison is exact and in document order: a signed-out user is offered signing in and
    // quitting, and an additional item in the menu would fail here.
    EXPECT_EQ(items, Json::array({"start-auth0-login", "quit"}));
    js(page(), "document.querySelector('#gear-menu [data-ui-event=quit]').click();");
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& l : calls().take())
            if (l == "quit_application") return true;
        return false;
    }));
    EXPECT_EQ(js_json(page(), "document.getElementById('gear-menu').hidden"), true);
}

TEST_F(IslandBridgeTest, ConnectedSlotsSendTheirEventsToTheBackend) {
    NodePeer backend("realtime/server.js", {"--good-token", "bridge-token"});
    // The peer must be listening before its address is used for the client's environment and
    // connection; a port of 0 or less ends the test here.
    ASSERT_GT(backend.wait_listening(), 0);
    BackendClientEnvironment env;
    env.api_host = backend.http_url();
    std::shared_ptr<BackendView> view = overlay_->backend_view();
    auto client = std::make_unique<SimpleWebSocketClient>(
        std::optional<std::string>("bridge-token"), std::optional<std::string>(backend.http_url()), view, Json(), env);
    ASSERT_TRUE(client->connect());
    // The page never sends a stream id. It is set on the client before the first slot call because
    // the native side adds it to the configuration, as the "streamId" in the expected arguments
    // shows.
    client->core().handler_state().set_current_stream_id(std::string("stream-7"));
    // Ownership moves to the overlay, leaving the local pointer empty. Later checks have to go
    // through overlay_->ws_client().
    overlay_->set_ws_client(std::move(client));
    auto received = [&](const std::string& event) -> Json {
        std::optional<Json> line;
        wait_until(
            [&] {
                // The peer is asked with a zero wait, so the waiting itself is done by wait_until
                // and its ten-second bound. If nothing arrives the helper returns null, which
                // differs from the argument arrays expected below.
                line = backend.wait_for(
                    [&](const Json& j) { return j.value("type", "") == "event" && j.value("event", "") == event; }, 0);
                return line.has_value();
            },
            10000);
        return line ? (*line)["args"] : Json();
    };

    call_slot("applyChannelConfig('{\"title\": \"Noche de retos\", \"tags\": [\"es\"]}')");
    EXPECT_EQ(received("channel:apply-config"),
              Json::array({{{"title", "Noche de retos"}, {"tags", {"es"}}, {"streamId", "stream-7"}}}));

    // The category card's own apply button composes the configuration from the suggestion.
    const std::size_t before = backend.lines().size();
    // The suggestion's fields are renamed on the way: name becomes category, streamTitle becomes
    // title, and the tags pass unchanged. The card's body text and duration are for display and
    // must not appear in what is sent.
    js(page(),
       "window.fireIslandEvent('activate-category-suggestion', {suggestion: {name: 'Just Chatting', tags: ['es', "
       "'charla'], streamTitle: 'Charlando'}, categoryBody: 'Tu chat está activo', categoryDuration: 45});");
    ASSERT_TRUE(wait_until([] {
        return js_json(page(),
                       "!document.getElementById('card-apply').hidden && "
                       "document.getElementById('card').dataset.kind") == "category";
    }));
    js(page(), "document.getElementById('card-apply').click();");
    // An event of the same name was already received in the first half of the test. Starting the
    // search at the line count taken before the click keeps that older one from satisfying this
    // wait.
    const std::optional<Json> applied = backend.wait_for(
        [&](const Json& j) { return j.value("type", "") == "event" && j.value("event", "") == "channel:apply-config"; },
        10000, before);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ((*applied)["args"], Json::array({{{"category", "Just Chatting"},
                                                {"tags", {"es", "charla"}},
                                                {"title", "Charlando"},
                                                {"streamId", "stream-7"}}}));
    EXPECT_EQ(js_json(page(), "document.getElementById('card').hidden"), true);

    js(page(), "window.__events=[];");
    call_slot("interviewEvent('interview:answer', '{\"surveyId\": \"sv-1\", \"roundIdx\": 2, \"isLast\": true}')");
    EXPECT_EQ(received("interview:answer"), Json::array({{{"surveyId", "sv-1"}, {"roundIdx", 2}, {"isLast", true}}}));
    // Because the answer was marked isLast, sending it must also open the interview gate on the
    // client; the page then gets activate-ai with hold set.
    EXPECT_TRUE(overlay_->ws_client()->core().handoff()._interview_flow_active());
    // The last answer hands the island to the producer, through the interview gate.
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__events.length") == 1; }));
    EXPECT_EQ(js_json(page(), "window.__events[0]"), Json::array({"activate-ai", {{"hold", true}}}));
    call_slot("interviewEvent('interview:skip', '')");
    // An empty payload string is sent as an empty object, so the backend still receives one
    // argument.
    EXPECT_EQ(received("interview:skip"), Json::array({Json::object()}));

    // Letting the client go leaves the island as it was: no reconnect state.
    overlay_->set_ws_client(nullptr);
    // The check below expects that something does not happen, so events are processed for a while
    // first to give an unwanted reaction the time to show.
    process_events_for(200);
    EXPECT_FALSE(overlay_->event_queue().idle_forced());
}

TEST_F(IslandBridgeTest, TheComposerAsksForTheSystemLanguageAndTheMicrophonesAndDictatesWithTheChoice) {
    // The page asked once its bridge arrived: both microphones and the system default are offered.
    ASSERT_TRUE(wait_until(
        [] { return js_json(page(), "document.getElementById('producer-mic-device').options.length") == 3; }));
    // The default choice comes first and has an empty value, which is how the page later says "no
    // particular microphone".
    EXPECT_EQ(js_json(page(),
                      "Array.from(document.getElementById('producer-mic-device').options).map(function(o){"
                      "return [o.value, o.textContent];})"),
              Json::parse(R"([["", "Micrófono del sistema"], ["m1", "Micro 1"], ["m2", "Micro 2"]])"));
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-mic-device').hidden"), false);
    const auto dictate_with = [](const std::string& device) {
        // Assigning value from a script raises no change event, so this relies on the page reading
        // the selection when the microphone button is clicked.
        js(page(), QString::fromStdString("document.getElementById('producer-mic-device').value='" + device +
                                          "';document.getElementById('producer-mic').click();"));
        std::vector<std::string> seen;
        wait_until([&] {
            for (const std::string& l : calls().take()) {
                // All start lines of a batch are kept, not just the first, so a click that started
                // dictation twice would return two entries and fail the comparison.
                if (l.rfind("start_voice_dictation", 0) == 0) seen.push_back(l);
            }
            return !seen.empty();
        });
        // The same button toggles, so a second click ends the dictation. The pause and the final
        // take() keep its stop line out of the next round.
        js(page(), "document.getElementById('producer-mic').click();");  // stop again
        process_events_for(100);
        calls().take();
        return seen;
    };
    // What the page itself passes: the system's language it was told, and the chosen microphone.
    js(page(),
       "var b=window.stelvaneNative,f=b.startVoiceDictation;window.__dictation=[];"
       "b.startVoiceDictation=function(l,d){window.__dictation.push([l,d]);return f.apply(b,arguments);};");
    EXPECT_EQ(dictate_with("m2"), std::vector<std::string>{"start_voice_dictation es-ES m2"});
    EXPECT_EQ(dictate_with(""), std::vector<std::string>{"start_voice_dictation es-ES <default>"});
    // The page passes an empty string for the default microphone while the native call above
    // recorded "<default>", so the conversion happens on the native side of the bridge.
    EXPECT_EQ(js_json(page(), "window.__dictation"), Json::parse(R"([["es-ES", "m2"], ["es-ES", ""]])"));
}

// A second loopback server stands for any other site.
class ForeignSite {
public:
    ForeignSite() {
        folder.write("index.html",
                     "<!doctype html><script>parent.postMessage('foreign-loaded:' + !!window.stelvaneNative + ':' + "
                     "!!(window.qt && qt.webChannelTransport), '*');</script>");
        // The address is built from the port the server returned, not from the requested 8500, so
        // it stays right if another port was chosen.
        auto started = start_http_server(folder.path(), 8500);
        server = std::move(started.first);
        url = "http://127.0.0.1:" + std::to_string(started.second) + "/index.html";
    }
    ~ForeignSite() { server->shutdown(); }
    // Members are destroyed in reverse order, so the server is released before the folder it
    // serves from is deleted.
    TempDir folder;
    std::unique_ptr<ReusingTCPServer> server;
    std::string url;
};

TEST_F(IslandBridgeTest, AnotherOriginNeverGetsTheBridge) {
    ForeignSite foreign;
    LogCapture logs;
    const QUrl island_url = overlay_->web_view()->url();
    // Three ways a page can leave for another site: assigning the location, clicking a link and
    // opening a window. Each must end in exactly one address given to the URL opener, with the
    // view staying where it is.
    const std::vector<std::string> attempts = {
        "location.href = '" + foreign.url + "';",
        "var a = document.createElement('a'); a.href = '" + foreign.url + "'; document.body.appendChild(a); a.click();",
        "window.open('" + foreign.url + "');",
    };
    for (const std::string& attempt : attempts) {
        const std::size_t before = opener_->urls().size();
        js(page(), QString::fromStdString(attempt));
        ASSERT_TRUE(wait_until([&] { return opener_->urls().size() == before + 1; }, 10000)) << attempt;
        EXPECT_EQ(opener_->urls().back(), foreign.url) << attempt;
    }
    // A typed load is handed over as well.
    const std::size_t before = opener_->urls().size();
    overlay_->web_view()->load(QUrl(QString::fromStdString(foreign.url)));
    ASSERT_TRUE(wait_until([&] { return opener_->urls().size() == before + 1; }, 10000));
    // A frame of another origin is refused outright.
    js(page(), QString::fromStdString("var f = document.createElement('iframe'); f.src = '" + foreign.url +
                                      "'; document.body.appendChild(f);"));
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("[WEBVIEW] Marco de otro origen rechazado"); }));
    // If the frame had loaded after all, its script would post a message to the island page. This
    // pause gives such a message time to arrive before the list is checked for being empty.
    process_events_for(300);
    // The island document is still the one shown, with its bridge; the foreign page never ran.
    EXPECT_EQ(overlay_->web_view()->url(), island_url);
    EXPECT_EQ(js_json(page(), "typeof window.stelvaneNative.uiEvent"), "function");
    EXPECT_EQ(js_json(page(), "window.__messages"), Json::array());
    // The page is shared with the tests that follow, so the frame added here has to be taken out
    // again.
    js(page(), "document.querySelectorAll('iframe').forEach(function(f){f.remove();});");
}

void write_screenshot(QWidget& island, const std::string& name) {
    QDir().mkpath(QString::fromStdString(output_folder()));
    // The window's own pixels, alpha included, and the same over a desktop backdrop.
    const QImage window = island.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage desktop(window.size(), QImage::Format_ARGB32);
    QPainter painter(&desktop);
    QLinearGradient backdrop(0, 0, window.width(), window.height());
    backdrop.setColorAt(0, QColor(72, 118, 186));
    backdrop.setColorAt(1, QColor(220, 160, 96));
    // A newly made QImage has undefined contents. The opaque gradient covers the whole area before
    // the window is blended over it.
    painter.fillRect(desktop.rect(), backdrop);
    painter.drawImage(0, 0, window);
    // Painting must be finished before the image is saved, so the painter is ended here and not
    // left to its destructor at the end of the function.
    painter.end();
    const QString base = QString::fromStdString(output_folder() + "/island-" + name);
    ASSERT_TRUE(window.save(base + "-window.png"));
    ASSERT_TRUE(desktop.save(base + ".png"));
}

TEST_F(IslandBridgeTest, WelcomeAndOnlineStatesAreFramelessTranslucentAndOnTop) {
    EXPECT_TRUE(overlay_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(overlay_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(overlay_->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(overlay_->testAttribute(Qt::WA_TranslucentBackground));
    // Being visible is not enough for the pixel checks: while the window's opacity is below 1.0 it
    // is still fading in.
    ASSERT_TRUE(wait_until([] { return overlay_->isVisible() && overlay_->windowOpacity() == 1.0; }));
    EXPECT_FALSE(overlay_->testAttribute(Qt::WA_DontShowOnScreen));

    js(page(), "document.getElementById('toast').hidden = true;");
    // An earlier test may have left the island in another state; this event brings it back to
    // welcome, whatever the order of the tests.
    overlay_->inject_island_event("set-session-closing");
    ASSERT_TRUE(
        wait_until([] { return js_json(page(), "document.getElementById('island').dataset.state") == "welcome"; }));
    // The state attribute changes at once, but transitions may still be drawing; the pause lets
    // the picture settle before it is captured.
    process_events_for(400);
    write_screenshot(*overlay_, "welcome");
    const QImage welcome = overlay_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Translucent around the pill, the pill itself drawn.
    EXPECT_EQ(qAlpha(welcome.pixel(10, welcome.height() - 10)), 0);
    // Alpha runs from 0 to 255. A point near the lower left corner must be exactly 0, while the
    // pill, at the horizontal middle and 34 pixels down, must be above 200, which leaves room for
    // a slightly see-through fill.
    EXPECT_GT(qAlpha(welcome.pixel(welcome.width() / 2, 34)), 200);

    overlay_->inject_island_event("set-online");
    ASSERT_TRUE(
        wait_until([] { return js_json(page(), "document.getElementById('island').dataset.state") == "online"; }));
    process_events_for(400);
    write_screenshot(*overlay_, "online");
}

TEST_F(IslandBridgeTest, TheWaitingDotPulsesAtEachAttemptThenRestsLit) {
    js(page(), "document.getElementById('toast').hidden = true;");
    auto state = [] { return js_json(page(), "document.getElementById('island').dataset.state"); };
    // Which animations run, by target and end time: an endless one would end at Infinity (null in JSON).
    auto animations = [] {
        return js_json(
            page(),
            "document.getAnimations().filter(function(a){return a.playState==='running';})"
            ".map(function(a){return [a.effect.target.id, Math.round(a.effect.getComputedTiming().endTime)];})");
    };
    overlay_->inject_island_event("set-reconnecting");
    ASSERT_TRUE(wait_until([&] { return state() == "connecting"; }));
    // The end time includes all repetitions, so a finite pulse reports 4200 milliseconds in total.
    // The exact list also proves that nothing else in the page is moving.
    EXPECT_EQ(animations(), Json::parse(R"([["status-dot", 4200]])"));
    // A stylesheet animation would show its name here. "none" while one is running means that a
    // script started it.
    EXPECT_EQ(js_json(page(), "getComputedStyle(document.getElementById('status-dot')).animationName"), "none");

    // Once the pulse is over nothing moves, and the dot stays lit in the waiting colour.
    js(page(), "document.getAnimations().forEach(function(a){a.finish();});");
    // finish() jumps to the end state, which spares the test the 4.2 seconds of the pulse. It
    // throws for an endless animation, so this step also depends on the pulse being finite.
    ASSERT_TRUE(wait_until([&] { return animations() == Json::array(); }));
    EXPECT_EQ(js_json(page(), "getComputedStyle(document.getElementById('status-dot')).opacity"), "1");
    process_events_for(400);
    write_screenshot(*overlay_, "waiting");
    const Json dot = js_json(page(),
                             "(function(){var r=document.getElementById('status-dot').getBoundingClientRect();"
                             "return [Math.round(r.left+r.width/2),Math.round(r.top+r.height/2)];})()");
    ASSERT_TRUE(dot.is_array());
    // The centre measured in the page is used directly as a pixel position in the grabbed image,
    // which holds as long as the page fills the window from its top left corner at a device pixel
    // ratio of 1.
    const QImage shot = overlay_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb amber = shot.pixel(dot[0].get<int>(), dot[1].get<int>());
    EXPECT_GT(qRed(amber), 200);
    EXPECT_GT(qGreen(amber), 150);
    // The three bounds together describe amber: a white or grey dot fails on blue, a green one on
    // red, and a red one on green.
    EXPECT_LT(qBlue(amber), 100);

    // The next attempt pulses again; leaving the wait stops it.
    overlay_->inject_island_event("set-reconnecting");
    // The island is already in the connecting state, so the state cannot tell whether the repeated
    // event did anything; the running animation is what shows it.
    ASSERT_TRUE(wait_until([&] { return animations() == Json::parse(R"([["status-dot", 4200]])"); }));
    overlay_->inject_island_event("set-online");
    ASSERT_TRUE(wait_until([&] { return state() == "online"; }));
    EXPECT_TRUE(wait_until([&] { return animations() == Json::array(); }));
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
