// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// Dictation hosted by the island: the recogniser backend over the scripted
// speech runtime, the shipped island page and the shipped chat page in real
// web views, a second page standing for another page of the program, the
// island's backend client on the Node socket.io fake (whose stream
// announcements open and close push-to-talk), and real keys from xdotool on
// a private X server with a window manager (push-to-talk, typing into the
// composer after its keyboard hand-over, the keyboard moving to another X
// client).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QWidget>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/helpers/localization.h"
#include "app/modules/voice_dictation_windows.h"
#include "app/modules/voice_main_thread.h"
#include "app/ui/chat_widget_overlay.h"
#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/hosts/chat_widget_host.h"
#include "island/hosts/island_dictation_host.h"
#include "island/hosts/island_push_to_talk.h"
#include "island/island_queue_fixture.h"
#include "net/node_peer.h"
#include "platform/fake_audio_endpoints.h"
#include "platform/fake_speech_runtime.h"
#include "support/private_display.h"
#include "support/window_manager.h"

namespace stelvane {

namespace island_test {
namespace {

// Follows dictation from the microphone button or the push-to-talk keys to the text in a page.
// Speech is fired by the fake runtime, passes through the recogniser backend and the host, and
// reaches the page that started the dictation, where the tests read the field back by script. Keys
// travel from xdotool through the X server to Qt and appear as begin and end calls in the page.
// The overlay, the backend fake and the runtime are shared by the suite, so session counts are
// compared with a value read earlier, and SetUp and TearDown put back languages, stream, keys and
// focus.
const PrivateDisplayRequest island_dictation_display({"1600x900x24"}, true);

// Wraps the page's two push-to-talk functions so that each call is noted and then passed on. The
// flag stops a second run from wrapping the wrappers, which would note each call twice.
const char* const RECORDERS = R"JS(
  if (!window.__recorded) {
    window.__recorded = true;
    window.__native = [];
    var b = window.__vtPttBegin, e = window.__vtPttEnd;
    window.__vtPttBegin = function () { window.__native.push(['begin']); return b.apply(this, arguments); };
    window.__vtPttEnd = function (d) { window.__native.push(['end', d]); return e.apply(this, arguments); };
  }
)JS";

// Offers the three voice handlers but only lists what they are given, so a test can compare the
// exact calls and their order.
const char* const OTHER_PAGE = R"HTML(<!doctype html><html><body><script>
  window.__got = [];
  window.__stelvaneVoice = {
    onPartial: function (t) { window.__got.push(['onPartial', t]); },
    onFinal: function (t) { window.__got.push(['onFinal', t]); },
    onError: function (c) { window.__got.push(['onError', c]); }
  };
</script></body></html>)HTML";

// Counts what the keyboard delivered to the program, so a test knows when X
// has handed over everything it sent.
class KeyWatch final : public QObject {
public:
    // Installed on the application, so it sees keys for whichever window has the focus. Callers
    // look for growth in the counters rather than exact values, because one key press can pass the
    // filter for more than one receiver.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F1 && key->isAutoRepeat() && event->type() == QEvent::KeyPress) ++f1_repeats;
            if (key->key() == Qt::Key_F12 && event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) ++markers;
        }
        // False lets the event continue to its receiver, so watching does not change what the
        // program does with the key.
        return false;
    }
    int f1_repeats = 0;
    int markers = 0;
};

// Must be set and listening before the overlay is built, because SocketController reads its
// address without a null check.
NodePeer* backend = nullptr;

// The island's backend client talks to the Node socket.io fake; the test
// connects it once the island is up.
class SocketController final : public OverlayController {
public:
    // Gives the overlay a client aimed at the local fake. The empty fetcher answers dashboard
    // requests with nothing, so they need no server.
    void initialize_websocket_monitor(TransparentOverlay& overlay) override {
        BackendClientEnvironment env;
        env.api_host = backend->http_url();
        env.handlers = make_program_event_handlers();
        env.probe_timeout_ms = 3000;
        env.me_timeout_ms = 5000;
        overlay.set_ws_client(std::make_unique<SimpleWebSocketClient>(std::string("good-token"), backend->http_url(),
                                                                      overlay.backend_view(), Json(), env));
        overlay.ws_client()->core().dashboard().set_fetcher(
            [](const std::string&, const std::string&, const Json&) { return std::optional<Json>(); });
    }
    // Left empty so that the connection is made by the explicit connect() in SetUpTestSuite, after
    // the overlay's page has loaded.
    void start_ws_connect_sequence(TransparentOverlay&, const std::string&, std::function<void()>, bool) override {}
    void open_connect(TransparentOverlay&) override {}
};

class IslandDictationTest : public ::testing::Test {
public:
    // The order matters here: endpoints and speech runtime come before the dictation host that
    // uses them, and environment folders and backend before the overlay that reads them.
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_dictation_display.ok());
        ensure_voice_main_dispatcher();
        endpoints_ = std::make_shared<FakeAudioEndpoints>();
        // One microphone is the default for both roles, and the platform's microphone list below
        // repeats the same id.
        endpoints_->set_endpoints({{"{0.0.1.00000000}.{aaaa}", "Headset"}});
        endpoints_->set_default(AudioDeviceRole::Console, "{0.0.1.00000000}.{aaaa}");
        endpoints_->set_default(AudioDeviceRole::Multimedia, "{0.0.1.00000000}.{aaaa}");
        set_audio_endpoints(endpoints_);
        runtime_ = std::make_shared<FakeSpeechRuntime>();
        auto platform = std::make_shared<DictationPlatform>();
        // The reported name selects the entry of the same name in backends, so the Windows
        // recogniser runs over the fake runtime on whatever system runs the tests.
        platform->system_name = [] { return std::string("Windows"); };
        // The entry pairs a function that makes the recogniser with one that lists the
        // microphones.
        platform->backends["Windows"] = {
            [](VoiceTextCallback partial, VoiceTextCallback final_text,
               VoiceTextCallback error) -> std::unique_ptr<VoiceDictationBackend> {
                WindowsVoiceDictation::Options options;
                options.runtime = runtime_;
                return std::make_unique<WindowsVoiceDictation>(std::move(partial), std::move(final_text),
                                                               std::move(error), options);
            },
            [] {
                return std::vector<MicrophoneEntry>{{"{0.0.1.00000000}.{aaaa}", "Headset"}};
            }};
        host_ = std::make_shared<IslandDictationHost>(platform);

        env_ = new EnvGuard;
        folder_ = new TempDir;
        // Application data goes to a temporary folder, which has to be in place before the overlay
        // is constructed.
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        OverlaySubsystems subsystems;
        backend = new NodePeer("realtime/server.js");
        ASSERT_GT(backend->wait_listening(), 0);
        subsystems.controller = std::make_shared<SocketController>();
        subsystems.dictation = host_;
        overlay_ = new TransparentOverlay(false, test_environment(folder_->path()), subsystems);
        overlay_->show();
        // Besides the loaded page, this waits until the window is practically opaque, so the tests
        // do not begin while it fades in.
        ASSERT_TRUE(
            wait_until([] { return overlay_->page_loaded() && overlay_->windowOpacity() > 0.99; }, PAGE_LOAD_BOUND_MS));
        ASSERT_TRUE(overlay_->ws_client()->connect());
        ASSERT_TRUE(wait_until(
            [] {
                // The bridge, the voice object and the push-to-talk log are set up by the page's
                // scripts, and the tests use all three. js() may return no value within its two
                // seconds, which counts as not ready.
                auto v = js(page(), "!!(window.stelvaneNative && window.__stelvaneVoice && window.__vtPttLog)", 2000);
                return v && v->toBool();
            },
            30000));
        keys_ = new KeyWatch;
        qApp->installEventFilter(keys_);
        window_ = new QWidget;  // any window of the program
        window_->setWindowTitle("program window");
        window_->setGeometry(100, 400, 400, 200);
        window_->show();
    }
    // The overlay goes before the backend its client is connected to, and the environment is put
    // back after the temporary folder is gone. Deleting the key watcher also removes it from the
    // application.
    static void TearDownTestSuite() {
        delete window_;
        delete keys_;
        delete overlay_;
        overlay_ = nullptr;
        host_.reset();
        delete backend;
        backend = nullptr;
        delete folder_;
        delete env_;
        set_audio_endpoints(nullptr);
    }

protected:
    // Undoes what an earlier test may have left: a runtime scripted to fail, a microphone still
    // listening, text in the composer or a detached stream.
    void SetUp() override {
        runtime_->script_language(std::string("en-US"), FakeSpeechRuntime::compiles("en-US"));
        runtime_->script_language(std::string("es-ES"), FakeSpeechRuntime::compiles("es-ES"));
        runtime_->script_start(FakeSpeechRuntime::StartScript::Succeeds);
        // Setting the log's length to 0 empties the array the page already holds, whereas a new
        // array could leave the page writing to the old one.
        js(page(),
           "window.__native=[];window.__vtPttLog.length=0;document.getElementById('producer-input').value='';"
           "var m=document.getElementById('producer-mic');if(m.dataset.state==='listening')m.click();");
        set_detached(false);
        backend_stream(std::string("stream-1"));
    }
    // A test that stopped at a failed ASSERT may leave F1 or Shift held, and the X server would
    // carry that into the next test. Focus returns to the program before settle_keys(), because
    // the F12 marker counts only when this program receives it.
    void TearDown() override {
        for (const char* key : {"F1", "shift"}) xdotool({"keyup", key});
        focus_program_window();
        settle_keys();
        host_->stop_voice_dictation(*overlay_);
    }
    // The window manager grants focus some time after the request, and a key sent before that
    // would go to another window.
    static void focus_program_window() {
        window_->activateWindow();
        ASSERT_TRUE(wait_until([] { return QApplication::focusWindow() == window_->windowHandle(); }, 10000));
    }

    static QWebEnginePage* page() { return overlay_->island_web_page(); }
    static std::string composer() {
        const Json v = js_json(page(), "document.getElementById('producer-input').value");
        return v.is_string() ? v.get<std::string>() : std::string("<no composer>");
    }
    static bool composer_is(const std::string& text) {
        return wait_until([&] { return composer() == text; }, 10000);
    }
    // The backend announces the stream (or that there is none); the client's
    // handlers take it on their own thread.
    static void backend_stream(const std::optional<std::string>& id) {
        // An id is announced as a live stream in a status response, and no id as the separate
        // inactive event.
        if (id) {
            const Json status = {{"connected", true},
                                 {"twitchUserId", "t-1"},
                                 {"activeStreamId", *id},
                                 {"activeStream", {{"status", "live"}, {"startedAt", "2026-01-01T00:00:00Z"}}}};
            backend->command({{"cmd", "emit"}, {"event", "status:response"}, {"args", Json::array({status})}});
        } else {
            backend->command({{"cmd", "emit"}, {"event", "stream:inactive"}, {"args", Json::array({Json::object()})}});
        }
        // Keys pressed before the client has taken the event would be judged by the previous
        // stream state.
        ASSERT_TRUE(wait_until([&] { return stream_state().current_stream_id() == id; }, 10000));
    }
    // The streamer's own detach, which no backend event undoes.
    static void set_detached(bool detached) { stream_state().set_manual_stream_detached(detached); }
    static BackendHandlerState& stream_state() { return overlay_->ws_client()->core().handler_state(); }
    // Everything sent before has reached the filters, and the scripts they
    // ran are before the next page read.
    static void settle_keys() {
        // F12 travels the same way as the earlier keys and arrives after them, so its release
        // shows that they have been delivered.
        const int before = keys_->markers;
        xdotool({"key", "F12"});
        ASSERT_TRUE(wait_until([&] { return keys_->markers > before; }, 5000));
    }
    // Takes the total number of starts, not an increase, so callers add to a count read before.
    // The active check is needed too, because a start that failed is also counted.
    static bool started(int count) {
        return wait_until([&] { return runtime_->session_starts() == count && host_->session_active(); }, 10000);
    }
    static void click_mic() { js(page(), "document.getElementById('producer-mic').click()"); }

    static inline std::shared_ptr<FakeSpeechRuntime> runtime_;
    static inline std::shared_ptr<FakeAudioEndpoints> endpoints_;
    static inline std::shared_ptr<IslandDictationHost> host_;
    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline TransparentOverlay* overlay_ = nullptr;
    static inline KeyWatch* keys_ = nullptr;
    static inline QWidget* window_ = nullptr;
};

// Each transcript goes through a full round: click to start, partial text, final text, click to
// stop. The other page is open throughout and must receive nothing.
TEST_F(IslandDictationTest, TheIslandMicrophoneDictatesIntoTheComposerOnly) {
    QWebEnginePage other;
    other.setHtml(QString::fromUtf8(OTHER_PAGE), QUrl("http://127.0.0.1/other"));
    ASSERT_TRUE(wait_until([&] { return js_json(&other, "window.__got").is_array(); }, 15000));

    // These texts would be altered or would break the script if they were put into it without
    // proper escaping: quotes, backslashes, line breaks, multi-byte characters and a closing
    // script tag. The literal with the accented n is split in two because the letter a is a hex
    // digit and would otherwise be read as part of the escape.
    const std::vector<std::string> transcripts = {
        "she said \"hi\" and 'bye'",
        "C:\\temp\\new \\n not a break",
        "line one\nline two\r\nthree",
        "ma\xC3\xB1"
        "ana caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4 \xE4\xB8\xAD\xE6\x96\x87",
        std::string(200, 'x'),
        "</script><b>&amp;</b>"};
    int starts = runtime_->session_starts();
    for (const std::string& text : transcripts) {
        SCOPED_TRACE(text);
        // Dictation is added to what the field holds, so the previous round's text has to go
        // first.
        js(page(), "document.getElementById('producer-input').value=''");
        click_mic();
        ASSERT_TRUE(started(++starts));
        EXPECT_EQ(js_json(page(), "document.getElementById('producer-mic').dataset.state"), "listening");
        runtime_->fire_hypothesis(std::string("par"));
        ASSERT_TRUE(composer_is(std::string("par")));
        // The mark tells provisional text from written text, and the final result below takes the
        // place of "par" instead of following it.
        EXPECT_EQ(js_json(page(), "document.getElementById('producer-input').dataset.voicePartial"), "true");
        runtime_->fire_result(SpeechResult{text, SpeechResultStatus::Success});
        // A text field keeps its line breaks as bare line feeds.
        std::string shown = text;
        // Drops the carriage return of each pair, so "two\r\nthree" is expected as "two\nthree".
        for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
        ASSERT_TRUE(composer_is(shown));
        click_mic();
        ASSERT_TRUE(wait_until([] { return !host_->session_active(); }, 10000));
    }
    // Text already written stays, the dictated text follows it.
    js(page(), "document.getElementById('producer-input').value='Hola'");
    click_mic();
    ASSERT_TRUE(started(++starts));
    // The page puts the space between the two itself, since the result is just "mundo".
    runtime_->fire_result(SpeechResult{std::string("mundo"), SpeechResultStatus::Success});
    EXPECT_TRUE(composer_is("Hola mundo"));
    EXPECT_EQ(js_json(&other, "window.__got"), Json::array());
}

TEST_F(IslandDictationTest, AnotherPageGetsItsOwnResultsAndAGonePageIsNotTheIsland) {
    LogCapture logs;
    auto other = std::make_unique<QWebEnginePage>();
    other->setHtml(QString::fromUtf8(OTHER_PAGE), QUrl("http://127.0.0.1/other"));
    ASSERT_TRUE(wait_until([&] { return js_json(other.get(), "window.__got").is_array(); }, 15000));
    const int starts = runtime_->session_starts();
    // Names the receiving page explicitly, so results must go there although the island page is
    // open too.
    host_->start_voice_dictation_for_page(*overlay_, "en-US", std::nullopt, other.get());
    ASSERT_TRUE(started(starts + 1));
    runtime_->fire_hypothesis(std::string("par\"t"));
    // The text holds a backslash followed by the letter n, which must arrive as those two
    // characters and not as a line break.
    runtime_->fire_result(SpeechResult{std::string("fi\\nal \xC3\xB1"), SpeechResultStatus::Success});
    const Json expected =
        Json::array({Json::array({"onPartial", "par\"t"}), Json::array({"onFinal", "fi\\nal \xC3\xB1"})});
    EXPECT_TRUE(wait_until([&] { return js_json(other.get(), "window.__got") == expected; }, 10000))
        << js_json(other.get(), "window.__got").dump();

    // The page goes while its dictation runs: what comes later is dropped.
    other.reset();
    runtime_->fire_result(SpeechResult{std::string("late"), SpeechResultStatus::Success});
    // The log line shows that the late result was handled and dropped. Without waiting for it, an
    // empty composer could just mean that the result had not come yet.
    EXPECT_TRUE(wait_until([&] { return logs.contains_substring("[voice] emit onFinal failed"); }, 10000));
    EXPECT_EQ(composer(), "");

    // The next start from the island page takes the results back.
    click_mic();
    ASSERT_TRUE(started(starts + 2));
    runtime_->fire_result(SpeechResult{std::string("isla"), SpeechResultStatus::Success});
    EXPECT_TRUE(composer_is("isla"));
}

// Records what the island page's voice object is given, beside what it does.
const char* const ISLAND_VOICE_RECORDER = R"JS(
  if (!window.__voiceRecorded) {
    window.__voiceRecorded = true;
    window.__voiceGot = [];
    var v = window.__stelvaneVoice;
    ['onPartial', 'onFinal', 'onError'].forEach(function (h) {
      var f = v[h];
      v[h] = function (x) { window.__voiceGot.push([h, x]); return f.apply(this, arguments); };
    });
  }
  window.__voiceGot.length = 0;
)JS";

TEST_F(IslandDictationTest, TheChatPageDictatesIntoItsOwnComposerAndAClosedPanelGetsNothing) {
    // Records the island page's handlers, because an empty composer alone would not reveal a call
    // that wrote nothing.
    js(page(), ISLAND_VOICE_RECORDER);
    auto& chat = dynamic_cast<ChatWidgetHost&>(*overlay_->subsystems().chat);
    chat.set_chat_widget_enabled(*overlay_, true);
    auto* panel = dynamic_cast<ChatWidgetOverlay*>(chat.chat_widget());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wait_until([&] { return panel->native_ready(); }, 30000));
    QWebEnginePage* chat_page = panel->page();
    auto chat_composer = [&] {
        const Json v = js_json(chat_page, "document.getElementById('composerInput').value");
        return v.is_string() ? v.get<std::string>() : std::string("<no composer>");
    };
    auto chat_composer_is = [&](const std::string& text) {
        return wait_until([&] { return chat_composer() == text; }, 10000);
    };
    auto click_chat_mic = [&] { js(chat_page, "document.getElementById('micButton').click()"); };
    auto mic_state = [&] { return js_json(chat_page, "document.getElementById('micButton').dataset.state"); };

    int starts = runtime_->session_starts();
    js(chat_page, "document.getElementById('composerInput').value='Hola'");
    click_chat_mic();
    ASSERT_TRUE(started(++starts));
    EXPECT_EQ(mic_state(), "listening");
    runtime_->fire_hypothesis(std::string("qu\xC3\xA9 \"tal\""));
    // The partial follows the "Hola" already in the field, and the final below replaces the
    // partial while keeping that word.
    ASSERT_TRUE(chat_composer_is("Hola qu\xC3\xA9 \"tal\""));
    EXPECT_EQ(js_json(chat_page, "document.getElementById('composerInput').dataset.voicePartial"), "true");
    runtime_->fire_result(SpeechResult{std::string("qu\xC3\xA9 tal\nC:\\x"), SpeechResultStatus::Success});
    ASSERT_TRUE(chat_composer_is("Hola qu\xC3\xA9 tal\nC:\\x"));
    // A final result removes the mark, and a missing dataset entry reads back as null.
    EXPECT_EQ(js_json(chat_page, "document.getElementById('composerInput').dataset.voicePartial"), Json());
    // The next utterance of the same dictation follows the first.
    runtime_->fire_result(SpeechResult{std::string(200, 'y'), SpeechResultStatus::Success});
    ASSERT_TRUE(chat_composer_is("Hola qu\xC3\xA9 tal\nC:\\x " + std::string(200, 'y')));
    click_chat_mic();
    ASSERT_TRUE(wait_until([] { return !host_->session_active(); }, 10000));
    EXPECT_EQ(mic_state(), "idle");

    // A recogniser that cannot start: the chat page reads why, in its language.
    // The language changes as the streamer changes it, through the program,
    // which also pushes its language to a new panel once more a moment later.
    struct LanguageScope {
        TempDir folder;  // the choice is persisted: kept out of the program's folder
        // Read while the object is being built, before the test changes the language.
        std::string before = overlay_->_menu_language();
        LanguageScope() {
            set_config_path_provider([f = folder.file("widget_config.json")] { return f; });
        }
        // The language is put back while the temporary settings path still applies, so this write
        // stays out of the program's folder too. The path provider is reset after it.
        ~LanguageScope() {
            overlay_->apply_ui_language(Json(before));
            set_config_path_provider({});
        }
    } language_scope;
    runtime_->script_start(FakeSpeechRuntime::StartScript::OtherError);
    // Reads the three values in one script, so they describe the same moment.
    const QString shown =
        "[document.getElementById('voiceError').hidden,"
        "document.getElementById('voiceError').dataset.code,"
        "document.getElementById('voiceError').textContent]";
    for (const char* lang : {"es", "en"}) {
        SCOPED_TRACE(lang);
        overlay_->apply_ui_language(Json(lang));
        // The language reaches the page some time after the call, and an error raised earlier
        // would be shown in the previous one.
        ASSERT_TRUE(wait_until([&] { return js_json(chat_page, "document.documentElement.lang") == lang; }, 10000));
        // Both rounds end with the same code, so a leftover from the Spanish round would satisfy
        // the wait of the English round at once.
        js(chat_page,
           "document.getElementById('voiceError').hidden=true;delete "
           "document.getElementById('voiceError').dataset.code");
        click_chat_mic();
        ASSERT_TRUE(wait_until([&] { return js_json(chat_page, shown)[1].is_string(); }, 10000));
        const Json error = js_json(chat_page, shown);
        EXPECT_EQ(error[0], false);
        EXPECT_EQ(error[1], "start_failed");
        EXPECT_EQ(error[2], std::string(lang) == "es" ? "No se pudo iniciar el dictado por voz."
                                                      : "Voice dictation could not start.");
        EXPECT_EQ(mic_state(), "idle");
    }
    // Every code reads as its own message in both languages.
    for (const char* lang : {"es", "en"}) {
        overlay_->apply_ui_language(Json(lang));
        ASSERT_TRUE(wait_until([&] { return js_json(chat_page, "document.documentElement.lang") == lang; }, 10000));
        // A set keeps one copy of equal texts. With ten known codes and one unknown, its size is
        // 11 only when no two of them share a message.
        std::set<std::string> texts;
        for (const char* c : {"unsupported_platform", "start_failed", "device_unavailable",
                              "speech_permission_required", "not_supported", "bundle_required", "signing_required",
                              "not-allowed", "recognition_error", "no_audio_input", "something_new"}) {
            js(chat_page, QString("window.__stelvaneVoice.onError('%1')").arg(c));
            const Json error = js_json(chat_page, shown);
            EXPECT_EQ(error[1], c);
            texts.insert(error[2].get<std::string>());
        }
        EXPECT_EQ(texts.size(), 11u) << lang;  // the unknown code reads as the general failure
    }
    runtime_->script_start(FakeSpeechRuntime::StartScript::Succeeds);
    // Covers the whole test so far: neither the results nor the errors of the chat page reached
    // the island page.
    EXPECT_EQ(js_json(page(), "window.__voiceGot"), Json::array());
    EXPECT_EQ(composer(), "");

    // The panel closes while its dictation runs: what the recogniser still
    // reports reaches neither the gone page nor the island page.
    LogCapture logs;
    starts = runtime_->session_starts();  // the failed starts counted too
    click_chat_mic();
    ASSERT_TRUE(started(starts + 1));
    // Becomes null when the page is destroyed, so the test can tell when the late results have no
    // receiver left.
    QPointer<QWebEnginePage> gone(chat_page);
    chat.set_chat_widget_enabled(*overlay_, false);
    ASSERT_TRUE(wait_until(
        [&] {
            // Objects released with deleteLater wait for a deferred event that nested event
            // processing may hold back, so it is sent here explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone.isNull();
        },
        20000));
    runtime_->fire_hypothesis(std::string("late partial"));
    runtime_->fire_result(SpeechResult{std::string("late final"), SpeechResultStatus::Success});
    // The partial was fired first, so once the line for the final is logged, the line for the
    // partial is expected without a wait of its own.
    EXPECT_TRUE(wait_until([&] { return logs.contains_substring("[voice] emit onFinal failed"); }, 10000));
    EXPECT_TRUE(logs.contains_substring("[voice] emit onPartial failed"));
    // Leaves time for a wrongly redirected result to reach the island page before its list is
    // checked.
    process_events_for(100);
    EXPECT_EQ(js_json(page(), "window.__voiceGot"), Json::array());
    EXPECT_EQ(composer(), "");
}

TEST_F(IslandDictationTest, AStopInTheSameTurnAsItsStartNeverOpensTheMicrophone) {
    const int starts = runtime_->session_starts();
    // The event loop does not run between this start and the stop, so the start is withdrawn
    // before it has had its turn.
    host_->start_voice_dictation(*overlay_, "en-US", std::nullopt);
    host_->stop_voice_dictation(*overlay_);
    // A later start runs after the withdrawn one had its turn.
    host_->start_voice_dictation(*overlay_, "es-ES", std::nullopt);
    ASSERT_TRUE(started(starts + 1));
    process_events_for(0);
    // Checked again after another pass of the event loop, in case the withdrawn start ran late. A
    // count of one with "es-ES" as the newest recogniser shows that just the second request was
    // carried out.
    EXPECT_EQ(runtime_->session_starts(), starts + 1);
    EXPECT_EQ(runtime_->created().back(), std::optional<std::string>("es-ES"));

    // Two starts in one turn both run; the second replaces the first.
    const int stops = runtime_->session_stops();
    host_->start_voice_dictation(*overlay_, "en-US", std::nullopt);
    host_->start_voice_dictation(*overlay_, "es-ES", std::nullopt);
    // One start from the first half and two from here make three.
    ASSERT_TRUE(started(starts + 3));
    // The session left open by the first half is stopped by the first of these starts, and that
    // one by the second, which gives two stops.
    EXPECT_EQ(runtime_->session_stops(), stops + 2);
    EXPECT_EQ(runtime_->created().back(), std::optional<std::string>("es-ES"));
}

// Checks that an error already on screen changes with the language, and then that each known code
// has a text of its own rather than the general one.
TEST_F(IslandDictationTest, ErrorsReadInTheIslandLanguage) {
    runtime_->script_start(FakeSpeechRuntime::StartScript::OtherError);
    overlay_->inject_island_event("set-language", Json{{"language", "es"}});
    click_mic();
    const QString code = "document.getElementById('producer-voice-error').dataset.code";
    ASSERT_TRUE(wait_until([&] { return js_json(page(), code).is_string(); }, 10000));
    const std::string failed = js_json(page(), code);
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-voice-error').hidden"), false);
    // Kept for the comparison after the switch to English. No new error is raised in between, so a
    // different text must come from the language change alone.
    const std::string spanish = js_json(page(), "document.getElementById('producer-voice-error').textContent");
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-mic').dataset.state"), "idle");
    overlay_->inject_island_event("set-language", Json{{"language", "en"}});
    EXPECT_TRUE(wait_until(
        [&] {
            const Json text = js_json(page(), "document.getElementById('producer-voice-error').textContent");
            return text.is_string() && text != spanish && !text.get<std::string>().empty();
        },
        10000));
    // Every code has its own text in both languages, none falls back.
    for (const char* c :
         {"unsupported_platform", "start_failed", "device_unavailable", "speech_permission_required", "not_supported",
          "bundle_required", "signing_required", "not-allowed", "recognition_error", "no_audio_input"}) {
        for (const char* lang : {"es", "en"}) {
            overlay_->inject_island_event("set-language", Json{{"language", lang}});
            js(page(), QString("window.__stelvaneVoice.onError('%1')").arg(c));
            const Json shown = js_json(page(),
                                       "[document.getElementById('producer-voice-error').textContent,"
                                       "document.getElementById('producer-voice-error').dataset.code]");
            EXPECT_EQ(shown[1], c);
            // Compares with the general failure text of the same language, which is what a code
            // without its own message would show.
            EXPECT_NE(shown[0], std::string(lang) == "es" ? "El dictado por voz falló." : "Voice dictation failed.")
                << c << " " << lang;
        }
    }
    // The page is shared by the suite, so it is left in Spanish and not in the last language of
    // the loop.
    overlay_->inject_island_event("set-language", Json{{"language", "es"}});
    EXPECT_FALSE(failed.empty());
}

TEST_F(IslandDictationTest, TheComposerHandOverFocusesTheComposerWithTheCaretAtTheEnd) {
    // The composer has to be visible to take the focus. It starts out blurred with known text, so
    // focus and caret position can be put down to the hand-over.
    js(page(),
       "if(document.getElementById('producer').hidden)document.getElementById('producer-toggle').click();"
       "var i=document.getElementById('producer-input');i.value='pre';i.blur();");
    // Enabling does nothing while the capture is held, so one left by an earlier test is released
    // first.
    host_->_release_composer_keyboard_capture(*overlay_);
    js(page(), "window.stelvaneNative.setComposerKeyboardCapture(true)");
    ASSERT_TRUE(wait_until([] { return host_->composer_capture_active(); }, 10000));
    ASSERT_TRUE(wait_until(
        [] {
            // The caret is expected at 3, the length of "pre".
            const Json s = js_json(page(),
                                   "[document.activeElement===document.getElementById('producer-input'),"
                                   "document.getElementById('producer-input').selectionStart]");
            return s == Json::array({true, 3});
        },
        10000));
    // Focus within the page is not enough for typing: the window itself must also hold the
    // keyboard.
    ASSERT_TRUE(wait_until([] { return QApplication::focusWindow() == overlay_->windowHandle(); }, 10000));
    // Typing with the pointer away from the island (where clicks pass through
    // it) lands in the composer after what was there.
    QCursor::setPos(20, 880);
    ASSERT_TRUE(wait_until([] { return !overlay_->subsystems().window->mouse_events_enabled(); }, 10000));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Hi there"}));
    settle_keys();
    EXPECT_TRUE(composer_is("preHi there")) << composer();
    // Three characters of "pre" and eight of "Hi there" place the caret at 11.
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-input').selectionStart"), 11);
    // A second enabling request while the hand-over holds does nothing.
    js(page(), "document.getElementById('producer-input').setSelectionRange(0, 0)");
    js(page(), "window.stelvaneNative.setComposerKeyboardCapture(true)");
    process_events_for(50);
    // The caret was moved to 0 as a probe. A repeated hand-over would have put it back at the end,
    // at 11.
    EXPECT_EQ(js_json(page(), "document.getElementById('producer-input').selectionStart"), 0);
}

// One row of the key-order table. allowed says whether a stream is announced beforehand, and
// begins whether the page should then see a turn.
struct Chord {
    const char* name;
    std::vector<QStringList> steps;  // xdotool argument lists; {"hold"} waits for F1 repeats
    bool allowed;
    bool begins;
};

TEST_F(IslandDictationTest, PushToTalkKeyOrdersGiveOneBeginAndOneEnd) {
    focus_program_window();

    const QStringList shift_down = {"keydown", "shift"}, shift_up = {"keyup", "shift"};
    const QStringList f1_down = {"keydown", "F1"}, f1_up = {"keyup", "F1"};
    // A turn opens when F1 goes down while Shift is held, and it ends at the release of whichever
    // key comes up first. F1 pressed before Shift opens none, and auto-repeat of a held F1 must
    // not add further begins.
    const std::vector<Chord> chords = {
        {"shift then F1, F1 up first", {shift_down, f1_down, f1_up, shift_up}, true, true},
        {"shift then F1, shift up first", {shift_down, f1_down, shift_up, f1_up}, true, true},
        {"F1 then shift", {f1_down, shift_down, shift_up, f1_up}, true, false},
        {"held with repeats", {shift_down, f1_down, {"hold"}, f1_up, shift_up}, true, true},
        {"held with repeats, shift up first", {shift_down, f1_down, {"hold"}, shift_up, f1_up}, true, true},
        {"no stream", {shift_down, f1_down, f1_up, shift_up}, false, false},
    };
    for (const Chord& chord : chords) {
        SCOPED_TRACE(chord.name);
        js(page(), RECORDERS);
        js(page(), "window.__native=[];window.__vtPttLog.length=0;");
        // Set before the keys, and backend_stream() returns once the client has taken it, so the
        // chord is judged by the intended stream state.
        backend_stream(chord.allowed ? std::optional<std::string>("stream-1") : std::nullopt);
        for (const QStringList& step : chord.steps) {
            if (step == QStringList{"hold"}) {
                // No key is sent in this step: F1 is still down and the X server repeats it. Two
                // more repeats show that the program has really seen the key held.
                const int repeats = keys_->f1_repeats;
                ASSERT_TRUE(wait_until([&] { return keys_->f1_repeats >= repeats + 2; }, 10000)) << "no auto-repeat";
            } else {
                ASSERT_TRUE(xdotool(step));
            }
        }
        settle_keys();
        // A normal release submits the turn, so the single end carries submit true and cancel
        // false.
        const Json expected =
            chord.begins
                ? Json::array({Json::array({"begin"}), Json::array({"end", {{"submit", true}, {"cancel", false}}})})
                : Json::array();
        EXPECT_EQ(js_json(page(), "window.__native"), expected);
        const Json turns = js_json(page(), "window.__vtPttLog");
        // The page's own log must agree with the recorder: one entry for the begin and one for the
        // end.
        EXPECT_EQ(turns.size(), chord.begins ? 2u : 0u) << turns.dump();
        // Checked after each chord, because a session left open would affect the next row.
        EXPECT_FALSE(host_->push_to_talk()->session_open());
    }

    // The backend announces a stream again: the chord opens a turn; a
    // stream the user detached offers none, whatever the backend says.
    const Json turn =
        Json::array({Json::array({"begin"}), Json::array({"end", {{"submit", true}, {"cancel", false}}})});
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "announced");
        js(page(), "window.__native=[];");
        backend_stream(std::string("stream-2"));
        // Comes after the announcement has been taken, so the stream is known and it is the detach
        // that holds the turn back.
        set_detached(detached);
        for (const QStringList& step : {shift_down, f1_down, f1_up, shift_up}) ASSERT_TRUE(xdotool(step));
        settle_keys();
        EXPECT_EQ(js_json(page(), "window.__native"), detached ? Json::array() : turn);
    }
}

// Cancels a turn while both keys are still down, then tries F1 again under the same Shift press.
TEST_F(IslandDictationTest, ACancelFromThePageEndsTheTurnAndBlocksUntilTheKeysAreUp) {
    focus_program_window();
    ASSERT_TRUE(xdotool({"keydown", "shift"}));
    ASSERT_TRUE(xdotool({"keydown", "F1"}));
    settle_keys();
    // The turn must be open in the page before it can be cancelled from there.
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__native.length") == 1; }, 10000));
    // The page's coordinator started dictation for the turn.
    ASSERT_TRUE(wait_until([] { return host_->session_active(); }, 10000));
    js(page(), "window.stelvaneNative.notifyPttCancelled()");
    // Waits for the cancel to reach the host, since keys sent earlier could still be handled as
    // part of the running turn.
    ASSERT_TRUE(wait_until([] { return host_->push_to_talk()->blocked(); }, 10000));
    ASSERT_TRUE(xdotool({"keyup", "F1"}));
    ASSERT_TRUE(xdotool({"keydown", "F1"}));  // again while Shift is held: refused
    ASSERT_TRUE(xdotool({"keyup", "F1"}));
    ASSERT_TRUE(xdotool({"keyup", "shift"}));
    settle_keys();
    // The second F1 adds no entry, and the release of the keys does not add a submitting end after
    // the cancelled one.
    EXPECT_EQ(js_json(page(), "window.__native"),
              Json::array({Json::array({"begin"}), Json::array({"end", {{"submit", false}, {"cancel", true}}})}));
    // Read after settle_keys(), when both releases have arrived and the block is lifted.
    EXPECT_FALSE(host_->push_to_talk()->blocked());
    // The coordinator discarded the turn and stopped the dictation.
    EXPECT_TRUE(wait_until([] { return !host_->session_active(); }, 10000));
    EXPECT_EQ(composer(), "");
}

TEST_F(IslandDictationTest, AKeyboardMovedToAnotherClientEndsTheTurnWithCancel) {
    focus_program_window();
    ASSERT_TRUE(xdotool({"keydown", "shift"}));
    ASSERT_TRUE(xdotool({"keydown", "F1"}));
    settle_keys();
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__native.length") == 1; }, 10000));

    QProcess other;
    // A separate process with its own X window, so activating it takes the keyboard away from the
    // whole program and not just from one of its windows.
    other.start("xmessage", {"-title", "elsewhere", "-geometry", "300x100+900+500", "another client"});
    ASSERT_TRUE(other.waitForStarted(5000));
    // The process may be running before its window exists, so the search is repeated until it
    // finds the title.
    ASSERT_TRUE(wait_until([] { return xdotool({"search", "--name", "^elsewhere$"}); }, 10000));
    xdotool({"search", "--name", "^elsewhere$", "windowactivate"});
    ASSERT_TRUE(wait_until([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 10000));
    // The second entry is the end of the turn. It has to appear while both keys are still held, so
    // the loss of the keyboard is what caused it.
    ASSERT_TRUE(wait_until([] { return js_json(page(), "window.__native.length") == 2; }, 10000));
    // The releases go to the other client; nothing more reaches the page.
    ASSERT_TRUE(xdotool({"keyup", "F1"}));
    ASSERT_TRUE(xdotool({"keyup", "shift"}));
    other.kill();
    other.waitForFinished(5000);
    // The F12 marker of settle_keys() has to be received by this program, which needs the focus
    // back first.
    focus_program_window();
    settle_keys();
    EXPECT_EQ(js_json(page(), "window.__native"),
              Json::array({Json::array({"begin"}), Json::array({"end", {{"submit", false}, {"cancel", true}}})}));
    // Both releases went to the other client, so these flags must have been cleared by the focus
    // change. A flag left set would make the program take a key as still held.
    EXPECT_FALSE(host_->push_to_talk()->shift_down());
    EXPECT_FALSE(host_->push_to_talk()->f1_down());
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
