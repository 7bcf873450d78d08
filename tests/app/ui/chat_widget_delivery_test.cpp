// ctest: TIMEOUT 240
// The chat panel's page handshake and event delivery in a real web view under
// Xvfb with the shipped chat page: the settings, the "bootstrap" visibility
// and the replay of the newest 300 events at ready; one script in flight,
// 12 ms apart, each carrying what is queued when it starts (at most 100),
// the queue's newest 400 with one warning per overflow; a raid's burst in
// the feed whole and in order; a stalled page given up after the safety
// time-out; delivery after a renderer kill, the script then out included; and
// the bridge kept away from every other origin.
#include <signal.h>

#include <QUrl>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>

#include "app/helpers/chat_widget_config.h"
#include "app/ui/chat_widget_page.h"
#include "base/log_capture.h"
#include "chat_panel_fixture.h"
#include "platform/fake_url_opener.h"
#include "support/captured_output.h"
#include "support/temp_dir.h"

namespace stelvane {
namespace chat_panel_test {
namespace {

class ChatWidgetDeliveryTest : public ChatPanelTest {
public:
    static void SetUpTestSuite() {
        start_panel(8600, [](ChatWidgetOverlay& panel) {
            panel.show_panel();
            panel.conceal("test");
            // Made before the page is ready: the settings push is dropped, the
            // settings themselves show in the config sent at ready.
            panel.update_settings({{"idleOpacityPercent", 40}}, false);
            panel.push_event("   ", Json::object());
            for (int i = 1; i <= 300; ++i) {
                Json payload = {{"messageId", "m" + std::to_string(i)},
                                {"user", {{"id", "u" + std::to_string(i)}, {"login", "viewer" + std::to_string(i)}}},
                                {"text", "hola " + std::to_string(i)}};
                if (i == 3) payload["text"] = "¡Hola, Ñandú! 🎉 \"quoted\" \\ back";
                panel.push_event(i == 2 ? "  twitch:chat:message  " : "twitch:chat:message", i == 4 ? Json() : payload);
            }
            panel.push_event("twitch:whisper:received", {{"user", {{"login", "amiga"}}}, {"text", "psst"}});
            hidden_before_ready_ = panel.hidden();
        });
    }
    static void TearDownTestSuite() { stop_panel(); }

protected:
    static inline bool hidden_before_ready_ = false;
};

TEST_F(ChatWidgetDeliveryTest, ReadyBringsSettingsVisibilityThenTheNewest300InOrder) {
    ASSERT_TRUE(wait_until([] { return log_size() >= 303; }, 30000)) << log_size();
    ASSERT_TRUE(wait_delivered());
    const Json log = page_log();
    ASSERT_EQ(log.size(), 303u);
    // The page's listener ran with the bridge in place and before any event.
    EXPECT_EQ(js_json(page(), "window.__ready"), Json({{"native", true}, {"before", 0}}));

    const Json& config = log[0];
    ASSERT_EQ(config[0], "chat:widget:config");
    std::vector<std::string> keys;
    for (auto it = config[1].begin(); it != config[1].end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected_keys;
    for (auto it = DEFAULT_CHAT_WIDGET_SETTINGS().begin(); it != DEFAULT_CHAT_WIDGET_SETTINGS().end(); ++it)
        expected_keys.push_back(it.key());
    ASSERT_EQ(expected_keys.size(), 41u);
    expected_keys.push_back("activeScreenName");
    expected_keys.push_back("availableScreens");
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(config[1]["idleOpacityPercent"], 40);
    EXPECT_EQ(config[1]["experience"].size(), 23u);
    ASSERT_TRUE(config[1]["availableScreens"].is_array());
    ASSERT_FALSE(config[1]["availableScreens"].empty());
    EXPECT_EQ(config[1]["activeScreenName"], config[1]["availableScreens"][0]["name"]);

    EXPECT_EQ(log[1], Json::array({"chat:widget:visibility", {{"hidden", true}, {"reason", "bootstrap"}}}));
    // m1 gave way; the trimmed name, the null payload and non-ASCII text arrive as such.
    for (int i = 2; i <= 300; ++i) {
        const Json& e = log[static_cast<std::size_t>(i)];
        ASSERT_EQ(e[0], "twitch:chat:message") << i;
        if (i == 4) {
            EXPECT_EQ(e[1], Json::object());
        } else {
            EXPECT_EQ(e[1]["messageId"], "m" + std::to_string(i));
        }
    }
    EXPECT_EQ(log[3][1]["text"], "¡Hola, Ñandú! 🎉 \"quoted\" \\ back");
    // Nothing was revealed before ready; the whisper reveals the panel when replayed.
    EXPECT_TRUE(hidden_before_ready_);
    EXPECT_EQ(log[301][0], "twitch:whisper:received");
    EXPECT_EQ(log[302], Json::array({"chat:widget:visibility", {{"hidden", false}, {"reason", "important-event"}}}));
    EXPECT_FALSE(panel_->hidden());
    // The page kept the messages it could show (m4 had no content).
    EXPECT_EQ(js_json(page(), "document.querySelectorAll('#feed .row.chat-row').length"), 298);
}

TEST_F(ChatWidgetDeliveryTest, OneScriptInFlightTwelveMillisecondsApartAndTheNewest400Kept) {
    ASSERT_TRUE(wait_delivered());
    clear_log();
    struct Step {
        std::string what;
        std::string first;
        std::size_t events;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Step> steps;
    panel_->delivery().set_trace([&](const char* what, const std::string& first, std::size_t events) {
        steps.push_back({what, first, events, std::chrono::steady_clock::now()});
    });
    LogCapture logs;
    for (int i = 0; i < 450; ++i) panel_->push_event("test:tick", {{"i", i}});
    EXPECT_EQ(count_logs_where(logs,
                               [](const CapturedRecord& r) {
                                   return r.level == LogLevel::Warning &&
                                          r.message == "[CHAT_WIDGET] Cola JS truncada por exceso de eventos";
                               }),
              50u);
    ASSERT_TRUE(wait_delivered(60000));
    panel_->delivery().set_trace({});

    // The 400 queued at once travel in four full scripts of 100.
    ASSERT_EQ(steps.size(), 8u);
    double shortest_gap_ms = 1e9;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // submit, complete, submit, complete...: never two scripts out at once.
        ASSERT_EQ(steps[k].what, k % 2 == 0 ? "submit" : "complete") << k;
        EXPECT_EQ(steps[k].events, ChatWidgetDelivery::MAX_EVENTS_PER_SCRIPT) << k;
        EXPECT_EQ(steps[k].first, "test:tick") << k;
        if (k % 2 == 0 && k > 0) {
            const double gap = std::chrono::duration<double, std::milli>(steps[k].at - steps[k - 1].at).count();
            shortest_gap_ms = std::min(shortest_gap_ms, gap);
        }
    }
    EXPECT_GE(shortest_gap_ms, 12.0);
    // The last script's receive calls run in a later task of the page.
    ASSERT_TRUE(wait_until([] { return log_size() == 400; }, 10000)) << log_size();
    const Json log = page_log();
    ASSERT_EQ(log.size(), 400u);
    for (std::size_t k = 0; k < log.size(); ++k) EXPECT_EQ(log[k][1]["i"], static_cast<int>(k) + 50) << k;
}

TEST_F(ChatWidgetDeliveryTest, EachScriptCarriesWhatIsQueuedWhenItStartsAndAThrowingReceiveStopsNoOther) {
    ASSERT_TRUE(wait_delivered());
    clear_log();
    std::vector<std::size_t> carried;
    // While the first script is out (pushed as it is handed to the page, so
    // however fast the page answers), five more arrive: the next script
    // carries all five.
    panel_->delivery().set_trace([&](const char* what, const std::string&, std::size_t events) {
        if (what[0] != 's') return;
        carried.push_back(events);
        if (carried.size() == 1)
            for (int i = 0; i < 5; ++i) panel_->push_event("test:next", {{"i", i}, {"boom", i == 1}});
    });
    // The page's receive throws for one event of the batch; the rest still reach it.
    js(page(),
       "(function(){var w=window.diduzUhatWidget,r=w.receive;w.receive=function(n,p){"
       "if(p&&p.boom){window.__log.push([n,p]);throw new Error('boom');}return r.apply(this,arguments);};"
       "window.__unwrap=function(){w.receive=r;};})();");
    panel_->push_event("test:first", Json::object());
    ASSERT_TRUE(wait_delivered());
    ASSERT_TRUE(wait_until([] { return log_size() == 6; }, 10000)) << log_size();
    js(page(), "window.__unwrap();");
    panel_->delivery().set_trace({});
    EXPECT_EQ(carried, std::vector<std::size_t>({1, 5}));
    const Json log = page_log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0][0], "test:first");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(log[static_cast<std::size_t>(i + 1)][1]["i"], i);
}

TEST_F(ChatWidgetDeliveryTest, ABurstReachesTheFeedWholeAndInOrder) {
    ASSERT_TRUE(wait_delivered());
    clear_log();
    js(page(), "document.getElementById('feed').textContent='';");
    const auto chat = [](int i) {
        return Json{{"messageId", "burst-" + std::to_string(i)},
                    {"user", {{"id", "u" + std::to_string(i % 7)}, {"login", "raider" + std::to_string(i % 7)}}},
                    {"text", "raid " + std::to_string(i)}};
    };
    std::size_t scripts = 0, most = 0, queued_behind_first = 0;
    panel_->delivery().set_trace([&](const char* what, const std::string&, std::size_t events) {
        if (what[0] != 's') return;
        ++scripts;
        most = std::max(most, events);
        if (scripts > 1) return;
        // The rest of the raid lands while the first script is out (pushed as
        // it is handed to the page): the queue holds it all.
        for (int i = 100; i < 500; ++i) panel_->push_event("twitch:chat:message", chat(i));
        queued_behind_first = panel_->delivery().queued_count();
    });
    LogCapture logs;
    for (int i = 0; i < 100; ++i) panel_->push_event("twitch:chat:message", chat(i));
    ASSERT_TRUE(wait_delivered(60000));
    EXPECT_EQ(queued_behind_first, 400u);
    // The last script's receive calls run in a later task of the page.
    ASSERT_TRUE(wait_until([] { return log_size() == 500; }, 10000)) << log_size();
    panel_->delivery().set_trace({});
    EXPECT_FALSE(logs.contains_substring("[CHAT_WIDGET] Cola JS truncada"));
    EXPECT_EQ(scripts, 5u);
    EXPECT_EQ(most, ChatWidgetDelivery::MAX_EVENTS_PER_SCRIPT);
    Json expected = Json::array();
    for (int i = 0; i < 500; ++i) expected.push_back("burst-" + std::to_string(i));
    EXPECT_EQ(
        js_json(page(), "Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)"),
        expected);
    EXPECT_EQ(
        js_json(page(), "document.querySelector('#feed .row[data-message-id=\"burst-499\"] .message').textContent"),
        "raid 499");
}

TEST(ChatWidgetDeliveryScript, CarriesEveryEventInOrderAndOnlySchedulesTheCalls) {
    const std::string script = chat_widget_delivery_script(
        {chat_widget_event_json("a", Json()), chat_widget_event_json("b", {{"text", "ñ \"q\" </script>"}})});
    EXPECT_EQ(script.rfind("setTimeout(function(){", 0), 0u);
    EXPECT_NE(script.find("[[\"a\",{}],[\"b\",{\"text\": \"ñ \\\"q\\\" </script>\"}]]"), std::string::npos) << script;
    EXPECT_EQ(script.substr(script.size() - 5), "},0);");
}

TEST_F(ChatWidgetDeliveryTest, AStalledPageIsGivenUpAfterTheTimeOutAndDeliveryGoesOn) {
    ASSERT_TRUE(wait_delivered());
    clear_log();
    panel_->delivery().set_delivery_timeout_ms(300);
    LogCapture logs;
    // The page's thread is busy for 1.5 s: no completion comes back meanwhile.
    page()->runJavaScript("var s=performance.now();while(performance.now()-s<1500){}");
    for (int i = 0; i < 3; ++i) panel_->push_event("test:stalled", {{"i", i}});
    ASSERT_TRUE(wait_until(
        [&] { return logs.contains_substring("[CHAT_WIDGET] Sin respuesta de la página tras 300 ms"); }, 5000));
    ASSERT_TRUE(wait_until([] { return log_size() == 3; }, 10000));
    panel_->delivery().set_delivery_timeout_ms(ChatWidgetDelivery::DEFAULT_DELIVERY_TIMEOUT_MS);
    const Json log = page_log();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[static_cast<std::size_t>(i)][1]["i"], i);
    // Late completions of the given-up scripts change nothing: the road is open.
    ASSERT_TRUE(wait_delivered());
    panel_->push_event("test:after", Json::object());
    ASSERT_TRUE(wait_until([] { return log_size() == 4; }, 5000));
}

TEST_F(ChatWidgetDeliveryTest, DeliveryResumesAfterTheRendererIsKilled) {
    ASSERT_TRUE(wait_delivered());
    const auto named_in_log = [](const char* name) {
        Json found = Json::array();
        for (const Json& e : page_log())
            if (e[0] == name) found.push_back(e[1]);
        return found;
    };
    LogCapture logs;
    const qint64 pid = page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_until([] { return !panel_->native_ready(); }, 10000));
    for (int i = 0; i < 5; ++i) panel_->push_event("test:after-crash", {{"i", i}});
    EXPECT_EQ(panel_->pending_events().size(), 5u);
    ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    ASSERT_TRUE(wait_until([&] { return named_in_log("test:after-crash").size() == 5; }, 10000));
    ASSERT_TRUE(wait_delivered());
    const Json log = page_log();
    EXPECT_EQ(log[0][0], "chat:widget:config");
    EXPECT_EQ(log[1][1]["reason"], "bootstrap");
    // Behind what the page had shown before (the earlier tests' rows), the events pushed meanwhile, last.
    ASSERT_GE(log.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(log[log.size() - 5 + static_cast<std::size_t>(i)][1]["i"], i);
    EXPECT_TRUE(logs.contains_substring("[CHAT_WIDGET] El proceso de render terminó; recargando la página"));
    EXPECT_NE(panel_->page()->renderProcessPid(), pid);
}

TEST_F(ChatWidgetDeliveryTest, TheScriptOutWhenTheRendererEndsIsDeliveredToTheReloadedPage) {
    ASSERT_TRUE(wait_delivered());
    const auto named_in_log = [](const char* name) {
        Json found = Json::array();
        for (const Json& e : page_log())
            if (e[0] == name) found.push_back(e[1]);
        return found;
    };
    LogCapture logs;
    // The page's thread is busy: the script with the three events stays out.
    page()->runJavaScript("var s=performance.now();while(performance.now()-s<3000){}");
    for (int i = 0; i < 3; ++i) panel_->push_event("test:out", {{"i", i}});
    ASSERT_TRUE(wait_until([] { return panel_->delivery().in_flight(); }, 5000));
    const qint64 pid = page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_until([] { return !panel_->native_ready(); }, 10000));
    EXPECT_EQ(panel_->pending_events().size(), 3u);
    EXPECT_TRUE(logs.contains_substring("(3 eventos vuelven a la espera)"));
    ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    ASSERT_TRUE(wait_delivered());
    const Json log = page_log();
    EXPECT_EQ(log[0][0], "chat:widget:config");
    EXPECT_EQ(log[1][1]["reason"], "bootstrap");
    // Once each, in order, last: behind the rows the page had shown before.
    const Json out = named_in_log("test:out");
    ASSERT_EQ(out.size(), 3u) << log.dump();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)]["i"], i);
    EXPECT_EQ(log.back()[0], "test:out");
}

TEST(ChatWidgetOrigin, OnlyTheChatPagesSchemeHostAndPortCount) {
    const QUrl chat("http://127.0.0.1:8600/chat-widget.html");
    struct Case {
        const char* url;
        bool same;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8600/chat-widget.html", true},
        {"http://127.0.0.1:8600/other.html?x=1#y", true},
        {"HTTP://127.0.0.1:8600/", true},
        {"http://127.0.0.1:8601/chat-widget.html", false},
        {"http://localhost:8600/chat-widget.html", false},
        {"https://127.0.0.1:8600/chat-widget.html", false},
        {"http://user@127.0.0.1:8600/chat-widget.html", false},
        {"http://127.0.0.1/chat-widget.html", false},
        {"file:///tmp/chat-widget.html", false},
        {"data:text/html,hi", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_same_chat_origin(QUrl(c.url), chat), c.same) << c.url;
}

TEST_F(ChatWidgetDeliveryTest, AnotherLoopbackOriginNeverGetsTheBridge) {
    ASSERT_TRUE(wait_delivered());
    TempDir folder;
    folder.write("index.html",
                 "<!doctype html><script>parent.postMessage('foreign:' + !!window.diduzUhatNative + ':' + "
                 "!!(window.qt && qt.webChannelTransport), '*');</script>");
    auto foreign = start_http_server(folder.path(), 8700);
    const std::string url = "http://127.0.0.1:" + std::to_string(foreign.second) + "/index.html";
    auto opener = std::make_shared<FakeUrlOpener>();
    set_url_opener(opener);
    LogCapture logs;
    const QUrl chat_url = panel_->web_view()->url();
    const std::vector<std::string> attempts = {
        "location.href = '" + url + "';",
        "var a = document.createElement('a'); a.href = '" + url + "'; document.body.appendChild(a); a.click();",
        "window.open('" + url + "');",
    };
    for (const std::string& attempt : attempts) {
        const std::size_t before = opener->urls().size();
        js(page(), QString::fromStdString(attempt));
        ASSERT_TRUE(wait_until([&] { return opener->urls().size() == before + 1; }, 10000)) << attempt;
        EXPECT_EQ(opener->urls().back(), url) << attempt;
    }
    const std::size_t before = opener->urls().size();
    panel_->web_view()->load(QUrl(QString::fromStdString(url)));
    ASSERT_TRUE(wait_until([&] { return opener->urls().size() == before + 1; }, 10000));
    js(page(), QString::fromStdString("var f = document.createElement('iframe'); f.src = '" + url +
                                      "'; document.body.appendChild(f);"));
    // The page's own policy refuses foreign frames first; the view would too.
    process_events_for(800);
    EXPECT_EQ(panel_->web_view()->url(), chat_url);
    EXPECT_EQ(js_json(page(), "typeof window.diduzUhatNative.sendMessage"), "function");
    EXPECT_EQ(js_json(page(), "window.__messages"), Json::array());
    js(page(), "document.querySelectorAll('iframe').forEach(function(f){f.remove();});");
    set_url_opener(nullptr);
    foreign.first->shutdown();
}

TEST_F(ChatWidgetDeliveryTest, ZZAfterShutdownNothingIsDeliveredAndLateCompletionsOnlyClearTheFlag) {
    ASSERT_TRUE(wait_delivered());
    panel_->push_event("test:last", Json::object());
    panel_->shutdown();
    EXPECT_TRUE(panel_->pending_events().empty());
    EXPECT_FALSE(panel_->delivery().in_flight());
    panel_->push_event("test:late", Json::object());
    panel_->push_config();
    panel_->on_native_ready();
    EXPECT_EQ(panel_->delivery().queued_count(), 0u);
    EXPECT_TRUE(panel_->pending_events().empty());
    process_events_for(100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel_ = nullptr;
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace stelvane
